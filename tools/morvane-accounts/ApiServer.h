// The account service's HTTP side: the form POSTs under /api/ that the
// launcher sends, answered in the launcher's framing: "QX_", one hex digit
// of answer code (0 success, 1 session no longer valid, 2 and up a failure
// with a reason after it), then the answer text.
//
//   /api/api_Login.aspx       username, password -> "ID KEY STATUS"
//   /api/api_SteamLogin.aspx  ticket (hex)       -> "ID KEY STATUS", "0 0 0" when not linked
//   /api/api_ReportHWInfo.aspx s_id, s_key, r.. -> records the fields
//
// The login answer: a wrong user name or password gives "0 0 0" (the two are
// not told apart, and an unknown name costs the same hash as a known one);
// status 100 gives a new session key; status 201 gives, in place of the key,
// the minutes of the freeze still to run (a freeze that is over counts as
// 100); any other status gives key 0.
//
// It listens on 127.0.0.1 only and speaks plain HTTP: TLS is nginx's job.
#pragma once

#include "AccountStore.h"

#include <cstdint>
#include <memory>
#include <string>

namespace httplib {
class Server;
}

// "QX_" + the code as one hex digit + text.
std::string FramedAnswer(int code, const std::string& text);

// The login answer text for a verified account at time `now`; a new session
// key is stored for status 100. "" when the store fails.
std::string LoginAnswerFor(AccountStore& store, const Account& account, int64_t now);

class ApiServer {
 public:
  explicit ApiServer(AccountStore& store);
  ~ApiServer();
  ApiServer(const ApiServer&) = delete;
  ApiServer& operator=(const ApiServer&) = delete;

  // Binds 127.0.0.1:`port` (0 = a free one); the port bound, or -1.
  int Bind(int port);
  // Serves until Stop; false when serving failed.
  bool Run();
  // May be called from any thread.
  void Stop();

 private:
  AccountStore& store_;
  std::unique_ptr<httplib::Server> server_;
};
