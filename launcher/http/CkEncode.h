// Text encodings shared by CkByteData and CkString (internal to the client).
#pragma once

#include <cstddef>
#include <string>

// Base64 of `size` bytes: standard alphabet, "=" padding, no line breaks.
std::string CkBase64Encode(const unsigned char* data, size_t size);
// Upper-case hexadecimal, two digits per byte.
std::string CkHexEncode(const unsigned char* data, size_t size);
// application/x-www-form-urlencoded form of one name or value.
std::string CkFormEncode(const std::string& text);
// The same, appended to `out` (no temporary copy of the text).
void CkFormEncodeAppend(const std::string& text, std::string* out);
// Overwrites every byte `text` holds, in a way the compiler keeps, and
// empties it.
void CkWipe(std::string* text);
