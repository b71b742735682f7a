#!/usr/bin/env bash
# Pictures of the windowed launcher, without a desktop: the real launcher
# runs under Xvfb against the development stack, and the script writes PNGs
# of what the screen shows:
#
#   splash.png          the self-check (the launcher descriptor is held back,
#                       so the check retries on the splash)
#   error.png           that check given up: the "Error" dialog in the window,
#                       Retry and Quit
#   login.png           the login form, the demo account typed in
#   login-forgot.png    the mouse over "Forgot Password ?"
#   forgot.png          its dialog
#   login-busy.png      a login the account service does not answer: the
#                       Login button held down, Cancel under it
#   login-cancelled.png Cancel pressed: the form is back, the name kept
#   updating.png        an update in progress (the stack sends slowly); Play
#                       greyed in its slot
#   ready.png           the update done, the launcher waiting for Play
#   update-required.png a build published before Play: Update and Quit
#   updated.png         Update pressed: the newer build in, Play offered again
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
wait_for 60 in_log 'Dialog "Error" shown'
sleep 0.5
shot "$out/error.png"
# Quit, as a player would press it: Escape on the dialog.
xdotool search --onlyvisible --name "Morvane Launcher" windowfocus --sync key Escape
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
read -r ox oy < <(launcher_window_origin)
xdotool mousemove $((ox + 520)) $((oy + 452))
sleep 0.5
shot "$out/login-forgot.png"
click_in_window 520 452
wait_for 30 in_log 'Dialog "Forgot Password ?" shown'
sleep 0.5
shot "$out/forgot.png"
xdotool windowfocus --sync "$wid" key Return
xdotool mousemove $((ox + 30)) $((oy + 300))
# The account service stops answering (it is held, not ended).
accounts=$(cat "$MORVANE_DEVSTACK_DIR/accounts.pid")
kill -STOP "$accounts"
xdotool windowfocus --sync "$wid" key Return
sleep 1
shot "$out/login-busy.png"
xdotool key Escape
wait_for 30 in_log "Login cancelled"
sleep 0.5
shot "$out/login-cancelled.png"
kill -CONT "$accounts"
xdotool windowfocus --sync "$wid" type --delay 30 demo-password
xdotool key Return
wait_for 30 in_log "Download Thread 0 Started"
sleep 2
shot "$out/updating.png"
wait_for 300 in_log "Making sure extracted files exists - finished"
wait_for 90 in_log "Server info fetched"
sleep 1.5
shot "$out/ready.png"

echo "== a build published before Play"
head -c 1048576 /dev/urandom >"$work/src/Data/part01.bin"
"$MORVANE_BUILD_DIR/tools/vqpack/vqpack" build --src "$work/src" --out "$www/vq/data/b2" \
  --build-time "2026-12-25 12:00" --base-url "https://localhost:8443/vq/data/b2" \
  --xml "$www/vq/data/vq.xml" --no-progress >/dev/null
click_in_window 628 551
wait_for 30 in_log 'Dialog "Update required" shown'
sleep 0.5
shot "$out/update-required.png"
xdotool windowfocus --sync "$wid" key Return
wait_for 120 in_log "Updating to the newer build"
wait_for 300 bash -c "[ \$(grep -c 'Making sure extracted files exists - finished' '$install/r3dlog.txt') -ge 2 ]"
sleep 1.5
shot "$out/updated.png"
# The close control in the window's top-right corner.
click_in_window 768 14
wait "$pid"
echo "== done: the launcher closed with exit code $?"
