# Shared by the Windows build scripts: the packages, the pinned library
# versions and the folders.
# shellcheck shell=bash

# shellcheck source=lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

# Debian packages of the Windows cross-build: the compilers (posix threads),
# the tools, Wine to run the programs and tests, zlib for MinGW, NSIS for the
# player's installer, and what unpacking and building Debian's source
# packages needs.
MORVANE_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  libz-mingw-w64-dev
  wine wine64
  nsis
  dpkg-dev autoconf automake libtool make perl cmake ninja-build pkg-config
)

# The libraries' Debian source packages, pinned (package=version as
# `apt-get source` takes it). A version the mirror no longer serves fails
# the fetch: set the variable to the one it serves.
MORVANE_WIN_OPENSSL=${MORVANE_WIN_OPENSSL:-openssl=3.0.17-1~deb12u2}
MORVANE_WIN_CURL=${MORVANE_WIN_CURL:-curl=7.88.1-10+deb12u15}
MORVANE_WIN_PUGIXML=${MORVANE_WIN_PUGIXML:-pugixml=1.13-0.2}
MORVANE_WIN_LIBDEFLATE=${MORVANE_WIN_LIBDEFLATE:-libdeflate=1.14-1}
# The window: SDL2 and its font and image libraries, FreeType below the fonts.
MORVANE_WIN_SDL2=${MORVANE_WIN_SDL2:-libsdl2=2.26.5+dfsg-1}
MORVANE_WIN_FREETYPE=${MORVANE_WIN_FREETYPE:-freetype=2.12.1+dfsg-5+deb12u4}
MORVANE_WIN_HARFBUZZ=${MORVANE_WIN_HARFBUZZ:-harfbuzz=6.0.0+dfsg-3}
MORVANE_WIN_SDL2_TTF=${MORVANE_WIN_SDL2_TTF:-libsdl2-ttf=2.20.1+dfsg-2}
MORVANE_WIN_SDL2_IMAGE=${MORVANE_WIN_SDL2_IMAGE:-libsdl2-image=2.6.3+dfsg-1}
# The test framework of the Windows test programs.
MORVANE_WIN_GOOGLETEST=${MORVANE_WIN_GOOGLETEST:-googletest=1.12.1-0.2}

MORVANE_WIN_TRIPLE=x86_64-w64-mingw32
MORVANE_WIN_BUILD_DIR=${MORVANE_WIN_BUILD_DIR:-$MORVANE_ROOT/build-windows}
# Resolved, so that a prefix reached by a link (one shared by several
# worktrees) stamps the same paths whichever way it is named.
MORVANE_WIN_DEPS=$(realpath -m "$MORVANE_WIN_BUILD_DIR/deps")
MORVANE_WIN_TOOLCHAIN=$MORVANE_ROOT/cmake/mingw-w64-x86_64.cmake
