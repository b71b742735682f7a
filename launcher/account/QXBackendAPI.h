// QXBackendAPI: one request to the account service. The service is a set of
// scripts under "/api/" that take form fields by POST over HTTPS and answer
// with a short text framed as "QX_" + one hexadecimal code digit + text (or
// with an XML document, taken as it is).
//
//   QXBackendAPI api("api_Login.aspx");
//   api.req_.AddParam("username", name);
//   if (api.Issue()) use(api.outData_, api.outDataSize_);
//   else          report(api.resultCode_);
//
// Every transport and framing fault ends as a result code and one log line;
// Issue never throws and never shows anything. The form (it may carry a
// password) is never logged; WipeSecrets overwrites it in memory, and the
// destructor does the same.
//
// Requests block the calling thread (at most the build's time limit for a
// small request, gHttpRequestTimeLimit), so they belong on worker threads. One object serves one request on
// one thread; objects on different threads are independent.
#pragma once

#include "CkByteData.h"
#include "CkHttp.h"
#include "CkHttpRequest.h"
#include "CkHttpResponse.h"

#include <string>

// Result codes beyond the service's own header codes (which are 0-15).
enum {
  QX_API_OK = 0,
  QX_API_SESSION_DISCONNECTED = 1,
  QX_API_HTTP_FAILED = 8,  // no answer, an HTTP status other than 200, a bad code digit
  QX_API_BAD_ANSWER = 9,   // shorter than the header, or no header at all
};

// The account server named by a host setting: "host", "host:port",
// "[v6]" or "[v6]:port"; an address of several colons without brackets is
// a bare IPv6 address. Without a port the server is on `defaultPort`.
// False for an empty host, a host holding a blank, control byte or URL
// delimiter, or a port that is not a decimal number in 1..65535.
bool ParseApiServer(const char* setting, int defaultPort, std::string* host, int* port);

class QXBackendAPI {
 public:
  // `script` names the service script ("api_Login.aspx", under "/api/"), or
  // is the whole path when it begins with "/". Not copied: a literal.
  explicit QXBackendAPI(const char* script);
  ~QXBackendAPI();
  QXBackendAPI(const QXBackendAPI&) = delete;
  QXBackendAPI& operator=(const QXBackendAPI&) = delete;

  // Adds "s_id" and "s_key" (signed decimal) for a request made on behalf of
  // a logged-in player; `id` must not be 0.
  void AddSessionInfo(int id, int key);

  // The server asked, in the form of the host setting (ParseApiServer);
  // gApiServerHost on gApiServerPort unless changed.
  void SetServer(const char* hostSetting);

  // Sends the request and classifies the answer; true exactly when
  // resultCode_ is 0. May be called again; each call drops the last answer.
  bool Issue();

  // The log lines of a request that got no answer: "QX_API: http timeout"
  // for a timeout, then "QX_API: " and the cause (`detail`, the client's
  // text, after what kind of fault it was).
  static void LogNoAnswer(CkHttp::Failure failure, const char* detail);

  // Classifies `response` (null: none arrived) as Issue does, filling
  // body_/outData_/outDataSize_, logging the fault, and returns the code.
  int ParseResult(const CkHttpResponse* response);

  // Overwrites the form fields added so far and removes them.
  void WipeSecrets() { req_.WipeParams(); }

  // Set up by the constructor; callers add their fields to req_ and may
  // change http_'s limits.
  CkHttp http_;
  CkHttpRequest req_;

  // Read after Issue. outData_ is NUL-terminated and valid until the next
  // Issue or the object's end; "" and 0 until an answer was read.
  int resultCode_ = 0;
  const char* outData_ = "";
  int outDataSize_ = 0;

 private:
  const char* script_;
  std::string server_;
  CkByteData body_;
};
