#!/usr/bin/env bash
# Runs a command in a fresh folder of its own under $TMPDIR, removed when it
# ends (kept when MORVANE_KEEP_TEMP is set). CTest starts every test program
# through it, so that what a run leaves beside itself (r3dlog.txt,
# survey.info, the settings store's files) never lands in the build folder
# or another test's.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/morvane-run-XXXXXX") || exit 1
[ -n "${MORVANE_KEEP_TEMP:-}" ] || trap 'cd / && rm -rf "$dir"' EXIT
cd "$dir" || exit 1
"$@"
