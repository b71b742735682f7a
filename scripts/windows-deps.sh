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
# One run at a time builds into a prefix, which several checkouts may share
# (their build-windows/deps a link to one folder): a second run waits here,
# then finds what the first built in the stamps and skips it.
exec 9>"$MORVANE_WIN_DEPS/.build.lock"
flock 9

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

# The window's libraries, cut to what the launcher's render layer calls: a
# window, its events and the 2D renderer (Direct3D 9, and SDL's software
# renderer where no device can be made), fonts from TrueType files and PNG
# images. Sound, game controllers, sensors, OpenGL and Vulkan are left out,
# as are the Direct3D 11 and 12 renderers (the include checks that would
# find their headers are answered no).
sdl2_opts=(-DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL2_DISABLE_SDL2MAIN=ON -DSDL2_DISABLE_UNINSTALL=ON
  -DSDL_AUDIO=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF
  -DSDL_LOCALE=OFF -DSDL_MISC=OFF -DSDL_OPENGL=OFF -DSDL_OPENGLES=OFF -DSDL_VULKAN=OFF
  -DSDL_XINPUT=OFF -DSDL_WASAPI=OFF -DSDL_RENDER_D3D=ON -DHAVE_D3D11_H=OFF -DHAVE_D3D12_H=OFF -DSDL_CCACHE=OFF)
text=$(stamp_text "$MORVANE_WIN_SDL2" "${sdl2_opts[@]}")
if ! is_built sdl2 "$text"; then
  stage "SDL2 ($MORVANE_WIN_SDL2)"
  src=$(fetch "$MORVANE_WIN_SDL2")
  cmake_lib "$src" "$MORVANE_WIN_BUILD_DIR/deps-build/sdl2" "${sdl2_opts[@]}"
  echo "$text" >"$stamps/sdl2"
  stage_done
fi

# FreeType for TrueType faces: none of its optional libraries (bzip2 for
# packed bitmap fonts, PNG for colour glyphs, HarfBuzz, Brotli for WOFF2)
# but zlib, which the program has anyway; without it FreeType compiles a
# copy of its own whose names clash with zlib's at the link.
freetype_opts=(-DBUILD_SHARED_LIBS=OFF -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON
  -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON)
text=$(stamp_text "$MORVANE_WIN_FREETYPE" "${freetype_opts[@]}")
if ! is_built freetype "$text"; then
  stage "FreeType ($MORVANE_WIN_FREETYPE)"
  src=$(fetch "$MORVANE_WIN_FREETYPE")
  cmake_lib "$src" "$MORVANE_WIN_BUILD_DIR/deps-build/freetype" "${freetype_opts[@]}"
  echo "$text" >"$stamps/freetype"
  stage_done
fi

# HarfBuzz over that FreeType, for SDL2_ttf's layout: the launcher's face
# keeps its kerning in its GPOS table alone, which only a shaper applies;
# without one every text is laid out a few pixels off the Linux build's,
# whose SDL2_ttf shapes with Debian's HarfBuzz. Neither the subsetter nor
# any of Windows' own shapers.
harfbuzz_opts=(-DBUILD_SHARED_LIBS=OFF -DHB_HAVE_FREETYPE=ON -DHB_BUILD_SUBSET=OFF -DHB_BUILD_UTILS=OFF
  -DHB_HAVE_GLIB=OFF -DHB_HAVE_ICU=OFF -DHB_HAVE_GOBJECT=OFF -DHB_HAVE_INTROSPECTION=OFF)
text=$(stamp_text "$MORVANE_WIN_HARFBUZZ" "${harfbuzz_opts[@]}" "freetype:$(head -n 1 "$stamps/freetype")")
if ! is_built harfbuzz "$text"; then
  stage "HarfBuzz ($MORVANE_WIN_HARFBUZZ)"
  src=$(fetch "$MORVANE_WIN_HARFBUZZ")
  cmake_lib "$src" "$MORVANE_WIN_BUILD_DIR/deps-build/harfbuzz" "${harfbuzz_opts[@]}"
  echo "$text" >"$stamps/harfbuzz"
  stage_done
fi

# SDL2_ttf over that FreeType, shaping with that HarfBuzz as on Linux.
ttf_opts=(-DBUILD_SHARED_LIBS=OFF -DSDL2TTF_VENDORED=OFF -DSDL2TTF_HARFBUZZ=ON -DSDL2TTF_SAMPLES=OFF)
text=$(stamp_text "$MORVANE_WIN_SDL2_TTF" "${ttf_opts[@]}" "sdl2:$(head -n 1 "$stamps/sdl2")" \
  "freetype:$(head -n 1 "$stamps/freetype")" "harfbuzz:$(head -n 1 "$stamps/harfbuzz")")
if ! is_built sdl2-ttf "$text"; then
  stage "SDL2_ttf ($MORVANE_WIN_SDL2_TTF)"
  src=$(fetch "$MORVANE_WIN_SDL2_TTF")
  cmake_lib "$src" "$MORVANE_WIN_BUILD_DIR/deps-build/sdl2-ttf" "${ttf_opts[@]}"
  echo "$text" >"$stamps/sdl2-ttf"
  stage_done
fi

# SDL2_image with PNG alone, loaded by its built-in loader (stb_image) and
# saved by its built-in writer: the skin, the icon and the frame dumps are
# PNG files, and no image library needs building for them.
image_opts=(-DBUILD_SHARED_LIBS=OFF -DSDL2IMAGE_VENDORED=OFF -DSDL2IMAGE_DEPS_SHARED=OFF -DSDL2IMAGE_SAMPLES=OFF
  -DSDL2IMAGE_BACKEND_STB=ON -DSDL2IMAGE_BACKEND_WIC=OFF -DSDL2IMAGE_PNG=ON -DSDL2IMAGE_PNG_SAVE=ON
  -DSDL2IMAGE_AVIF=OFF -DSDL2IMAGE_BMP=OFF -DSDL2IMAGE_GIF=OFF -DSDL2IMAGE_JPG=OFF -DSDL2IMAGE_JXL=OFF
  -DSDL2IMAGE_LBM=OFF -DSDL2IMAGE_PCX=OFF -DSDL2IMAGE_PNM=OFF -DSDL2IMAGE_QOI=OFF -DSDL2IMAGE_SVG=OFF
  -DSDL2IMAGE_TGA=OFF -DSDL2IMAGE_TIF=OFF -DSDL2IMAGE_WEBP=OFF -DSDL2IMAGE_XCF=OFF -DSDL2IMAGE_XPM=OFF
  -DSDL2IMAGE_XV=OFF)
text=$(stamp_text "$MORVANE_WIN_SDL2_IMAGE" "${image_opts[@]}" "sdl2:$(head -n 1 "$stamps/sdl2")")
if ! is_built sdl2-image "$text"; then
  stage "SDL2_image ($MORVANE_WIN_SDL2_IMAGE)"
  src=$(fetch "$MORVANE_WIN_SDL2_IMAGE")
  cmake_lib "$src" "$MORVANE_WIN_BUILD_DIR/deps-build/sdl2-image" "${image_opts[@]}"
  echo "$text" >"$stamps/sdl2-image"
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
