// The two documents on the content server that say what is current: the
// launcher descriptor (root "p", element "u") and the game build descriptor
// (root "p", element "d"). Both come from outside and are read defensively:
// any byte sequence gives either a filled record or false with a log line.
// The writers make the documents the readers take back field for field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Launcher descriptor: the published launcher build.
//   <p><u url="..." crc="..." ver="..." size="..."/></p>
struct updUpdaterData {
  uint32_t crc_ = 0;
  uint32_t size_ = 0;
  std::string url_;
  std::string ver_;

  // Fills the record from a downloaded document of `length` bytes (any
  // encoding the XML reader detects by itself). False, with one log line and
  // the record left as it was, when the bytes are not well-formed XML, "crc"
  // is missing or 0, or "url" is empty. Numbers are unsigned decimal; any
  // other text reads as 0. xml_data must not be null (assertion).
  bool Parse(const char* xml_data, size_t length);
};

// Game build descriptor: the published game build.
//   <p><d ver="..." base="..." inc="..."/></p>
struct updPackageData {
  uint32_t ver_ = 0;
  std::string base_;
  std::string inc_;  // "" when the build has no incremental archive

  // As updUpdaterData::Parse; refuses "ver" missing or 0 and an empty "base".
  bool Parse(const char* xml_data, size_t length);
};

// The documents for a record, in the form the content server publishes:
//   <p>\n <u url="..." crc="..." ver="..." size="..."/>\n</p>\n
//   <p>\n <d ver="..." base="..." inc="..."/>\n</p>\n
// Attribute texts are escaped, so any text reads back unchanged; an empty
// inc_ leaves "inc" out (a build without an incremental archive).
std::string LauncherDescriptorXml(const updUpdaterData& data);
std::string GameBuildDescriptorXml(const updPackageData& data);
