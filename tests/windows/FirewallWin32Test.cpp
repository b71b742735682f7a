// The game's firewall exception against the Windows Firewall's real COM
// objects, as Wine provides them: the rule interface (NetFwPolicy2) and,
// taken on purpose by refusing the rule interface as a system without one
// does, the authorised applications (NetFwMgr). Refusals of single steps are
// FirewallTest's, over the in-memory layer.
#include "BuildSettings.h"
#include "FirewallUtil.h"
#include "LogCapture.h"
#include "r3dPlatform.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// CoCreateInstance's answer for a class the system does not have.
constexpr long kClassNotRegistered = static_cast<int>(0x80040154u);

// The system's layer, each step's result noted; `refuseRulePolicy` (when not
// zero) stands in for a system without the rule interface.
class Recorder : public FirewallPolicy {
 public:
  struct Step {
    std::string name;
    long result;
  };
  long refuseRulePolicy = 0;
  std::vector<Step> steps;
  bool foundEnabled = false;

  long OpenRulePolicy() override {
    return Note("OpenRulePolicy", refuseRulePolicy ? refuseRulePolicy : real_.OpenRulePolicy());
  }
  long OpenRules() override { return Note("OpenRules", real_.OpenRules()); }
  long ListRules(std::vector<FirewallRule>* rules) override {
    return Note("ListRules", real_.ListRules(rules));
  }
  long NewRule() override { return Note("NewRule", real_.NewRule()); }
  long AddRule(const FirewallRule& rule) override { return Note("AddRule", real_.AddRule(rule)); }
  long OpenManager() override { return Note("OpenManager", real_.OpenManager()); }
  long OpenLocalPolicy() override { return Note("OpenLocalPolicy", real_.OpenLocalPolicy()); }
  long OpenCurrentProfile() override { return Note("OpenCurrentProfile", real_.OpenCurrentProfile()); }
  long OpenAuthorizedApplications() override {
    return Note("OpenAuthorizedApplications", real_.OpenAuthorizedApplications());
  }
  long FindApplication(const std::string& path, AuthorizedApplication* out) override {
    const long hr = Note("FindApplication", real_.FindApplication(path, out));
    foundEnabled = hr >= 0 && out->enabled;
    return hr;
  }
  long NewApplication() override { return Note("NewApplication", real_.NewApplication()); }
  long PutApplicationProperty(AppProperty which, const AuthorizedApplication& app) override {
    return Note("PutApplicationProperty", real_.PutApplicationProperty(which, app));
  }
  long AddApplication(const AuthorizedApplication& app) override {
    return Note("AddApplication", real_.AddApplication(app));
  }
  void ReleaseAll() override { real_.ReleaseAll(); }

  std::string Names() const {
    std::string text;
    for (const Step& s : steps) text += s.name + " ";
    return text;
  }
  long Result(const std::string& name) const {
    for (const Step& s : steps)
      if (s.name == name) return s.result;
    return 1;  // not asked
  }

 private:
  long Note(const char* name, long result) {
    steps.push_back({name, result});
    return result;
  }
  FirewallPolicy& real_ = SystemFirewallPolicy();
};

class FirewallWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder name beyond ASCII, so that the path crosses to UTF-16 and
    // back-slashes on its way to the firewall.
    const std::string folder = log_.dir() / "Sp\xC3\xAF\x65l \xE2\x82\xAC";
    ASSERT_TRUE(CreateDirectoryW(L"Sp\u00efel \u20ac", nullptr)) << GetLastError();
    exe_ = folder + "/Morvane.exe";
    mt::WriteFile(exe_, "game");
  }
  bool Add(FirewallPolicy& policy) {
    return AddFirewallException(policy, exe_.c_str(), "Allow network traffic for Morvane");
  }
  std::string Opening() const { return std::string("Firewall: adding Morvane (") + exe_ + ")\n"; }

  mt::LogCapture log_;  // also the current directory
  std::string exe_;
};

// Every step asked succeeded, but for the look-ups, which a layer may not
// offer (they then count as "not there").
void ExpectOnlyLookUpsFailed(const Recorder& r) {
  for (const Recorder::Step& s : r.steps)
    if (s.name != "ListRules" && s.name != "FindApplication" && s.name != "OpenRulePolicy")
      EXPECT_GE(s.result, 0) << s.name << " in " << r.Names();
}

TEST_F(FirewallWin32, TheRuleInterfaceAddsOurRuleAndAKeptOneIsLeftAlone) {
  std::string expected;
  for (int run = 0; run < 2; ++run) {
    Recorder r;
    ASSERT_TRUE(Add(r)) << log_.Messages();
    expected += Opening() + " Vista mode\n Firewall: Morvane added\n";
    EXPECT_EQ(log_.Messages(), expected);
    ASSERT_GE(r.Result("OpenRulePolicy"), 0);
    ExpectOnlyLookUpsFailed(r);
    // A layer that lists its rules finds the one written on the first run
    // (by name and by this path, so both made the trip) and writes nothing
    // more; one that cannot list them (Wine's) is written to again.
    const bool listed = r.Result("ListRules") >= 0;
    if (run == 1 && listed)
      EXPECT_EQ(r.Names(), "OpenRulePolicy OpenRules ListRules ");
    else
      EXPECT_EQ(r.Names(), "OpenRulePolicy OpenRules ListRules NewRule AddRule ");
  }
}

TEST_F(FirewallWin32, WithoutTheRuleInterfaceTheProfilesListIsUsed) {
  std::string expected;
  for (int run = 0; run < 2; ++run) {
    Recorder r;
    r.refuseRulePolicy = kClassNotRegistered;
    ASSERT_TRUE(Add(r)) << log_.Messages();
    expected +=
        Opening() + " CoCreateInstance NetFwPolicy2 failed: 0x80040154\n XP mode\n Firewall: Morvane added\n";
    EXPECT_EQ(log_.Messages(), expected);
    ExpectOnlyLookUpsFailed(r);
    const std::string opening = "OpenRulePolicy OpenManager OpenLocalPolicy OpenCurrentProfile "
                                "OpenAuthorizedApplications FindApplication ";
    // Listed and enabled after the first run where the layer keeps what it
    // is given; Wine's answers every look-up with a blank, disabled entry,
    // so the program is added again.
    if (run == 1 && r.foundEnabled)
      EXPECT_EQ(r.Names(), opening);
    else
      EXPECT_EQ(r.Names(), opening + "OpenAuthorizedApplications NewApplication PutApplicationProperty "
                                     "PutApplicationProperty PutApplicationProperty AddApplication ");
  }
}

TEST_F(FirewallWin32, AThreadInEitherApartmentAddsTheRule) {
  // The updater's thread starts without COM; another may have joined the
  // multithreaded apartment before, which the firewall objects serve too.
  for (const bool multithreaded : {false, true}) {
    bool added = false;
    HRESULT joined = S_OK;
    std::thread worker([&] {
      if (multithreaded) joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      added = AddFirewallException(SystemFirewallPolicy(), exe_.c_str(), "Allow network traffic for Morvane");
      // A second attempt on the same thread finds COM as the first left it.
      added = added && AddFirewallException(SystemFirewallPolicy(), exe_.c_str(), "d");
    });
    worker.join();
    EXPECT_EQ(joined, S_OK);
    EXPECT_TRUE(added) << multithreaded << "\n" << log_.Messages();
  }
  const std::string text = log_.Messages();
  EXPECT_EQ(text.find("XP mode"), std::string::npos) << text;
  EXPECT_EQ(text.find("failed"), std::string::npos) << text;
}

}  // namespace
