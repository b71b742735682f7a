/*
 * Scans the build's generated table for an embedded file; the first row matching both id and type
 * wins.
 */
#include "Resources.h"

#include "EmbeddedTable.h"

#include <cstring>

bool FindResource(const char* type, int id, const unsigned char** data, size_t* size) {
  if (!type) return false;
  for (size_t i = 0; i < kEmbeddedResourceCount; ++i) {
    const EmbeddedResource& r = kEmbeddedResources[i];
    // The cheap integer test runs first, sparing most string compares.
    if (r.id != id || std::strcmp(r.type, type) != 0) continue;
    if (data) *data = r.begin;
    if (size) *size = static_cast<size_t>(r.end - r.begin);
    return true;
  }
  return false;
}

bool CarriesSteamApi() { return kEmbeddedSteamApi; }
