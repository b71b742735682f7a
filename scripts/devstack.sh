#!/usr/bin/env bash
# The development stack: a real nginx on loopback serving a folder over HTTP
# and HTTPS as the game's content server, with a CA and server certificate
# generated on first use.
#
#   scripts/devstack.sh start [FOLDER]   serve FOLDER (default: STATE/www)
#   scripts/devstack.sh stop
#   scripts/devstack.sh status
#
# Ports, and where the CA lives, follow the build the launcher comes from
# (BUILD, default build/): the ports of MORVANE_CONTENT_HTTP/HTTPS and the
# folder of MORVANE_EXTRA_CA_FILE in BUILD/CMakeCache.txt, so that a
# development launcher trusts this server without further steps. Without a
# configured build: ports 8080 and 8443, CA in BUILD/devstack/ca.
# Everything nginx writes goes to STATE (default BUILD/devstack): nginx.conf,
# nginx.pid, logs/access.log, logs/error.log.
#
# Environment: MORVANE_BUILD_DIR (BUILD), MORVANE_DEVSTACK_DIR (STATE).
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
ca_file=$(cache_value MORVANE_EXTRA_CA_FILE)
case "$ca_file" in
  */ca.crt) ca_dir=$(dirname "$ca_file") ;;
  *) ca_dir=$build/devstack/ca ;;
esac

running() { [ -f "$state/nginx.pid" ] && kill -0 "$(cat "$state/nginx.pid")" 2>/dev/null; }

urls() {
  echo "  http://localhost:$http_port/  https://localhost:$https_port/"
  echo "  CA: $ca_dir/ca.crt   logs: $state/logs/"
}

start() {
  local root=${1:-$state/www}
  if running; then
    echo "devstack: already running (pid $(cat "$state/nginx.pid"))"
    urls
    return 0
  fi
  command -v nginx >/dev/null || ensure_packages nginx-light
  command -v openssl >/dev/null || ensure_packages openssl
  mkdir -p "$root" "$state/logs" "$state/tmp"
  root=$(cd "$root" && pwd)
  bash "$MORVANE_ROOT/scripts/dev-certs.sh" ca "$ca_dir"
  bash "$MORVANE_ROOT/scripts/lib/nginx-conf.sh" --state "$state" --root "$root" \
    --http "$http_port" --https "$https_port" --workers 2 \
    --cert "$ca_dir/server.crt" --key "$ca_dir/server.key" >"$state/nginx.conf"
  nginx -p "$state" -c "$state/nginx.conf" -e "$state/logs/error.log" -t -q
  nginx -p "$state" -c "$state/nginx.conf" -e "$state/logs/error.log"
  for _ in $(seq 50); do running && break; sleep 0.1; done
  running || { echo "devstack: nginx did not start; see $state/logs/error.log" >&2; exit 1; }
  echo "devstack: serving $root"
  urls
}

stop() {
  if ! running; then
    echo "devstack: not running"
    return 0
  fi
  local pid
  pid=$(cat "$state/nginx.pid")
  kill -QUIT "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; fi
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

case "${1:-}" in
  start) start "${2:-}" ;;
  stop) stop ;;
  status) status ;;
  *) echo "usage: $0 start [FOLDER] | stop | status" >&2; exit 2 ;;
esac
