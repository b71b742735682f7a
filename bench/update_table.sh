#!/usr/bin/env bash
# The update and publishing table in one command: builds the bench preset,
# makes the game-like corpus once (kept in build-bench/corpus-MB), then runs
# the update benchmark over it and prints its tables and the goals.
#   bash bench/update_table.sh [MB] [benchmark options...]
# MB (default 1500) is the corpus size; MORVANE_BENCH_ROUNDS (default 5) the
# rounds each scenario alternates its contenders over. Beside the corpus the
# run makes builds of 100 000 and 300 000 tiny files (a full update of the
# first, a start with nothing to do on the second, installed once); they add
# a few minutes, and MORVANE_BENCH_SCALE=0 leaves them out. Options after MB
# go to the benchmark, e.g. --benchmark_filter=BM_FullUpdate.
# The last table holds the goals, each row met or NOT met: the full update
# against the same-work pipeline with libdeflate, one plain curl of the
# volumes and the ranged transfer alone; the small and tiny files against the
# pipeline; the incremental update against its anchor process; the peak
# memory of the full update against its lists plus 128 MiB, and per file.
# For figures worth comparing, pin it to cores nothing else uses:
#   taskset -c 12-14 bash bench/update_table.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mb=${1:-1500}
shift || true
cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "${MORVANE_BENCH_JOBS:-6}" --target morvane_update_bench >/dev/null
corpus=$root/build-bench/corpus-$mb
[ -d "$corpus" ] || bash bench/make_corpus.sh "$corpus" "$mb"
# The tables are the benchmark's stderr; its own report on stdout is left out.
{ MORVANE_BENCH_CORPUS=$corpus build-bench/bench/morvane_update_bench "$@" >/dev/null; } 2>&1
