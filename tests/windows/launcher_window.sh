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
source "$(dirname "$0")/window-run.sh"
in_own_network "$0" "$@"

software=0 elsewhere=0
case $1 in
  --software) software=1 && shift ;;
  --elsewhere) elsewhere=1 && shift ;;
esac
exe=$1
shift
here=$PWD
use_own_prefix "$here/wineprefix" "$@"
# Wine without its Direct3D 9: entries of the overrides are separated by ";".
[ "$software" = 0 ] || export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}d3d9=
install=$here/install
rm -rf "$install" && mkdir -p "$install"
cp "$exe" "$install/morvane-launcher.exe"
log=$install/r3dlog.txt
shots=$here

start_display

# The mean brightness (0..255) of the window, as a whole number.
window_brightness() { launcher_window_pixels | pamsumm -mean -brief | cut -d. -f1; }

if [ "$elsewhere" = 1 ]; then
  mkdir -p "$here/elsewhere"
  log=$here/elsewhere/r3dlog.txt
  (cd "$here/elsewhere" && exec "$wine" "$install/morvane-launcher.exe") >"$here/launcher.out" 2>&1 &
  launcher_pid=$!
  box=
  find_box() { box=$(xdotool search --onlyvisible --name "^Warning$" | head -n 1) && [ -n "$box" ]; }
  wait_on "Windows' Warning box" find_box
  grep -q "Warning: Updater current directory (.*elsewhere) is different from working directory (.*install)" \
    "$here/launcher.out" || fail "the box's text is not on stderr: $(cat "$here/launcher.out")"
  shot "$here/warning.png"
  # The start-up waits in the box: no window yet.
  ! in_log "Launcher window shown" || fail "the window was shown while the box waited"
  xdotool windowfocus --sync "$box" key Return
  wait_on "the window shown after the box" in_log "Launcher window shown"
  wait_on "the launcher's window on the display" find_window
  xdotool windowfocus --sync "$wid" key alt+F4
  ended_with 0 "Alt+F4"
  echo "box test passed"
  exit 0
fi

(cd "$install" && exec "$wine" morvane-launcher.exe) >"$here/launcher.out" 2>&1 &
launcher_pid=$!

wait_on "the window shown" in_log "Launcher window shown"
if [ "$software" = 1 ]; then
  in_log "r3d: renderer software" || fail "no software renderer made without Direct3D"
else
  # Direct3D 9 where Wine can make the device (it needs the display's
  # OpenGL), else the fallback.
  in_log "r3d: renderer direct3d" || in_log "r3d: renderer software" || fail "no Direct3D or software renderer made"
fi
wait_on "the launcher's window on the display" find_window
eval "$(xwininfo -id "$wid" | awk '/Width:/ {print "width=" $NF} /Height:/ {print "height=" $NF}')"
[ "$width" = 785 ] && [ "$height" = 650 ] || fail "the window is ${width}x${height}, not 785x650"

wait_on "the self-check on the splash" in_log "Checking for new updater"
# Frames go on while the check retries; the splash is drawn once the
# window's pixels are more than a flat fill.
wait_on "the splash drawn" launcher_window_drawn
shot "$here/splash.png"
splash=$(window_brightness)

# Pressed in the strip along the top edge, the window follows the mouse
# (the cursor's place on the screen comes from the system, not the events).
origin() { xwininfo -id "$wid" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}'; }
read -r x0 y0 < <(origin)
xdotool mousemove --sync $((x0 + 100)) $((y0 + 10)) mousedown 1 mousemove --sync $((x0 + 160)) $((y0 + 50)) mouseup 1
moved() { [ "$(origin)" = "$((x0 + 60)) $((y0 + 40))" ]; }
wait_on "the window dragged from $x0,$y0 by 60,40 (it is at $(origin))" moved
xdotool mousemove --sync 5 5

wait_on "the Error dialog" in_log 'Dialog "Error" shown'
# The dialog darkens everything around its panel.
dialog_drawn() { [ "$(window_brightness)" -lt $((splash * 3 / 4)) ]; }
wait_on "the dialog on the screen (the splash's brightness is $splash)" dialog_drawn
shot "$here/error.png"
xdotool windowfocus --sync "$wid" key Escape
ended_with 0 Quit
echo "window test passed ($(grep -o 'r3d: renderer [a-z0-9]*' "$log"))"
