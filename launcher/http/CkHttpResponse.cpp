/*
 * Holds a received answer and looks its headers up by a linear scan, which ContentLength also
 * relies on.
 */
#include "CkHttpResponse.h"

#include <strings.h>
#include <cstdlib>

CkHttpResponse::CkHttpResponse(int statusCode, std::vector<std::pair<std::string, std::string>> headers,
                               CkByteData body)
    : statusCode_(statusCode), headers_(std::move(headers)), body_(std::move(body)) {}

uint64_t CkHttpResponse::ContentLength() const {
  const char* value = GetHeaderField("Content-Length");
  if (!value) return body_.getSize();
  // The header wins over the body held, so the length stays the same after TakeBody; text without
  // leading digits gives 0.
  return strtoull(value, nullptr, 10);
}

const char* CkHttpResponse::GetHeaderField(const char* name) const {
  if (!name) return nullptr;
  for (const auto& [n, v] : headers_) {
    if (strcasecmp(n.c_str(), name) == 0) return v.c_str();
  }
  return nullptr;
}

void CkHttpResponse::GetBody(CkByteData& out) const { out = body_; }

void CkHttpResponse::TakeBody(CkByteData& out) {
  out = std::move(body_);
  body_.clear();
}
