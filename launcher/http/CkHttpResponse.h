// CkHttpResponse: one complete HTTP answer as received, made by
// CkHttp::SynchronousRequest and owned by its caller.
#pragma once

#include "CkByteData.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CkHttpResponse {
 public:
  CkHttpResponse(int statusCode, std::vector<std::pair<std::string, std::string>> headers, CkByteData body);

  // The HTTP status of the answer (301 and other redirects included).
  int StatusCode() const { return statusCode_; }
  // The answer's Content-Length; the body length when the answer had none
  // (chunked), which after a complete transfer is the same thing.
  uint64_t ContentLength() const;
  // The value of the first header of that name (compared without regard to
  // case), or null when the answer has none. Valid while the response lives.
  const char* GetHeaderField(const char* name) const;
  // Replaces `out`'s contents with the whole body.
  void GetBody(CkByteData& out) const;
  // The same without a copy, for a caller that is done with the response:
  // the body moves into `out` and the response's body is empty after it.
  void TakeBody(CkByteData& out);

 private:
  int statusCode_;
  std::vector<std::pair<std::string, std::string>> headers_;
  CkByteData body_;
};
