#!/usr/bin/env bash
# The demo: the launcher in console mode brings a fresh install folder up to
# date from the development stack, twice.
#
#   1. builds the launcher and the tools;
#   2. publishes a sample game build with vqpack: a few hundred MB of real
#      files from /usr/share plus a small "Morvane.exe" that the launcher
#      keeps as a plain, runnable file;
#   3. starts the development stack (nginx on loopback, HTTPS with a local CA)
#      serving it, and runs `morvane-launcher -cmdLine` in demo/install;
#   4. publishes a second build (files changed, added and removed; a full and
#      an incremental archive), adds the account "demo" to the stack's
#      account service and runs the launcher again as a player would, with
#      the maintainer switch "-login demo" (console mode has no login form;
#      the password comes on standard input): it logs in over TLS, updates,
#      and starts the game with the login handed over. The game is the
#      tests' stand-in, which records the command line and the token it got;
#   5. with --window: publishes a third build and plays it from the window,
#      under Xvfb, driven by xdotool as a player would: the login form (the
#      demo account typed in), the update, the main screen, a repair asked for with Ctrl+R, Play; the stand-in
#      game's command line is shown and each screen is saved in demo/shots/;
#   6. stops the servers it started. demo/ stays for a look (r3dlog.txt).
#
# The per-user settings (the remembered user name, the login token the game
# reads) go to demo/config, not to ~/.config.
#
# With --windows the console runs of steps 3 and 4 are the Windows launcher's
# (build-windows/, made by scripts/windows-build.sh) under Wine, in a Wine
# prefix of the demo's own (demo/wineprefix, whose registry gets the login
# token); the stack then serves with the Windows build's development CA. After
# the first full update the Linux launcher updates a folder of its own from
# the same published build (the stack restarted with its CA), and both times
# are shown. The game is a Windows stand-in that records its command line.
#
# With both, step 5 is the Windows launcher's window under Wine in Xvfb (the
# demo's Wine prefix; the remembered user name and the token in its
# registry), and the game the Windows stand-in.
#
# Usage: scripts/demo.sh [--window] [--windows]
# Environment: MORVANE_DEMO_MB (size of the sample, default 300).
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
source "$(dirname "$0")/lib/xdisplay.sh"
cd "$MORVANE_ROOT"
window=0
windows=0
for arg in "$@"; do
  case "$arg" in
    --window) window=1 ;;
    --windows) windows=1 ;;
    *) echo "usage: $0 [--window] [--windows]" >&2; exit 2 ;;
  esac
done

ensure_packages "${MORVANE_PACKAGES[@]}"
echo "== build"
configure_and_build default
if [ "$windows" = 1 ]; then
  echo "== the Windows build"
  bash scripts/windows-build.sh --no-tests
fi

demo=$MORVANE_ROOT/demo
www=$demo/www
install=$demo/install
export MORVANE_BUILD_DIR=$MORVANE_ROOT/build
export MORVANE_DEVSTACK_DIR=$demo/devstack
vqpack=$MORVANE_BUILD_DIR/tools/vqpack/vqpack
launcher=$MORVANE_BUILD_DIR/launcher/morvane-launcher
stand_in_game=$MORVANE_BUILD_DIR/tests/test_stand_in_game
export XDG_CONFIG_HOME=$demo/config
budget=$(( ${MORVANE_DEMO_MB:-300} * 1024 * 1024 ))
linux_build=$MORVANE_BUILD_DIR
linux_launcher=$launcher
if [ "$windows" = 1 ]; then
  # The stack takes its ports and CA from the launcher's build; the account
  # service is the build machine's.
  export MORVANE_BUILD_DIR=$MORVANE_ROOT/build-windows
  export MORVANE_ACCOUNTS_BIN=$linux_build/tools/morvane-accounts/morvane-accounts
  launcher=$MORVANE_BUILD_DIR/launcher/morvane-launcher.exe
  stand_in_game=$MORVANE_BUILD_DIR/tests/windows/test_self_update_probe.exe
  export WINEPREFIX=$demo/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
  wine=/usr/lib/wine/wine64
  # The stand-in game writes the command line it was given here.
  export MORVANE_PROBE=line MORVANE_PROBE_OUT=$install/game_line.txt
fi

stop_stack() {
  bash scripts/devstack.sh stop >/dev/null 2>&1 || true
  stop_xvfb
  if [ "$windows" = 1 ]; then /usr/lib/wine/wineserver -k 2>/dev/null || true; fi
}
stop_stack  # a stack left over from an interrupted demo
trap stop_stack EXIT
rm -rf "$demo"
mkdir -p "$www/vq/data" "$www/vq/updater" "$install"

