// Shared libraries opened by their full path (the Steam client library the
// launcher keeps in its install folder).
#include "r3dPlatform.h"

#include <dlfcn.h>

void* r3dOpenLibrary(const char* path, std::string* why) {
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
