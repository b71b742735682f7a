// The URLs vqpack puts into the game build descriptor "vq.xml" (written by
// the descriptor module, UpdaterDescriptors.h): the base URLs of the full and
// (optionally) the incremental archive. The launcher appends "_00.bin",
// "_01.bin", ... to a base URL.
#pragma once

#include <string>

// True for an absolute http:// or https:// URL with a host and without
// blanks or control characters.
bool IsPublishableUrl(const std::string& url);

// The base URL of an archive named `baseName` published in the folder at
// `folderUrl`: the two joined by exactly one '/'.
std::string ArchiveBaseUrl(const std::string& folderUrl, const std::string& baseName);
