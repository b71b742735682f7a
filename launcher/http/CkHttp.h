// CkHttp: the HTTP/1.1 client over libcurl (OpenSSL).
//
// Every request runs on the calling thread and blocks until the answer is
// complete. Each thread keeps one libcurl handle for all its requests and
// resets it between them, so its connections (and TLS sessions, and the
// parsed CA store) are kept alive and reused: a download worker fetching
// thousands of small blocks pays one TCP and TLS handshake, not one per
// block. CkHttp objects themselves are cheap and hold only settings.
//
// TLS: peer and host verification are always on; trusted are the system CA
// store and, when the build names one and it exists, the extra CA file
// gExtraCAFile (BuildSettings.h). Redirects are never followed here: the
// answer is returned as received, redirect statuses included. Nothing is
// sent besides the request line, the caller's headers, Host, and a body for
// a form POST: no cookies, no credentials, no compression.
//
// A transfer ends early when the process stop flag (r3dStopRequested) is
// raised, within about 100 ms; when it stays below the low-speed limit for
// the read timeout (a silent one included); when the request's time limit
// (if it has one) passes; or when the answer's body would pass the size
// limit, in which case nothing beyond the limit is kept. LastFailure says
// which of these, or which other fault, ended a request.
//
// Thread safety: one CkHttp per thread at a time; different threads may use
// different objects at the same time. A notification must not start another
// request on the same thread (the thread's one handle is busy).
#pragma once

#include "CkHttpProgress.h"
#include "CkHttpRequest.h"
#include "CkHttpResponse.h"
#include "RateLimiter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CkHttp {
 public:
  // Why the last request gave no answer.
  enum Failure {
    FAIL_NONE,
    FAIL_SETUP,       // a bad host or port, libcurl could not be set up
    FAIL_CONNECT,     // the name did not resolve, the connection was refused or cut
    FAIL_TLS,         // the handshake failed or the peer was not trusted
    FAIL_TIMEOUT,     // the connect timeout, or below the speed floor for the read timeout
    FAIL_TIME_LIMIT,  // the whole request took longer than its time limit
    FAIL_TOO_LARGE,   // the answer passed the size limit
    FAIL_PROTOCOL,    // the answer was not HTTP, or its headers were refused
    FAIL_TRANSFER,    // the connection failed while the answer came in
    FAIL_NO_MEMORY,   // the answer did not fit in memory
    FAIL_STOPPED,     // the process stop flag
    FAIL_ABORTED,     // the callback object's abort flag
  };

  CkHttp();
  ~CkHttp();
  CkHttp(const CkHttp&) = delete;
  CkHttp& operator=(const CkHttp&) = delete;

  // Seconds allowed for the TCP and TLS connection (default 30).
  void put_ConnectTimeout(int seconds);
  // Seconds a transfer may stay below the low-speed limit, receiving nothing
  // included (default gHttpLowSpeedTime).
  void put_ReadTimeout(int seconds);
  // Bytes per second below which a transfer counts as stalled (default
  // gHttpLowSpeedLimit; at least 1).
  void put_LowSpeedLimit(unsigned bytesPerSecond);
  // Milliseconds the whole request may take, connection included; 0 for no
  // limit (the default). Meant for small answers, whose time does not grow
  // with their size.
  void put_TimeLimitMs(int64_t ms);
  // A flag another thread may raise to end the request early (FAIL_ABORTED,
  // within about 100 ms, also while nothing has arrived yet); null for none.
  // Not owned; it must outlive the requests made with it.
  void put_AbortFlag(const std::atomic<bool>* flag) { abortFlag_ = flag; }
  // Largest answer body accepted, in bytes; 0 for no limit (the default). A
  // Content-Length above it fails the request before the body is read, a
  // body passing it fails as soon as it does. An answer other than 2xx (a
  // redirect, an error page) may have up to 64 KiB whatever the limit.
  void put_MaxResponseSize(uint64_t bytes);
  // The budget the answer's body is received within; null for none (the
  // default). Not owned; may be shared by any number of clients and threads.
  void put_RateLimiter(RateLimiter* limiter) { limiter_ = limiter; }
  // The object that gets this client's notifications; null for none. Not
  // owned.
  void put_EventCallbackObject(CkHttpProgress* progress);
  // A buffer whose room the next answer's body is collected in, so that a
  // caller fetching one block after another reuses the pages it already
  // has. Its contents are dropped; the next request takes it.
  void put_BodyBuffer(CkByteData&& buffer);

  // The host of an absolute http or https URL (without brackets for an IPv6
  // address), or null when the URL cannot be parsed. Valid until the next
  // call on this object.
  const char* GetDomain(const char* url);

  // Sends `request` to host:port, over TLS when `ssl` is true, and waits for
  // the whole answer. Returns it, or null on a
  // connection, TLS, protocol or timeout failure or a stop, with the reason
  // in LastErrorText.
  std::unique_ptr<CkHttpResponse> SynchronousRequest(const char* domain, int port, bool ssl,
                                                     const CkHttpRequest& request);

  // Text about the last failure of this object ("" after a success).
  const char* LastErrorText() const { return lastError_.c_str(); }
  // Why the last request failed; FAIL_NONE after a success.
  Failure LastFailure() const { return failure_; }
  // True when the last request failed on the size limit.
  bool LastAnswerTooLarge() const { return failure_ == FAIL_TOO_LARGE; }
  // Body bytes of the last answer taken into memory, also of a failed one.
  uint64_t LastBodySize() const { return bodySize_; }

 private:
  int connectTimeout_ = 30;
  int readTimeout_;
  unsigned lowSpeedLimit_;
  int64_t timeLimitMs_ = 0;
  uint64_t maxResponseSize_ = 0;
  Failure failure_ = FAIL_NONE;
  uint64_t bodySize_ = 0;
  CkHttpProgress* progress_ = nullptr;
  const std::atomic<bool>* abortFlag_ = nullptr;
  RateLimiter* limiter_ = nullptr;
  CkByteData bodyBuffer_;
  std::string domain_;
  std::string lastError_;
};
