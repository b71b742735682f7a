# Settings of the Windows build (cmake/mingw-w64-x86_64.cmake cross-builds
# it): the same sources as on Linux, the Win32 platform layer below them.

# Windows 10 and later; the wide (UTF-16) calls; 64-bit file offsets in
# off_t, which the file access layer's signatures use; the C runtime's
# thread-safe time calls under their POSIX names (gmtime_r, ctime_r).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                        _FILE_OFFSET_BITS=64 _POSIX_THREAD_SAFE_FUNCTIONS CURL_STATICLIB)
# printf and its kin from MinGW's own C99 implementation (%zu, %lld, %ll...),
# not the system's older msvcrt one, and the format checks to match.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 R3D_PRINTF_ARCHETYPE=gnu_printf)
# With 64-bit offsets MinGW's <sys/stat.h> renames `stat` by a macro, which
# also renames the file table's member of that name wherever the header was
# included: every unit sees it first, so the name is the same in all.
add_compile_options("SHELL:-include sys/stat.h")
# Everything is linked in, the compiler's runtime too: the program is one
# file that needs nothing beside it but Windows' own DLLs, so a self-update
# replaces one file, and no DLL can be planted next to it or found first on
# the search path.
add_link_options(-static)
# curl's static library names none of what it needs (no CMake package of its
# own came with the autotools build): TLS, zlib, Windows' sockets and
# certificate store.
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
             ws2_32 crypt32 bcrypt advapi32)
