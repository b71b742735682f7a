// The open(2) flags the file access table takes (r3dFSIO.h), as this system
// names them.
#pragma once

#include <fcntl.h>
