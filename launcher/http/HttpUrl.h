// HttpUrl: the parts of an absolute http or https URL that decide where a
// request goes, and the resolution of a redirect's Location against the URL
// it came from. Pure functions; safe on any thread.
#pragma once

#include <cstddef>

struct HttpUrl {
  bool tls = false;   // scheme https (written in any case)
  int port = 0;       // the port written in the URL, else 443 (https) or 80 (http)
  char host[256] = {};  // host name or address, IPv6 without brackets
};

// Parses an absolute URL with the scheme http or https (any case). False
// for other schemes, relative URLs, a missing or over-long host, or a port
// outside 1..65535. User credentials written in the URL are ignored (never
// sent).
bool ParseHttpUrl(const char* url, HttpUrl* out);

// Resolves `location` (absolute, or relative such as "/x" or "x") against
// the absolute URL `base` into `out`. False when the result is no http or
// https URL or does not fit `size` bytes.
bool ResolveHttpUrl(const char* base, const char* location, char* out, size_t size);
