// The game build descriptor "vq.xml" that the launcher fetches to learn the
// current build: root "p" with one "d" holding the packed build version and
// the base URLs of the full and (optionally) the incremental archive. The
// launcher appends "_00.bin", "_01.bin", ... to a base URL.
#pragma once

#include <cstdint>
#include <string>

// True for an absolute http:// or https:// URL with a host and without
// blanks or control characters.
bool IsPublishableUrl(const std::string& url);

// The base URL of an archive named `baseName` published in the folder at
// `folderUrl`: the two joined by exactly one '/'.
std::string ArchiveBaseUrl(const std::string& folderUrl, const std::string& baseName);

// The descriptor document. `incUrl` empty leaves the "inc" attribute out
// (a build without an incremental archive). Attribute texts are escaped.
std::string GameBuildDescriptorXml(uint32_t buildVersion, const std::string& baseUrl,
                                   const std::string& incUrl);
