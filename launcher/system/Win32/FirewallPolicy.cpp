// The firewall layer on Windows: the Windows Firewall's own COM objects.
// The rule interface (INetFwPolicy2, Vista and later) and the authorised
// applications of the current profile (INetFwMgr, the older one) are both
// in-process servers, made fresh for each attempt and released at its end.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <netfw.h>
#include <oleauto.h>

#include "FirewallUtil.h"
#include "r3d.h"

#include <string>

namespace {

// Owns one interface pointer.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { Reset(); }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For the calls that hand out an interface; drops the one held first.
  T** Out() {
    Reset();
    return &p_;
  }
  void** OutVoid() { return reinterpret_cast<void**>(Out()); }

 private:
  T* p_ = nullptr;
};

// A system string for one call.
class Bstr {
 public:
  explicit Bstr(const std::wstring& text)
      : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
    if (!s_) r3dFatal("SysAllocString failed\n");
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(s_); }
  BSTR get() const { return s_; }

 private:
  BSTR s_;
};

// The launcher's texts are UTF-8; bytes that are none fail (false) rather
// than name another file.
bool Widen(const std::string& text, std::wstring* out) {
  out->clear();
  if (text.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  if (n <= 0) return false;
  out->resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out->data(),
                      n);
  return true;
}

// The firewall matches a program by its image path as Windows writes it:
// with back-slashes.
bool WidenPath(const std::string& path, std::wstring* out) {
  if (!Widen(path, out)) return false;
  for (wchar_t& c : *out)
    if (c == L'/') c = L'\\';
  return true;
}

// A returned system string as the launcher's text (paths with '/'); freed.
std::string Take(BSTR s, bool isPath) {
  std::string text;
  if (s) {
    const int length = static_cast<int>(SysStringLen(s));
    const int n = WideCharToMultiByte(CP_UTF8, 0, s, length, nullptr, 0, nullptr, nullptr);
    if (n > 0) {
      text.resize(static_cast<size_t>(n));
      WideCharToMultiByte(CP_UTF8, 0, s, length, text.data(), n, nullptr, nullptr);
    }
    SysFreeString(s);
  }
  if (isPath)
    for (char& c : text)
      if (c == '\\') c = '/';
  return text;
}

// COM for the calling thread, once: a single-threaded apartment, or the
// apartment the thread already has (RPC_E_CHANGED_MODE: a multithreaded
// one, in which the firewall objects work as well). It stays initialised:
// the objects of a later attempt on this thread need it again.
long InitComForThread() {
  thread_local bool ready = false;
  if (ready) return S_OK;
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return hr;
  ready = true;
  return S_OK;
}

