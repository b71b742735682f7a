// The open(2) flags the file access table takes (r3dFSIO.h). The Windows C
// runtime names the common ones; the others get bits it does not use, which
// only the table's open reads (Platform/Win32/Win32Util.cpp): O_NOFOLLOW
// opens a link itself and refuses it, O_DIRECTORY opens a folder,
// O_CLOEXEC is the runtime's O_NOINHERIT, and O_NONBLOCK and O_NOCTTY mean
// nothing for the files Windows opens.
#pragma once

#include <fcntl.h>

#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0x01000000
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0x02000000
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC O_NOINHERIT
#endif
// The errno of an open that met a link with O_NOFOLLOW.
#ifndef ELOOP
#define ELOOP 114
#endif
