# A virtual X display for the scripts that show the window (screenshot.sh,
# the windowed demo), and the few things they do with it.
# shellcheck shell=bash

xvfb_pid=
# start_xvfb STATE_FOLDER: Xvfb on a free display; exports DISPLAY.
start_xvfb() {
  local state=$1 number _
  # Xvfb picks a free display and writes its number once it takes clients;
  # one whose keymap compile failed (now and then, as several start at once)
  # ends at once and is started again.
  for _ in 1 2 3 4 5; do
    : >"$state/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$state/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 300); do
      grep -q '^[0-9]' "$state/display" 2>/dev/null && break 2
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null || true
  done
  number=$(head -n 1 "$state/display")
  [ -n "$number" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=:$number SDL_VIDEODRIVER=x11
}
stop_xvfb() { [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true; }

shot() {  # shot FILE.png: what the screen shows
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$1"
  echo "   $1"
}
wait_for() {  # wait_for SECONDS COMMAND...: until COMMAND succeeds
  local limit=$(($1 * 10)) i
  shift
  for ((i = 0; i < limit; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "gave up waiting for: $*" >&2
  return 1
}
# A window whose title starts with $1.
has_window() { xwininfo -root -tree | grep -q "\"$1"; }
# The top-left corner of the launcher's window: "X Y".
launcher_window_origin() {
  xwininfo -name "$(xwininfo -root -tree | sed -n 's/.*"\(Morvane Launcher[^"]*\)".*/\1/p' | head -n 1)" |
    awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}'
}
# click_in_window X Y: a click at the launcher window's pixel (X, Y).
click_in_window() {
  local ox oy
  read -r ox oy < <(launcher_window_origin)
  xdotool mousemove $((ox + $1)) $((oy + $2)) sleep 0.2 click 1
}

# The player's steps in the launcher's window, as the windowed demo and the
# Windows window test take them (the window's own coordinates, 785x650).
# type_login NAME PASSWORD: the user name field clicked, the name typed, Tab
# to the password, the password typed (Return, which sends the form, is the
# caller's, so the filled form can be seen first).
type_login() {
  click_in_window 300 369
  xdotool type --delay 30 "$1"
  xdotool key Tab
  xdotool type --delay 30 "$2"
}
click_play() { click_in_window 628 551; }
# The keyboard's input to the launcher's window (a display without a window
# manager gives it to no window of its own accord).
focus_launcher_window() {
  xdotool search --onlyvisible --name "^Morvane Launcher" windowfocus --sync
}
# The launcher window's part of the screen, as a PPM.
launcher_window_pixels() {
  local id x y w h
  id=$(xdotool search --onlyvisible --name "^Morvane Launcher" | head -n 1)
  [ -n "$id" ] || return 1
  eval "$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {print "x=" $NF} /Absolute upper-left Y/ {print "y=" $NF}
                                     /Width:/ {print "w=" $NF} /Height:/ {print "h=" $NF}')"
  xwd -root -silent | xwdtopnm 2>/dev/null | pamcut -left "$x" -top "$y" -width "$w" -height "$h"
}
# A drawn skin has thousands of colours, an empty or flat window a handful.
launcher_window_drawn() { [ "$(launcher_window_pixels | ppmhist -noheader | wc -l)" -gt 500 ]; }
# Until the window shows the same picture in five captures in a row (at
# most a hundred): the frames after a step's log line are on the screen.
launcher_window_settled() {
  local last='' now same=0
  for _ in $(seq 100); do
    now=$(launcher_window_pixels | md5sum)
    if [ "$now" = "$last" ]; then same=$((same + 1)); else same=0; fi
    [ "$same" -ge 4 ] && return 0
    last=$now
  done
}
click_close_control() { click_in_window 768 14; }
# The name of the topmost named window (xwininfo lists the root's children
# topmost first).
top_window_name() {
  xwininfo -root -children | sed -n 's/^ *0x[0-9a-f]* "\([^"]*\)":.*/\1/p' | head -n 1
}