class WindowsFirewallPolicy final : public FirewallPolicy {
 public:
  long OpenRulePolicy() override {
    if (const long hr = InitComForThread(); hr < 0) return hr;
    return CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwPolicy2),
                            policy2_.OutVoid());
  }
  long OpenRules() override {
    if (!policy2_) return E_POINTER;
    return policy2_->get_Rules(rules_.Out());
  }
  long ListRules(std::vector<FirewallRule>* out) override {
    out->clear();
    if (!rules_) return E_POINTER;
    Com<IUnknown> unknown;
    HRESULT hr = rules_->get__NewEnum(unknown.Out());
    if (FAILED(hr)) return hr;
    Com<IEnumVARIANT> items;
    hr = unknown->QueryInterface(__uuidof(IEnumVARIANT), items.OutVoid());
    if (FAILED(hr)) return hr;
    for (;;) {
      VARIANT item;
      VariantInit(&item);
      ULONG fetched = 0;
      hr = items->Next(1, &item, &fetched);
      if (hr != S_OK || fetched != 1) {
        VariantClear(&item);
        break;
      }
      Com<INetFwRule> rule;
      if (item.vt == VT_DISPATCH && item.pdispVal &&
          SUCCEEDED(item.pdispVal->QueryInterface(__uuidof(INetFwRule), rule.OutVoid()))) {
        FirewallRule entry;
        BSTR text = nullptr;
        if (SUCCEEDED(rule->get_Name(&text))) entry.name = Take(text, false);
        text = nullptr;
        if (SUCCEEDED(rule->get_ApplicationName(&text))) entry.applicationName = Take(text, true);
        out->push_back(std::move(entry));
      }
      VariantClear(&item);
    }
    return FAILED(hr) ? hr : S_OK;
  }
  long NewRule() override {
    return CoCreateInstance(__uuidof(NetFwRule), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwRule),
                            newRule_.OutVoid());
  }
  long AddRule(const FirewallRule& rule) override {
    if (!rules_ || !newRule_) return E_POINTER;
    std::wstring name, description, application;
    if (!Widen(rule.name, &name) || !Widen(rule.description, &description) ||
        !WidenPath(rule.applicationName, &application))
      return E_INVALIDARG;
    // A rule whose program could not be set would let every program's
    // traffic through, and one without our name could never be found again:
    // those two must hold. The rest may keep the interface's defaults.
    HRESULT hr = newRule_->put_Name(Bstr(name).get());
    if (FAILED(hr)) return hr;
    newRule_->put_Description(Bstr(description).get());
    hr = newRule_->put_ApplicationName(Bstr(application).get());
    if (FAILED(hr)) return hr;
    newRule_->put_Protocol(rule.protocol);
    newRule_->put_Profiles(rule.profiles);
    newRule_->put_Action(static_cast<NET_FW_ACTION>(rule.action));
    newRule_->put_Enabled(rule.enabled ? VARIANT_TRUE : VARIANT_FALSE);
    return rules_->Add(newRule_.get());
  }

  long OpenManager() override {
    if (const long hr = InitComForThread(); hr < 0) return hr;
    return CoCreateInstance(__uuidof(NetFwMgr), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwMgr),
                            manager_.OutVoid());
  }
  long OpenLocalPolicy() override {
    if (!manager_) return E_POINTER;
    return manager_->get_LocalPolicy(localPolicy_.Out());
  }
  long OpenCurrentProfile() override {
    if (!localPolicy_) return E_POINTER;
    return localPolicy_->get_CurrentProfile(profile_.Out());
  }
  long OpenAuthorizedApplications() override {
    if (!profile_) return E_POINTER;
    return profile_->get_AuthorizedApplications(apps_.Out());
  }
  long FindApplication(const std::string& path, AuthorizedApplication* out) override {
    if (!apps_) return E_POINTER;
    std::wstring wide;
    if (!WidenPath(path, &wide)) return FW_E_NOTFOUND;
    // A failed look-up means the list does not hold the program.
    Com<INetFwAuthorizedApplication> app;
    if (FAILED(apps_->Item(Bstr(wide).get(), app.Out())) || !app) return FW_E_NOTFOUND;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    const HRESULT hr = app->get_Enabled(&enabled);
    if (FAILED(hr)) return hr;
    out->processImageFileName = path;
    out->enabled = enabled != VARIANT_FALSE;
    return S_OK;
  }
  long NewApplication() override {
    return CoCreateInstance(__uuidof(NetFwAuthorizedApplication), nullptr, CLSCTX_INPROC_SERVER,
                            __uuidof(INetFwAuthorizedApplication), newApp_.OutVoid());
  }
  long PutApplicationProperty(AppProperty which, const AuthorizedApplication& app) override {
    if (!newApp_) return E_POINTER;
    std::wstring text;
    switch (which) {
      case APP_IMAGE_FILE_NAME:
        if (!WidenPath(app.processImageFileName, &text)) return E_INVALIDARG;
        return newApp_->put_ProcessImageFileName(Bstr(text).get());
      case APP_NAME:
        if (!Widen(app.name, &text)) return E_INVALIDARG;
        return newApp_->put_Name(Bstr(text).get());
      case APP_SCOPE:
        return newApp_->put_Scope(static_cast<NET_FW_SCOPE>(app.scope));
    }
    return E_INVALIDARG;
  }
  long AddApplication(const AuthorizedApplication&) override {
    if (!apps_ || !newApp_) return E_POINTER;
    return apps_->Add(newApp_.get());
  }

  void ReleaseAll() override {
    // Children before the objects they came from.
    newRule_.Reset();
    rules_.Reset();
    policy2_.Reset();
    newApp_.Reset();
    apps_.Reset();
    profile_.Reset();
    localPolicy_.Reset();
    manager_.Reset();
  }

 private:
  Com<INetFwPolicy2> policy2_;
  Com<INetFwRules> rules_;
  Com<INetFwRule> newRule_;
  Com<INetFwMgr> manager_;
  Com<INetFwPolicy> localPolicy_;
  Com<INetFwProfile> profile_;
  Com<INetFwAuthorizedApplications> apps_;
  Com<INetFwAuthorizedApplication> newApp_;
};

}  // namespace

FirewallPolicy& SystemFirewallPolicy() {
  static WindowsFirewallPolicy policy;
  return policy;
}
