// Writers of the launcher and game build descriptors. Kept apart from the
// readers so that writing needs no XML library.
#include "UpdaterDescriptors.h"

namespace {

// Text as an attribute value between double quotes. Tabs and line ends are
// written as character references, since a reader turns them into blanks.
std::string XmlAttribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string LauncherDescriptorXml(const updUpdaterData& data) {
  return "<p>\n <u url=\"" + XmlAttribute(data.url_) + "\" crc=\"" + std::to_string(data.crc_) + "\" ver=\"" +
         XmlAttribute(data.ver_) + "\" size=\"" + std::to_string(data.size_) + "\"/>\n</p>\n";
}

std::string GameBuildDescriptorXml(const updPackageData& data) {
  std::string xml =
      "<p>\n <d ver=\"" + std::to_string(data.ver_) + "\" base=\"" + XmlAttribute(data.base_) + "\"";
  if (!data.inc_.empty()) xml += " inc=\"" + XmlAttribute(data.inc_) + "\"";
  xml += "/>\n</p>\n";
  return xml;
}
