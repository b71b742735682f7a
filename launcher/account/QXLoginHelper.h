// QXLoginHelper: the player's login to the account service and what it
// yields: the account's id, the session key and the account status, the
// login token the game receives, and the user name remembered between runs
// in the per-user settings store.
//
// The window thread edits username/passwd while no login is under way; the
// login thread (CUpdater::LoginThread) then fills the numbers and sets
// loginAnswerCode last, so a reader that sees the outcome sees its numbers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class QXLoginHelper {
 public:
  enum EAnswer {
    ANS_Unactive,
    ANS_Processing,
    ANS_Failed,
    ANS_Ok,
    ANS_BadPassword,
    ANS_GameActive,
    ANS_Frozen,
    ANS_TooManyAttempts,
    ANS_Banned,
    ANS_UnknownStatus,
    ANS_Cancelled,  // the player ended the request; nothing to tell
  };
  static constexpr size_t kTextSize = 128;
  static constexpr size_t kTokenSize = 1024;
  // The per-user value the game reads the login token from.
  static constexpr const char* kLoginTokenValue = "LoginToken";
  // How long a login request may take, connection included. The service
  // answers in a fraction of a second and a login is one TLS handshake and
  // one small form, a few round trips even on a slow satellite or mobile
  // link; ten seconds leaves that a wide margin, and it is about as long as
  // a player watches a busy form before taking it as hung (Cancel ends the
  // wait sooner). Never longer than the build's limit for small requests.
  static constexpr int kLoginTimeLimitMs = 10000;

  QXLoginHelper();
  ~QXLoginHelper();
  QXLoginHelper(const QXLoginHelper&) = delete;
  QXLoginHelper& operator=(const QXLoginHelper&) = delete;

  char username[kTextSize];
  char passwd[kTextSize];  // never stored or logged; wiped after each request
  int CustomerID = 0;      // 0: user name or password not accepted
  int SessionID = 0;       // session key; for a frozen account the minutes left
  int AccountStatus = 0;
  std::atomic<int> loginAnswerCode{ANS_Unactive};

  // Sends username/passwd to the login script (the user name is remembered
  // first) and sets the numbers and loginAnswerCode. Blocks; login thread.
  // A request ended by Cancel sets ANS_Cancelled.
  void DoLogin();
  // Ends the request DoLogin is making (any thread), within about 100 ms;
  // ClearCancel before the next request.
  void Cancel() { cancel_ = true; }
  void ClearCancel() { cancel_ = false; }
  // The login request's time limit, kLoginTimeLimitMs unless changed.
  void SetTimeLimitMs(int ms) { timeLimitMs_ = ms; }
  // Reads "id key status" (three decimal ints, white space between) and maps
  // them to loginAnswerCode. Anything else is logged and taken as ANS_Failed:
  // what the server sends must never end the launcher.
  void ParseLoginAnswer(const char* text);
  // The token for the game: "id:key:status", every byte XORed with
  // gLoginTokenScramble, in Base64. `out` holds kTokenSize bytes.
  void MakeLoginToken(char* out) const;
  // The Steam-ticket login: true when the service links the ticket to an
  // account (AccountStatus non-zero). Nothing starts it today.
  bool CheckSteamLogin(uint64_t steamID, const unsigned char* ticket, size_t ticketSize);

  // The account server in the form of the host setting; "" = gApiServerHost.
  void SetServer(const std::string& hostSetting) { server_ = hostSetting; }
  const std::string& Server() const { return server_; }

  // The per-user store's "LoginToken"; true when it was written.
  static bool SaveLoginToken(const char* token);
  // The per-user store's "username". Failures are ignored: nothing is saved,
  // or `out` (kTextSize bytes) is left as it was.
  static void SaveUserName(const char* name);
  static void LoadUserName(char* out);

 private:
  void WipePassword();
  std::string server_;
  std::atomic<bool> cancel_{false};
  int timeLimitMs_ = kLoginTimeLimitMs;
};
