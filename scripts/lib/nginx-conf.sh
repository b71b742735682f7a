#!/usr/bin/env bash
# Prints an nginx configuration for a content server on loopback: a static
# folder over HTTP and HTTPS, everything nginx writes (pid, logs, temp
# files) under one state folder. Used by the development stack, the test
# fixture (tests/support/NginxServer) and the benchmarks, so that they all
# measure and test the same server settings.
#
#   nginx-conf.sh --state DIR --root DIR [--http PORT] [--https PORT
#                 --cert FILE --key FILE] [--workers N] [--listen ADDR]
#                 [--server-include FILE] [--http-include FILE]
#                 [--api-https PORT --api-upstream HOST:PORT]
#
# With --api-https, one more HTTPS server (same certificate) on PORT passes
# "/api/" to the account service at HOST:PORT over plain HTTP and answers
# everything else with 404: the service never sees TLS, the launcher never
# talks to it directly.
#
# Why not Debian's stock nginx.conf: with "sendfile on; tcp_nopush on", about
# 2 % of keep-alive answers of 64-128 KiB stall for ~43 ms (the last partial
# segment waits for the delayed ACK), which made keep-alive range requests
# four times slower than new connections. tcp_nopush stays off here, and a
# connection may carry any number of requests.
#
# The access log names each request's connection ($connection) and its
# number on it ($connection_requests), so tests can tell whether a client
# reused its connection.
set -euo pipefail

state= root= http=0 https=0 cert= key= workers=1 listen=127.0.0.1 server_inc= http_inc= api=0 upstream=
while [ $# -gt 0 ]; do
  case "$1" in
    --state) state=$2 ;;
    --root) root=$2 ;;
    --http) http=$2 ;;
    --https) https=$2 ;;
    --cert) cert=$2 ;;
    --key) key=$2 ;;
    --workers) workers=$2 ;;
    --listen) listen=$2 ;;
    --server-include) server_inc=$2 ;;
    --http-include) http_inc=$2 ;;
    --api-https) api=$2 ;;
    --api-upstream) upstream=$2 ;;
    *) echo "nginx-conf.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ -n "$state" ] && [ -n "$root" ] || { echo "nginx-conf.sh: --state and --root are required" >&2; exit 2; }
for v in "$state" "$root" "$cert" "$key" "$server_inc" "$http_inc" "$listen"; do
  case "$v" in *[\"\;\{\}$'\n']*) echo "nginx-conf.sh: unusable character in $v" >&2; exit 2 ;; esac
done
if { [ "$https" != 0 ] || [ "$api" != 0 ]; } && { [ -z "$cert" ] || [ -z "$key" ]; }; then
  echo "nginx-conf.sh: --https and --api-https need --cert and --key" >&2
  exit 2
fi
for v in "$http" "$https" "$api"; do
  case "$v" in ''|*[!0-9]*) echo "nginx-conf.sh: a port is a number: $v" >&2; exit 2 ;; esac
done
if [ "$api" != 0 ]; then
  case "$upstream" in
    127.0.0.1:[0-9]*|localhost:[0-9]*) ;;
    *) echo "nginx-conf.sh: --api-https needs --api-upstream 127.0.0.1:PORT" >&2; exit 2 ;;
  esac
  case "${upstream#*:}" in *[!0-9]*) echo "nginx-conf.sh: bad --api-upstream $upstream" >&2; exit 2 ;; esac
fi

server_body() {
  echo "    root \"$root\";"
  echo "    location / { }"
  [ -n "$server_inc" ] && echo "    include \"$server_inc\";"
  return 0
}

# A root master process would hand the workers to "nobody", who cannot read
# a private test folder; keep them with the user who started it.
if [ "$(id -u)" -eq 0 ]; then echo "user $(id -un) $(id -gn);"; fi
cat <<CONF
worker_processes $workers;
pid "$state/nginx.pid";
error_log "$state/logs/error.log" warn;
events { worker_connections 1024; }
http {
  types { text/xml xml; text/html html; text/plain txt; }
  default_type application/octet-stream;
  log_format conn '\$remote_addr \$connection \$connection_requests "\$request" \$status \$body_bytes_sent "\$http_range"';
  access_log "$state/logs/access.log" conn;
  client_body_temp_path "$state/tmp/body";
  proxy_temp_path "$state/tmp/proxy";
  fastcgi_temp_path "$state/tmp/fastcgi";
  uwsgi_temp_path "$state/tmp/uwsgi";
  scgi_temp_path "$state/tmp/scgi";
  sendfile on;
  tcp_nopush off;
  tcp_nodelay on;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  server_tokens off;
  ssl_protocols TLSv1.2 TLSv1.3;
  ssl_session_cache shared:morvane:1m;
CONF
if [ "$http" != 0 ]; then
  echo "  server {"
  echo "    listen $listen:$http;"
  server_body
  echo "  }"
fi
if [ "$https" != 0 ]; then
  echo "  server {"
  echo "    listen $listen:$https ssl;"
  echo "    ssl_certificate \"$cert\";"
  echo "    ssl_certificate_key \"$key\";"
  server_body
  echo "  }"
fi
if [ "$api" != 0 ]; then
  cat <<CONF
  server {
    listen $listen:$api ssl;
    ssl_certificate "$cert";
    ssl_certificate_key "$key";
    client_max_body_size 64k;
    location /api/ {
      proxy_pass http://$upstream;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host \$host;
      proxy_set_header X-Forwarded-For \$remote_addr;
      proxy_connect_timeout 10s;
      proxy_read_timeout 60s;
    }
    location / { return 404; }
  }
CONF
fi
[ -n "$http_inc" ] && echo "  include \"$http_inc\";"
echo "}"