# Copies readable regular files from /usr/share into $1 until the budget is
# reached. Paths an archive cannot hold are skipped: with characters a name
# cannot carry, or equal to an earlier one but for case.
copy_sample() {
  local dest=$1 total=0 size path rel list
  local -A seen=()
  list=$(mktemp)
  while IFS=$'\t' read -r -d '' size path; do
    case "$path" in *\\* | *:*) continue ;; esac
    rel=${path#/usr/share/}
    [ -n "${seen[${rel,,}]:-}" ] && continue
    [ $((total + size)) -gt "$budget" ] && continue
    seen[${rel,,}]=1
    total=$((total + size))
    printf '%s\0' "$rel" >>"$list"
    [ "$total" -ge $((budget - 65536)) ] && break
  done < <(find /usr/share -xdev -type f -readable -size -64M -printf '%s\t%p\0' 2>/dev/null)
  tar -C /usr/share --null --no-recursion -T "$list" -cf - | tar -C "$dest" -xf -
  rm -f "$list"
}

publish() {  # publish N "YYYY-MM-DD HH:MM" [previous N]
  local n=$1 time=$2 prev=${3:-}
  local args=(build --src "$demo/src" --out "$www/vq/data/b$n" --build-time "$time"
              --base-url "https://localhost:8443/vq/data/b$n" --xml "$www/vq/data/vq.xml" --no-progress)
  if [ -n "$prev" ]; then
    args+=(--prev "$www/vq/data/b$prev" --inc-out "$www/vq/data/i$n"
           --inc-url "https://localhost:8443/vq/data/i$n")
  fi
  "$vqpack" "${args[@]}"
}

