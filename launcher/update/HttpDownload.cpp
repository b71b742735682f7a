#include "HttpDownload.h"

#include "BuildSettings.h"
#include "HttpUrl.h"
#include "r3d.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using Response = std::unique_ptr<CkHttpResponse>;

// A Content-Length for a "%u" log field: past 32 bits it shows as the
// largest value rather than as its low 32 bits (which could even equal the
// length asked for).
unsigned ClampU32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(v); }

// The largest whole answer that counts as a small document.
uint64_t SmallAnswerLimit() { return std::max(gMaxDescriptorSize, gMaxServerInfoSize); }

}  // namespace

RateLimiter& DownloadRateLimiter() {
  static RateLimiter limiter;
  return limiter;
}

HttpDownload::HttpDownload() : HttpDownload(nullptr) {}

HttpDownload::HttpDownload(DownloadProgress* progress)
    : progress_(progress ? progress : &ownProgress_), maxSize_(gMaxDescriptorSize) {
  http.put_EventCallbackObject(this);
  http.put_RateLimiter(&DownloadRateLimiter());
  http.put_ConnectTimeout(30);
  progress_->Set(0, 0);
}

void HttpDownload::SetLowSpeed(unsigned bytesPerSecond, int seconds) {
  http.put_LowSpeedLimit(bytesPerSecond);
  http.put_ReadTimeout(seconds);
}

// The log line of a request that failed on the client: for an answer cut
// off at its limit it says which limit, else the client's reason.
void HttpDownload::LogFailure(const char* url, uint32_t length, const char* redirected) const {
  if (!http.LastAnswerTooLarge()) {
    r3dLogWrite("!resp %s%s\n", http.LastErrorText(), redirected);
  } else if (length == 0) {
    r3dLogWrite("failed to get %s, %s\n", url, http.LastErrorText());
  } else if (announced_ >= 0) {
    r3dLogWrite("failed to get %s, recv len mismatch %u vs %u\n", url,
                ClampU32(static_cast<uint64_t>(announced_)), length);
  } else {
    r3dLogWrite("failed to get %s, recv len passes %u\n", url, length);
  }
}

HttpDownload::~HttpDownload() = default;

bool HttpDownload::Get(uint32_t from, const char* url, CkByteData& out, uint32_t length) {
  if (!(length < 0x7FFF0000)) {
    r3dLogWrite("!!! r3d_assert '%s' at %s line %d\n", "length < 0x7FFF0000", __FILE__, __LINE__);
  }
  redirectUrl[0] = '\0';

  HttpUrl target;
  if (!url || !ParseHttpUrl(url, &target)) {
    r3dLogWrite("failed to parse url %s\n", url ? url : "(null)");
    return false;
  }

  char range[128] = {};
  bool ranged = from != 0 || length != 0;
  if (ranged) {
    // The last byte must be addressable in the 32-bit Range this format
    // carries; a wrapped end would ask for the wrong bytes.
    if (static_cast<uint64_t>(from) + length - (length ? 1 : 0) > 0xFFFFFFFFull) {
      r3dLogWrite("failed to get %s, range %u+%u past 4 GiB\n", url, from, length);
      return false;
    }
    snprintf(range, sizeof(range), "bytes=%u-%u", from, from + length - 1);
  }
  CkHttpRequest req;
  req.SetFromUrl(url);
  if (ranged) req.AddHeader("Range", range);

  // A range answer may not be longer than the range (a 200 with the whole
  // file included); the exact length is checked once it is complete.
  http.put_MaxResponseSize(ranged ? length : maxSize_);
  // A small document has one time limit for the whole Get: a server that
  // sends just above the speed floor would otherwise hold it for as long as
  // its size limit allows.
  const bool small = gHttpRequestTimeLimit > 0 && !ranged && maxSize_ <= SmallAnswerLimit();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(small ? gHttpRequestTimeLimit : 0);
  auto limitLeft = [&] {
    if (!small) return int64_t{0};
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max<int64_t>(1, left.count());
  };
  http.put_TimeLimitMs(limitLeft());
  // The body lands in the room `out` already has.
  http.put_BodyBuffer(std::move(out));
  announced_ = -1;
  Response resp(http.SynchronousRequest(target.host, target.port, target.tls, req));
  if (!resp) {
    LogFailure(url, length, "");
    return false;
  }

  if (resp->StatusCode() == 301) {
    const char* location = resp->GetHeaderField("Location");
    if (!location || !*location) {
      r3dLogWrite("failed to get %s, no 'Location' after redirect\n", url);
      return false;
    }
    // The target's own scheme, host and port; a relative Location is taken
    // relative to the URL that was asked for.
    HttpUrl next;
    if (!ResolveHttpUrl(url, location, redirectUrl, sizeof(redirectUrl)) ||
        !ParseHttpUrl(redirectUrl, &next)) {
      redirectUrl[0] = '\0';
      r3dLogWrite("!resp %s redirected\n", "unusable Location");
      return false;
    }
    // What was asked for over TLS is not taken from a plain connection.
    if (target.tls && !next.tls) {
      r3dLogWrite("failed to get %s, redirect from https to http refused\n", url);
      redirectUrl[0] = '\0';
      return false;
    }
    CkHttpRequest again;
    again.SetFromUrl(redirectUrl);
    if (ranged) again.AddHeader("Range", range);
    resp.reset();
    announced_ = -1;
    http.put_TimeLimitMs(limitLeft());
    resp = http.SynchronousRequest(next.host, next.port, next.tls, again);
    if (!resp) {
      LogFailure(url, length, " redirected");
      return false;
    }
  }

  int status = resp->StatusCode();
  if (status < 200 || status > 206) {
    r3dLogWrite("failed to get %s, http code %d\n", url, status);
    return false;
  }
  if (length != 0 && resp->ContentLength() != length) {
    r3dLogWrite("failed to get %s, recv len mismatch %u vs %u\n", url, ClampU32(resp->ContentLength()),
                length);
    return false;
  }
  // The answer is deleted right after, so its body can move rather than copy.
  resp->TakeBody(out);
  return true;
}

void HttpDownload::ProgressInfo(const char* name, const char* value) {
  if (!name || strcmp(name, "ResponseContentLength") != 0 || !value) return;
  unsigned long long n = strtoull(value, nullptr, 10);
  announced_ = n > INT64_MAX ? INT64_MAX : static_cast<int64_t>(n);
  progress_->Set(0, n > 0xFFFFFFFFull ? 0xFFFFFFFFull : n);
}

void HttpDownload::PercentDone(int pctDone, bool* abort) {
  (void)abort;
  uint64_t total = progress_->total.load(std::memory_order_relaxed);
  progress_->done.store(total / 100 * static_cast<uint64_t>(pctDone), std::memory_order_relaxed);
}

void HttpDownload::HttpEndReceive(bool success) {
  (void)success;
  progress_->Set(0, 0);
}
