#!/usr/bin/env bash
# Test and development certificates (ECDSA P-256, cheaper per handshake than
# RSA), made with openssl on first use.
#
#   dev-certs.sh ca DIR
#       DIR/ca.crt + ca.key: a CA that may only vouch for localhost and
#       loopback addresses (name constraints), so that trusting it in a
#       development build cannot make any real host trustable; and
#       DIR/server.crt + server.key for localhost, 127.0.0.1 and ::1 signed by
#       it. Nothing happens when DIR/ca.crt exists already. Safe to run
#       concurrently: the files appear together or not at all.
#   dev-certs.sh server CA_DIR OUT SAN [DAYS]
#       OUT.crt + OUT.key signed by the CA in CA_DIR for the subjectAltName
#       text SAN (for example "DNS:localhost"), valid for DAYS days (default
#       825; -1 gives a certificate that has already expired, for tests).
set -euo pipefail

new_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

# issue CA_DIR OUT SAN CN [DAYS]
issue() {
  local ca=$1 out=$2 san=$3 cn=$4 days=${5:-825}
  new_key "$out.key"
  openssl req -new -key "$out.key" -subj "/CN=$cn" -out "$out.csr" 2>/dev/null
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=$san" >"$out.ext"
  openssl x509 -req -in "$out.csr" -CA "$ca/ca.crt" -CAkey "$ca/ca.key" -set_serial "0x$(openssl rand -hex 16)" \
    -days "$days" -sha256 -extfile "$out.ext" -out "$out.crt" 2>/dev/null
  rm -f "$out.csr" "$out.ext"
}

make_ca() {
  local dir=$1
  [ -f "$dir/ca.crt" ] && return 0
  mkdir -p "$(dirname "$dir")"
  local tmp
  tmp=$(mktemp -d "$dir.tmp.XXXXXX")
  new_key "$tmp/ca.key"
  # Each CA gets a name of its own: a verifier looks issuers up by name, and
  # two CAs of one name (an old and a new one, a test's and the build's)
  # would hide each other.
  openssl req -x509 -new -key "$tmp/ca.key" -sha256 -days 3650 \
    -subj "/CN=Morvane development CA $(openssl rand -hex 4)" \
    -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "nameConstraints=critical,permitted;DNS:localhost,permitted;IP:127.0.0.0/255.0.0.0,permitted;IP:0:0:0:0:0:0:0:1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF" \
    -out "$tmp/ca.crt" 2>/dev/null
  issue "$tmp" "$tmp/server" "DNS:localhost,IP:127.0.0.1,IP:::1" localhost
  chmod 0600 "$tmp"/*.key
  chmod 0755 "$tmp"
  # Another run may have finished first; its files are as good as ours.
  if ! mv -T "$tmp" "$dir" 2>/dev/null; then rm -rf "$tmp"; fi
}

case "${1:-}" in
  ca) [ $# -eq 2 ] || { echo "usage: $0 ca DIR" >&2; exit 2; }; make_ca "$2" ;;
  server)
    [ $# -eq 4 ] || [ $# -eq 5 ] || { echo "usage: $0 server CA_DIR OUT SAN [DAYS]" >&2; exit 2; }
    issue "$2" "$3" "$4" localhost "${5:-825}"
    ;;
  *) echo "usage: $0 ca DIR | server CA_DIR OUT SAN [DAYS]" >&2; exit 2 ;;
esac
