#!/usr/bin/env bash
# Runs every test: checks the include rules (scripts/check-includes.sh),
# installs what is missing, checks the format (scripts/check-format.sh),
# then builds and runs the suite
# in the normal build, the ASan+UBSan build and the TSan build, gives each
# fuzz target a short run, and last cross-builds for Windows and runs the
# Windows suite under Wine (scripts/windows-build.sh, which installs its own
# packages and builds the Windows libraries on a fresh machine).
#   scripts/test.sh            all three builds, the fuzz run and Windows
#   scripts/test.sh default    one or more of: default asan tsan windows
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$MORVANE_ROOT"

# The include rules first: they need no build and take a moment.
echo "== include check"
bash scripts/check-includes.sh

ensure_packages "${MORVANE_PACKAGES[@]}"

echo "== format check"
bash scripts/check-format.sh

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan)

failed=0
windows=0
[ $# -gt 0 ] || windows=1
for preset in "${presets[@]}"; do
  if [ "$preset" = windows ]; then
    windows=1
    continue
  fi
  echo "== build: $preset"
  configure_and_build "$preset"
  echo "== tests: $preset"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
  if ! ctest --preset "$preset" -j "$(( $(nproc) * 2 ))" --timeout 900; then
    failed=1
  fi
done
# A full run also gives every libFuzzer target a short run (clang build).
if [ $# -eq 0 ]; then
  echo "== fuzz: 10 s per target"
  bash "$MORVANE_ROOT/scripts/fuzz.sh" 10 || failed=1
fi
# Windows comes after the Linux builds: its tests compare with the Linux
# tools in build/ and serve from the same nginx.
if [ "$windows" = 1 ]; then
  echo "== windows: build and tests under Wine"
  bash "$MORVANE_ROOT/scripts/windows-build.sh" || failed=1
fi
exit $failed
