/*
 * Registers each object as the event callback of its own HTTP client and resets the progress
 * record, the caller's or, when null, a built-in one.
 */
#include "HttpDownload.h"

HttpDownload::HttpDownload() : HttpDownload(nullptr) {}

HttpDownload::HttpDownload(DownloadProgress* progress)
    : progress_(progress ? progress : &ownProgress_) {
  http.put_EventCallbackObject(this);
  progress_->Set(0, 0);
}

HttpDownload::~HttpDownload() = default;

bool HttpDownload::Get(uint32_t, const char*, CkByteData&, uint32_t) { return false; }

void HttpDownload::PercentDone(int, bool*) {}
void HttpDownload::ProgressInfo(const char*, const char*) {}
void HttpDownload::HttpEndReceive(bool) {}
