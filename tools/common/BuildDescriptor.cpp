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

namespace {

std::string XmlAttr(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string GameBuildDescriptorXml(uint32_t buildVersion, const std::string& baseUrl,
                                   const std::string& incUrl) {
  std::string xml = "<p>\n <d ver=\"" + std::to_string(buildVersion) + "\" base=\"" +
                    XmlAttr(baseUrl) + "\"";
  if (!incUrl.empty()) xml += " inc=\"" + XmlAttr(incUrl) + "\"";
  xml += "/>\n</p>\n";
  return xml;
}
