#!/usr/bin/env bash
# Pictures of the windowed launcher, without a desktop: the real launcher
# runs under Xvfb against the development stack, and the script writes PNGs
# of what the screen shows:
#
#   splash.png     the self-check (the launcher descriptor is held back, so
#                  the check retries on the splash)
#   error.png      that check given up: the "Error" box over the window
#   login.png      the login form, the demo account typed in
#   updating.png   an update in progress (the stack sends slowly)
#   ready.png      the update done, the launcher waiting for Play
#
#   scripts/screenshot.sh [OUT]     OUT defaults to shots/
#
# It builds the default preset when needed and uses its own state folder and
# display. Its stack takes the build's fixed ports, so the pictures are taken
# in a network namespace of their own: a development stack or another run on
# the machine is never in the way, nor answers in its place.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$MORVANE_ROOT"

out=$(mkdir -p "${1:-shots}" && cd "${1:-shots}" && pwd)
if [ -z "${MORVANE_SHOTS_PRIVATE_NET:-}" ]; then
  ensure_packages "${MORVANE_PACKAGES[@]}"
  configure_and_build default >/dev/null
  netns=(unshare --net)
  [ "$(id -u)" -eq 0 ] || netns+=(--map-root-user)
  exec env MORVANE_SHOTS_PRIVATE_NET=1 "${netns[@]}" \
    bash -c 'ip link set lo up && exec bash "$0" "$1"' "$MORVANE_ROOT/scripts/screenshot.sh" "$out"
fi

work=$(mktemp -d /tmp/morvane-shots.XXXXXX)
export MORVANE_BUILD_DIR=$MORVANE_ROOT/build
export MORVANE_DEVSTACK_DIR=$work/devstack
export MORVANE_DEVSTACK_RATE=${MORVANE_DEVSTACK_RATE:-2m}
export XDG_CONFIG_HOME=$work/config
launcher=$MORVANE_BUILD_DIR/launcher/morvane-launcher
www=$work/www install=$work/install
mkdir -p "$www/vq/data" "$www/vq/updater" "$install" "$work/src/Data"

source scripts/lib/xdisplay.sh
cleanup() {
  bash scripts/devstack.sh stop >/dev/null 2>&1 || true
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT
start_xvfb "$work"

in_log() { grep -q -- "$1" "$install/r3dlog.txt"; }

# A build worth watching: 48 files of 2 MB that do not compress.
for i in $(seq -w 1 48); do head -c 2097152 /dev/urandom >"$work/src/Data/part$i.bin"; done
cp "$MORVANE_BUILD_DIR/tests/test_stand_in_game" "$work/src/Morvane.exe"
"$MORVANE_BUILD_DIR/tools/vqpack/vqpack" build --src "$work/src" --out "$www/vq/data/b1" \
  --build-time "2026-12-24 12:00" --base-url "https://localhost:8443/vq/data/b1" \
  --xml "$www/vq/data/vq.xml" --no-progress >/dev/null
bash scripts/devstack.sh start "$www" >/dev/null
bash scripts/devstack.sh serverinfo ONLINE >/dev/null
printf 'demo-password\n' | bash scripts/devstack.sh accounts add demo >/dev/null
cp "$launcher" "$install/"

echo "== the self-check cannot reach the launcher descriptor"
(cd "$install" && exec ./morvane-launcher) &
pid=$!
wait_for 30 has_window "Morvane Launcher"
wait_for 30 in_log "Checking for new updater"
sleep 1
shot "$out/splash.png"
wait_for 60 has_window 'Error"'
sleep 0.5
shot "$out/error.png"
# OK, as a player would press it: the box's button sits at the middle of its
# lowest part.
read -r bx by bw bh < <(xwininfo -name Error |
  awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF}
       END {print x, y, w, h}')
xdotool mousemove $((bx + bw / 2)) $((by + bh - 24)) sleep 0.2 click 1
wait "$pid" || true

echo "== an update from the development stack"
publish_no_self_update "$www" "http://localhost:8080/vq/updater/none"
(cd "$install" && exec ./morvane-launcher) &
pid=$!
wait_for 60 in_log "Waiting for login"
wid=$(xdotool search --onlyvisible --name "Morvane Launcher" | head -n 1)
xdotool windowfocus --sync "$wid" type --delay 30 demo
xdotool key Return type --delay 30 demo-password
sleep 0.5
shot "$out/login.png"
xdotool key Return
wait_for 30 in_log "Download Thread 0 Started"
sleep 2
shot "$out/updating.png"
wait_for 300 in_log "Making sure extracted files exists - finished"
sleep 1
shot "$out/ready.png"
# The close control in the window's top-right corner.
click_in_window 768 14
wait "$pid"
echo "== done: the launcher closed with exit code $?"
