#include "QXLoginHelper.h"

#include "BuildSettings.h"
#include "CkByteData.h"
#include "CkString.h"
#include "QXBackendAPI.h"
#include "r3d.h"
#include "r3dPlatform.h"

#include <string.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kUserNameValue[] = "username";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One signed decimal int after optional white space; false for no digits
// or a number outside int.
bool ReadInt(const char*& p, int* value) {
  while (IsBlank(*p)) ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(start, &end, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  p = end;
  return true;
}

}  // namespace

QXLoginHelper::QXLoginHelper() {
  username[0] = 0;
  passwd[0] = 0;
}

QXLoginHelper::~QXLoginHelper() { WipePassword(); }

void QXLoginHelper::WipePassword() { r3dWipeMemory(passwd, sizeof(passwd)); }

void QXLoginHelper::DoLogin() {
  SaveUserName(username);

  QXBackendAPI api("api_Login.aspx");
  if (!server_.empty()) api.SetServer(server_.c_str());
  api.req_.AddParam("username", username);
  api.req_.AddParam("password", passwd);
  // The login's own limit, not the small requests' in general: a player is
  // waiting in front of the form.
  api.http_.put_TimeLimitMs(
      std::min<int64_t>(timeLimitMs_, static_cast<int64_t>(gHttpRequestTimeLimit) * 1000));
  api.http_.put_AbortFlag(&cancel_);
  const bool ok = api.Issue();
  // The password would otherwise sit in memory (and crash dumps) for the
  // rest of the run; the player types it again for another attempt.
  api.WipeSecrets();
  WipePassword();
  // An answer that came in spite of Cancel stands: it is the login asked for.
  if (!ok && cancel_) {
    r3dLogWrite("Login cancelled\n");
    loginAnswerCode = ANS_Cancelled;
    return;
  }
  if (!ok) {
    r3dLogWrite("Login FAILED, code: %d\n", api.resultCode_);
    loginAnswerCode = ANS_Failed;
    return;
  }
  ParseLoginAnswer(api.outData_);
}

void QXLoginHelper::ParseLoginAnswer(const char* text) {
  int id = 0, key = 0, status = 0;
  const char* p = text ? text : "";
  bool ok = ReadInt(p, &id) && ReadInt(p, &key) && ReadInt(p, &status);
  while (ok && IsBlank(*p)) ++p;
  if (!ok || *p != 0) {
    r3dLogWrite("Login: bad answer\n");
    CustomerID = SessionID = AccountStatus = 0;
    loginAnswerCode = ANS_Failed;
    return;
  }
  CustomerID = id;
  SessionID = key;
  AccountStatus = status;

  int code;
  if (CustomerID == 0)
    code = ANS_BadPassword;
  else if (AccountStatus == 100)
    code = ANS_Ok;
  else if (AccountStatus == 70)
    code = ANS_GameActive;
  else if (AccountStatus == 200)
    code = ANS_Banned;
  else if (AccountStatus == 201)
    code = ANS_Frozen;
  else if (AccountStatus == 210)
    code = ANS_TooManyAttempts;
  else
    code = ANS_UnknownStatus;
  loginAnswerCode = code;
}

void QXLoginHelper::MakeLoginToken(char* out) const {
  char text[512];
  const int n = std::snprintf(text, sizeof(text), "%d:%d:%d", CustomerID, SessionID, AccountStatus);
  CkByteData bytes;
  for (int i = 0; i < n; ++i)
    bytes.appendChar(static_cast<char>(static_cast<unsigned char>(text[i]) ^ gLoginTokenScramble));
  CkString encoded;
  out[0] = 0;
  if (bytes.encode("base64", encoded)) std::snprintf(out, kTokenSize, "%s", encoded.getString());
}

bool QXLoginHelper::CheckSteamLogin(uint64_t steamID, const unsigned char* ticket, size_t ticketSize) {
  r3d_assert(steamID != 0);
  r3d_assert(ticket && ticketSize > 0);
  CkByteData bytes;
  bytes.append2(ticket, ticketSize);
  CkString hex;
  bytes.encode("hex", hex);

  QXBackendAPI api("api_SteamLogin.aspx");
  if (!server_.empty()) api.SetServer(server_.c_str());
  api.req_.AddParam("ticket", hex.getString());
  if (!api.Issue()) {
    r3dLogWrite("CheckSteamLogin: failed %d\n", api.resultCode_);
    return false;
  }
  ParseLoginAnswer(api.outData_);
  return AccountStatus != 0;
}

bool QXLoginHelper::SaveLoginToken(const char* token) {
  r3dSettingsStore store;
  store.Load(gUserFolder);
  store.SetString(kLoginTokenValue, token);
  return store.Save();
}

void QXLoginHelper::SaveUserName(const char* name) {
  r3dSettingsStore store;
  store.Load(gUserFolder);
  store.SetString(kUserNameValue, name);
  store.Save();
}

void QXLoginHelper::LoadUserName(char* out) {
  r3dSettingsStore store;
  std::string name;
  if (!store.Load(gUserFolder) || !store.GetString(kUserNameValue, &name)) return;
  // Cut at a NUL or the buffer's end, as the fixed buffer holds a C text.
  const size_t n = std::min(std::strlen(name.c_str()), kTextSize - 1);
  std::memcpy(out, name.data(), n);
  out[n] = 0;
}
