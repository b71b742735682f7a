// The client over libcurl's multi interface with one easy handle per thread.
//
// Why multi and not curl_easy_perform: the easy interface waits up to a
// second inside libcurl between progress callbacks when nothing arrives, so
// a stop request could take that long to end a stalled transfer. Driving
// the transfer ourselves with 100 ms polls bounds that delay. The handle
// pair lives as long as its thread and keeps its open connections, TLS
// sessions and parsed CA store, which is what makes many small requests
// cheap. The options every request shares are set once per handle; each
// request sets only what is its own and puts back what it changed.
#include "CkHttp.h"

#include "BuildSettings.h"
#include "CkEncode.h"
#include "HttpUrl.h"
#include "r3d.h"
#include "r3dPlatform.h"

#include <curl/curl.h>

#include <strings.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

namespace {

// Largest body reserved in advance from a Content-Length. Reserving only
// maps address space (pages are touched as bytes arrive), so a lying header
// costs little; reserving saves copying a large body while it grows.
constexpr size_t kMaxReserve = 1u << 30;
constexpr int kPollMs = 100;
// Bound on the body of an answer other than 2xx when the request has a limit.
constexpr uint64_t kMaxOtherBody = 64u << 10;

struct CurlThreadHandle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool primed = false;  // the shared options are set on easy
  char errorText[CURL_ERROR_SIZE] = {};
  ~CurlThreadHandle() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }
};

// Null when libcurl cannot be set up (out of memory).
CurlThreadHandle* ThreadHandle() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  static r3dPerThread<CurlThreadHandle> handles;
  CurlThreadHandle* handle = handles.Get();
  if (!handle) handle = handles.Reset(std::make_unique<CurlThreadHandle>());
  if (!handle) return nullptr;
  if (!handle->multi) handle->multi = curl_multi_init();
  if (!handle->easy) handle->easy = curl_easy_init();
  return handle->multi && handle->easy ? handle : nullptr;
}

// The system CA folder libcurl was built with (hashed links, read lazily by
// OpenSSL), null when it has none.
const char* SystemCaPath(CURL* easy) {
  static std::once_flag once;
  static char path[512];
  std::call_once(once, [easy] {
    char* p = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &p) == CURLE_OK && p && strlen(p) < sizeof(path)) {
      strcpy(path, p);
    }
  });
  return path[0] ? path : nullptr;
}

// The extra CA file is looked at once per process: the setting is fixed at
// build time, and a look per request costs a file-system call on every
// small file. Null when it is unset or cannot be read.
const char* ExtraCaFile() {
  static const bool usable = gExtraCAFile[0] && access(gExtraCAFile, R_OK) == 0;
  return usable ? gExtraCAFile : nullptr;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user);
size_t OnBody(char* data, size_t size, size_t count, void* user);
int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t);

// What no request changes: set when the handle is first used.
void Prime(CurlThreadHandle* h) {
  CURL* e = h->easy;
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, (long)CURL_SSLVERSION_TLSv1_2);
  // The system store on Windows is the certificate store, which libcurl
  // reads into OpenSSL beside the CA file; on Linux the option does nothing
  // and the hashed folder below is the system store.
  curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, (long)CURLSSLOPT_NATIVE_CA);
  if (const char* ca = ExtraCaFile()) {
    // The extra CA as the CA file, the system store through its hashed
    // folder: both trusted, and neither parsed as a whole bundle.
    curl_easy_setopt(e, CURLOPT_CAINFO, ca);
    if (const char* caPath = SystemCaPath(e)) curl_easy_setopt(e, CURLOPT_CAPATH, caPath);
  }
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h->errorText);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  h->primed = true;
}

struct Transfer {
  CkHttpProgress* progress = nullptr;
  RateLimiter* limiter = nullptr;
  uint64_t maxBody = 0;  // 0: no limit
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  CkByteData body;
  int lastPercent = -1;
  bool inHeaders = false;  // a status line came, the header block has not ended
  bool aborted = false;    // by the callback object
  bool stopped = false;    // by the process stop flag
  bool noMemory = false;   // the body did not fit in memory
  bool tooLarge = false;   // the answer announced or sent more than maxBody
  bool sink = false;       // the callback object takes this answer's body
  uint64_t sunk = 0;       // body bytes it took
};

