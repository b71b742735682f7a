// HttpUrl: the parts of an absolute http or https URL that decide where a
// request goes, and the resolution of a redirect's Location against the URL
// it came from, and which links may leave the launcher for the browser or
// the game. Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <string>

struct HttpUrl {
  bool tls = false;     // scheme https (written in any case)
  int port = 0;         // the port written in the URL, else 443 (https) or 80 (http)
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

// True for a link the launcher hands to the browser or the game: "http://"
// or "https://" (any case) with a host, no byte below 0x21, no DEL, no
// quote or back-slash, at most kMaxLinkLength characters.
bool IsSafeLink(const std::string& link);
// Longer links would not fit the game's command line beside the login.
constexpr size_t kMaxLinkLength = 2047;
