// CkString: the HTTP client's text type, a growable byte string that may
// hold any bytes (also NUL). Not thread-safe: one owner at a time.
#pragma once

#include <cstddef>
#include <string>

class CkString {
 public:
  CkString() = default;

  // Appends a NUL-terminated text (nothing for null).
  void append(const char* text);
  // Appends `numBytes` bytes as they are.
  void appendN(const char* bytes, size_t numBytes);
  // Empties the text.
  void clear();
  // Replaces the text by the Base64 encoding (standard alphabet, "="
  // padding, no line breaks) of its bytes in the named charset. The text is
  // held as UTF-8, so "utf-8" (any case, also "utf8") and "ascii" encode the
  // bytes as they are; false (text unchanged) for any other charset.
  bool base64Encode(const char* charset);
  // The text, NUL-terminated; valid until the string is next changed.
  const char* getString() const { return text_.c_str(); }
  // Length in bytes, without the terminator.
  size_t getSizeUtf8() const { return text_.size(); }

 private:
  std::string text_;
};
