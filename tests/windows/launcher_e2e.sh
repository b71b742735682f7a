#!/usr/bin/env bash
# morvane-launcher.exe end to end under Wine, in console mode, against the
# development stack's real nginx (a Linux process on loopback, HTTPS with the
# Windows build's CA), in a private network namespace (fixed ports) and a
# Wine prefix of its own (its registry, its named events, its processes):
#   1. a full update of a build the Linux vqpack published: "Update ok", and
#      the Linux vqtool finds every file of the installed archive whole;
#   2. an incremental update to a second build (files changed, added and
#      removed): "Update ok", checked the same way, the removed file gone;
#   3. Ctrl+C (Wine passes SIGINT on as the console's Ctrl+C) stops an update
#      in the middle: the run ends with 0, what it stored checks whole, and
#      the next run finishes it;
#   4. the launcher killed from outside (SIGKILL of its Wine process) at
#      three moments of one update: the next run finishes it whole;
#   5. a second launcher in the same folder ends at once, silently, without
#      touching the first one's log; one in another folder meets the first
#      one's named event and ends the same way; one in the same folder but in
#      another Wine prefix (no event shared) meets the folder lock;
#   6. an unsigned launcher build is refused, nothing written;
#   7. a signed launcher build replaces the running launcher.exe and the new
#      one carries on to "Update ok";
#   8. a player's console run ("-login NAME", the password on standard input)
#      logs in at the development account service, leaves the login token in
#      the registry (Wine's reg query reads it) and starts the game (a
#      stand-in that records its command line) with the line as built.
#
#   launcher_e2e.sh LAUNCHER_EXE NEXT_EXE VQPACK VQTOOL ACCOUNTS STAND_IN_GAME
#                   WIN_BUILD_DIR WINE...
# (WINE: the Windows build's emulator command; its last word is the wine
# program, which runs here with this test's own prefix.)
set -euo pipefail
if [ -z "${MORVANE_E2E_IN_NETNS:-}" ]; then
  export MORVANE_E2E_IN_NETNS=1
  exec unshare --net --map-root-user bash "$0" "$@"
fi
ip link set lo up

