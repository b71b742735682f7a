#include "CkByteData.h"

#include "CkEncode.h"
#include "CkString.h"

#include "r3dPlatform.h"

#include <strings.h>
#include <cstdint>

void CkByteData::clear() { bytes_.clear(); }

void CkByteData::reserve(size_t numBytes) {
  bytes_.reserve(numBytes);
  // A large buffer is filled once, front to back (a whole-file download):
  // with 4 KiB pages, faulting its pages in cost more than the TLS transfer
  // itself (a 128 MiB download ran at 76 % of the curl program's speed;
  // with huge pages at 120 %). The advice is only a hint; where huge pages
  // are off it does nothing.
  if (numBytes >= (8u << 20)) r3dAdviseLargePages(bytes_.data(), numBytes);
}

void CkByteData::append2(const void* data, size_t numBytes) {
  if (numBytes == 0) return;
  const auto* p = static_cast<const unsigned char*>(data);
  bytes_.insert(bytes_.end(), p, p + numBytes);
}

void CkByteData::appendChar(char c) { bytes_.push_back(static_cast<unsigned char>(c)); }

const unsigned char* CkByteData::getData() const {
  static const unsigned char kEmpty = 0;
  return bytes_.empty() ? &kEmpty : bytes_.data();
}

void CkByteData::removeChunk(size_t startIndex, size_t numBytes) {
  if (startIndex >= bytes_.size()) return;
  size_t count = bytes_.size() - startIndex < numBytes ? bytes_.size() - startIndex : numBytes;
  bytes_.erase(bytes_.begin() + startIndex, bytes_.begin() + startIndex + count);
}

bool CkByteData::encode(const char* encoding, CkString& out) const {
  std::string text;
  if (encoding && strcasecmp(encoding, "hex") == 0) {
    text = CkHexEncode(getData(), bytes_.size());
  } else if (encoding && strcasecmp(encoding, "base64") == 0) {
    text = CkBase64Encode(getData(), bytes_.size());
  } else {
    return false;
  }
  out.clear();
  out.appendN(text.data(), text.size());
  return true;
}
