#!/usr/bin/env bash
# The Windows build in one go: the libraries (scripts/windows-deps.sh, kept
# between runs), the build machine's tools the Windows build uses (the skin
# painter, the signer of the development launchers, and the Linux vqpack and
# vqtool its tests compare with, from the default preset in build/), the configure and build of the `windows` preset
# into build-windows, and the Windows tests under Wine. Each stage's time is
# printed at its end.
#
#   bash scripts/windows-build.sh            # everything
#   bash scripts/windows-build.sh --no-tests # stop after the build
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/windows-env.sh"

run_tests=1
for arg in "$@"; do
  case $arg in
    --no-tests) run_tests=0 ;;
    *)
      echo "usage: $0 [--no-tests]" >&2
      exit 2
      ;;
  esac
done
jobs=${MORVANE_WIN_JOBS:-$(nproc)}
export MORVANE_WIN_JOBS=$jobs

timed() {  # NAME COMMAND...
  local name=$1 start
  shift
  start=$(date +%s)
  "$@"
  echo "== $name: $(($(date +%s) - start)) s" >&2
}

# Runs a command with its usual output dropped (errors still show).
quietly() { "$@" >/dev/null; }

cd "$MORVANE_ROOT"
timed "libraries" bash scripts/windows-deps.sh
ensure_packages "${MORVANE_PACKAGES[@]}"
timed "host tools" bash -c "cmake --preset default >/dev/null && cmake --build --preset default -j $jobs --target skin-art morvane-sign vqpack vqtool morvane-accounts"
timed "configure" quietly cmake --preset windows
timed "build" cmake --build --preset windows -j "$jobs"
if [ "$run_tests" = 1 ]; then
  # The Wine prefix is made once, before the tests start side by side, and
  # its server is waited for: the registry (the crypto providers OpenSSL
  # seeds from, among the rest) reaches the prefix's files only as that
  # server ends, and each test reads the prefix through an overlay of its own.
  timed "wine prefix" quietly env WINEPREFIX="$MORVANE_WIN_BUILD_DIR/wineprefix" WINEDEBUG=-all \
    bash -c 'wineboot -i && wineserver -w'
  timed "tests" ctest --preset windows -j "$jobs"
fi
