#!/usr/bin/env bash
# The windowed morvane-launcher.exe's taskbar progress under Wine, on a real
# X display (Xvfb), against the development stack (a small published build,
# a real login), in a network namespace and a Wine prefix of its own.
#
# Wine's own taskbar list takes every call and shows nothing, so the test
# registers a stand-in list for CLSID_TaskbarList in its prefix
# (TaskbarStandIn.cpp: it records each call it takes), logs in through the
# window as a player does, lets the update finish and closes the window
# with Alt+F4. The record must show the list made and initialised once, the
# launcher's own 785x650 window (the X window on the display) named in every
# call, the progress state normal before the first value, every value's
# done at most its total and rising to it, and no progress once the run
# ends. Then the class is registered to a library that is not there: the
# launcher has no taskbar list, logs why, and runs the same update to the
# same end with 0.
#
#   launcher_taskbar.sh LAUNCHER_EXE STAND_IN_DLL VQPACK VQTOOL ACCOUNTS WIN_BUILD_DIR EMULATOR...
set -euo pipefail

if [ -z "${MORVANE_WINDOW_TEST_NETNS:-}" ]; then
  netns=(unshare --net)
  [ "$(id -u)" -eq 0 ] || netns+=(--map-root-user)
  exec env MORVANE_WINDOW_TEST_NETNS=1 "${netns[@]}" bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi

exe=$1 stand_in=$2 vqpack=$3 vqtool=$4 accounts=$5 win_build=$6
shift 6
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$PWD
# A prefix of the test's own: its registry holds the stand-in's class, and
# its programs get a Wine server and desktop of their own on this display.
prefix=$here/wineprefix
emulator=()
for arg in "$@"; do
  case $arg in
    WINEPREFIX=*) emulator+=("WINEPREFIX=$prefix") ;;
    *) emulator+=("$arg") ;;
  esac
done
wine=${emulator[-1]}
export MORVANE_BUILD_DIR=$win_build MORVANE_DEVSTACK_DIR=$here/stack MORVANE_ACCOUNTS_BIN=$accounts

log=
fail() {
  echo "FAIL: $*" >&2
  [ -n "$log" ] && [ -f "$log" ] && sed 's/^/  log| /' "$log" >&2
  exit 1
}

