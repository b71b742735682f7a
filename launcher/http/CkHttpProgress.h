// CkHttpProgress: the notifications CkHttp makes on the requesting thread
// while SynchronousRequest runs. Derive and override what is needed; the
// defaults do nothing.
#pragma once

#include <cstddef>

class CkHttpProgress {
 public:
  virtual ~CkHttpProgress() = default;
  // The share of the body received, 0..100, made when it grows (only while
  // the body length is known). Setting *abort to true ends the transfer; the
  // request then fails.
  virtual void PercentDone(int pctDone, bool* abort) {
    (void)pctDone;
    (void)abort;
  }
  // A named piece of information about the transfer. "ResponseContentLength"
  // carries the final answer's body length in decimal, made once the
  // answer's headers are in, before any PercentDone of that answer.
  virtual void ProgressInfo(const char* name, const char* value) {
    (void)name;
    (void)value;
  }
  // The answer has been received completely (true) or the transfer failed
  // (false). Made once at the end of every transfer, whatever its outcome;
  // not for a request refused before any transfer (a bad host or port).
  virtual void HttpEndReceive(bool success) { (void)success; }
  // True for a receiver that takes the body of a successful (2xx) answer
  // itself as it arrives: its bytes then go to BodyData and the answer's
  // body stays empty. Asked once per answer, when its headers are in.
  virtual bool TakesBody() { return false; }
  // The next bytes of a body TakesBody claimed. False ends the transfer; the
  // request then fails as aborted.
  virtual bool BodyData(const void* data, size_t size) {
    (void)data;
    (void)size;
    return true;
  }
};
