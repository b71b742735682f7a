// Readers of the launcher and game build descriptors.
//
// pugixml with its default options and automatic encoding detection (BOMs,
// UTF-16/32 without BOM, the encoding named in the declaration); attribute
// texts come out as UTF-8. The first "p" element of the document and its
// first "u"/"d" child count; anything else in the document is ignored.
#include "UpdaterDescriptors.h"

#include "r3d.h"

#include <pugixml.hpp>

namespace {

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An attribute as an unsigned 32-bit decimal number. Absent, empty, signed,
// hexadecimal ("0x..."), partly numeric or too large reads as 0, so that a
// checksum or version written in another form is refused rather than read as
// a different value.
uint32_t ReadUnsigned(const pugi::xml_attribute& attr) {
  const char* p = attr.value();
  while (IsXmlBlank(*p)) ++p;
  uint64_t value = 0;
  const char* digits = p;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > 0xFFFFFFFFull) return 0;
  }
  if (p == digits) return 0;
  while (IsXmlBlank(*p)) ++p;
  if (*p != '\0') return 0;
  return static_cast<uint32_t>(value);
}

// Parses the document and returns its element p/`child` (empty when absent).
// False after the log line when the bytes are not well-formed XML.
bool LoadDescriptor(pugi::xml_document& doc, const char* xml_data, size_t length, const char* child,
                    pugi::xml_node* out) {
  r3d_assert(xml_data);
  pugi::xml_parse_result parsed = doc.load_buffer(xml_data, length);
  if (!parsed) {
    r3dLogWrite("Failed to parse XML, error: %s", parsed.description());
    return false;
  }
  *out = doc.child("p").child(child);
  return true;
}

}  // namespace

bool updUpdaterData::Parse(const char* xml_data, size_t length) {
  pugi::xml_document doc;
  pugi::xml_node u;
  if (!LoadDescriptor(doc, xml_data, length, "u", &u)) return false;

  updUpdaterData read;
  read.url_ = u.attribute("url").value();
  read.crc_ = ReadUnsigned(u.attribute("crc"));
  read.ver_ = u.attribute("ver").value();
  read.size_ = ReadUnsigned(u.attribute("size"));

  if (read.crc_ == 0) {
    r3dLogWrite("updUpdaterData: invalid version\n");
    return false;
  }
  if (read.url_.empty()) {
    r3dLogWrite("updUpdaterData: invalid base\n");
    return false;
  }
  *this = std::move(read);
  return true;
}

bool updPackageData::Parse(const char* xml_data, size_t length) {
  pugi::xml_document doc;
  pugi::xml_node d;
  if (!LoadDescriptor(doc, xml_data, length, "d", &d)) return false;

  updPackageData read;
  read.ver_ = ReadUnsigned(d.attribute("ver"));
  read.base_ = d.attribute("base").value();
  read.inc_ = d.attribute("inc").value();

  if (read.ver_ == 0) {
    r3dLogWrite("updPackageData: invalid version\n");
    return false;
  }
  if (read.base_.empty()) {
    r3dLogWrite("updPackageData: invalid base\n");
    return false;
  }
  *this = std::move(read);
  return true;
}
