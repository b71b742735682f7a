#!/usr/bin/env bash
# Publishes a launcher build on the development stack, the way a maintainer
# publishes a release: run the build's generate mode in a folder of its own,
# then put the versioned copy and vqupd.xml into the served folder
# (STATE/www/vq/updater/). A launcher of another version that starts against
# the stack then updates itself to this one.
#
#   scripts/publish-launcher.sh [EXE]
#
# EXE defaults to BUILD/launcher/morvane-launcher-next, the second launcher a
# development build makes (signed with the build's dev key after linking);
# it must be signed for the key the field launchers trust, or the generate
# mode refuses it. Environment: MORVANE_BUILD_DIR (BUILD, default build/),
# MORVANE_DEVSTACK_DIR (STATE, default BUILD/devstack), as devstack.sh.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

build=${MORVANE_BUILD_DIR:-$MORVANE_ROOT/build}
state=${MORVANE_DEVSTACK_DIR:-$build/devstack}
exe=${1:-$build/launcher/morvane-launcher-next}
[ -x "$exe" ] || { echo "publish-launcher: no launcher at $exe (build first)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$exe" "$work/"
name=$(basename "$exe")
# The generate mode ends with a message box, a line on stderr when headless.
(cd "$work" && "./$name" -generate </dev/null)
published=$(ls "$work" | grep -F "${name}_" | head -n1)
[ -f "$work/vqupd.xml" ] && [ -n "$published" ] || { echo "publish-launcher: generate mode wrote nothing" >&2; exit 1; }

dest=$state/www/vq/updater
mkdir -p "$dest"
# The executable first, so that a launcher never reads a descriptor whose
# file is not there yet.
cp "$work/$published" "$dest/$published.tmp" && mv -f "$dest/$published.tmp" "$dest/$published"
cp "$work/vqupd.xml" "$dest/vqupd.xml.tmp" && mv -f "$dest/vqupd.xml.tmp" "$dest/vqupd.xml"
echo "publish-launcher: $dest/$published and $dest/vqupd.xml"
cat "$dest/vqupd.xml"
