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
