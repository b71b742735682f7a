#!/usr/bin/env bash
# vqpack on a folder of real files: throughput and peak memory, then the
# same files twice over, to show that memory follows the largest file and
# not the size of the build.
#   bash bench/vqpack_bench.sh [VQPACK] [SOURCE_FOLDER]
# VQPACK defaults to build-bench/tools/vqpack/vqpack (cmake --preset bench),
# SOURCE_FOLDER to /usr/lib/x86_64-linux-gnu (symbolic links are left out).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
vqpack=${1:-$root/build-bench/tools/vqpack/vqpack}
source_folder=${2:-/usr/lib/x86_64-linux-gnu}
work=$(mktemp -d "${TMPDIR:-/tmp}/vqpack-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/one"
cp -a "$source_folder" "$work/one/files"
find "$work/one" ! -type f ! -type d -delete
mkdir -p "$work/two"
cp -a "$work/one/files" "$work/two/a"
cp -a "$work/one/files" "$work/two/b"

run() {
  local name=$1
  local bytes files largest
  bytes=$(find "$work/$name" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  files=$(find "$work/$name" -type f | wc -l)
  largest=$(find "$work/$name" -type f -printf '%s\n' | sort -n | tail -1)
  sync
  /usr/bin/time -f '%e %M' -o "$work/time.$name" \
    "$vqpack" build --src "$work/$name" --out "$work/out.$name" \
    --build-time "2026-12-22 10:30" --game-exe "" --no-progress >/dev/null
  read -r seconds peak_kib <"$work/time.$name"
  awk -v n="$name" -v b="$bytes" -v f="$files" -v l="$largest" -v s="$seconds" -v m="$peak_kib" \
    'BEGIN {printf "%-4s %6d files %8.1f MiB (largest %6.1f MiB): %6.1f s, %6.1f MiB/s, peak %6.1f MiB\n",
            n, f, b / 1048576, l / 1048576, s, b / 1048576 / s, m / 1024}'
  rm -rf "$work/out.$name"
}

echo "vqpack $(nproc) cores, source $source_folder"
run one
run two