launcher_exe=$1 next_exe=$2 vqpack=$3 vqtool=$4 accounts=$5 game=$6 win_build=$7
shift 7
wine=${!#}
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$PWD
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
unset DISPLAY WAYLAND_DISPLAY
export MORVANE_BUILD_DIR=$win_build MORVANE_DEVSTACK_DIR=$work/stack MORVANE_ACCOUNTS_BIN=$accounts

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
cleanup() {
  bash "$root/scripts/devstack.sh" stop >/dev/null 2>&1 || true
  WINEPREFIX=$work/prefix "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  WINEPREFIX=$work/prefix2 "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
in_file() { [ -f "$2" ] && grep -qF -- "$1" "$2"; }

echo "== Wine prefix"
"$wine" wineboot -i >/dev/null 2>&1

www=$work/www
mkdir -p "$www/vq/data" "$work/src/sub dir" "$work/install"
publish() { # N "YYYY-MM-DD HH:MM" [previous N]
  local args=(build --src "$work/src" --out "$www/vq/data/b$1" --build-time "$2"
    --base-url "https://localhost:8443/vq/data/b$1" --xml "$www/vq/data/vq.xml" --no-progress)
  [ -z "${3:-}" ] || args+=(--prev "$www/vq/data/b$3" --inc-out "$www/vq/data/i$1"
    --inc-url "https://localhost:8443/vq/data/i$1")
  "$vqpack" "${args[@]}" >/dev/null
}
# The launcher descriptor names the launcher's own version: no self-update.
version=$(sed -n 's/^MORVANE_LAUNCHER_VERSION:[A-Z]*=//p' "$win_build/CMakeCache.txt")
no_self_update() {
  mkdir -p "$www/vq/updater"
  printf '<p>\n <u url="http://localhost:8080/vq/updater/x" crc="1" ver="%s" size="1"/>\n</p>\n' "$version" \
    >"$www/vq/updater/vqupd.xml"
}
# Every file of the installed archive read and checked; its list is the
# published build's.
check_install() { # build N [folder, the install folder when not given]
  local folder=${2:-$work/install}
  "$vqtool" verify "$folder" --deep >/dev/null || fail "vqtool verify found damage in $folder"
  diff <("$vqtool" ls "$folder" | awk '{$2 = $3 = $5 = $6 = ""; print}' | sort) \
    <("$vqtool" ls "$www/vq/data/b$1" | awk '{$2 = $3 = $5 = $6 = ""; print}' | sort) >/dev/null ||
    fail "the installed file list is not build $1's"
}
# Runs the launcher in console mode in $1 (stdin from /dev/null: the closing
# wait for Enter ends at once); its output in $work/out.txt, exit code $rc.
run_console() {
  local rc=0
  (cd "$1" && "$wine" ./morvane-launcher.exe -cmdLine </dev/null >"$work/out.txt" 2>&1) || rc=$?
  tr -d '\r' <"$work/out.txt" >"$work/out.tmp" && mv "$work/out.tmp" "$work/out.txt"
  [ "$rc" = 0 ] || fail "the launcher ended with $rc: $(cat "$work/out.txt")"
}

# (Re)starts the stack on the folder; a rate (nginx's per-answer limit, as
# "512k") makes a slow link, so an update is still downloading when a test
# stops or ends it.
serve() { # [RATE]
  bash "$root/scripts/devstack.sh" stop >/dev/null 2>&1 || true
  MORVANE_DEVSTACK_RATE=${1:-} bash "$root/scripts/devstack.sh" start "$www" >/dev/null
}
# On a fast link again, a run in $1 finishes the update to build 2 whole.
finishes_whole() { # FOLDER WHAT
  serve
  run_console "$1"
  grep -q "Update ok" "$work/out.txt" || fail "the run after $2 did not finish: $(cat "$work/out.txt")"
  check_install 2 "$1"
}

echo "== build 1 (full update)"
head -c 3000000 /dev/urandom >"$work/src/packed.bin"
seq 1 200000 >"$work/src/numbers.txt"
for i in $(seq 1 40); do echo "small file $i" >"$work/src/sub dir/f$i.txt"; done
echo "gone in build 2" >"$work/src/removed.txt"
cp "$game" "$work/src/Morvane.exe"
publish 1 "2026-12-22 10:30"
no_self_update
serve
cp "$launcher_exe" "$work/install/morvane-launcher.exe"
start=$(date +%s%N)
run_console "$work/install"
full_ms=$((($(date +%s%N) - start) / 1000000))
grep -q "Update ok" "$work/out.txt" || fail "no Update ok in the console: $(cat "$work/out.txt")"
grep -q "Update ok" "$work/install/r3dlog.txt" || fail "no Update ok in the log"
check_install 1
cmp -s "$work/src/Morvane.exe" "$work/install/Morvane.exe" || fail "the game is not kept as a plain file"
# The new game asked Wine's firewall (its rule interface) for its exception
# from the updater's thread.
grep -A2 -F "Firewall: adding Morvane (" "$work/install/r3dlog.txt" | grep -q "Vista mode" &&
  grep -q "Firewall: Morvane added" "$work/install/r3dlog.txt" ||
  fail "no firewall exception through the rule interface: $(grep -A3 Firewall "$work/install/r3dlog.txt")"
echo "   full update: Update ok in ${full_ms} ms, every file checked"

echo "== build 2 (incremental update)"
seq 1 1000 >>"$work/src/numbers.txt"
echo "changed" >>"$work/src/sub dir/f7.txt"
echo "new in build 2" >"$work/src/sub dir/added.txt"
rm "$work/src/removed.txt"
publish 2 "2026-12-22 11:45" 1
run_console "$work/install"
grep -q "Update ok" "$work/out.txt" || fail "no Update ok after the incremental update: $(cat "$work/out.txt")"
check_install 2
"$vqtool" ls "$work/install" | grep -q 'removed.txt' && fail "the removed file is still listed"
[ "$("$vqtool" cat "$work/install" 'sub dir\added.txt')" = "new in build 2" ] || fail "the added file is wrong"
grep -q "i2" "$work/stack/logs/access.log" || fail "the incremental archive was not used"
echo "   incremental update: Update ok, every file checked"

echo "== Ctrl+C in the middle of an update"
serve 512k
mkdir -p "$work/stopped"
cp "$launcher_exe" "$work/stopped/morvane-launcher.exe"
(cd "$work/stopped" && exec "$wine" ./morvane-launcher.exe -cmdLine </dev/null >"$work/stopped.txt" 2>&1) &
stopped=$!
# Once the first file is stored, its list is saved at once.
wait_for 120 test -f "$work/stopped/VQ_00.bin" || fail "the update stored nothing"
kill -INT "$stopped"
rc=0
wait "$stopped" || rc=$?
[ "$rc" = 0 ] || fail "the stopped run ended with $rc"
grep -q "Requested to stop" "$work/stopped/r3dlog.txt" || fail "the stop did not reach the updater: $(cat "$work/stopped/r3dlog.txt")"
grep -q "Update ok" "$work/stopped/r3dlog.txt" && fail "the update ended before the stop; the link is too fast for this test"
"$vqtool" verify "$work/stopped" --deep >/dev/null || fail "what the stopped run stored does not check whole"
finishes_whole "$work/stopped" "the stop"
echo "   stopped with 0, the archive whole; the next run finished the update"

echo "== the launcher ended from outside at any moment"
# SIGKILL of the Wine process: Windows' TerminateProcess as a crash or the
# task manager would end it, with no stop handler run. Three kills on one
# folder, at moments the run's own files mark (before anything is stored,
# once the first list is saved, once a volume holds part of a packed
# block), then a run that must finish from whatever was left. A run that
# got to its end before its kill is no failure: every moment must leave a
# folder the next run finishes.
serve 512k
mkdir -p "$work/killed"
cp "$launcher_exe" "$work/killed/morvane-launcher.exe"
cut=0
volume_started() { [ "$(stat -c %s "$work/killed/VQ_01.bin" 2>/dev/null || echo 0)" -gt 500000 ]; }
for moment in log list volume; do
  (cd "$work/killed" && exec "$wine" ./morvane-launcher.exe -cmdLine </dev/null >"$work/killed.txt" 2>&1) &
  killed=$!
  case $moment in
    log) wait_for 120 test -s "$work/killed/r3dlog.txt" || true ;;
    list) wait_for 120 test -f "$work/killed/VQ_00.bin" || true ;;
    volume) wait_for 120 volume_started || true ;;
  esac
  kill -KILL "$killed" 2>/dev/null || true
  wait "$killed" 2>/dev/null || true
  in_file "Update ok" "$work/killed/r3dlog.txt" || cut=$((cut + 1))
