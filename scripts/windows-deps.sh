#!/usr/bin/env bash
# Cross-builds the Windows launcher's libraries from Debian's own source
# packages into build-windows/deps (static libraries and headers), each at
# its pinned version; a library already built at the same version and with
# the same options is skipped. zlib is Debian's libz-mingw-w64-dev.
#
#   bash scripts/windows-deps.sh            # build what is missing
#   MORVANE_WIN_JOBS=2 bash scripts/...     # parallel jobs (default: nproc)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/windows-env.sh"

jobs=${MORVANE_WIN_JOBS:-$(nproc)}
src_root=$MORVANE_WIN_BUILD_DIR/deps-src
stamps=$MORVANE_WIN_DEPS/stamps
mkdir -p "$src_root" "$stamps" "$MORVANE_WIN_DEPS"

ensure_packages "${MORVANE_WINDOWS_PACKAGES[@]}"

# `apt-get source` needs a deb-src entry of the release this machine runs;
# the entry names the same suites as the machine's own deb entries.
ensure_deb_src() {
  if apt-cache showsrc pugixml 2>/dev/null | grep -q '^Package:'; then
    return
  fi
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "== adding deb-src entries for $codename"
  as_root tee /etc/apt/sources.list.d/morvane-deb-src.sources >/dev/null <<SRC
# Debian's source packages of this machine's release, for the Windows
# cross-build of the launcher's libraries (scripts/windows-deps.sh).
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  as_root apt-get update -qq
}

# What a stamp holds: the pinned source and the options it was built with,
# so a change of either builds the library again.
stamp_text() { printf '%s\n' "$@"; }

is_built() {  # NAME TEXT
  [ -f "$stamps/$1" ] && [ "$(cat "$stamps/$1")" = "$2" ]
}

# fetch PIN: unpacks Debian's source package (with Debian's patches applied)
# into its own folder and prints the source tree's path. apt-get checks the
# files against the signed archive index.
fetch() {
  local pin=$1 name=${1%%=*} version=${1#*=}
  local dir=$src_root/$name-$version
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    (cd "$dir" && apt-get -o APT::Sandbox::User=root source -qq "$pin" >&2)
    touch "$dir/.unpacked"
  fi
  local tree
  tree=$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  [ -n "$tree" ] || { echo "no source tree for $pin" >&2; exit 1; }
  echo "$tree"
}

stage() {  # NAME: prints the stage's time when it ends
  echo "== $1"
  stage_name=$1
  stage_start=$(date +%s)
}
stage_done() {
  echo "== $stage_name: $(($(date +%s) - stage_start)) s"
}

cmake_lib() {  # SOURCE BUILD-DIR [cmake args...]
  local src=$1 bdir=$2
  shift 2
  rm -rf "$bdir"
  cmake -S "$src" -B "$bdir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$MORVANE_WIN_TOOLCHAIN" \
    -DMORVANE_WINDOWS_DEPS="$MORVANE_WIN_DEPS" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$MORVANE_WIN_DEPS" -DCMAKE_INSTALL_LIBDIR=lib "$@" >/dev/null
  cmake --build "$bdir" -j "$jobs" >/dev/null
  cmake --install "$bdir" >/dev/null
}

ensure_deb_src

# OpenSSL: libcrypto and libssl only (no programs, tests or manuals); TLS and
# Ed25519 for the launcher.
openssl_opts=(mingw64 no-shared no-tests no-legacy no-engine no-dso no-module no-capieng)
text=$(stamp_text "$MORVANE_WIN_OPENSSL" "${openssl_opts[@]}")
if ! is_built openssl "$text"; then
  stage "OpenSSL ($MORVANE_WIN_OPENSSL)"
  src=$(fetch "$MORVANE_WIN_OPENSSL")
  bdir=$MORVANE_WIN_BUILD_DIR/deps-build/openssl
  rm -rf "$bdir" && mkdir -p "$bdir"
  (cd "$bdir" && perl "$src/Configure" "${openssl_opts[@]}" --cross-compile-prefix="$MORVANE_WIN_TRIPLE-" \
    --prefix="$MORVANE_WIN_DEPS" --libdir=lib >/dev/null &&
    make -j "$jobs" build_libs >/dev/null && make install_dev >/dev/null)
  echo "$text" >"$stamps/openssl"
  stage_done
fi

# curl over OpenSSL with only HTTP and HTTPS (the launcher speaks nothing
# else), zlib for compressed answers, no other library.
curl_opts=(--disable-shared --enable-static --with-openssl="$MORVANE_WIN_DEPS" --with-zlib
  --enable-http --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp
  --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb
  --disable-smtp --disable-gopher --disable-mqtt --disable-manual
  --without-libpsl --without-brotli --without-zstd --without-libidn2 --without-nghttp2
  --without-librtmp --without-libssh2 --without-ca-bundle --without-ca-path --disable-dependency-tracking)
text=$(stamp_text "$MORVANE_WIN_CURL" "${curl_opts[@]}" "openssl:$(cat "$stamps/openssl")")
if ! is_built curl "$text"; then
  stage "curl ($MORVANE_WIN_CURL)"
  src=$(fetch "$MORVANE_WIN_CURL")
  # The source comes with every patch applied; the last two make the GnuTLS
  # and NSS flavours, so the OpenSSL one is the tree without them, as
  # Debian's own build makes it. Its patches touch the build files, which
  # are then generated as that build does.
  if [ ! -f "$src/.reconfigured" ]; then
    for p in $(tail -n 2 "$src/debian/patches/series" | tac); do
      case $p in *gnutls* | *nss*) patch -d "$src" -R -p1 -s <"$src/debian/patches/$p" ;; *)
        echo "unexpected last patch in curl's series: $p" >&2
        exit 1
        ;;
      esac
    done
    (cd "$src" && autoreconf -fi >/dev/null 2>&1) && touch "$src/.reconfigured"
  fi
  bdir=$MORVANE_WIN_BUILD_DIR/deps-build/curl
  rm -rf "$bdir" && mkdir -p "$bdir"
  (cd "$bdir" &&
    CPPFLAGS="-I/usr/$MORVANE_WIN_TRIPLE/include" "$src/configure" --host="$MORVANE_WIN_TRIPLE" \
      --prefix="$MORVANE_WIN_DEPS" "${curl_opts[@]}" >/dev/null &&
    make -j "$jobs" -C lib >/dev/null && make -C lib install >/dev/null &&
    make -C include install >/dev/null && make install-pkgconfigDATA >/dev/null)
  echo "$text" >"$stamps/curl"
  stage_done
