// The open(2) flags the file access table takes (r3dFSIO.h): the system's
// <fcntl.h> names every one, and callers that pass flags include it.
#pragma once
