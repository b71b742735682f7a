// Shared libraries opened by their full path (the Steam client library the
// launcher keeps in its install folder).
#include "r3dPlatform.h"

#include <dlfcn.h>
#include <cerrno>
#include <cstring>

void* r3dOpenLibrary(const char* path, std::string* why) {
  // The loader would wait for ever in a FIFO put in the library's place, so
  // the file is looked at first, without waiting. (Loading through the
  // checked descriptor, /proc/self/fd/N, is no way out: the loader takes a
  // library whose name it has seen as already loaded, and descriptor
  // numbers come again. Whoever could swap the file in between could as
  // well put code of their own there.)
  const r3dFileHandle fd = r3dOpenForReading(path);
  if (fd == R3D_NO_FILE) {
    if (why) *why = errno == EINVAL ? "not a regular file" : std::strerror(errno);
    return nullptr;
  }
  r3dFSIO().close(fd);
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library && why) {
    const char* text = dlerror();
    *why = text ? text : "";
  }
  return library;
}

void* r3dLibrarySymbol(void* library, const char* name) { return dlsym(library, name); }

void r3dCloseLibrary(void* library) {
  if (library) dlclose(library);
}
