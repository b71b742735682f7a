// The firewall layer on Linux: there is none the launcher could ask (see
// SystemFirewallPolicy in FirewallUtil.h).
#include "FirewallUtil.h"

#include "r3d.h"

namespace {

// Fails at the first step of either mode, so AddFirewallException tries the rule collection, falls
// back to the application list, and returns false.
class LinuxFirewallPolicy final : public FirewallPolicy {
 public:
  long OpenRulePolicy() override { return Missing(); }
  long OpenRules() override { return FW_E_NOTIMPL; }
  long ListRules(std::vector<FirewallRule>*) override { return FW_E_NOTIMPL; }
  long NewRule() override { return FW_E_NOTIMPL; }
  long AddRule(const FirewallRule&) override { return FW_E_NOTIMPL; }
  long OpenManager() override { return Missing(); }
  long OpenLocalPolicy() override { return FW_E_NOTIMPL; }
  long OpenCurrentProfile() override { return FW_E_NOTIMPL; }
  long OpenAuthorizedApplications() override { return FW_E_NOTIMPL; }
  long FindApplication(const std::string&, AuthorizedApplication*) override { return FW_E_NOTIMPL; }
  long NewApplication() override { return FW_E_NOTIMPL; }
  long PutApplicationProperty(AppProperty, const AuthorizedApplication&) override { return FW_E_NOTIMPL; }
  long AddApplication(const AuthorizedApplication&) override { return FW_E_NOTIMPL; }
  // Nothing to drop, since no Open here ever makes an object.
  void ReleaseAll() override {}

 private:
  // Both modes start here, so a single attempt calls this twice; told_ keeps the second call from
  // repeating the log line.
  long Missing() {
    if (!told_) {
      told_ = true;
      r3dLogWrite("Firewall: this system has no per-application firewall policy to ask\n");
    }
    return FW_E_NOTIMPL;
  }
  bool told_ = false;
};

}  // namespace

FirewallPolicy& SystemFirewallPolicy() {
  // One object for the whole process, so told_ keeps its value between attempts.
  static LinuxFirewallPolicy policy;
  return policy;
}
