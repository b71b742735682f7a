#include "CkHttp.h"

#include "HttpUrl.h"

#include <cstring>

CkHttp::CkHttp() = default;
CkHttp::~CkHttp() = default;

void CkHttp::put_ConnectTimeout(int seconds) { connectTimeout_ = seconds; }
void CkHttp::put_ReadTimeout(int seconds) { readTimeout_ = seconds; }
void CkHttp::put_EventCallbackObject(CkHttpProgress* progress) { progress_ = progress; }

const char* CkHttp::GetDomain(const char* url) {
  HttpUrl parsed;
  if (!ParseHttpUrl(url, &parsed)) return nullptr;
  domain_ = parsed.host;
  return domain_.c_str();
}

CkHttpResponse* CkHttp::SynchronousRequest(const char*, int, bool, const CkHttpRequest&) {
  lastError_ = "not built yet";
  return nullptr;
}
