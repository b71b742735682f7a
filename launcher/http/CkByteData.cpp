#include "CkByteData.h"

#include "CkEncode.h"
#include "CkString.h"

#include <strings.h>

void CkByteData::clear() { bytes_.clear(); }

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
