// What the benchmarks against a real nginx share: the server as they run it,
// the counters they report, and plain libcurl fetching a range, the yardstick
// for the launcher's own client.
#pragma once

#include "NginxServer.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace mbench {

// Four workers, so that a run with several client threads measures the
// client rather than one busy nginx process.
inline mt::NginxOptions ServerOptions() {
  mt::NginxOptions o;
  o.workers = 4;
  return o;
}

// Items are requests (iterations), bytes what they brought.
inline void Report(benchmark::State& state, uint64_t bytes) {
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// One benchmark thread's libcurl: ranged GETs over HTTP/1.1 trusting only
// the CA file `ca`, with one easy handle reset between requests (`reuse`)
// or a new handle for every request. No checking of what arrives.
class PlainCurl {
 public:
  PlainCurl(bool reuse, std::string ca) : reuse_(reuse), ca_(std::move(ca)), handle_(curl_easy_init()) {}
  ~PlainCurl() { curl_easy_cleanup(handle_); }
  PlainCurl(const PlainCurl&) = delete;
  PlainCurl& operator=(const PlainCurl&) = delete;

  // Fetches bytes `first`..`last` (inclusive) of `url`, adding what arrives
  // to `bytes`; false when the transfer fails.
  bool GetRange(const std::string& url, uint64_t first, uint64_t last, uint64_t& bytes) {
    if (reuse_) {
      curl_easy_reset(handle_);
    } else {
      curl_easy_cleanup(handle_);
      handle_ = curl_easy_init();
    }
    char range[64];
    std::snprintf(range, sizeof(range), "%llu-%llu", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(last));
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_RANGE, range);
    curl_easy_setopt(handle_, CURLOPT_CAINFO, ca_.c_str());
    curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, Count);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &bytes);
    return curl_easy_perform(handle_) == CURLE_OK;
  }

 private:
  static size_t Count(char*, size_t size, size_t n, void* bytes) {
    *static_cast<uint64_t*>(bytes) += size * n;
    return size * n;
  }

  bool reuse_;
  std::string ca_;
  CURL* handle_;
};

}  // namespace mbench
