# What the Windows window tests share. Each runs the real morvane-launcher.exe
# under Wine on an X display of its own (Xvfb), in a network namespace and a
# Wine prefix of its own, so that tests side by side never meet: Wine's
# desktop takes the display of the first program that starts it, and a
# test's stack takes the build's fixed ports. It waits only on what the
# launcher or the display brings about. Sourced by launcher_window.sh,
# launcher_taskbar.sh and launcher_play.sh:
#
#   source "$(dirname "$0")/window-run.sh"
#   in_own_network "$0" "$@"              # first: the script again, in a namespace
#   use_own_prefix "$PWD/prefix" WINE...  # the Windows build's emulator command
#   start_display                         # Xvfb, then the prefix made and settled
#
# `log` names the launcher's log and `shots` a folder, for what a failure
# shows; `launcher_pid` is the running launcher, ended with the test.
# shellcheck shell=bash

window_run_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$window_run_root/scripts/lib/xdisplay.sh"

log='' shots='' launcher_pid='' wid='' wine=''

in_own_network() {  # in_own_network SCRIPT ARGS...
  [ -z "${MORVANE_WINDOW_TEST_NETNS:-}" ] || return 0
  local netns=(unshare --net)
  [ "$(id -u)" -eq 0 ] || netns+=(--map-root-user)
  exec env MORVANE_WINDOW_TEST_NETNS=1 "${netns[@]}" bash -c 'ip link set lo up && exec bash "$0" "$@"' "$@"
}

# use_own_prefix PREFIX EMULATOR...: the emulator's settings exported, its
# prefix replaced by PREFIX; `wine` is its program.
use_own_prefix() {
  local prefix=$1 word
  shift
  for word in "$@"; do
    case $word in
      env | WINEPREFIX=*) ;;
      *=*) export "$word" ;;
      *) wine=$word ;;
    esac
  done
  export WINEPREFIX=$prefix
}
wine_server() { "$(dirname "$wine")/wineserver" "$@"; }

fail() {
  echo "FAIL: $*" >&2
  if [ -n "$log" ] && [ -f "$log" ]; then sed 's/^/  log| /' "$log" >&2; fi
  if [ -n "$shots" ] && [ -n "${DISPLAY:-}" ]; then shot "$shots/failed.png" >/dev/null 2>&1 || true; fi
  exit 1
}

window_run_cleanup() {
  [ -z "$launcher_pid" ] || kill "$launcher_pid" 2>/dev/null || true
  [ -z "$wine" ] || wine_server -k 2>/dev/null || true
  # Only a stack of the test's own: the default one may be a developer's.
  [ -z "${MORVANE_DEVSTACK_DIR:-}" ] || bash "$window_run_root/scripts/devstack.sh" stop >/dev/null 2>&1 || true
  stop_xvfb
}
trap window_run_cleanup EXIT

# The display, then the prefix: made once its desktop can take this display,
# and settled (its first server ended and its registry written) before the
# launcher starts.
start_display() {
  start_xvfb "$PWD" || fail "Xvfb did not start"
  # The Windows SDL reads the driver's name too, and has no x11 driver.
  unset SDL_VIDEODRIVER WAYLAND_DISPLAY
  "$wine" wineboot.exe -i >"$PWD/wineboot.out" 2>&1 || fail "wineboot failed: $(cat "$PWD/wineboot.out")"
  wine_server -w
}

# wait_on WHAT COMMAND...: until COMMAND succeeds; the limit only keeps a
# broken run from hanging, and a launcher that ends meanwhile fails at once.
wait_on() {
  local what=$1 i
  shift
  for ((i = 0; i < 1800; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    [ -z "$launcher_pid" ] || kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended while waiting for $what"
    sleep 0.1
  done
  fail "gave up waiting for $what"
}

# ended_with CODE WHAT: the launcher ends after WHAT, with CODE.
ended_with() {
  local i code
  for ((i = 0; i < 1800; i++)); do kill -0 "$launcher_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$launcher_pid" 2>/dev/null && fail "the launcher did not end after $2"
  set +e
  wait "$launcher_pid"
  code=$?
  set -e
  launcher_pid=
  [ "$code" = "$1" ] || fail "the launcher ended with $code after $2"
}

in_log() { grep -q -- "$1" "$log"; }
# The launcher's window on the display, its X id in `wid`.
find_window() { wid=$(xdotool search --onlyvisible --name "^Morvane Launcher" | head -n 1) && [ -n "$wid" ]; }
