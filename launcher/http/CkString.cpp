/*
 * Keeps text as raw bytes in one std::string, which base64Encode replaces with its encoded form.
 */
#include "CkString.h"

#include "CkEncode.h"

#include <strings.h>

void CkString::append(const char* text) {
  if (text) text_ += text;
}

void CkString::appendN(const char* bytes, size_t numBytes) {
  if (numBytes) text_.append(bytes, numBytes);
}

void CkString::clear() { text_.clear(); }

bool CkString::base64Encode(const char* charset) {
  if (!charset || (strcasecmp(charset, "utf-8") != 0 && strcasecmp(charset, "utf8") != 0 &&
                   strcasecmp(charset, "ascii") != 0 && strcasecmp(charset, "us-ascii") != 0)) {
    return false;
  }
  // Three bytes become four characters, "abc" giving "YWJj"; a second call would encode that
  // result again.
  text_ = CkBase64Encode(reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
  return true;
}
