/*
 * Encodes bytes as Base64 or hexadecimal and text as form data, and overwrites strings before
 * emptying them. The functions share no changing state.
 */
#include "CkEncode.h"

#include <openssl/crypto.h>

std::string CkBase64Encode(const unsigned char* data, size_t size) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left, padded with zero bits: the single byte 0x4D gives indexes 19 and
  // 16, so "TQ==".
  if (i < size) {
    unsigned v = data[i] << 16;
    if (i + 1 < size) v |= data[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string CkHexEncode(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

std::string CkFormEncode(const std::string& text) {
  std::string out;
  CkFormEncodeAppend(text, &out);
  return out;
}

void CkWipe(std::string* text) {
  // The whole capacity: a value shortened in place leaves its old bytes
  // behind the end.
  text->resize(text->capacity());
  // Growing to the capacity does not reallocate, so this overwrites the very block that held the
  // text.
  OPENSSL_cleanse(text->data(), text->size());
  text->clear();
}

void CkFormEncodeAppend(const std::string& text, std::string* outText) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string& out = *outText;
  // Unsigned, so that bytes above 127 give a valid digit index: 0xC3 becomes "%C3", and "a b&"
  // becomes "a+b%26". The two strings must be different objects, since appending may move the one
  // being read.
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.' || c == '*';
    if (plain) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
}
