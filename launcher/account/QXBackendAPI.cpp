#include "QXBackendAPI.h"

#include "BuildSettings.h"
#include "r3d.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int kConnectTimeout = 30;
constexpr int kReadTimeout = 60;
// The service answers with a line of numbers or a short reason; a server
// that sends more is not the account service.
constexpr uint64_t kMaxAnswerSize = 1u << 20;
// Answer text quoted in a log line; the log cuts a message at 4 KiB, which
// would take the line end with it.
constexpr size_t kMaxQuoted = 1024;

bool HostByteOk(unsigned char c) { return c > ' ' && c != 0x7F && !strchr("/?#@[]\\%", c); }

bool ParsePort(const char* text, int* port) {
  if (!*text || strlen(text) > 5) return false;
  int value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

// A server's text as one log line: control bytes (a line break would start
// a forged line of its own) written as "\xNN", a long text cut.
std::string Quoted(const char* text, size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  const size_t n = size < kMaxQuoted ? size : kMaxQuoted;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < ' ' || c == 0x7F) {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (n < size) out += "...";
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool ParseApiServer(const char* setting, int defaultPort, std::string* host, int* port) {
  if (!setting || !*setting) return false;
  std::string name;
  const char* portText = nullptr;
  if (setting[0] == '[') {
    const char* close = strchr(setting, ']');
    if (!close || close == setting + 1) return false;
    name.assign(setting + 1, close);
    if (close[1] == ':') {
      portText = close + 2;
    } else if (close[1]) {
      return false;
    }
    for (unsigned char c : name)
      if (!HostByteOk(c) && c != ':') return false;
  } else {
    const char* colon = strchr(setting, ':');
    if (colon && !strchr(colon + 1, ':')) {
      name.assign(setting, colon);
      portText = colon + 1;
    } else {
      name = setting;  // a bare IPv6 address, or a name without a port
    }
    if (name.empty()) return false;
    const bool bareV6 = colon && !portText;
    for (unsigned char c : name)
      if (!HostByteOk(c) && !(bareV6 && c == ':')) return false;
  }
  int value = defaultPort;
  if (portText && !ParsePort(portText, &value)) return false;
  if (value < 1 || value > 65535) return false;
  *host = name;
  *port = value;
  return true;
}

QXBackendAPI::QXBackendAPI(const char* script) : script_(script), server_(gApiServerHost) {
  http_.put_ConnectTimeout(kConnectTimeout);
  http_.put_ReadTimeout(kReadTimeout);
  // The floor alone would let a server that sends just above it hold the
  // login for as long as the size limit allows.
  http_.put_TimeLimitMs(static_cast<int64_t>(gHttpRequestTimeLimit) * 1000);
  http_.put_MaxResponseSize(kMaxAnswerSize);

  char path[512];
  const int n = script[0] == '/' ? snprintf(path, sizeof(path), "%s", script)
                                 : snprintf(path, sizeof(path), "/api/%s", script);
  // Script names are literals of this program: one that does not fit is a
  // mistake here, not outside input.
  r3d_assert(n > 0 && static_cast<size_t>(n) < sizeof(path));
  req_.put_HttpVerb("POST");
  req_.put_ContentType("application/x-www-form-urlencoded");
  req_.put_Path(path);
}

QXBackendAPI::~QXBackendAPI() { WipeSecrets(); }

void QXBackendAPI::AddSessionInfo(int id, int key) {
  r3d_assert(id);
  char text[16];
  snprintf(text, sizeof(text), "%d", id);
  req_.AddParam("s_id", text);
  snprintf(text, sizeof(text), "%d", key);
  req_.AddParam("s_key", text);
}

void QXBackendAPI::SetServer(const char* hostSetting) { server_ = hostSetting ? hostSetting : ""; }

bool QXBackendAPI::Issue() {
  std::string host;
  int port = 0;
  if (!ParseApiServer(server_.c_str(), gApiServerPort, &host, &port)) {
    outData_ = "";
    outDataSize_ = 0;
    r3dLogWrite("QX_API: the account server setting is not a host[:port]\n");
    resultCode_ = QX_API_HTTP_FAILED;
    return false;
  }
  // The answer's body is copied into body_, which outData_ points into; the
  // answer itself is not needed past this call.
  const std::unique_ptr<CkHttpResponse> resp = http_.SynchronousRequest(host.c_str(), port, true, req_);
  if (!resp) {
    outData_ = "";
    outDataSize_ = 0;
    LogNoAnswer(http_.LastFailure(), http_.LastErrorText());
    resultCode_ = QX_API_HTTP_FAILED;
    return false;
  }
  resultCode_ = ParseResult(resp.get());
  return resultCode_ == QX_API_OK;
}

void QXBackendAPI::LogNoAnswer(CkHttp::Failure failure, const char* detail) {
  // "http timeout" only where time ran out: a cap, a refused certificate
  // and a server that is not there call for different mends, so the cause
  // is always told. The client's text may quote what the peer sent.
  const bool timeout = failure == CkHttp::FAIL_TIMEOUT || failure == CkHttp::FAIL_TIME_LIMIT;
  if (timeout) r3dLogWrite("QX_API: http timeout\n");
  const char* kind = failure == CkHttp::FAIL_TLS ? "TLS refused: " : "";
  const char* text = detail && *detail ? detail : "no answer";
  r3dLogWrite("QX_API: %s%s\n", kind, Quoted(text, strlen(text)).c_str());
}

int QXBackendAPI::ParseResult(const CkHttpResponse* response) {
  outData_ = "";
  outDataSize_ = 0;
  if (!response) {
    LogNoAnswer(CkHttp::FAIL_NONE, "no answer");
    return QX_API_HTTP_FAILED;
  }
  if (response->StatusCode() != 200) {
    r3dLogWrite("QX_API: returned http%d\n", response->StatusCode());
    return QX_API_HTTP_FAILED;
  }
  response->GetBody(body_);
  if (body_.getSize() > static_cast<size_t>(INT_MAX) - 1) {
    body_.clear();
    r3dLogWrite("QX_API: too large answer\n");
    return QX_API_BAD_ANSWER;
  }
  const int size = static_cast<int>(body_.getSize());
  body_.appendChar(0);
  const char* text = reinterpret_cast<const char*>(body_.getData());
  outData_ = text;
  outDataSize_ = size;

  if (size < 4) {
    r3dLogWrite("QX_API: too small answer\n");
    return QX_API_BAD_ANSWER;
  }
  if (memcmp(text, "<?x", 3) == 0) return QX_API_OK;
  if (memcmp(text, "QX_", 3) != 0) {
    r3dLogWrite("QX_API: wrong header: %s\n", Quoted(text, size).c_str());
    return QX_API_BAD_ANSWER;
  }
  int code = HexDigit(text[3]);
  if (code < 0) code = QX_API_HTTP_FAILED;
  outData_ = text + 4;
  outDataSize_ = size - 4;

  if (code == QX_API_OK) return QX_API_OK;
  if (code == QX_API_SESSION_DISCONNECTED) {
    r3dLogWrite("QX_API: session disconnected\n");
  } else {
    r3dLogWrite("QX_API: failed with error code %d %s\n", code, Quoted(outData_, outDataSize_).c_str());
  }
  return code;
}