fi

text=$(stamp_text "$MORVANE_WIN_PUGIXML" static)
if ! is_built pugixml "$text"; then
  stage "pugixml ($MORVANE_WIN_PUGIXML)"
  src=$(fetch "$MORVANE_WIN_PUGIXML")
  cmake_lib "$src" "$MORVANE_WIN_BUILD_DIR/deps-build/pugixml" -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF
  echo "$text" >"$stamps/pugixml"
  stage_done
fi

text=$(stamp_text "$MORVANE_WIN_LIBDEFLATE" static)
if ! is_built libdeflate "$text"; then
  stage "libdeflate ($MORVANE_WIN_LIBDEFLATE)"
  src=$(fetch "$MORVANE_WIN_LIBDEFLATE")
  # Its own Makefile knows MinGW by the compiler's name; built in a copy so
  # the unpacked tree stays as Debian ships it.
  bdir=$MORVANE_WIN_BUILD_DIR/deps-build/libdeflate
  rm -rf "$bdir" && mkdir -p "$bdir" && cp -a "$src/." "$bdir/"
  make -C "$bdir" -j "$jobs" CC="$MORVANE_WIN_TRIPLE-gcc-posix" AR="$MORVANE_WIN_TRIPLE-ar" \
    DISABLE_SHARED=1 PREFIX="$MORVANE_WIN_DEPS" LIBDIR="$MORVANE_WIN_DEPS/lib" install >/dev/null
  # It names the static library as Microsoft's tools would; the linker looks
  # for libdeflate.a.
  mv "$MORVANE_WIN_DEPS/lib/libdeflatestatic.lib" "$MORVANE_WIN_DEPS/lib/libdeflate.a"
  rm -f "$MORVANE_WIN_DEPS"/bin/libdeflate-gzip.exe "$MORVANE_WIN_DEPS"/bin/libdeflate-gunzip.exe
  echo "$text" >"$stamps/libdeflate"
  stage_done
fi

text=$(stamp_text "$MORVANE_WIN_GOOGLETEST" static)
if ! is_built googletest "$text"; then
  stage "googletest ($MORVANE_WIN_GOOGLETEST)"
  src=$(fetch "$MORVANE_WIN_GOOGLETEST")
  cmake_lib "$src" "$MORVANE_WIN_BUILD_DIR/deps-build/googletest" -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON \
    -Dgtest_disable_pthreads=OFF
  echo "$text" >"$stamps/googletest"
  stage_done
fi

echo "== Windows libraries ready in $MORVANE_WIN_DEPS"