done
# The first kill comes as the log's first line is written: it cuts a run.
[ "$cut" -gt 0 ] || fail "every killed run had finished before its kill"
finishes_whole "$work/killed" "the kills"
echo "   killed three times ($cut cut short); the next run finished the update, every file checked"

echo "== a second launcher"
# The first one waits for Enter at the end, up to date, holding the event and
# the lock.
mkfifo "$work/enter"
rm -f "$work/install/r3dlog.txt"  # the wait below reads this run's log
(cd "$work/install" && exec "$wine" ./morvane-launcher.exe -cmdLine <"$work/enter" >"$work/first.txt" 2>&1) &
first=$!
exec 7>"$work/enter"
wait_for 120 in_file "Press enter to exit" "$work/install/r3dlog.txt" || fail "the first launcher did not get to its end"
log_before=$(cat "$work/install/r3dlog.txt")
run_console "$work/install"
[ "$(cat "$work/install/r3dlog.txt")" = "$log_before" ] ||
  fail "the second launcher touched the first one's log: $(diff <(echo "$log_before") "$work/install/r3dlog.txt")"
grep -q "Starting updater" "$work/out.txt" && fail "the second launcher started an update"
mkdir -p "$work/other"
cp "$launcher_exe" "$work/other/morvane-launcher.exe"
run_console "$work/other"
grep -q "Starting updater" "$work/other/r3dlog.txt" 2>/dev/null && fail "a launcher in another folder ran beside the first"
[ ! -e "$work/other/VQ_00.bin" ] || fail "a launcher in another folder updated beside the first"
# Another prefix shares no named event with the first: only the folder lock
# keeps it out.
WINEPREFIX=$work/prefix2 "$wine" wineboot -i >/dev/null 2>&1
(export WINEPREFIX=$work/prefix2 && run_console "$work/install")
[ "$(cat "$work/install/r3dlog.txt")" = "$log_before" ] || fail "a launcher of another prefix wrote the locked folder"
echo >&7
exec 7>&-
wait "$first" || fail "the first launcher ended with $?"
echo "   same folder, other folder, other prefix: each second launcher ended at once"