// False when the transfer must end here.
bool HeaderLine(Transfer* t, const char* data, size_t len) {
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer (100 Continue) is forgotten.
    t->headers.clear();
    t->inHeaders = true;
    size_t sp = line.find(' ');
    t->status = 0;
    if (sp != std::string_view::npos) {
      // The code is read from the bytes at hand, which carry no terminator.
      size_t i = sp + 1;
      while (i < line.size() && line[i] == ' ') ++i;
      int code = 0;
      for (int d = 0; d < 9 && i < line.size() && line[i] >= '0' && line[i] <= '9'; ++d, ++i)
        code = code * 10 + (line[i] - '0');
      t->status = code;
    }
  } else if (line.empty()) {
    t->inHeaders = false;
    if (t->status >= 200) {
      t->body.clear();
      t->lastPercent = -1;
      // A redirect or error page is no part of what was asked for, and may
      // be longer than a small range: it gets a bound of its own.
      if (t->maxBody && t->status > 299) t->maxBody = std::max<uint64_t>(t->maxBody, kMaxOtherBody);
      t->sunk = 0;
      t->sink = false;
      for (const auto& [name, value] : t->headers) {
        if (strcasecmp(name.c_str(), "Content-Length") != 0) continue;
        unsigned long long n = strtoull(value.c_str(), nullptr, 10);
        if (t->progress) {
          char text[32];
          snprintf(text, sizeof(text), "%llu", n);
          t->progress->ProgressInfo("ResponseContentLength", text);
        }
        // Refused before a byte of the body is read or reserved.
        if (t->maxBody && n > t->maxBody) {
          t->tooLarge = true;
          return false;
        }
        if (t->status <= 299 && t->progress && t->progress->TakesBody()) break;
        try {
          t->body.reserve(static_cast<size_t>(std::min<unsigned long long>(n, kMaxReserve)));
        } catch (const std::bad_alloc&) {
          // Not fatal: the body may still fit as it grows.
        }
        break;
      }
      t->sink = t->status <= 299 && t->progress && t->progress->TakesBody();
    }
  } else {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      size_t v = line.find_first_not_of(" \t", colon + 1);
      t->headers.emplace_back(line.substr(0, colon),
                              v == std::string_view::npos ? std::string_view() : line.substr(v));
    }
  }
  return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    if (!HeaderLine(t, data, size * count)) return 0;
  } catch (const std::bad_alloc&) {
    t->noMemory = true;
    return 0;
  }
  return size * count;
}

// No exception may cross libcurl: a body that does not fit ends the transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // An answer without a length (or longer than it said) is cut off at the
  // limit, not buffered for as long as the server keeps sending.
  const uint64_t held = t->sink ? t->sunk : t->body.getSize();
  if (t->maxBody && size * count > t->maxBody - held) {
    t->tooLarge = true;
    return 0;
  }
  if (t->sink) {
    if (!t->progress->BodyData(data, size * count)) {
      t->aborted = true;
      return 0;
    }
    t->sunk += size * count;
  } else {
    try {
      t->body.append2(data, size * count);
    } catch (const std::bad_alloc&) {
      t->noMemory = true;
      return 0;
    }
  }
  // The thread holds off reading while over the budget; the stop request
  // cuts the wait short, and the next progress call then ends the transfer.
  if (t->limiter) {
    const double wait = t->limiter->Take(size * count, r3dElapsedSeconds());
    if (wait > 0) r3dSleep(static_cast<int>(std::ceil(wait * 1000)));
  }
  return size * count;
}

