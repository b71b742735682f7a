/*
 * Collects the parts of a request and checks the path, headers and content type as they come in,
 * so that none of them carries a line break into what is sent. A put method or AddHeader that
 * refuses its input returns silently, and the earlier value stays. Form parameters are taken
 * unchecked because FormBody encodes them; when their vector grows, WipeParams overwrites the old
 * copies.
 */
#include "CkHttpRequest.h"

#include "CkEncode.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace {

bool HasLineBreak(const char* text) { return strpbrk(text, "\r\n") != nullptr; }

// Copies one part of a parsed URL; false when it has none.
bool TakePart(CURLU* u, CURLUPart part, std::string* out) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, 0) != CURLUE_OK) return false;
  *out = text;
  curl_free(text);
  return true;
}

}  // namespace

bool CkHttpRequest::SetFromUrl(const char* url) {
  if (!url) return false;
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return false;
  std::string path, query;
  if (!TakePart(u.get(), CURLUPART_PATH, &path) || path.empty() || HasLineBreak(path.c_str())) {
    return false;
  }
  if (TakePart(u.get(), CURLUPART_QUERY, &query)) {
    if (HasLineBreak(query.c_str())) return false;
    path += "?" + query;
  }
  verb_ = "GET";
  path_ = path;
  return true;
}

void CkHttpRequest::AddHeader(const char* name, const char* value) {
  if (!name || !*name || !value || HasLineBreak(name) || HasLineBreak(value) || strchr(name, ':')) {
    return;
  }
  headers_.emplace_back(name, value);
}

void CkHttpRequest::put_HttpVerb(const char* verb) {
  if (!verb || !*verb) return;
  for (const char* p = verb; *p; ++p) {
    if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z'))) return;
  }
  verb_ = verb;
}

void CkHttpRequest::put_ContentType(const char* contentType) {
  if (contentType && !HasLineBreak(contentType)) contentType_ = contentType;
}

void CkHttpRequest::put_Path(const char* path) {
  // A blank would end the path early in the request line. An empty path passes and becomes "/".
  if (!path || HasLineBreak(path) || strpbrk(path, " \t")) return;
  std::string p;
  if (path[0] != '/') p.push_back('/');
  p.append(path);
  path_ = std::move(p);
}

void CkHttpRequest::AddParam(const char* name, const char* value) {
  if (!name) return;
  if (params_.size() == params_.capacity()) {
    // Grown by hand: a short value lives inside the vector's own buffer, and
    // a plain reallocation would free that buffer with the value still in it.
    std::vector<std::pair<std::string, std::string>> grown;
    grown.reserve(params_.empty() ? 8 : 2 * params_.size());
    for (const auto& param : params_) grown.push_back(param);
    // The copies in grown are complete by now, so the originals can be wiped before their buffer
    // is freed along with grown.
    WipeParams();
    params_.swap(grown);
  }
  params_.emplace_back(name, value ? value : "");
}

void CkHttpRequest::WipeParams() {
  for (auto& [name, value] : params_) {
    CkWipe(&name);
    CkWipe(&value);
  }
  params_.clear();
}

std::string CkHttpRequest::FormBody() const {
  // Each byte encodes to at most three.
  size_t most = 0;
  // The 2 covers "=" and "&": a one-byte name and value reserve 8 bytes, enough for "%26=%26" and
  // a separator.
  for (const auto& [name, value] : params_) most += 3 * (name.size() + value.size()) + 2;
  std::string body;
  body.reserve(most);
  for (const auto& [name, value] : params_) {
    if (!body.empty()) body += '&';
    CkFormEncodeAppend(name, &body);
    body += '=';
    CkFormEncodeAppend(value, &body);
  }
  return body;
}