run_launcher() {  # [-login NAME, with the password on stdin]
  echo "== morvane-launcher -cmdLine $* (in demo/install)"
  if [ "$windows" = 1 ]; then
    # Its output through a pipe: the console it would open stays unseen
    # under Wine.
    if [ $# -gt 0 ]; then
      (cd "$install" && "$wine" ./morvane-launcher.exe -cmdLine "$@" | tr -d '\r')
    else
      (cd "$install" && "$wine" ./morvane-launcher.exe -cmdLine </dev/null | tr -d '\r')
    fi
  elif [ $# -gt 0 ]; then
    (cd "$install" && "$launcher" -cmdLine "$@")
  else
    (cd "$install" && "$launcher" -cmdLine </dev/null)
  fi
  echo
  echo "-- from demo/install/r3dlog.txt:"
  grep -E "current build version|need to update|removed [0-9]+ files|Update not needed|restoring|Update ok|Update error|FailUpdate|Login|Starting game" \
    "$install/r3dlog.txt" || true
}

# What the stand-in game recorded: the token it found, then its arguments.
show_game_record() {
  if [ "$windows" = 1 ]; then
    local i
    for i in $(seq 100); do [ -f "$install/game_line.txt" ] && break; sleep 0.1; done
    if [ ! -f "$install/game_line.txt" ]; then echo "   the game was not started" >&2; return 1; fi
    echo "   the game was started with: $(cat "$install/game_line.txt")"
    local token
    token=$("$wine" reg query 'HKCU\Software\Quillon\Vendrel' /v LoginToken 2>/dev/null | tr -d '\r' |
      sed -n 's/^ *LoginToken *REG_SZ *//p')
    # The token is a secret: its length is shown, not the token.
    echo "   the login token it finds in the registry (HKCU\\Software\\Quillon\\Vendrel): ${#token} characters"
    return 0
  fi
  local record=$install/game_record.bin i
  for i in $(seq 100); do [ -f "$record" ] && break; sleep 0.1; done
  if [ ! -f "$record" ]; then echo "   the game was not started" >&2; return 1; fi
  echo "   the game was started with: $(tail -n +2 "$record" | tr '\0' ' ')"
  local token
  token=$(head -n 1 "$record")
  echo "   the login token it read from demo/config: ${#token} characters"
}

echo "== sample build 1: real files from /usr/share"
mkdir -p "$demo/src"
copy_sample "$demo/src"
cp "$stand_in_game" "$demo/src/Morvane.exe"
echo "   $(find "$demo/src" -type f | wc -l) files, $(du -sh "$demo/src" | cut -f1)"
publish 1 "2026-12-22 10:30"

# The published launcher is this one: no self-update in the demo.
publish_no_self_update "$www" "http://localhost:8080/vq/updater/morvane-launcher_\$version"

echo "== development stack"
bash scripts/devstack.sh start "$www"
if [ "$windows" = 1 ]; then
  "$wine" wineboot -i >/dev/null 2>&1
  cp "$launcher" "$install/morvane-launcher.exe"
else
  cp "$launcher" "$install/"
  launcher=$install/morvane-launcher
fi
start=$(date +%s%N)
run_launcher
full_ms=$((($(date +%s%N) - start) / 1000000))
echo "   demo/install/Morvane.exe: $(stat -c %A "$install/Morvane.exe"), $(stat -c %s "$install/Morvane.exe") bytes"
if [ "$windows" = 1 ]; then
  echo "== the Linux launcher on the same published build (in demo/install-linux)"
  bash scripts/devstack.sh stop >/dev/null
  MORVANE_BUILD_DIR=$linux_build bash scripts/devstack.sh start "$www" >/dev/null
  mkdir -p "$demo/install-linux"
  cp "$linux_launcher" "$demo/install-linux/"
  start=$(date +%s%N)
  (cd "$demo/install-linux" && ./morvane-launcher -cmdLine </dev/null >/dev/null)
  linux_ms=$((($(date +%s%N) - start) / 1000000))
  grep -q "Update ok" "$demo/install-linux/r3dlog.txt" || echo "   the Linux launcher's update failed" >&2
  MORVANE_BUILD_DIR=$linux_build bash scripts/devstack.sh stop >/dev/null
  bash scripts/devstack.sh start "$www" >/dev/null
  echo "   full update of $(du -sh "$demo/src" | cut -f1): Windows launcher under Wine ${full_ms} ms, Linux launcher ${linux_ms} ms"
fi

echo
echo "== sample build 2: some files changed, some added, some removed"
changed=0 removed=0
while IFS= read -r -d '' f; do
  if [ $((RANDOM % 40)) -eq 0 ]; then rm -f "$f"; removed=$((removed + 1));
  elif [ $((RANDOM % 30)) -eq 0 ]; then printf '\nchanged for build 2\n' >>"$f"; changed=$((changed + 1)); fi
done < <(find "$demo/src" -type f ! -name Morvane.exe -print0)
mkdir -p "$demo/src/added"
cp -r /usr/share/common-licenses "$demo/src/added/" 2>/dev/null || cp /etc/os-release "$demo/src/added/"
printf '\nbuild 2\n' >>"$demo/src/Morvane.exe"  # trailing bytes: still the same program
echo "   $changed files changed, $removed removed, $(find "$demo/src/added" -type f | wc -l) added, Morvane.exe changed"
publish 2 "2026-12-22 11:45" 1

echo
echo "== the player's account \"demo\" at the stack's account service; the servers are ONLINE"
printf 'demo-password\n' | bash scripts/devstack.sh accounts add demo
bash scripts/devstack.sh serverinfo ONLINE
printf 'demo-password\n' | run_launcher -login demo
show_game_record

if [ "$windows" = 1 ]; then
  echo "   every file of demo/install deep-checked by vqtool: $("$linux_build/tools/vqtool/vqtool" verify "$install" >/dev/null && echo ok)"
fi

if [ "$window" = 1 ]; then
  echo
  echo "== sample build 3, played from the window (Xvfb, xdotool; screens in demo/shots/)"
  mapfile -t some < <(find "$demo/src" -type f ! -name Morvane.exe | sort | head -n 20)
  for f in "${some[@]}"; do printf '\nchanged for build 3\n' >>"$f"; done
  publish 3 "2026-12-22 13:00" 2
  # A new player: nothing remembered.
  rm -rf "$XDG_CONFIG_HOME" "$install/game_record.bin" "$install/game_line.txt" "$install/r3dlog.txt"
  mkdir -p "$demo/shots"
  in_log() { grep -q -- "$1" "$install/r3dlog.txt"; }
  start_xvfb "$demo"
  if [ "$windows" = 1 ]; then
    "$wine" reg delete 'HKCU\Software\Quillon\Vendrel' /f >/dev/null 2>&1 || true
    # Wine's desktop takes the display of the program that starts it: the
    # console runs' server ends first. The Windows SDL has no x11 driver.
    /usr/lib/wine/wineserver -w
    unset SDL_VIDEODRIVER
    (cd "$install" && exec "$wine" ./morvane-launcher.exe) &
  else
    (cd "$install" && exec ./morvane-launcher) &
  fi
  pid=$!
  wait_for 60 has_window "Morvane Launcher"
  wait_for 60 in_log "Waiting for login"
  wait_for 60 launcher_window_drawn
  shot "$demo/shots/1-login.png"
  focus_launcher_window
  type_login demo demo-password
  shot "$demo/shots/2-login-typed.png"
  xdotool key Return
  wait_for 60 in_log "Processing updates"
  shot "$demo/shots/3-updating.png"
  wait_for 300 in_log "Making sure extracted files exists - finished"
  # The server status comes with the server info.
  wait_for 60 in_log "Server info fetched"
  launcher_window_settled
  shot "$demo/shots/4-main.png"
  # Ctrl+R: the player's repair reads every block, then Play is offered again.
  xdotool key ctrl+r
  wait_for 60 in_log "Repair requested"
  finished_twice() { [ "$(grep -c -- "Making sure extracted files exists - finished" "$install/r3dlog.txt")" -ge 2 ]; }
  wait_for 300 finished_twice
  echo "   Ctrl+R: $(grep -c -- "archive Ok" "$install/r3dlog.txt") archive checks passed, Play offered again"
  click_play
  rc=0
  wait "$pid" || rc=$?
  echo "   the launcher ended with exit code $rc"
  show_game_record
fi

echo
echo "== done; stopping the development stack (demo/ keeps the install folder and logs)"