echo "== an unsigned launcher build"
mkdir -p "$www/vq/updater" "$work/gen"
publish_exe() { # FILE: published as the launcher build with its CRC-32
  local crc size
  cp "$1" "$www/vq/updater/morvane-launcher.exe_0.2.0.exe"
  crc=$(gzip -c "$1" | tail -c 8 | od -An -tu4 -N4 | tr -d ' \n')
  size=$(stat -c %s "$1")
  printf '<p>\n <u url="http://localhost:8080/vq/updater/morvane-launcher.exe_0.2.0.exe" crc="%s" ver="0.2.0" size="%s"/>\n</p>\n' \
    "$crc" "$size" >"$www/vq/updater/vqupd.xml"
}
head -c -80 "$next_exe" >"$work/gen/unsigned.exe"
publish_exe "$work/gen/unsigned.exe"
old_sum=$(sha256sum <"$work/install/morvane-launcher.exe")
run_console "$work/install"
grep -q "Failed to download new updater - CRC mismatch" "$work/out.txt" || fail "the unsigned build was not refused: $(cat "$work/out.txt")"
grep -q "New updater refused" "$work/install/r3dlog.txt" || fail "the refusal is not logged"
[ ! -e "$work/install/morvane-launcher.exe.new.exe" ] || fail "the refused build was written"
[ "$(sha256sum <"$work/install/morvane-launcher.exe")" = "$old_sum" ] || fail "the launcher was changed"
echo "   refused, nothing written"

echo "== a signed launcher build"
publish_exe "$next_exe"
(cd "$work/install" && exec "$wine" ./morvane-launcher.exe -cmdLine </dev/null >"$work/old.txt" 2>&1) &
old=$!
wait "$old" || fail "the old launcher ended with $?"
grep -q "executing .*morvane-launcher.exe.new.exe" "$work/old.txt" || fail "the old launcher did not start the copy: $(cat "$work/old.txt")"
# The new one logs its run into the same r3dlog.txt, and ends up waiting for
# Enter on a console of its own.
wait_for 180 in_file "Update ok" "$work/install/r3dlog.txt" || fail "the new launcher did not get to Update ok: $(cat "$work/install/r3dlog.txt")"
grep -q ".exe updated, moving back" "$work/install/r3dlog.txt" || fail "the new launcher did not finish the self-update"
cmp -s "$next_exe" "$work/install/morvane-launcher.exe" || fail "morvane-launcher.exe is not the new build"
[ ! -e "$work/install/morvane-launcher.exe.new.exe" ] || fail "the copy is left beside it"
echo "   the running launcher was replaced; the new one ran to Update ok"
WINEPREFIX=$work/prefix "$(dirname "$wine")/wineserver" -k 2>/dev/null || true

echo "== a player's run: login, the token in the registry, the game"
printf 'demo-password\n' | bash "$root/scripts/devstack.sh" accounts add demo >/dev/null
publish_exe "$next_exe"  # the launcher is that build now: no self-update
export MORVANE_PROBE=line MORVANE_PROBE_OUT=$work/game-line.txt
rc=0
(cd "$work/install" && printf 'demo-password\n' | "$wine" ./morvane-launcher.exe -cmdLine -login demo >"$work/out.txt" 2>&1) || rc=$?
[ "$rc" = 0 ] || fail "the player's run ended with $rc: $(cat "$work/out.txt")"
wait_for 120 test -f "$work/game-line.txt" || fail "the game was not started: $(cat "$work/install/r3dlog.txt")"
line=$(cat "$work/game-line.txt")
[[ "$line" =~ ^-QXUpdatedOk\ -cmdLine\ -login\ demo\ -QXLogin\ \"==[0-9A-F]{16}\"$ ]] ||
  fail "the game got the line <$line>"
token=$("$wine" reg query 'HKCU\Software\Quillon\Vendrel' /v LoginToken 2>/dev/null | tr -d '\r' |
  sed -n 's/^ *LoginToken *REG_SZ *//p')
[ -n "$token" ] || fail "no LoginToken in the registry"
[[ "$token" =~ ^[A-Za-z0-9+/=]+$ ]] || fail "the registry's LoginToken is <$token>"
echo "   logged in; the token is in HKCU\Software\Quillon\Vendrel; the game got <$line>"
echo "PASS"
