#include "HttpUrl.h"

#include <curl/curl.h>

#include <strings.h>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Reads one part; "" when the URL has none.
bool GetPart(CURLU* u, CURLUPart part, unsigned flags, char* out, size_t size) {
  char* text = nullptr;
  CURLUcode rc = curl_url_get(u, part, &text, flags);
  if (rc != CURLUE_OK) return false;
  bool fits = strlen(text) < size;
  if (fits) memcpy(out, text, strlen(text) + 1);
  curl_free(text);
  return fits;
}

// Parses an absolute URL and checks that its scheme is http or https.
UrlHandle ParseAbsolute(const char* url, bool* tls) {
  if (!url) return nullptr;
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return nullptr;
  char scheme[16];
  if (!GetPart(u.get(), CURLUPART_SCHEME, 0, scheme, sizeof(scheme))) return nullptr;
  if (strcasecmp(scheme, "https") == 0) {
    *tls = true;
  } else if (strcasecmp(scheme, "http") == 0) {
    *tls = false;
  } else {
    return nullptr;
  }
  return u;
}

}  // namespace

bool ParseHttpUrl(const char* url, HttpUrl* out) {
  bool tls = false;
  UrlHandle u = ParseAbsolute(url, &tls);
  if (!u) return false;
  char host[sizeof(out->host) + 2];
  if (!GetPart(u.get(), CURLUPART_HOST, 0, host, sizeof(host)) || !host[0]) return false;
  char port[16];
  if (!GetPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, port, sizeof(port))) return false;
  long portNumber = strtol(port, nullptr, 10);
  if (portNumber < 1 || portNumber > 65535) return false;

  // curl keeps the brackets of an IPv6 address; callers want the address.
  const char* h = host;
  size_t len = strlen(host);
  if (len >= 2 && host[0] == '[' && host[len - 1] == ']') {
    h = host + 1;
    len -= 2;
  }
  if (len >= sizeof(out->host)) return false;
  // The host comes decoded and goes back into a URL for the request, where a
  // '%' would decode a second time and a control byte names nothing.
  for (size_t i = 0; i < len; ++i)
    if (static_cast<unsigned char>(h[i]) < ' ' || h[i] == 0x7F || h[i] == '%') return false;
  memcpy(out->host, h, len);
  out->host[len] = '\0';
  out->tls = tls;
  out->port = static_cast<int>(portNumber);
  return true;
}

bool ResolveHttpUrl(const char* base, const char* location, char* out, size_t size) {
  bool tls = false;
  UrlHandle u = ParseAbsolute(base, &tls);
  if (!u || !location) return false;
  // Setting a relative URL on a parsed one resolves it against that one.
  if (curl_url_set(u.get(), CURLUPART_URL, location, 0) != CURLUE_OK) return false;
  char resolved[4096];
  if (!GetPart(u.get(), CURLUPART_URL, 0, resolved, sizeof(resolved))) return false;
  HttpUrl check;
  if (!ParseHttpUrl(resolved, &check)) return false;
  if (strlen(resolved) >= size) return false;
  memcpy(out, resolved, strlen(resolved) + 1);
  return true;
}

bool IsSafeLink(const std::string& link) {
  if (link.size() > kMaxLinkLength) return false;
  size_t hostStart = 0;
  if (strncasecmp(link.c_str(), "https://", 8) == 0)
    hostStart = 8;
  else if (strncasecmp(link.c_str(), "http://", 7) == 0)
    hostStart = 7;
  else
    return false;
  if (hostStart >= link.size() || link[hostStart] == '/') return false;
  for (unsigned char c : link)
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '\\') return false;
  return true;
}
