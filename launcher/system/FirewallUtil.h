// The game executable's firewall exception: one entry named with the product
// name that lets the executable's traffic through, added when missing and
// left alone when present. Everything is reported through the log only; a
// refusal (no rights, no firewall) never stops the update.
//
// The logic runs over FirewallPolicy, which mirrors the two kinds of
// firewall layer the launcher knows: a rule collection ("Vista mode") and a
// per-profile list of authorised applications ("XP mode"). Every step
// returns a result code in the firewall layer's own convention (negative is
// a failure; FW_E_NOTIMPL stands for a missing object), which the log shows.
#pragma once

#include <string>
#include <vector>

constexpr long FW_S_OK = 0;
constexpr long FW_E_NOTIMPL = static_cast<int>(0x80004001u);
constexpr long FW_E_ACCESSDENIED = static_cast<int>(0x80070005u);
constexpr long FW_E_NOTFOUND = static_cast<int>(0x80070002u);

struct FirewallRule {
  std::string name;
  std::string description;
  std::string applicationName;  // the executable's full path
  int protocol = 0;             // 256: any protocol
  int profiles = 0;             // 6: private and public
  int action = 0;               // 1: allow
  bool enabled = false;
};

struct AuthorizedApplication {
  std::string processImageFileName;  // the executable's full path
  std::string name;
  int scope = 0;  // 0: all networks
  bool enabled = true;
};

// One firewall layer. The Open calls make the object the next calls use;
// a failed Open leaves that mode unusable for this attempt. Implementations
// need not be thread-safe: the exception is added from one thread.
class FirewallPolicy {
 public:
  virtual ~FirewallPolicy() = default;

  // Rule collection ("Vista mode"). ListRules gives at least each rule's
  // name and application path (in the launcher's form, with '/').
  virtual long OpenRulePolicy() = 0;
  virtual long OpenRules() = 0;
  virtual long ListRules(std::vector<FirewallRule>* rules) = 0;
  virtual long NewRule() = 0;
  virtual long AddRule(const FirewallRule& rule) = 0;

  // Authorised applications of the current profile ("XP mode").
  virtual long OpenManager() = 0;
  virtual long OpenLocalPolicy() = 0;
  virtual long OpenCurrentProfile() = 0;
  // The next two read the profile's list; FW_E_NOTFOUND when `path` is not
  // in it.
  virtual long OpenAuthorizedApplications() = 0;
  virtual long FindApplication(const std::string& path, AuthorizedApplication* out) = 0;
  virtual long NewApplication() = 0;
  enum AppProperty { APP_IMAGE_FILE_NAME, APP_NAME, APP_SCOPE };
  // Sets one property of the application NewApplication made.
  virtual long PutApplicationProperty(AppProperty which, const AuthorizedApplication& app) = 0;
  virtual long AddApplication(const AuthorizedApplication& app) = 0;

  // Drops every object opened; called at the end of each attempt.
  virtual void ReleaseAll() = 0;
};

// This system's firewall layer (FirewallPolicy.cpp, one per system).
// - Windows: the Windows Firewall's COM objects (NetFwPolicy2 and NetFwRule,
//   NetFwMgr and NetFwAuthorizedApplication), with COM initialised on the
//   calling thread (single-threaded apartment unless the thread already has
//   one) and left so; paths reach them with back-slashes, texts as UTF-16.
// - Linux: no per-application firewall policy the launcher could ask or
//   change (packet filters work on ports and addresses, and changing them
//   needs root), so every Open fails with FW_E_NOTIMPL; the first call says
//   so in the log, once per process.
FirewallPolicy& SystemFirewallPolicy();

// True when the entry for `exe` (a full path: it must hold a '/') was added
// or was already there. `description` goes into a new rule.
bool AddFirewallException(FirewallPolicy& policy, const char* exe, const char* description);

// The steps, for the tests. `ruleFound` / `enabled` are set on success.
long AddFirewallRule(FirewallPolicy& policy, bool haveRules, const char* exe, const char* description);
long AddAuthorizedApplication(FirewallPolicy& policy, bool haveProfile, const char* exe);
long IsRuleExists(FirewallPolicy& policy, const char* exe, bool* ruleFound);
long IsAppEnabled(FirewallPolicy& policy, const char* exe, bool* enabled);