int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (r3dStopRequested()) {
    t->stopped = true;
    return 1;
  }
  if (t->progress && dltotal > 0 && t->status >= 200) {
    int percent = static_cast<int>(std::min<curl_off_t>(100, dlnow * 100 / dltotal));
    if (percent > t->lastPercent) {
      t->lastPercent = percent;
      bool abort = false;
      t->progress->PercentDone(percent, &abort);
      if (abort) {
        t->aborted = true;
        return 1;
      }
    }
  }
  return 0;
}

// What a libcurl result says about why a request got no answer.
CkHttp::Failure FailureOf(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return CkHttp::FAIL_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return CkHttp::FAIL_TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return CkHttp::FAIL_TLS;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP3:
      return CkHttp::FAIL_PROTOCOL;
    case CURLE_OUT_OF_MEMORY:
      return CkHttp::FAIL_NO_MEMORY;
    default:
      return CkHttp::FAIL_TRANSFER;
  }
}

}  // namespace

CkHttp::CkHttp() : readTimeout_(gHttpLowSpeedTime), lowSpeedLimit_(gHttpLowSpeedLimit) {}
CkHttp::~CkHttp() = default;

void CkHttp::put_ConnectTimeout(int seconds) { connectTimeout_ = seconds; }
void CkHttp::put_ReadTimeout(int seconds) { readTimeout_ = seconds; }
void CkHttp::put_LowSpeedLimit(unsigned bytesPerSecond) { lowSpeedLimit_ = bytesPerSecond; }
void CkHttp::put_TimeLimitMs(int64_t ms) { timeLimitMs_ = ms > 0 ? ms : 0; }
void CkHttp::put_MaxResponseSize(uint64_t bytes) { maxResponseSize_ = bytes; }
void CkHttp::put_EventCallbackObject(CkHttpProgress* progress) { progress_ = progress; }

void CkHttp::put_BodyBuffer(CkByteData&& buffer) { bodyBuffer_ = std::move(buffer); }

const char* CkHttp::GetDomain(const char* url) {
  HttpUrl parsed;
  if (!ParseHttpUrl(url, &parsed)) return nullptr;
  domain_ = parsed.host;
  return domain_.c_str();
}

