#!/usr/bin/env bash
# Runs a command with a real X display of its own (Xvfb, 1280x1024x24): the
# Windows render tests need Wine's Direct3D on a display, which Wine draws
# through the display's OpenGL (Mesa's llvmpipe on Xvfb).
#   with-display.sh COMMAND...
set -u
source "$(dirname "$0")/../../scripts/lib/xdisplay.sh"
trap stop_xvfb EXIT
start_xvfb "$PWD" || exit 1
# The Windows SDL reads the driver's name too, and has no x11 driver.
unset SDL_VIDEODRIVER WAYLAND_DISPLAY
"$@"
