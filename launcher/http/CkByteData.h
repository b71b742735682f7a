// CkByteData: the HTTP client's growable byte buffer, also used as a plain
// container for file blocks, descriptors and tickets. Not thread-safe: one
// owner at a time.
#pragma once

#include <cstddef>
#include <vector>

class CkString;

class CkByteData {
 public:
  CkByteData() = default;

  // Empties the buffer.
  void clear();
  // Appends `numBytes` bytes from `data` (nothing when numBytes is 0).
  void append2(const void* data, size_t numBytes);
  // Appends one byte.
  void appendChar(char c);
  // Makes room for `numBytes` bytes in all without changing the contents.
  void reserve(size_t numBytes);
  // Number of bytes held.
  size_t getSize() const { return bytes_.size(); }
  // Bytes the buffer holds room for; clear keeps it.
  size_t capacity() const { return bytes_.capacity(); }
  // The bytes; valid until the buffer is next changed. Never null.
  const unsigned char* getData() const;
  // Removes `numBytes` bytes starting at `startIndex`; a range reaching past
  // the end is cut at the end, one starting past it removes nothing.
  void removeChunk(size_t startIndex, size_t numBytes);
  // Replaces `out`'s text with the bytes in the named encoding: "hex" gives
  // upper-case hexadecimal digits, two per byte, "base64" the standard
  // alphabet with "=" padding. False (out unchanged) for another encoding.
  bool encode(const char* encoding, CkString& out) const;

 private:
  std::vector<unsigned char> bytes_;
};
