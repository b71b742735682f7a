// The firewall exception over an in-memory firewall layer: both modes, the
// entries written, the log lines, and what happens when a step is refused.
#include "BuildSettings.h"
#include "FirewallUtil.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <map>

namespace {

class MemoryPolicy : public FirewallPolicy {
 public:
  bool hasRuleLayer = true;
  std::map<std::string, long> failures;  // step -> result code
  std::vector<FirewallRule> rules;
  std::vector<AuthorizedApplication> apps;
  int calls = 0;

  long OpenRulePolicy() override { return Step("policy2"); }
  long OpenRules() override { return Step("rules"); }
  long ListRules(std::vector<FirewallRule>* out) override {
    *out = rules;
    return Step("list");
  }
  long NewRule() override { return Step("newRule"); }
  long AddRule(const FirewallRule& rule) override {
    const long hr = Step("addRule");
    if (hr >= 0) rules.push_back(rule);
    return hr;
  }
  long OpenManager() override { return Step("manager"); }
  long OpenLocalPolicy() override { return Step("localPolicy"); }
  long OpenCurrentProfile() override { return Step("profile"); }
  long OpenAuthorizedApplications() override { return Step("apps"); }
  long FindApplication(const std::string& path, AuthorizedApplication* out) override {
    if (const long hr = Step("find"); hr < 0) return hr;
    for (const auto& a : apps)
      if (a.processImageFileName == path) {
        *out = a;
        return Step("enabled");
      }
    return FW_E_NOTFOUND;
  }
  long NewApplication() override { return Step("newApp"); }
  long PutApplicationProperty(AppProperty which, const AuthorizedApplication&) override {
    static const char* names[] = {"putImage", "putName", "putScope"};
    return Step(names[which]);
  }
  long AddApplication(const AuthorizedApplication& app) override {
    const long hr = Step("addApp");
    if (hr >= 0) apps.push_back(app);
    return hr;
  }
  void ReleaseAll() override {}

 private:
  long Step(const std::string& name) {
    ++calls;
    if (!hasRuleLayer && (name == "policy2")) return FW_E_NOTIMPL;
    auto it = failures.find(name);
    return it == failures.end() ? FW_S_OK : it->second;
  }
};

class FirewallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = log_.dir() / "Morvane.exe";
    mt::WriteFile(exe_, "game");
  }
  bool Add(MemoryPolicy& p) {
    return AddFirewallException(p, exe_.c_str(), "Allow network traffic for Morvane");
  }
  mt::LogCapture log_;
  std::string exe_;
};

TEST_F(FirewallTest, RuleModeAddsOneAllowRuleAndLeavesAPresentOneAlone) {
  MemoryPolicy p;
  ASSERT_TRUE(Add(p));
  ASSERT_EQ(p.rules.size(), 1u);
  const FirewallRule& r = p.rules[0];
  EXPECT_EQ(r.name, gProductName);
  EXPECT_EQ(r.applicationName, exe_);
  EXPECT_EQ(r.description, "Allow network traffic for Morvane");
  EXPECT_EQ(r.protocol, 256);
  EXPECT_EQ(r.profiles, 6);
  EXPECT_EQ(r.action, 1);
  EXPECT_TRUE(r.enabled);

  // Present: nothing written, still "added".
  ASSERT_TRUE(Add(p));
  EXPECT_EQ(p.rules.size(), 1u);
  const std::string expected =
      std::string("Firewall: adding Morvane (") + exe_ + ")\n Vista mode\n Firewall: Morvane added\n";
  EXPECT_EQ(log_.Messages(), expected + expected);
}

TEST_F(FirewallTest, ARuleOfOurNameForAnotherPathDoesNotCount) {
  MemoryPolicy p;
  FirewallRule old;
  old.name = gProductName;
  old.applicationName = "/old/place/Morvane.exe";
  p.rules.push_back(old);
  ASSERT_TRUE(Add(p));
  ASSERT_EQ(p.rules.size(), 2u);
  EXPECT_EQ(p.rules[1].applicationName, exe_);
}

