#include "BuildDescriptor.h"

bool IsPublishableUrl(const std::string& url) {
  size_t hostStart;
  if (url.compare(0, 7, "http://") == 0)
    hostStart = 7;
  else if (url.compare(0, 8, "https://") == 0)
    hostStart = 8;
  else
    return false;
  if (url.size() == hostStart || url[hostStart] == '/') return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

std::string ArchiveBaseUrl(const std::string& folderUrl, const std::string& baseName) {
  if (!folderUrl.empty() && folderUrl.back() == '/') return folderUrl + baseName;
  return folderUrl + "/" + baseName;
}
