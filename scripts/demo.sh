#!/usr/bin/env bash
# The demo: builds the launcher and runs it in console mode in a fresh
# install folder (demo/install).
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$MORVANE_ROOT"

ensure_packages "${MORVANE_PACKAGES[@]}"
echo "== build"
configure_and_build default

install="$MORVANE_ROOT/demo/install"
rm -rf "$install"
mkdir -p "$install"
cp build/launcher/morvane-launcher "$install/"

echo "== morvane-launcher -cmdLine (in $install)"
echo "   This build has the start-up, the log, the updater's main sequence and"
echo "   console mode. The self-update check is its first step and is not built"
echo "   yet, so the run stops there with an update error."
cd "$install"
./morvane-launcher -cmdLine </dev/null || true
echo
echo "== the log (demo/install/r3dlog.txt)"
cat r3dlog.txt