TEST_F(FirewallTest, ListModeAddsAgainAnEntryThatIsListedButDisabled) {
  MemoryPolicy p;
  p.hasRuleLayer = false;
  AuthorizedApplication disabled;
  disabled.processImageFileName = exe_;
  disabled.enabled = false;
  p.apps.push_back(disabled);
  ASSERT_TRUE(Add(p));
  ASSERT_EQ(p.apps.size(), 2u);
  EXPECT_EQ(p.apps[1].name, gProductName);
  EXPECT_EQ(p.apps[1].scope, 0);
  EXPECT_NE(log_.Messages().find(" CoCreateInstance NetFwPolicy2 failed: 0x80004001\n XP mode\n"),
            std::string::npos)
      << log_.Messages();

  // Enabled now: left alone.
  p.apps[1].enabled = true;
  p.apps.erase(p.apps.begin());
  ASSERT_TRUE(Add(p));
  EXPECT_EQ(p.apps.size(), 1u);
}

TEST_F(FirewallTest, ARefusedStepIsLoggedAndReportedAsAFailure) {
  struct Case {
    bool ruleLayer;
    const char* step;
    const char* line;
    const char* result = "80070005";  // a missing profile ends as "not there"
  } cases[] = {
      {true, "newRule", "CoCreateInstance NetFwRule failed: 0x80070005\n"},
      {true, "addRule", "Firewall Rule Add failed: 0x80070005\n"},
      {false, "manager", "CoCreateInstance NetFwMgr failed: 0x80070005\n", "80004001"},
      {false, "localPolicy", "get_LocalPolicy failed: 0x80070005\n", "80004001"},
      {false, "profile", "get_CurrentProfile failed: 0x80070005\n", "80004001"},
      {false, "apps", "get_AuthorizedApplications failed: 0x80070005\n IsAppEnabled failed: 0x80070005\n"},
      {false, "enabled", "get_Enabled failed: 0x80070005\n IsAppEnabled failed: 0x80070005\n"},
      {false, "newApp", "CoCreateInstance NetFwAuthorizedApplication failed: 0x80070005\n"},
      {false, "putImage", "put_ProcessImageFileName failed: 0x80070005\n"},
      {false, "putName", "put_Name failed: 0x80070005\n"},
      {false, "putScope", "put_Scope failed: 0x80070005\n"},
      {false, "addApp", "Add failed: 0x80070005\n"},
  };
  for (const Case& c : cases) {
    mt::LogCapture log;
    const std::string exe = log.dir() / "Morvane.exe";
    mt::WriteFile(exe, "game");
    MemoryPolicy p;
    p.hasRuleLayer = c.ruleLayer;
    p.failures[c.step] = FW_E_ACCESSDENIED;
    if (std::string(c.step) == "enabled") p.apps.push_back({exe, "Morvane", 0, true});
    EXPECT_FALSE(AddFirewallException(p, exe.c_str(), "d")) << c.step;
    const std::string text = log.Messages();
    EXPECT_NE(text.find(std::string(" ") + c.line + " Firewall: error adding Morvane " + c.result + "\n"),
              std::string::npos)
        << c.step << "\n"
        << text;
    EXPECT_EQ(p.rules.size() + p.apps.size(), std::string(c.step) == "enabled" ? 1u : 0u) << c.step;
  }
}

TEST_F(FirewallTest, AMissingExecutableTouchesNoPolicy) {
  MemoryPolicy p;
  const std::string missing = log_.dir() / "Other.exe";
  EXPECT_FALSE(AddFirewallException(p, missing.c_str(), "d"));
  EXPECT_EQ(p.calls, 0);
  EXPECT_NE(log_.Messages().find(" Firewall: can't find " + missing + "\n"), std::string::npos);
}

TEST_F(FirewallTest, SystemPolicyHasNoLayerAndSaysSoOnce) {
  ASSERT_FALSE(AddFirewallException(SystemFirewallPolicy(), exe_.c_str(), "d"));
  ASSERT_FALSE(AddFirewallException(SystemFirewallPolicy(), exe_.c_str(), "d"));
  const std::string text = log_.Messages();
  const std::string told = "no per-application firewall policy";
  ASSERT_NE(text.find(told), std::string::npos) << text;
  EXPECT_EQ(text.find(told, text.find(told) + 1), std::string::npos) << text;
  EXPECT_NE(text.find(" XP mode\n CoCreateInstance NetFwMgr failed: 0x80004001\n Firewall: error adding "
                      "Morvane 80004001\n"),
            std::string::npos)
      << text;
}

TEST(FirewallDeathTest, ABareFileNameAsserts) {
  MemoryPolicy p;
  EXPECT_DEATH(AddFirewallException(p, "Morvane.exe", "d"), "strchr");
}

}  // namespace
