// HttpDownload: the one routine through which the launcher downloads
// anything (descriptors, a new launcher, file lists, file blocks, the server
// information): one GET of a URL, whole or one byte range, into memory.
//
// It turns the client's notifications into the DownloadProgress record the
// window shows, follows one permanent redirect (301) to wherever its
// Location points (scheme, host and port of the target; a relative Location
// is taken relative to the URL asked for), and checks status and length.
// No answer is buffered beyond what was asked for: a range answer fails as
// soon as it passes the range's length, a whole resource as soon as it
// passes the object's size limit (before the body when its Content-Length
// says so already).
// It never throws: every failure is one log line and a false result, and
// retrying is the caller's business.
//
// Thread safety: an object serves one thread; callers usually make one per
// download. The progress record is written by that thread and may be read
// by any other without a lock.
#pragma once

#include "CkByteData.h"
#include "CkHttp.h"
#include "CkHttpProgress.h"
#include "DownloadProgress.h"
#include "RateLimiter.h"

#include <cstdint>

// The one budget every HttpDownload receives within, whatever its thread:
// the player's download rate limit, off unless one is set.
RateLimiter& DownloadRateLimiter();

// Takes the body of a download as it arrives instead of collecting it.
class HttpBodySink {
 public:
  virtual ~HttpBodySink() = default;
  // The next bytes of the body; false ends the transfer (the Get fails).
  virtual bool Take(const void* data, size_t size) = 0;
};

class HttpDownload : public CkHttpProgress {
 public:
  // Notifications update a record of the object's own.
  HttpDownload();
  // Notifications update `progress` (not owned; must outlive the object).
  explicit HttpDownload(DownloadProgress* progress);
  ~HttpDownload() override;
  HttpDownload(const HttpDownload&) = delete;
  HttpDownload& operator=(const HttpDownload&) = delete;

  // Fetches `url` into `out`: the whole resource when `from` and `length`
  // are both 0, else the `length` bytes from `from` on (a Range request;
  // the answer must be exactly `length` bytes long). True with the body in
  // `out`; false after one log line, with `out` not to be used. The body
  // is collected in the room `out` has. Blocks the calling thread; a raised
  // stop flag ends it early (false).
  bool Get(uint32_t from, const char* url, CkByteData& out, uint32_t length);

  // Largest whole resource a Get accepts, in bytes (default
  // gMaxDescriptorSize, the smallest of the build's limits); callers that
  // fetch another kind set theirs.
  //
  // The limit also tells a small request from a large one: a whole
  // resource limited to no more than the small documents' limits
  // (gMaxDescriptorSize, gMaxServerInfoSize) is a descriptor or the server
  // information, and must be complete within gHttpRequestTimeLimit seconds
  // from the start of the Get, a followed redirect included. File lists,
  // the launcher file and ranges (blocks) have no such limit: their time
  // grows with their size, and only the speed floor ends them.
  void SetMaxSize(uint64_t bytes) { maxSize_ = bytes; }
  // The transfer floor: a transfer below `bytesPerSecond` for `seconds`
  // fails (defaults from the build settings).
  void SetLowSpeed(unsigned bytesPerSecond, int seconds);
  // A flag that ends the transfer when raised (another thread's); null for
  // none. Not owned.
  void SetAbortFlag(const std::atomic<bool>* flag) { http.put_AbortFlag(flag); }
  // Body bytes the last request took into memory, also when it failed.
  uint64_t LastBodySize() const { return http.LastBodySize(); }

  // The body of the next successful answers goes to `sink` (not owned; null
  // for none) as it arrives, and `out` of Get stays empty. The length and
  // status checks are the same; a Get that fails may have handed over part
  // of a body.
  void SetBodySink(HttpBodySink* sink) { sink_ = sink; }

  // Target of the redirect the last Get followed, "" when none.
  const char* RedirectUrl() const { return redirectUrl; }

  // Notifications from `http` during a Get.
  void PercentDone(int pctDone, bool* abort) override;
  void ProgressInfo(const char* name, const char* value) override;
  void HttpEndReceive(bool success) override;
  bool TakesBody() override { return sink_ != nullptr; }
  bool BodyData(const void* data, size_t size) override { return sink_->Take(data, size); }

 private:
  void LogFailure(const char* url, uint32_t length, const char* redirected) const;

  CkHttp http;
  DownloadProgress ownProgress_;
  DownloadProgress* progress_;
  uint64_t maxSize_;
  HttpBodySink* sink_ = nullptr;
  int64_t announced_ = -1;  // Content-Length of the last answer, -1 for none
  char redirectUrl[1024] = {};
};
