// What the Windows firewall layer hands the Windows Firewall's objects: the
// test registers firewall objects of its own under the system's class ids
// (CoRegisterClassObject: CoCreateInstance in this apartment finds them
// before the system's), which keep what they are given, as Windows does and
// Wine's do not. So the rule and the authorised application are read back
// as Windows would store them: the path with back-slashes in UTF-16, the
// properties, and an entry found again on the next start.
#include "FirewallComStubs.h"
#include "FirewallUtil.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <windows.h>

#include <string>
#include <type_traits>
#include <vector>

namespace {

struct RuleData {
  std::wstring name, description, application;
  LONG protocol = 0, profiles = 0;
  NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
  VARIANT_BOOL enabled = VARIANT_FALSE;
};
struct AppData {
  std::wstring image, name;
  NET_FW_SCOPE scope = NET_FW_SCOPE_LOCAL_SUBNET;
  VARIANT_BOOL enabled = VARIANT_TRUE;  // a new entry's default
};
// The firewall's stored state, shared by every object the test makes.
struct Firewall {
  std::vector<RuleData> rules;
  std::vector<AppData> apps;
  HRESULT refuseApplicationName = S_OK;
  int appsAdded = 0;
};
Firewall gFirewall;

std::wstring Text(BSTR s) { return s ? std::wstring(s, SysStringLen(s)) : std::wstring(); }
HRESULT Give(const std::wstring& s, BSTR* out) {
  *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

class FakeRule final : public StubINetFwRule {
 public:
  RuleData data;
  HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override { return Give(data.name, out); }
  HRESULT STDMETHODCALLTYPE put_Name(BSTR v) override {
    data.name = Text(v);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Description(BSTR v) override {
    data.description = Text(v);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ApplicationName(BSTR* out) override { return Give(data.application, out); }
  HRESULT STDMETHODCALLTYPE put_ApplicationName(BSTR v) override {
    if (FAILED(gFirewall.refuseApplicationName)) return gFirewall.refuseApplicationName;
    data.application = Text(v);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Protocol(LONG v) override {
    data.protocol = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Profiles(LONG v) override {
    data.profiles = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Action(NET_FW_ACTION v) override {
    data.action = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL v) override {
    data.enabled = v;
    return S_OK;
  }
};

// The rules one by one, each as a rule object of its own.
class RuleEnum final : public IEnumVARIANT {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IEnumVARIANT)) {
      *out = static_cast<IEnumVARIANT*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override {
    ULONG n = 0;
    for (; n < count && next_ < gFirewall.rules.size(); ++n, ++next_) {
      auto* rule = new FakeRule;
      rule->data = gFirewall.rules[next_];
      VariantInit(&items[n]);
      items[n].vt = VT_DISPATCH;
      items[n].pdispVal = static_cast<INetFwRule*>(rule);
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

 private:
  ULONG refs_ = 1;
  size_t next_ = 0;
};

class FakeRules final : public StubINetFwRules {
 public:
  HRESULT STDMETHODCALLTYPE Add(INetFwRule* rule) override {
    auto* fake = dynamic_cast<FakeRule*>(rule);
    if (!fake) return E_INVALIDARG;
    gFirewall.rules.push_back(fake->data);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override {
    *out = new RuleEnum;
    return S_OK;
  }
};

class FakePolicy2 final : public StubINetFwPolicy2 {
 public:
  HRESULT STDMETHODCALLTYPE get_Rules(INetFwRules** out) override {
    *out = new FakeRules;
    return S_OK;
  }
};

class FakeApp final : public StubINetFwAuthorizedApplication {
 public:
  AppData data;
  HRESULT STDMETHODCALLTYPE put_Name(BSTR v) override {
    data.name = Text(v);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ProcessImageFileName(BSTR v) override {
    data.image = Text(v);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Scope(NET_FW_SCOPE v) override {
    data.scope = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* out) override {
    *out = data.enabled;
    return S_OK;
  }
};

class FakeApps final : public StubINetFwAuthorizedApplications {
 public:
  // An entry for the same program is replaced.
  HRESULT STDMETHODCALLTYPE Add(INetFwAuthorizedApplication* app) override {
    auto* fake = dynamic_cast<FakeApp*>(app);
    if (!fake) return E_INVALIDARG;
    ++gFirewall.appsAdded;
    for (AppData& a : gFirewall.apps)
      if (a.image == fake->data.image) {
        a = fake->data;
        return S_OK;
      }
    gFirewall.apps.push_back(fake->data);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Item(BSTR image, INetFwAuthorizedApplication** out) override {
    *out = nullptr;
    for (const AppData& a : gFirewall.apps)
      if (a.image == Text(image)) {
        auto* app = new FakeApp;
        app->data = a;
        *out = app;
        return S_OK;
      }
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
};

class FakeProfile final : public StubINetFwProfile {
 public:
  HRESULT STDMETHODCALLTYPE get_AuthorizedApplications(INetFwAuthorizedApplications** out) override {
    *out = new FakeApps;
    return S_OK;
  }
};
class FakeLocalPolicy final : public StubINetFwPolicy {
 public:
  HRESULT STDMETHODCALLTYPE get_CurrentProfile(INetFwProfile** out) override {
    *out = new FakeProfile;
    return S_OK;
  }
};
class FakeManager final : public StubINetFwMgr {
 public:
  HRESULT STDMETHODCALLTYPE get_LocalPolicy(INetFwPolicy** out) override {
    *out = new FakeLocalPolicy;
    return S_OK;
  }
};

// Makes T for CoCreateInstance; with no T, answers as for a class the
// system does not have.
template <class T>
class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives in the fixture
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if constexpr (std::is_void_v<T>) {
      return REGDB_E_CLASSNOTREG;
    } else {
      T* object = new T;
      const HRESULT hr = object->QueryInterface(iid, out);
      object->Release();
      return hr;
    }
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

class FirewallCom : public ::testing::Test {
 protected:
  void SetUp() override {
    gFirewall = Firewall();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_TRUE(CreateDirectoryW(L"Sp\u00efel \u20ac", nullptr)) << GetLastError();
    exe_ = log_.dir() / "Sp\xC3\xAF\x65l \xE2\x82\xAC/Morvane.exe";
    mt::WriteFile(exe_, "game");
    // The same file as Windows names it, made without the layer's help.
    wchar_t cwd[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
    windowsPath_ = std::wstring(cwd) + L"\\Sp\u00efel \u20ac\\Morvane.exe";
  }
  void TearDown() override {
    for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
  }
  // The firewall's classes, the rule interface's only when `withRules`
  // (else its class is missing, as on Windows XP).
  void Register(bool withRules) {
    if (withRules)
      Add(__uuidof(NetFwPolicy2), &policy2_);
    else
      Add(__uuidof(NetFwPolicy2), &noPolicy2_);
    Add(__uuidof(NetFwRule), &rule_);
    Add(__uuidof(NetFwMgr), &manager_);
    Add(__uuidof(NetFwAuthorizedApplication), &app_);
  }
  bool AddException() {
    return AddFirewallException(SystemFirewallPolicy(), exe_.c_str(), "Allow network traffic for Morvane");
  }

  mt::LogCapture log_;  // also the current directory
  std::string exe_;
  std::wstring windowsPath_;

 private:
  void Add(REFCLSID id, IClassFactory* factory) {
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(id, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    cookies_.push_back(cookie);
  }
  Factory<FakePolicy2> policy2_;
  Factory<void> noPolicy2_;
  Factory<FakeRule> rule_;
  Factory<FakeManager> manager_;
  Factory<FakeApp> app_;
  std::vector<DWORD> cookies_;
};

TEST_F(FirewallCom, TheRuleIsWrittenAsWindowsNamesItAndFoundOnTheNextStart) {
  Register(true);
  // Ours for an older folder, and another program's rule for this path:
  // neither lets this executable through under our name.
  gFirewall.rules.push_back({L"Morvane", L"", L"C:\\Old Place\\Morvane.exe"});
  gFirewall.rules.push_back({L"Other", L"", windowsPath_});

  ASSERT_TRUE(AddException()) << log_.Messages();
  ASSERT_EQ(gFirewall.rules.size(), 3u);
  const RuleData& r = gFirewall.rules[2];
  EXPECT_EQ(r.name, L"Morvane");
  EXPECT_EQ(r.description, L"Allow network traffic for Morvane");
  EXPECT_EQ(r.application, windowsPath_);
  EXPECT_EQ(r.protocol, 256);
  EXPECT_EQ(r.profiles, 6);
  EXPECT_EQ(r.action, NET_FW_ACTION_ALLOW);
  EXPECT_EQ(r.enabled, VARIANT_TRUE);

  ASSERT_TRUE(AddException());
  EXPECT_EQ(gFirewall.rules.size(), 3u);
  const std::string run = "Firewall: adding Morvane (" + exe_ + ")\n Vista mode\n Firewall: Morvane added\n";
  EXPECT_EQ(log_.Messages(), run + run);
}

TEST_F(FirewallCom, ARuleWhoseProgramCannotBeSetIsNotAdded) {
  // Added without its program, an allow rule would let every program's
  // traffic through.
  Register(true);
  gFirewall.refuseApplicationName = E_OUTOFMEMORY;
  EXPECT_FALSE(AddException());
  EXPECT_TRUE(gFirewall.rules.empty());
  EXPECT_NE(log_.Messages().find(
                " Firewall Rule Add failed: 0x8007000e\n Firewall: error adding Morvane 8007000e\n"),
            std::string::npos)
      << log_.Messages();
}

TEST_F(FirewallCom, WithoutTheRuleInterfaceTheProgramIsAuthorisedOnceAndAgainWhenDisabled) {
  Register(false);
  ASSERT_TRUE(AddException()) << log_.Messages();
  ASSERT_EQ(gFirewall.apps.size(), 1u);
  EXPECT_EQ(gFirewall.apps[0].image, windowsPath_);
  EXPECT_EQ(gFirewall.apps[0].name, L"Morvane");
  EXPECT_EQ(gFirewall.apps[0].scope, NET_FW_SCOPE_ALL);
  EXPECT_EQ(gFirewall.apps[0].enabled, VARIANT_TRUE);
  const std::string run =
      "Firewall: adding Morvane (" + exe_ +
      ")\n CoCreateInstance NetFwPolicy2 failed: 0x80040154\n XP mode\n Firewall: Morvane added\n";
  EXPECT_EQ(log_.Messages(), run);

  // Listed and enabled: left alone.
  ASSERT_TRUE(AddException());
  EXPECT_EQ(gFirewall.appsAdded, 1);
  // Listed but disabled (by the player, say): added again, enabled.
  gFirewall.apps[0].enabled = VARIANT_FALSE;
  ASSERT_TRUE(AddException());
  EXPECT_EQ(gFirewall.appsAdded, 2);
  ASSERT_EQ(gFirewall.apps.size(), 1u);
  EXPECT_EQ(gFirewall.apps[0].enabled, VARIANT_TRUE);
  EXPECT_EQ(log_.Messages(), run + run + run);
}

}  // namespace
