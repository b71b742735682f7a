// URLs and redirect targets from outside: a URL in a descriptor, and the
// Location of a 301, resolved against the URL that was asked for. The input
// is read both ways. What must hold:
// - an accepted URL names a host (no blank, control byte, URL delimiter or
//   '%' that would decode again when the host goes back into a URL), a port
//   in 1..65535, and TLS exactly for the scheme https;
// - a resolved target fits its buffer to the byte, parses again and has no
//   blank or control byte to break a request line; resolving it again names
//   the same server;
// - an absolute Location goes where it names; only an absolute or a
//   "//host" Location leaves the asked-for server (a server being where a
//   request for the host connects);
// - an input accepted as a base URL parses as one.
#include "FuzzSupport.h"
#include "HttpUrl.h"

#include <strings.h>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* kBase = "https://cdn.example:8443/vq/data/VQ_01.bin?x=1";

// The request puts the host back into a URL, which curl reads once more (a
// decoded "%33%33%33" is the address 333, that is 0.0.1.77): that reading
// is where a connection goes, and it must exist.
HttpUrl Connected(const HttpUrl& u) {
  const bool v6 = std::strchr(u.host, ':') != nullptr;
  const std::string url = std::string("http://") + (v6 ? "[" : "") + u.host + (v6 ? "]" : "") + ":" +
                          std::to_string(u.port) + "/";
  HttpUrl c;
  if (!ParseHttpUrl(url.c_str(), &c)) std::abort();
  c.tls = u.tls;
  return c;
}

bool SameTarget(const HttpUrl& a, const HttpUrl& b) {
  const HttpUrl x = Connected(a), y = Connected(b);
  return x.tls == y.tls && x.port == y.port && std::strcmp(x.host, y.host) == 0;
}

void CheckParsed(const std::string& url, const HttpUrl& u) {
  const size_t len = strnlen(u.host, sizeof(u.host));
  if (len == 0 || len == sizeof(u.host)) std::abort();
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(u.host[i]);
    if (c <= ' ' || c == 0x7F || std::strchr("/?#@[]\\%", c)) std::abort();
  }
  if (u.port < 1 || u.port > 65535) std::abort();
  const bool https = strncasecmp(url.c_str(), "https:", 6) == 0;
  if (u.tls != https || (!https && strncasecmp(url.c_str(), "http:", 5) != 0)) std::abort();
  Connected(u);
}

// Resolves into a heap buffer of exactly `size` bytes, so that a write past
// it is caught.
bool Resolve(const char* base, const std::string& location, size_t size, std::string* out) {
  std::unique_ptr<char[]> buf(new char[size]);
  if (!ResolveHttpUrl(base, location.c_str(), buf.get(), size)) return false;
  if (strnlen(buf.get(), size) == size) std::abort();
  *out = buf.get();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  std::string input(reinterpret_cast<const char*>(data), size);
  input = input.c_str();  // a C string ends at its first NUL

  HttpUrl parsed;
  const bool absolute = ParseHttpUrl(input.c_str(), &parsed);
  if (absolute) CheckParsed(input, parsed);

  HttpUrl base;
  if (!ParseHttpUrl(kBase, &base)) std::abort();
  std::string target;
  const bool resolved = Resolve(kBase, input, 8192, &target);
  // An absolute URL that parses is a usable Location (when its resolved form
  // can fit the resolver's own buffer, 4 KiB).
  if (absolute && !resolved && input.size() < 2048) std::abort();
  if (resolved) {
    HttpUrl next;
    if (!ParseHttpUrl(target.c_str(), &next)) std::abort();
    CheckParsed(target, next);
    for (unsigned char c : target)
      if (c <= ' ' || c == 0x7F) std::abort();
    if (absolute && !SameTarget(parsed, next)) std::abort();
    if (!absolute && input.rfind("//", 0) != 0 && !SameTarget(base, next)) std::abort();

    // Resolved once more it names the same server (again short of the
    // resolver's own buffer: a host read as a number may grow); the size
    // contract holds to the byte: the text and its NUL fit, one less does not.
    std::string again, exact;
    HttpUrl third;
    if (Resolve(kBase, target, 8192, &again)) {
      if (!ParseHttpUrl(again.c_str(), &third) || !SameTarget(next, third)) std::abort();
      if (!Resolve(kBase, target, again.size() + 1, &exact) || exact != again) std::abort();
      if (Resolve(kBase, target, again.size(), &exact)) std::abort();
    } else if (target.size() < 2048) {
      std::abort();
    }
  }

  // The input as the URL a redirect came from.
  if (Resolve(input.c_str(), "/", 8192, &target)) {
    HttpUrl next;
    if (!absolute || !ParseHttpUrl(target.c_str(), &next) || !SameTarget(parsed, next)) std::abort();
  }
  return 0;
}
