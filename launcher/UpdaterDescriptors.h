// The two documents on the content server that say what is current: the
// launcher descriptor (root "p", element "u") and the game build descriptor
// (root "p", element "d").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Launcher descriptor: the published launcher build.
struct updUpdaterData {
  uint32_t crc_ = 0;
  uint32_t size_ = 0;
  std::string url_;
  std::string ver_;

  // Fills the record from a downloaded document; false (and a log line) when
  // it is not well-formed XML or is invalid. xml must not be null.
  bool Parse(const char* xml, size_t length);
};

// Game build descriptor: the published game build.
struct updPackageData {
  uint32_t ver_ = 0;
  std::string base_;
  std::string inc_;

  bool Parse(const char* xml, size_t length);
};
