#!/usr/bin/env bash
# The development stack: a real nginx on loopback serving a folder over HTTP
# and HTTPS as the game's content server, with a CA and server certificate
# generated on first use, and the development account service
# (morvane-accounts) behind nginx's HTTPS port for the account API.
#
#   scripts/devstack.sh start [FOLDER]   serve FOLDER (default: STATE/www)
#   scripts/devstack.sh stop
#   scripts/devstack.sh status
#   scripts/devstack.sh serverinfo [STATUS]
#                                        write the served folder's server-info
#                                        document (default status ONLINE)
#   scripts/devstack.sh accounts COMMAND ARGS...
#                                        morvane-accounts COMMAND on the stack's
#                                        database (add, status, steam, reports)
#
# The account service listens on 127.0.0.1:MORVANE_ACCOUNTS_PORT (default
# 9081, plain HTTP); nginx passes https://localhost:API/api/ to it, where API
# is the port of MORVANE_API_SERVER_HOST (host:port) in the build's cache,
# else MORVANE_API_SERVER_PORT, else 9443. Its database is STATE/accounts.db, its log
# STATE/logs/accounts.log. Without a built morvane-accounts the content
# server runs alone.
#
# The server-info document is the plain file FOLDER/vq/api_getserverinfo.xml
# of the running stack: "serverinfo" writes one (the status given, one news
# item); it may as well be edited by hand while the stack runs.
#
# Ports, and where the CA lives, follow the build the launcher comes from
# (BUILD, default build/): the ports of MORVANE_CONTENT_HTTP/HTTPS and the
# folder of MORVANE_EXTRA_CA_FILE in BUILD/CMakeCache.txt, so that a
# development launcher trusts this server without further steps. Without a
# configured build: ports 8080 and 8443, CA in BUILD/devstack/ca.
# Everything nginx writes goes to STATE (default BUILD/devstack): nginx.conf,
# nginx.pid, logs/access.log, logs/error.log.
#
# Environment: MORVANE_BUILD_DIR (BUILD), MORVANE_DEVSTACK_DIR (STATE),
# MORVANE_ACCOUNTS_BIN (the account service program, when BUILD has none:
# a cross-build's stack runs the build machine's),
# MORVANE_DEVSTACK_RATE (each answer sent at most this fast, in nginx's
# limit_rate form such as 4m: a slow link, so that an update can be watched).
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"

build=${MORVANE_BUILD_DIR:-$MORVANE_ROOT/build}
state=${MORVANE_DEVSTACK_DIR:-$build/devstack}

cache_value() {  # cache_value NAME: the value of NAME in the build's cache, "" when none
  [ -f "$build/CMakeCache.txt" ] || return 0
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt" | head -n1
}
url_port() {  # url_port URL DEFAULT
  local hostport=${1#*://}
  hostport=${hostport%%/*}
  case "$hostport" in *:*) echo "${hostport##*:}" ;; *) echo "$2" ;; esac
}

http_port=$(url_port "$(cache_value MORVANE_CONTENT_HTTP)" 8080)
https_port=$(url_port "$(cache_value MORVANE_CONTENT_HTTPS)" 8443)
api_host=$(cache_value MORVANE_API_SERVER_HOST)
case "$api_host" in
  *:*) api_port=${api_host##*:} ;;
  *) api_port=$(cache_value MORVANE_API_SERVER_PORT); api_port=${api_port:-9443} ;;
esac
accounts_port=${MORVANE_ACCOUNTS_PORT:-9081}
accounts_bin=${MORVANE_ACCOUNTS_BIN:-$build/tools/morvane-accounts/morvane-accounts}
accounts_db=$state/accounts.db
ca_file=$(cache_value MORVANE_EXTRA_CA_FILE)
case "$ca_file" in
  */ca.crt) ca_dir=$(dirname "$ca_file") ;;
  *) ca_dir=$build/devstack/ca ;;
esac

running() { [ -f "$state/nginx.pid" ] && kill -0 "$(cat "$state/nginx.pid")" 2>/dev/null; }
accounts_running() { [ -f "$state/accounts.pid" ] && kill -0 "$(cat "$state/accounts.pid")" 2>/dev/null; }

urls() {
  echo "  http://localhost:$http_port/  https://localhost:$https_port/"
  if accounts_running; then
    echo "  account API: https://localhost:$api_port/api/   database: $accounts_db"
  fi
  echo "  CA: $ca_dir/ca.crt   logs: $state/logs/"
}

serverinfo() {
  local status=${1:-ONLINE}
  case "$status" in
    ''|*[!A-Za-z0-9_-]*) echo "devstack: STATUS is letters, digits, _ and - only" >&2; exit 2 ;;
  esac
  running && [ -f "$state/root" ] || { echo "devstack: not running" >&2; exit 1; }
  local file
  file=$(cat "$state/root")/vq/api_getserverinfo.xml
  mkdir -p "$(dirname "$file")"
  cat >"$file.tmp" <<XML
<?xml version="1.0" encoding="utf-8"?>
<info>
 <ServerInfo status="$status"/>
 <news>
  <item name="Development stack is up" date="$(date -u +%Y-%m-%d)" url="https://localhost:$https_port/"/>
 </news>
</info>
XML
  mv -f "$file.tmp" "$file"
  echo "devstack: $file says $status"
}

