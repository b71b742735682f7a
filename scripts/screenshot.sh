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
# display; a development stack must not be running.
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
cd "$MORVANE_ROOT"

out=$(mkdir -p "${1:-shots}" && cd "${1:-shots}" && pwd)
ensure_packages "${MORVANE_PACKAGES[@]}"
configure_and_build default >/dev/null

work=$(mktemp -d /tmp/morvane-shots.XXXXXX)
export MORVANE_BUILD_DIR=$MORVANE_ROOT/build
export MORVANE_DEVSTACK_DIR=$work/devstack
export MORVANE_DEVSTACK_RATE=${MORVANE_DEVSTACK_RATE:-2m}
export XDG_CONFIG_HOME=$work/config
launcher=$MORVANE_BUILD_DIR/launcher/morvane-launcher
www=$work/www install=$work/install
mkdir -p "$www/vq/data" "$www/vq/updater" "$install" "$work/src/Data"

xvfb_pid=
cleanup() {
  bash scripts/devstack.sh stop >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number once it takes clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do grep -q '^[0-9]' "$work/display" 2>/dev/null && break; sleep 0.1; done
number=$(head -n 1 "$work/display")
[ -n "$number" ] || { echo "screenshot.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$number SDL_VIDEODRIVER=x11

shot() {  # shot NAME
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$out/$1.png"
  echo "   $out/$1.png"
}
wait_for() {  # wait_for SECONDS COMMAND...: until COMMAND succeeds
  local limit=$(( $1 * 10 )) i
  shift
  for ((i = 0; i < limit; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "screenshot.sh: gave up waiting for: $*" >&2
  return 1
}
in_log() { grep -q -- "$1" "$install/r3dlog.txt"; }
window() { xwininfo -root -tree | grep -q "\"$1"; }  # a window whose title starts with $1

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
wait_for 30 window "Morvane Launcher"
wait_for 30 in_log "Checking for new updater"
sleep 1
shot splash
wait_for 60 window 'Error"'
sleep 0.5
shot error
# OK, as a player would press it: the box's button sits at the middle of its
# lowest part.
read -r bx by bw bh < <(xwininfo -name Error |
  awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF}
       END {print x, y, w, h}')
xdotool mousemove $((bx + bw / 2)) $((by + bh - 24)) sleep 0.2 click 1
wait "$pid" || true

echo "== an update from the development stack"
version=$(sed -n 's/^MORVANE_LAUNCHER_VERSION:[A-Z]*=//p' "$MORVANE_BUILD_DIR/CMakeCache.txt")
cat >"$www/vq/updater/vqupd.xml" <<XML
<p>
 <u url="http://localhost:8080/vq/updater/none" crc="1" ver="$version" size="1"/>
</p>
XML
(cd "$install" && exec ./morvane-launcher) &
pid=$!
wait_for 60 in_log "Waiting for login"
wid=$(xdotool search --onlyvisible --name "Morvane Launcher" | head -n 1)
xdotool windowfocus --sync "$wid" type --delay 30 demo
xdotool key Return type --delay 30 demo-password
sleep 0.5
shot login
xdotool key Return
wait_for 30 in_log "Download Thread 0 Started"
sleep 2
shot updating
wait_for 300 in_log "Making sure extracted files exists - finished"
sleep 1
shot ready
# The close control in the window's top-right corner.
read -r x y < <(xdotool search --onlyvisible --name "Morvane Launcher" getwindowgeometry |
  sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
xdotool mousemove $((x + 768)) $((y + 14)) sleep 0.2 click 1
wait "$pid"
echo "== done: the launcher closed with exit code $?"
