// Interface placeholder; the file access layer lands in the next commit.
#include "r3dArchivePath.h"
#include "r3dFile.h"

#include "r3d.h"

r3dFile* r3dFileOpen(const char*, const char*) { r3dFatal("not built yet"); }
int r3dFileClose(r3dFile*) { r3dFatal("not built yet"); }
size_t r3dFileRead(void*, size_t, size_t, r3dFile*) { r3dFatal("not built yet"); }
char* r3dFileGets(char*, int, r3dFile*) { r3dFatal("not built yet"); }
long r3dFileTell(r3dFile*) { r3dFatal("not built yet"); }
int r3dFileSeek(r3dFile*, long, int) { r3dFatal("not built yet"); }
int r3dFileExists(const char*, int) { r3dFatal("not built yet"); }
FILE* fopen_for_write(const char*, const char*) { r3dFatal("not built yet"); }
const char* r3dErrnoText(int) { r3dFatal("not built yet"); }
bool r3dNormalizePath(const char*, char*) { r3dFatal("not built yet"); }
bool r3dGetUserDataFolder(char*, size_t) { r3dFatal("not built yet"); }
bool r3dArchiveNameToPath(const char*, size_t, const char*, char*, size_t) { r3dFatal("not built yet"); }
