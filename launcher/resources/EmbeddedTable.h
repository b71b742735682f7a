// The table the build generates (Embedded.cpp in the build folder): one row
// per embedded file. Only Resources.cpp reads it.
#pragma once

#include <cstddef>

struct EmbeddedResource {
  const char* type;
  int id;
  const unsigned char* begin;
  const unsigned char* end;
};

extern const EmbeddedResource kEmbeddedResources[];
extern const size_t kEmbeddedResourceCount;
// True when the table carries the Steam client library ("DATA" 200).
extern const bool kEmbeddedSteamApi;