std::unique_ptr<CkHttpResponse> CkHttp::SynchronousRequest(const char* domain, int port, bool ssl,
                                                           const CkHttpRequest& request) {
  lastError_.clear();
  failure_ = FAIL_NONE;
  bodySize_ = 0;
  // The limit counts from here: the connection is part of the wait.
  const auto start = std::chrono::steady_clock::now();
  if (!domain || !*domain || strpbrk(domain, "/?#@ \r\n") || port < 1 || port > 65535) {
    lastError_ = "invalid host or port";
    failure_ = FAIL_SETUP;
    return nullptr;
  }
  CurlThreadHandle* h = ThreadHandle();
  if (!h) {
    lastError_ = "cannot set up libcurl";
    failure_ = FAIL_SETUP;
    return nullptr;
  }
  CURL* e = h->easy;
  if (!h->primed) Prime(h);
  h->errorText[0] = '\0';

  // An IPv6 address goes in brackets.
  const bool bracket = strchr(domain, ':') != nullptr;
  const std::string& path = request.Path();
  std::string url;
  url.reserve(16 + strlen(domain) + path.size());
  url.append(ssl ? "https://" : "http://");
  url.append(bracket ? "[" : "").append(domain).append(bracket ? "]" : "");
  char portText[8];
  snprintf(portText, sizeof(portText), ":%d", port);
  url.append(portText).append(path);

  Transfer t;
  t.body = std::move(bodyBuffer_);
  t.body.clear();
  bodyBuffer_ = CkByteData();
  t.progress = progress_;
  t.limiter = limiter_;
  t.maxBody = maxResponseSize_;
  t.headers.reserve(16);
  curl_slist* headers = nullptr;
  // A form POST of more than 1 KiB would otherwise wait for "100 Continue".
  headers = curl_slist_append(headers, "Expect:");
  std::string line;
  if (!request.ContentType().empty()) {
    line.assign("Content-Type: ").append(request.ContentType());
    headers = curl_slist_append(headers, line.c_str());
  }
  for (const auto& [name, value] : request.Headers()) {
    line.assign(name).append(": ").append(value);
    headers = curl_slist_append(headers, line.c_str());
  }

  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, (long)connectTimeout_);
  // Below the floor for readTimeout_ seconds: a server that drips a few bytes
  // a second holds a request no longer than a silent one does.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, (long)std::max(1u, lowSpeedLimit_));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, (long)readTimeout_);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  std::string form;
  const bool post = request.HttpVerb() == "POST";
  const bool custom = !post && request.HttpVerb() != "GET";
  if (post) {
    form = request.FormBody();
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)form.size());
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, form.c_str());
  } else if (custom) {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.HttpVerb().c_str());
  }

  CURLcode result = CURLE_OK;
  bool done = false;
  // Kept here rather than in libcurl's own timeout, so that its end is told
  // apart from the connect timeout and the speed floor.
  bool overLimit = false;
  const auto deadline = start + std::chrono::milliseconds(timeLimitMs_);
  CURLMcode mc = curl_multi_add_handle(h->multi, e);
  while (mc == CURLM_OK) {
    int running = 0;
    mc = curl_multi_perform(h->multi, &running);
    if (mc != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(h->multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if (r3dStopRequested()) {
      t.stopped = true;
      break;
    }
    if (abortFlag_ && abortFlag_->load()) {
      t.aborted = true;
      break;
    }
    int waitMs = kPollMs;
    if (timeLimitMs_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        overLimit = true;
        break;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      if (left < waitMs) waitMs = static_cast<int>(left);
    }
    mc = curl_multi_poll(h->multi, nullptr, 0, waitMs, nullptr);
  }
  curl_multi_remove_handle(h->multi, e);
  // The handle outlives this request: nothing it keeps may point at what
  // ends here, and the next request starts as a plain GET again.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, nullptr);
  if (post) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)-1);
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  if (custom) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_slist_free_all(headers);
  // The form may carry a password.
  CkWipe(&form);

  bodySize_ = t.sink ? t.sunk : t.body.getSize();
  bool ok = mc == CURLM_OK && done && result == CURLE_OK && !t.stopped && !t.aborted;
  if (!ok) {
    if (t.stopped) {
      lastError_ = "transfer stopped";
      failure_ = FAIL_STOPPED;
    } else if (t.aborted) {
      lastError_ = "transfer aborted";
      failure_ = FAIL_ABORTED;
    } else if (t.tooLarge) {
      lastError_ = "answer larger than " + std::to_string(t.maxBody) + " bytes";
      failure_ = FAIL_TOO_LARGE;
    } else if (t.noMemory) {
      lastError_ = "answer too large for memory";
      failure_ = FAIL_NO_MEMORY;
    } else if (overLimit) {
      char text[96];
      snprintf(text, sizeof(text), "no whole answer within the request's time limit of %g s",
               static_cast<double>(timeLimitMs_) / 1000.0);
      lastError_ = text;
      failure_ = FAIL_TIME_LIMIT;
    } else if (mc != CURLM_OK) {
      lastError_ = curl_multi_strerror(mc);
      failure_ = mc == CURLM_OUT_OF_MEMORY ? FAIL_NO_MEMORY : FAIL_SETUP;
    } else if (result == CURLE_OUT_OF_MEMORY && t.inHeaders && !h->errorText[0]) {
      // libcurl refuses a header line past its own bound (100 KiB) with
      // its out-of-memory code and no text; headers are tiny allocations,
      // so this is the header, not the memory.
      lastError_ = "answer header larger than the client accepts";
      failure_ = FAIL_PROTOCOL;
    } else {
      lastError_ = curl_easy_strerror(result);
      if (h->errorText[0]) lastError_.append(": ").append(h->errorText);
      failure_ = FailureOf(result);
    }
  }
  if (progress_) progress_->HttpEndReceive(ok);
  if (!ok) return nullptr;

  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  return std::make_unique<CkHttpResponse>(static_cast<int>(status), std::move(t.headers), std::move(t.body));
}
