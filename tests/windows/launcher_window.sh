#!/usr/bin/env bash
# The windowed morvane-launcher.exe under Wine on a real X display (Xvfb):
# it makes its renderer (Direct3D 9 through Wine, or SDL's software renderer
# where no device can be made), shows the launcher's 785x650 window and
# draws the splash of its self-check; the window follows a drag of its top
# strip; once the check has given up (no content server answers: the test
# runs in a network namespace of its own) the "Error" dialog is drawn in the
# window over the darkened splash, Escape takes its last button, Quit, and
# the launcher ends with 0. Screenshots of the splash and the dialog are
# left in the test's folder (kept with MORVANE_KEEP_TEMP).
#
# With --software Wine's Direct3D 9 is taken away (its d3d9.dll disabled),
# and the launcher must fall back to SDL's software renderer and draw the
# same.
#
# With --elsewhere the launcher is started from another folder: before its
# window exists it warns of that in Windows' own message box, and waits
# there until the box is answered; then its window comes, and Alt+F4 ends
# the run with 0.
#
#   launcher_window.sh [--software | --elsewhere] LAUNCHER_EXE EMULATOR...
set -euo pipefail

if [ -z "${MORVANE_WINDOW_TEST_NETNS:-}" ]; then
  netns=(unshare --net)
  [ "$(id -u)" -eq 0 ] || netns+=(--map-root-user)
  exec env MORVANE_WINDOW_TEST_NETNS=1 "${netns[@]}" bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi

software=0 elsewhere=0
case $1 in
  --software) software=1 && shift ;;
  --elsewhere) elsewhere=1 && shift ;;
esac
exe=$1
shift
here=$PWD
# A Wine prefix of the test's own, so that its programs get a Wine server
# and desktop of their own: Wine's desktop takes the display of the first
# program that starts it, and the other Windows tests run without one.
prefix=$here/wineprefix
emulator=()
for arg in "$@"; do
  case $arg in
    WINEPREFIX=*) emulator+=("WINEPREFIX=$prefix") ;;
    WINEDLLOVERRIDES=*) [ "$software" = 0 ] && emulator+=("$arg") || emulator+=("${arg%=},d3d9=") ;;
    *) emulator+=("$arg") ;;
  esac
done
install=$here/install
rm -rf "$install" && mkdir -p "$install"
cp "$exe" "$install/morvane-launcher.exe"
log=$install/r3dlog.txt

fail() {
  echo "FAIL: $*" >&2
  [ -f "$log" ] && sed 's/^/  log| /' "$log" >&2
  exit 1
}

