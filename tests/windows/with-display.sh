#!/usr/bin/env bash
# Runs a command with a real X display of its own (Xvfb, 1280x1024x24): the
# Windows render tests need Wine's Direct3D on a display, which Wine draws
# through the display's OpenGL (Mesa's llvmpipe on Xvfb).
#   with-display.sh COMMAND...
set -u
here=$PWD
xvfb_pid=
trap '[ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null' EXIT
# Xvfb writes its display number once it takes clients. It compiles its
# keymap with xkbcomp at start, which now and then fails while several
# servers start at once: such a server ends at once and is started again.
started=0
for _ in 1 2 3 4 5; do
  : >"$here/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$here/display" >/dev/null 2>"$here/xvfb.err" &
  xvfb_pid=$!
  for ((i = 0; i < 600; i++)); do
    grep -q '^[0-9]' "$here/display" && started=1 && break 2
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
done
if [ "$started" = 0 ]; then
  echo "with-display.sh: Xvfb did not start: $(cat "$here/xvfb.err")" >&2
  exit 1
fi
export DISPLAY=:$(head -n 1 "$here/display")
unset SDL_VIDEODRIVER WAYLAND_DISPLAY
"$@"
