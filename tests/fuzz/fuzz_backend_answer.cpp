// The account service's answer as it arrives: any bytes in the body of a
// status-200 answer, and the same body behind another status. What must
// hold:
// - the code is one of the service's codes (0-15), 9 for an answer shorter
//   than its header or without one, and the code digit's value (8 when it
//   is none) after a "QX_" header; an XML declaration is taken whole;
// - the answer text lies inside the body, is exactly the bytes after the
//   header (all of them for XML or a failure without header), and ends
//   with a NUL right after its length;
// - an answer other than 200 is code 8 and leaves no text.
#include "FuzzSupport.h"
#include "QXBackendAPI.h"

#include <cstdlib>
#include <cstring>

namespace {

int DigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  static const bool quiet = [] {
    r3dSetLogPath(nullptr);
    return true;
  }();
  (void)quiet;

  CkByteData body;
  body.append2(data, size);
  QXBackendAPI api("api_Login.aspx");

  const CkHttpResponse ok(200, {}, body);
  const int code = api.ParseResult(&ok);
  if (code < 0 || code > 15) std::abort();
  if (api.outDataSize_ < 0 || static_cast<size_t>(api.outDataSize_) > size) std::abort();
  if (api.outData_[api.outDataSize_] != '\0') std::abort();
  const size_t textAt = size - static_cast<size_t>(api.outDataSize_);
  if (api.outDataSize_ > 0 && std::memcmp(api.outData_, data + textAt, api.outDataSize_) != 0) std::abort();

  if (size < 4) {
    if (code != 9 || textAt != 0) std::abort();
  } else if (std::memcmp(data, "<?x", 3) == 0) {
    if (code != 0 || textAt != 0) std::abort();
  } else if (std::memcmp(data, "QX_", 3) == 0) {
    const int digit = DigitValue(data[3]);
    if (code != (digit < 0 ? 8 : digit) || textAt != 4) std::abort();
  } else if (code != 9 || textAt != 0) {
    std::abort();
  }

  const CkHttpResponse failed(size > 0 ? 200 + 1 + data[0] : 500, {}, body);
  if (api.ParseResult(&failed) != 8 || api.outDataSize_ != 0 || *api.outData_) std::abort();
  return 0;
}