start_accounts() {
  if [ ! -x "$accounts_bin" ]; then
    echo "devstack: $accounts_bin is not built; no account service" >&2
    return 0
  fi
  accounts_running && return 0
  # Its own output goes to the log, so that nothing waiting on this script's
  # output waits on the service too.
  "$accounts_bin" serve --db "$accounts_db" --port "$accounts_port" \
    </dev/null >"$state/logs/accounts.log" 2>&1 &
  echo $! >"$state/accounts.pid"
  started_accounts=1
  for _ in $(seq 100); do
    grep -q "listening on" "$state/logs/accounts.log" 2>/dev/null && return 0
    accounts_running || break
    sleep 0.1
  done
  echo "devstack: the account service did not start; see $state/logs/accounts.log" >&2
  exit 1
}

stop_accounts() {
  accounts_running || { rm -f "$state/accounts.pid"; return 0; }
  local pid
  pid=$(cat "$state/accounts.pid")
  kill -TERM "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fi
  rm -f "$state/accounts.pid"
}

# A start that fails stops what it started: an account service left behind
# would keep its port, and a stack started later would send logins to it.
started_accounts=0
started_nginx=0
undo_failed_start() {
  local rc=$?
  [ "$rc" -ne 0 ] || return 0
  if [ "$started_nginx" = 1 ]; then stop_nginx || true; fi
  if [ "$started_accounts" = 1 ]; then stop_accounts; fi
  echo "devstack: start failed; stopped what it had started" >&2
  exit "$rc"
}

start() {
  local root=${1:-$state/www}
  if running; then
    echo "devstack: already running (pid $(cat "$state/nginx.pid"))"
    urls
    return 0
  fi
  trap undo_failed_start EXIT
  command -v nginx >/dev/null || ensure_packages nginx-light
  command -v openssl >/dev/null || ensure_packages openssl
  mkdir -p "$root" "$state/logs" "$state/tmp"
  root=$(cd "$root" && pwd)
  echo "$root" >"$state/root"
  bash "$MORVANE_ROOT/scripts/dev-certs.sh" ca "$ca_dir"
  start_accounts
  local include=()
  rm -f "$state/rate.conf"
  if [ -n "${MORVANE_DEVSTACK_RATE:-}" ]; then
    case "$MORVANE_DEVSTACK_RATE" in
      *[!0-9kKmM]* | [!0-9]*) echo "devstack: MORVANE_DEVSTACK_RATE is a number with k or m" >&2; exit 2 ;;
    esac
    echo "limit_rate $MORVANE_DEVSTACK_RATE;" >"$state/rate.conf"
    include=(--server-include "$state/rate.conf")
  fi
  bash "$MORVANE_ROOT/scripts/lib/nginx-conf.sh" --state "$state" --root "$root" "${include[@]}" \
    --http "$http_port" --https "$https_port" --workers 2 \
    --api-https "$api_port" --api-upstream "127.0.0.1:$accounts_port" \
    --cert "$ca_dir/server.crt" --key "$ca_dir/server.key" >"$state/nginx.conf"
  nginx -p "$state" -c "$state/nginx.conf" -e "$state/logs/error.log" -t -q
  started_nginx=1
  nginx -p "$state" -c "$state/nginx.conf" -e "$state/logs/error.log" ||
    { echo "devstack: nginx did not start; see $state/logs/error.log" >&2; exit 1; }
  for _ in $(seq 50); do running && break; sleep 0.1; done
  running || { echo "devstack: nginx did not start; see $state/logs/error.log" >&2; exit 1; }
  trap - EXIT
  echo "devstack: serving $root"
  urls
}

stop_nginx() {
  running || return 1
  local pid
  pid=$(cat "$state/nginx.pid")
  kill -QUIT "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; fi
}

stop() {
  stop_accounts
  if ! stop_nginx; then
    echo "devstack: not running"
    return 0
  fi
  echo "devstack: stopped"
}

status() {
  if running; then
    echo "devstack: running (pid $(cat "$state/nginx.pid"))"
    urls
  else
    echo "devstack: not running"
    return 3
  fi
}

accounts() {
  [ $# -ge 1 ] || { echo "usage: $0 accounts COMMAND ARGS..." >&2; exit 2; }
  [ -x "$accounts_bin" ] || { echo "devstack: $accounts_bin is not built" >&2; exit 1; }
  mkdir -p "$state"
  local command=$1
  shift
  "$accounts_bin" "$command" --db "$accounts_db" "$@"
}

case "${1:-}" in
  start) start "${2:-}" ;;
  stop) stop ;;
  status) status ;;
  serverinfo) serverinfo "${2:-}" ;;
  accounts) shift; accounts "$@" ;;
  *) echo "usage: $0 start [FOLDER] | stop | status | serverinfo [STATUS] | accounts COMMAND ARGS..." >&2; exit 2 ;;
esac
