#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each one for
# a while over its seed corpus; new inputs go to build-fuzz/tests/fuzz/corpus.
#   scripts/fuzz.sh              every target, 60 s each
#   scripts/fuzz.sh 300 NAME...  the named targets, 300 s each
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$MORVANE_ROOT"
ensure_packages clang libclang-rt-14-dev

seconds=${1:-60}
shift || true
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_FUZZ=ON -DMORVANE_FUZZ_SECONDS="$seconds" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in tests/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"
regex=$(printf '^fuzz\\.%s$|' "${targets[@]}")
status=0
ctest --test-dir build-fuzz -L fuzz -R "${regex%|}" --output-on-failure || status=$?
# Where each target ended (libFuzzer's last "DONE cov: ... ft: ..." line),
# to compare runs and corpus changes.
awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 } /DONE +cov:/ { sub(/^.*DONE +/, ""); print name ": " $0 }' \
  build-fuzz/Testing/Temporary/LastTest.log 2>/dev/null || true
exit "$status"