xvfb_pid= launcher_pid=
cleanup() {
  [ -z "$launcher_pid" ] || kill "$launcher_pid" 2>/dev/null || true
  WINEPREFIX=$prefix "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  bash "$root/scripts/devstack.sh" stop >/dev/null 2>&1 || true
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
WINEPREFIX=$prefix "$(dirname "$wine")/wineserver" -w

# A Linux path as Windows programs under Wine name it.
winpath() { local p="Z:$1" && echo "${p//\//\\}"; }
# Wine's COM finds its classes under HKLM's Software\Classes only (not the
# user's): the class is registered there, in this test's own prefix.
register_class() { # DLL
  local key='HKLM\Software\Classes\CLSID\{56FDF344-FD6D-11D0-958A-006097C9A090}\InprocServer32'
  "${emulator[@]}" reg add "$key" /ve /d "$(winpath "$1")" /f >/dev/null 2>&1 || fail "reg add of the class failed"
  "${emulator[@]}" reg add "$key" /v ThreadingModel /d Apartment /f >/dev/null 2>&1 || fail "reg add failed"
}

# ---- The stack: one small build, no self-update, the servers online, one
# account. The content server sends at most 1 MiB/s, so that the update's
# progress is seen on the way.
www=$here/www
mkdir -p "$www/vq/data" "$www/vq/updater" "$here/src/sub dir"
head -c 2500000 /dev/urandom >"$here/src/packed.bin"
seq 1 100000 >"$here/src/numbers.txt"
for i in $(seq 1 20); do echo "small file $i" >"$here/src/sub dir/f$i.txt"; done
"$vqpack" build --src "$here/src" --out "$www/vq/data/b1" --build-time "2026-12-22 10:30" \
  --base-url "https://localhost:8443/vq/data/b1" --xml "$www/vq/data/vq.xml" --no-progress >/dev/null
version=$(sed -n 's/^MORVANE_LAUNCHER_VERSION:[A-Z]*=//p' "$win_build/CMakeCache.txt")
printf '<p>\n <u url="http://localhost:8080/vq/updater/x" crc="1" ver="%s" size="1"/>\n</p>\n' "$version" \
  >"$www/vq/updater/vqupd.xml"
MORVANE_DEVSTACK_RATE=1m bash "$root/scripts/devstack.sh" start "$www" >/dev/null
bash "$root/scripts/devstack.sh" serverinfo ONLINE >/dev/null
printf 'demo-password\n' | bash "$root/scripts/devstack.sh" accounts add demo >/dev/null

in_log() { grep -q -- "$1" "$log"; }
wid=
find_window() { wid=$(xdotool search --onlyvisible --name "^Morvane Launcher" | head -n 1) && [ -n "$wid" ]; }

# The list's last value is a full bar: done equals a total that is not 0.
last_value_full() {
  [ -f "$record" ] && grep SetProgressValue "$record" | tail -n 1 | tr -d '\r' | awk '{exit !($3 == $4 && $4 > 0)}'
}

# One windowed run in a fresh install folder FOLDER: the login typed into
# the form, the update to its end, Alt+F4; the launcher must end with 0
# and leave the build installed whole.
run_update() { # FOLDER
  local folder=$1 code
  mkdir -p "$folder"
  cp "$exe" "$folder/morvane-launcher.exe"
  log=$folder/r3dlog.txt
  # Each run types the user name: none is remembered from a run before.
  "${emulator[@]}" reg delete 'HKCU\Software\Quillon\Vendrel' /f >/dev/null 2>&1 || true
  (cd "$folder" && exec "${emulator[@]}" morvane-launcher.exe) >"$folder/launcher.out" 2>&1 &
  launcher_pid=$!
  wait_for "the login form" in_log "Waiting for login"
  wait_for "the launcher's window on the display" find_window
  xdotool windowfocus --sync "$wid" type --delay 30 demo
  xdotool key Return
  xdotool type --delay 30 demo-password
  xdotool key Return
  wait_for "the update's end" in_log "Making sure extracted files exists - finished"
  # The full bar follows that line; with a list, the frame that shows it.
  [ -z "${record:-}" ] || wait_for "the full progress on the taskbar" last_value_full
  xdotool windowfocus --sync "$wid" key alt+F4
  for ((i = 0; i < 1200; i++)); do kill -0 "$launcher_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$launcher_pid" 2>/dev/null && fail "the launcher did not end after Alt+F4"
  set +e
  wait "$launcher_pid"
  code=$?
  set -e
  launcher_pid=
  [ "$code" = 0 ] || fail "the launcher ended with $code"
  in_log "Requested to stop" || fail "Alt+F4 did not stop the updater"
  "$vqtool" verify "$folder" --deep >/dev/null || fail "vqtool verify found damage in $folder"
  [ "$("$vqtool" cat "$folder" 'sub dir\f7.txt')" = "small file 7" ] || fail "the installed build is not the published one"
}

echo "== the stand-in taskbar list"
register_class "$stand_in"
record=$here/taskbar.txt
export MORVANE_TASKBAR_RECORD
MORVANE_TASKBAR_RECORD=$(winpath "$record")
run_update "$here/install"
! in_log "No taskbar progress" || fail "the launcher made no taskbar list with the stand-in registered"
[ -s "$record" ] || fail "the stand-in list took no call"
tr -d '\r' <"$record" >"$record.txt"
# The record checked line by line: one HrInit first, then the launcher's
# window, the state normal before any value, values of that window with
# done <= total, each step's done never going back, the last value a full
# bar, no value after the state none, which ends the record.
awk -v wid="$wid" '
  function bad(why) { print "record line " NR ": " why ": " $0; failed = 1; exit 1 }
  NR == 1 { if ($0 != "HrInit") bad("not HrInit first"); next }
  $1 == "HrInit" { bad("a second HrInit") }
  $1 == "Window" {
    if (window != "") bad("a second window named")
    window = $2
    if ($3 != "own=1") bad("not the launcher process'"'"'s window")
    if ($4 != "client=785x650") bad("not the launcher window'"'"'s size")
    if ($5 != "x11=" wid) bad("not the X window " wid " on the display")
    if ($0 !~ / title=Morvane Launcher/) bad("not the launcher window'"'"'s title")
    next
  }
  $2 != window { bad("another window than " window) }
  $1 == "SetProgressState" {
    if (ended) bad("a state after the state none")
    if ($3 == 2) { if (states++ > 0) bad("the state normal twice") }
    else if ($3 == 0) { if (!states) bad("the state none before normal"); ended = 1 }
    else bad("a state other than normal or none")
    next
  }
  $1 == "SetProgressValue" {
    if (!states) bad("a value before the state normal")
    if (ended) bad("a value after the state none")
    done = $3 + 0; total = $4 + 0
    if (done > total) bad("done past its total")
    if (total == lastTotal && done < lastDone) bad("done went back")
    if (total > 0) { values++; if (done == total) full++; if (done > 0 && done < total) part++ }
    lastTotal = total; lastDone = done
    next
  }
  { bad("an unexpected call") }
  END {
    if (failed) exit 1
    if (!ended) { print "the record does not end with the state none"; exit 1 }
    if (!(total > 0 && done == total)) { print "the last value is not a full bar"; exit 1 }
    printf "   %d values of a step, %d of them on the way, %d full\n", values, part, full
  }' "$record.txt" || fail "the taskbar record: $(cat "$record.txt")"
[ "$(tail -n 1 "$record.txt")" = "$(grep SetProgressState "$record.txt" | tail -n 1)" ] ||
  fail "the record does not end with the state none"
echo "   HrInit, the launcher's window $(grep -m1 '^Window' "$record.txt" | cut -d' ' -f2) (X window $wid), normal, the values, none"

echo "== no taskbar list (the class's library is not there)"
register_class "$here/missing/taskbar.dll"
rm -f "$record"
no_list_record=$record
record=
run_update "$here/install-no-taskbar"
in_log "No taskbar progress: CoCreateInstance(TaskbarList, ITaskbarList3) failed (0x80040154)" ||
  fail "the launcher did not tell why there is no taskbar progress"
[ ! -e "$no_list_record" ] || fail "a taskbar list took calls: $(cat "$no_list_record")"
echo "   no taskbar progress, the same update, ended with 0"
echo "PASS"