xvfb_pid= launcher_pid=
cleanup() {
  [ -z "$launcher_pid" ] || kill "$launcher_pid" 2>/dev/null || true
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# Waits for a condition the launcher or the display brings about; the limit
# only keeps a broken run from hanging.
wait_for() {
  local what=$1 i
  shift
  for ((i = 0; i < 1200; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "${launcher_pid:-$$}" 2>/dev/null || fail "the launcher ended while waiting for $what"
    sleep 0.1
  done
  fail "gave up waiting for $what"
}
# Xvfb writes its display number once it takes clients. It compiles its
# keymap with xkbcomp at start, which now and then fails while several
# servers start at once: such a server ends at once and is started again.
start_display() {
  local i
  for _ in 1 2 3 4 5; do
    : >"$here/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$here/display" >/dev/null 2>"$here/xvfb.err" &
    xvfb_pid=$!
    for ((i = 0; i < 600; i++)); do
      grep -q '^[0-9]' "$here/display" && return 0
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  done
  fail "Xvfb did not start: $(cat "$here/xvfb.err")"
}
start_display
export DISPLAY=:$(head -n 1 "$here/display")
unset SDL_VIDEODRIVER WAYLAND_DISPLAY
"${emulator[@]}" wineboot.exe -i >"$here/wineboot.out" 2>&1 || fail "wineboot failed: $(cat "$here/wineboot.out")"
WINEPREFIX=$prefix wineserver -w

in_log() { grep -q -- "$1" "$log"; }
shot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$1"; }
# The launcher window's part of the screen, as a PPM.
window_pixels() {
  local x y w h
  eval "$(xwininfo -id "$wid" | awk '/Absolute upper-left X/ {print "x=" $NF} /Absolute upper-left Y/ {print "y=" $NF}
                                      /Width:/ {print "w=" $NF} /Height:/ {print "h=" $NF}')"
  xwd -root -silent | xwdtopnm 2>/dev/null | pamcut -left "$x" -top "$y" -width "$w" -height "$h"
}
# A drawn skin has thousands of colours, an empty or flat window a handful.
colours_in_window() { window_pixels | ppmhist -noheader | wc -l; }
# The mean brightness (0..255) of the window, as a whole number.
window_brightness() { window_pixels | pamsumm -mean -brief | cut -d. -f1; }

wid=
find_window() { wid=$(xdotool search --onlyvisible --name "^Morvane Launcher" | head -n 1) && [ -n "$wid" ]; }
ended_with() {  # ended_with CODE WHAT: the launcher ends, with CODE
  for ((i = 0; i < 1200; i++)); do kill -0 "$launcher_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$launcher_pid" 2>/dev/null && fail "the launcher did not end after $2"
  set +e
  wait "$launcher_pid"
  code=$?
  set -e
  launcher_pid=
  [ "$code" = "$1" ] || fail "the launcher ended with $code after $2"
}

if [ "$elsewhere" = 1 ]; then
  mkdir -p "$here/elsewhere"
  log=$here/elsewhere/r3dlog.txt
  (cd "$here/elsewhere" && exec "${emulator[@]}" "$install/morvane-launcher.exe") >"$here/launcher.out" 2>&1 &
  launcher_pid=$!
  box=
  find_box() { box=$(xdotool search --onlyvisible --name "^Warning$" | head -n 1) && [ -n "$box" ]; }
  wait_for "Windows' Warning box" find_box
  grep -q "Warning: Updater current directory (.*elsewhere) is different from working directory (.*install)" \
    "$here/launcher.out" || fail "the box's text is not on stderr: $(cat "$here/launcher.out")"
  shot "$here/warning.png"
  # The start-up waits in the box: no window yet.
  ! in_log "Launcher window shown" || fail "the window was shown while the box waited"
  xdotool windowfocus --sync "$box" key Return
  wait_for "the window shown after the box" in_log "Launcher window shown"
  wait_for "the launcher's window on the display" find_window
  xdotool windowfocus --sync "$wid" key alt+F4
  ended_with 0 "Alt+F4"
  echo "box test passed"
  exit 0
fi

(cd "$install" && exec "${emulator[@]}" morvane-launcher.exe) >"$here/launcher.out" 2>&1 &
launcher_pid=$!

wait_for "the window shown" in_log "Launcher window shown"
if [ "$software" = 1 ]; then
  in_log "r3d: renderer software" || fail "no software renderer made without Direct3D"
else
  # Direct3D 9 where Wine can make the device (it needs the display's
  # OpenGL), else the fallback.
  in_log "r3d: renderer direct3d" || in_log "r3d: renderer software" || fail "no Direct3D or software renderer made"
fi
wait_for "the launcher's window on the display" find_window
eval "$(xwininfo -id "$wid" | awk '/Width:/ {print "width=" $NF} /Height:/ {print "height=" $NF}')"
[ "$width" = 785 ] && [ "$height" = 650 ] || fail "the window is ${width}x${height}, not 785x650"

wait_for "the self-check on the splash" in_log "Checking for new updater"
# Frames go on while the check retries; the splash is drawn once the
# window's pixels are more than a flat fill.
splash_drawn() { [ "$(colours_in_window)" -gt 500 ]; }
wait_for "the splash drawn" splash_drawn
shot "$here/splash.png"
splash=$(window_brightness)

# Pressed in the strip along the top edge, the window follows the mouse
# (the cursor's place on the screen comes from the system, not the events).
origin() { xwininfo -id "$wid" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}'; }
read -r x0 y0 < <(origin)
xdotool mousemove --sync $((x0 + 100)) $((y0 + 10)) mousedown 1 mousemove --sync $((x0 + 160)) $((y0 + 50)) mouseup 1
moved() { [ "$(origin)" = "$((x0 + 60)) $((y0 + 40))" ]; }
wait_for "the window dragged from $x0,$y0 by 60,40 (it is at $(origin))" moved
xdotool mousemove --sync 5 5

wait_for "the Error dialog" in_log 'Dialog "Error" shown'
# The dialog darkens everything around its panel.
dialog_drawn() { [ "$(window_brightness)" -lt $((splash * 3 / 4)) ]; }
wait_for "the dialog on the screen (the splash's brightness is $splash)" dialog_drawn
shot "$here/error.png"
xdotool windowfocus --sync "$wid" key Escape
ended_with 0 Quit
echo "window test passed ($(grep -o 'r3d: renderer [a-z0-9]*' "$log"))"
