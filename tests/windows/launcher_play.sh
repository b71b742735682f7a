#!/usr/bin/env bash
# A player's windowed run of morvane-launcher.exe under Wine on a real X
# display (Xvfb), against the development stack (nginx with HTTPS and the
# Windows build's CA, the account service, the server-info document with
# status ONLINE and a news item), driven with xdotool's mouse and keyboard:
#   1. the login form is shown; covered by another program's window, it
#      comes to the front when a second launcher is started, which ends at
#      once with 0 and writes nothing;
#   2. the demo account typed into the form and sent, the update, the main
#      screen with the server status and the news; Play starts the stand-in
#      game (which records its command line) with the command line as built
#      for a launcher started without arguments, the login token in the
#      registry (Wine's reg query reads it), and the launcher ends with 0;
#   3. a second run, up to date, ended by the close control at the window's
#      top right: exit code 0, the updater stopped, no game.
# A screenshot of each screen is left in the test's folder (kept with
# MORVANE_KEEP_TEMP).
#
#   launcher_play.sh LAUNCHER_EXE STAND_IN_GAME VQPACK ACCOUNTS WIN_BUILD_DIR EMULATOR...
set -euo pipefail
source "$(dirname "$0")/window-run.sh"
in_own_network "$0" "$@"
# The namespace has only its loopback, which gives no machine id, and
# without one the launcher sends no hardware report: a network card with
# an address of its own.
ip link add mv0 address 02:4d:56:00:00:01 type veth peer name mv1

launcher_exe=$1 game=$2 vqpack=$3 accounts=$4 win_build=$5
shift 5
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$PWD
# A Wine prefix of the test's own: its registry, its named event, and a Wine
# desktop on this test's display.
use_own_prefix "$work/prefix" "$@"
export MORVANE_BUILD_DIR=$win_build MORVANE_DEVSTACK_DIR=$work/stack MORVANE_ACCOUNTS_BIN=$accounts
install=$work/install
log=$install/r3dlog.txt
shots=$work/shots
mkdir -p "$install" "$shots" "$work/src/Data"

cover_pid=''
cleanup() {
  [ -z "$cover_pid" ] || kill "$cover_pid" 2>/dev/null || true
  window_run_cleanup
}
trap cleanup EXIT

start_launcher() {
  rm -f "$log"
  (cd "$install" && exec "$wine" morvane-launcher.exe) >"$work/launcher.out" 2>&1 &
  launcher_pid=$!
  wait_on "the launcher's window on the display" find_window
  wait_on "the login form" in_log "Waiting for login"
  wait_on "the window drawn" launcher_window_drawn
}

echo "== the display, the Wine prefix, the stack"
start_display
www=$work/www
cp "$game" "$work/src/Morvane.exe"
head -c 400000 /dev/urandom >"$work/src/Data/a.dat"
seq 1 50000 >"$work/src/Data/numbers.txt"
"$vqpack" build --src "$work/src" --out "$www/vq/data/b1" --build-time "2026-12-22 10:30" \
  --base-url "https://localhost:8443/vq/data/b1" --xml "$www/vq/data/vq.xml" --no-progress >/dev/null
# The launcher descriptor names the launcher's own version: no self-update.
version=$(sed -n 's/^MORVANE_LAUNCHER_VERSION:[A-Z]*=//p' "$win_build/CMakeCache.txt")
mkdir -p "$www/vq/updater"
printf '<p>\n <u url="http://localhost:8080/vq/updater/x" crc="1" ver="%s" size="1"/>\n</p>\n' "$version" \
  >"$www/vq/updater/vqupd.xml"
bash "$root/scripts/devstack.sh" start "$www" >/dev/null
printf 'demo-password\n' | bash "$root/scripts/devstack.sh" accounts add demo >/dev/null
bash "$root/scripts/devstack.sh" serverinfo ONLINE >/dev/null
cp "$launcher_exe" "$install/morvane-launcher.exe"
# The stand-in game writes the command line it was given here.
export MORVANE_PROBE=line MORVANE_PROBE_OUT=$work/game-line.txt

echo "== the login form; a second launcher raises it"
start_launcher
shot "$shots/1-login.png"
xmessage -geometry 900x700+150+100 "a window over the launcher" &
cover_pid=$!
covered() { [ "$(top_window_name)" = xmessage ]; }
wait_on "the other window on top" covered
shot "$shots/2-covered.png"
log_before=$(cat "$log")
rc=0
(cd "$install" && exec "$wine" morvane-launcher.exe) >"$work/second.out" 2>&1 || rc=$?
[ "$rc" = 0 ] || fail "the second launcher ended with $rc: $(cat "$work/second.out")"
[ ! -s "$work/second.out" ] || fail "the second launcher said: $(cat "$work/second.out")"
raised() { [[ "$(top_window_name)" == "Morvane Launcher"* ]]; }
wait_on "the first launcher's window on top" raised
[ "$(head -c ${#log_before} "$log")" = "$log_before" ] || fail "the second launcher wrote the first one's log"
shot "$shots/3-raised.png"
kill "$cover_pid"
wait "$cover_pid" 2>/dev/null || true
cover_pid=

echo "== log in, the update, the main screen, Play"
focus_launcher_window
type_login demo demo-password
shot "$shots/4-login-typed.png"
xdotool key Return
wait_on "the update" in_log "Processing updates"
shot "$shots/5-updating.png"
wait_on "the update's end" in_log "Making sure extracted files exists - finished"
# Play is offered once the server status says ONLINE.
wait_on "the server status" in_log "Server info fetched"
launcher_window_settled
shot "$shots/6-main.png"
click_play
ended_with 0 Play
in_log "Starting game" || fail "no game started"
wait_on "the game's command line" test -f "$work/game-line.txt"
line=$(cat "$work/game-line.txt")
# Started without arguments: the empty own command line stands between two
# blanks.
[[ "$line" =~ ^-QXUpdatedOk\ \ -QXLogin\ \"==[0-9A-F]{16}\"$ ]] || fail "the game got the line <$line>"
token=$("$wine" reg query 'HKCU\Software\Quillon\Vendrel' /v LoginToken 2>/dev/null | tr -d '\r' |
  sed -n 's/^ *LoginToken *REG_SZ *//p')
[ -n "$token" ] || fail "no LoginToken in the registry"
[[ "$token" =~ ^[A-Za-z0-9+/=]+$ ]] || fail "the registry's LoginToken is <$token>"
echo "   the game got <$line>; LoginToken in HKCU\\Software\\Quillon\\Vendrel"
# The windowed login sent the hardware report, with the display's size as
# Wine gives it: this test's Xvfb screen.
reports=$(bash "$root/scripts/devstack.sh" accounts reports)
[ "$(grep -c '^report ' <<<"$reports")" = 1 ] || fail "not one hardware report: $reports"
for field in r20=1280 r21=1024; do
  grep -qx "  $field" <<<"$reports" || fail "the report has no $field: $reports"
done
grep -q '^  r11=..*' <<<"$reports" && grep -q '^  r30=..*' <<<"$reports" ||
  fail "the report names no processor or system: $reports"
echo "   the hardware report reached the account service:" && sed -n "s/^  /     /p" <<<"$reports"

echo "== the close control ends a run"
rm -f "$work/game-line.txt"
start_launcher
shot "$shots/7-login-again.png"
click_close_control
ended_with 0 "the close control"
in_log "CUpdater::Stop()" || fail "the updater was not stopped"
! in_log "Starting game" || fail "the close control started the game"
[ ! -e "$work/game-line.txt" ] || fail "the close control started the game"
echo "PASS"
