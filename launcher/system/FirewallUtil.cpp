/*
 * Adds the game's firewall entry through whichever of two modes the policy layer offers.
 * AddFirewallException opens the rule collection first and turns to the authorised applications
 * only when that fails. Each mode first looks for an existing entry and builds a new one only if
 * none serves. Result codes travel up as negative values, and the last one decides the answer.
 */
#include "FirewallUtil.h"

#include "BuildSettings.h"
#include "r3d.h"
#include "r3dPlatform.h"

#include <cstring>

namespace {

// Narrowing to 32 bits first drops the sign extension of a 64-bit long: FW_E_NOTIMPL prints as
// 0x80004001, not 0xffffffff80004001.
unsigned long Hex(long code) { return static_cast<unsigned long>(static_cast<unsigned int>(code)); }

}  // namespace

long IsRuleExists(FirewallPolicy& policy, const char* exe, bool* ruleFound) {
  *ruleFound = false;
  std::vector<FirewallRule> rules;
  const long hr = policy.ListRules(&rules);
  if (hr < 0) return hr;
  // A rule of our name for another path (an older install folder) does not
  // let this executable through.
  for (const FirewallRule& rule : rules)
    if (rule.name == gProductName && rule.applicationName == exe) *ruleFound = true;
  return FW_S_OK;
}

long AddFirewallRule(FirewallPolicy& policy, bool haveRules, const char* exe, const char* description) {
  if (!haveRules) return FW_E_NOTIMPL;
  bool found = false;
  // A failed listing counts as "not found": the rule is still attempted, and AddRule's own result
  // decides.
  if (IsRuleExists(policy, exe, &found) >= 0 && found) return FW_S_OK;

  long hr = policy.NewRule();
  if (hr < 0) {
    r3dLogWrite("CoCreateInstance NetFwRule failed: 0x%08lx\n", Hex(hr));
    return hr;
  }
  FirewallRule rule;
  rule.name = gProductName;
  rule.description = description;
  rule.applicationName = exe;
  rule.protocol = 256;
  rule.profiles = 6;
  rule.action = 1;
  rule.enabled = true;
  hr = policy.AddRule(rule);
  if (hr < 0) r3dLogWrite("Firewall Rule Add failed: 0x%08lx\n", Hex(hr));
  return hr;
}

long IsAppEnabled(FirewallPolicy& policy, const char* exe, bool* enabled) {
  *enabled = false;
  long hr = policy.OpenAuthorizedApplications();
  if (hr < 0) {
    r3dLogWrite("get_AuthorizedApplications failed: 0x%08lx\n", Hex(hr));
    return hr;
  }
  AuthorizedApplication app;
  hr = policy.FindApplication(exe, &app);
  // Absence from the list is an answer, not a failure: success with `enabled` still false tells
  // the caller to add the entry.
  if (hr == FW_E_NOTFOUND) return FW_S_OK;
  if (hr < 0) {
    r3dLogWrite("get_Enabled failed: 0x%08lx\n", Hex(hr));
    return hr;
  }
  *enabled = app.enabled;
  return FW_S_OK;
}

long AddAuthorizedApplication(FirewallPolicy& policy, bool haveProfile, const char* exe) {
  // Without a profile there is no list to open, so the missing object is reported before any call
  // on the policy.
  if (!haveProfile) return FW_E_NOTIMPL;
  bool enabled = false;
  long hr = IsAppEnabled(policy, exe, &enabled);
  if (hr < 0) {
    r3dLogWrite("IsAppEnabled failed: 0x%08lx\n", Hex(hr));
    return hr;
  }
  // An entry that is listed but disabled does not stop here; it goes on to be added again.
  if (enabled) return FW_S_OK;

  hr = policy.OpenAuthorizedApplications();
  if (hr < 0) {
    r3dLogWrite("get_AuthorizedApplications failed: 0x%08lx\n", Hex(hr));
    return hr;
  }
  hr = policy.NewApplication();
  if (hr < 0) {
    r3dLogWrite("CoCreateInstance NetFwAuthorizedApplication failed: 0x%08lx\n", Hex(hr));
    return hr;
  }
  AuthorizedApplication app;
  app.processImageFileName = exe;
  app.name = gProductName;
  app.scope = 0;
  static const struct {
    FirewallPolicy::AppProperty which;
    const char* step;
  } kSteps[] = {
      {FirewallPolicy::APP_IMAGE_FILE_NAME, "put_ProcessImageFileName"},
      {FirewallPolicy::APP_NAME, "put_Name"},
      {FirewallPolicy::APP_SCOPE, "put_Scope"},
  };
  // The properties go in one by one before AddApplication, and the first refusal ends the attempt,
  // so a half-filled entry is never added.
  for (const auto& step : kSteps) {
    hr = policy.PutApplicationProperty(step.which, app);
    if (hr < 0) {
      r3dLogWrite("%s failed: 0x%08lx\n", step.step, Hex(hr));
      return hr;
    }
  }
  hr = policy.AddApplication(app);
  if (hr < 0) r3dLogWrite("Add failed: 0x%08lx\n", Hex(hr));
  return hr;
}

bool AddFirewallException(FirewallPolicy& policy, const char* exe, const char* description) {
  r3dLogScope scope("Firewall: adding %s (%s)\n", gProductName, exe);
  r3d_assert(std::strchr(exe, '/') != nullptr);
  r3dFileInfo found;
  // Checked before the policy is touched, so a missing executable leaves nothing opened to
  // release.
  if (!r3dGetFileInfo(exe, &found)) {
    r3dLogWrite("Firewall: can't find %s\n", exe);
    return false;
  }

  // Becomes true only when both Opens succeed; a failure of either selects the other mode below.
  bool haveRules = false;
  long hr = policy.OpenRulePolicy();
  if (hr < 0) {
    r3dLogWrite("CoCreateInstance NetFwPolicy2 failed: 0x%08lx\n", Hex(hr));
  } else {
    hr = policy.OpenRules();
    if (hr < 0)
      r3dLogWrite("get_Rules failed: 0x%08lx\n", Hex(hr));
    else
      haveRules = true;
  }

  if (!haveRules) {
    r3dLogWrite("XP mode\n");
    bool haveProfile = false;
    if ((hr = policy.OpenManager()) < 0)
      r3dLogWrite("CoCreateInstance NetFwMgr failed: 0x%08lx\n", Hex(hr));
    else if ((hr = policy.OpenLocalPolicy()) < 0)
      r3dLogWrite("get_LocalPolicy failed: 0x%08lx\n", Hex(hr));
    else if ((hr = policy.OpenCurrentProfile()) < 0)
      r3dLogWrite("get_CurrentProfile failed: 0x%08lx\n", Hex(hr));
    else
      haveProfile = true;
    // Called even without a profile; hr then becomes FW_E_NOTIMPL, so the closing line shows that
    // code, while the Open that failed has logged its own.
    hr = AddAuthorizedApplication(policy, haveProfile, exe);
  } else {
    r3dLogWrite("Vista mode\n");
    hr = AddFirewallRule(policy, haveRules, exe, description);
  }

  // Reached by both modes, after success or failure, so opened objects do not outlive the attempt.
  policy.ReleaseAll();
  // An entry that was already there returns FW_S_OK too, and is logged as added.
  if (hr >= 0) {
    r3dLogWrite("Firewall: %s added\n", gProductName);
    return true;
  }
  r3dLogWrite("Firewall: error adding %s %x\n", gProductName, static_cast<unsigned>(hr));
  return false;
}
