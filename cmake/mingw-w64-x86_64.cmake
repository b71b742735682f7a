# Cross-build for 64-bit Windows with Debian's MinGW-w64 compilers (the posix
# thread model, so std::thread and std::mutex work). The libraries come from
# MORVANE_WINDOWS_DEPS (scripts/windows-deps.sh fills it) and the compiler's
# own sysroot (zlib); nothing of the build machine's is ever linked.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MORVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MORVANE_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${MORVANE_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MORVANE_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT MORVANE_WINDOWS_DEPS)
  set(MORVANE_WINDOWS_DEPS "${CMAKE_BINARY_DIR}/deps")
endif()
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MORVANE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH "/usr/${MORVANE_MINGW_TRIPLE}" "${MORVANE_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers from the prefix alone, never from the build machine's
# .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${MORVANE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Test programs run under Wine, in a Wine prefix of the build's own so that a
# run never touches the user's ~/.wine; Wine's own chatter stays off.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
    /usr/lib/wine/wine64)

# Static libraries only (see cmake/Windows.cmake): zlib's import library
# would make the program need zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
