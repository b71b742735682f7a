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
  };
  static constexpr size_t kTextSize = 128;
  static constexpr size_t kTokenSize = 1024;
  // The per-user value the game reads the login token from.
  static constexpr const char* kLoginTokenValue = "LoginToken";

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
  void DoLogin();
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
};
