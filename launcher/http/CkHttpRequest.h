// CkHttpRequest: one HTTP request to be sent with CkHttp::SynchronousRequest:
// verb, path with query, headers and, for a form POST, its parameters. A
// fresh object is a GET of "/". Texts are UTF-8. Not thread-safe.
#pragma once

#include <string>
#include <utility>
#include <vector>

class CkHttpRequest {
 public:
  CkHttpRequest() = default;

  // Makes the request a GET of the URL's path and query (an absolute http or
  // https URL; a URL without a path asks for "/"). Headers added so far are
  // kept. False (request unchanged) when the URL cannot be parsed.
  bool SetFromUrl(const char* url);
  // Adds a header line "name: value" (kept in the order added). Names and
  // values holding a line break are refused, so that no caller text can add
  // header lines of its own.
  void AddHeader(const char* name, const char* value);
  // The verb ("GET", "POST"); letters only.
  void put_HttpVerb(const char* verb);
  // The Content-Type of the body (a form POST: "application/x-www-form-urlencoded").
  void put_ContentType(const char* contentType);
  // The path with query; it must begin with "/".
  void put_Path(const char* path);
  // Adds a form parameter; the parameters are sent URL-encoded in the body,
  // in the order added, when the verb is not GET.
  void AddParam(const char* name, const char* value);
  // Overwrites the bytes of every parameter, then removes them all: a form
  // may carry a password, which must not linger in memory (a crash dump
  // would hold it) once the request is done.
  void WipeParams();

  // What CkHttp sends.
  const std::string& HttpVerb() const { return verb_; }
  const std::string& Path() const { return path_; }
  const std::string& ContentType() const { return contentType_; }
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }
  // The parameters as "name=value&..." with each part URL-encoded. Built
  // without reallocating, so that no stray copy of a value is left on the
  // heap; the caller wipes the result with CkWipe when it may be secret.
  std::string FormBody() const;

 private:
  std::string verb_ = "GET";
  std::string path_ = "/";
  std::string contentType_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::vector<std::pair<std::string, std::string>> params_;
};
