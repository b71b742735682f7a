// A stand-in for the shell's taskbar list: an in-process COM server that the
// tests register for CLSID_TaskbarList in their own Wine prefix (Wine's own
// list takes every call and shows nothing). It writes each call made of its
// ITaskbarList3 to the file MORVANE_TASKBAR_RECORD names, one line each:
//
//   HrInit
//   Window <hwnd> own=<0|1> client=<w>x<h> x11=<X window id, 0 for none> title=<text>
//                           (the first time a window is named: whose it is)
//   SetProgressState <hwnd> <flags>
//   SetProgressValue <hwnd> <done> <total>
//                           (a value equal to the one before is not written
//                           again: the launcher sets it every frame)
//
// Lines are written straight to the file, as the launcher ends its process
// without tearing anything down. With MORVANE_TASKBAR_HRINIT_FAILS set,
// HrInit fails.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

#include <cstdarg>
#include <cstdio>
#include <set>
#include <string>

namespace {

void Record(const char* format, ...) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"MORVANE_TASKBAR_RECORD", path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return;
  char line[1024];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line, sizeof(line) - 1, format, args);
  va_end(args);
  if (length < 0) return;
  std::string text(line, static_cast<size_t>(length) < sizeof(line) - 1 ? length : sizeof(line) - 2);
  text += '\n';
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return "";
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<size_t>(size) - 1);
  return out;
}

class TaskbarList final : public ITaskbarList3 {
 public:
  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITaskbarList) ||
        IsEqualIID(riid, IID_ITaskbarList2) || IsEqualIID(riid, IID_ITaskbarList3)) {
      *out = static_cast<ITaskbarList3*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // ITaskbarList
  HRESULT STDMETHODCALLTYPE HrInit() override {
    Record("HrInit");
    return GetEnvironmentVariableW(L"MORVANE_TASKBAR_HRINIT_FAILS", nullptr, 0) ? E_FAIL : S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return Unexpected("AddTab"); }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return Unexpected("DeleteTab"); }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return Unexpected("ActivateTab"); }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return Unexpected("SetActiveAlt"); }
  // ITaskbarList2
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override {
    return Unexpected("MarkFullscreenWindow");
  }
  // ITaskbarList3
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND hwnd, ULONGLONG done, ULONGLONG total) override {
    Describe(hwnd);
    if (!valueSet_ || hwnd != lastWindow_ || done != lastDone_ || total != lastTotal_)
      Record("SetProgressValue %p %llu %llu", static_cast<void*>(hwnd), static_cast<unsigned long long>(done),
             static_cast<unsigned long long>(total));
    valueSet_ = true;
    lastWindow_ = hwnd;
    lastDone_ = done;
    lastTotal_ = total;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND hwnd, TBPFLAG flags) override {
    Describe(hwnd);
    Record("SetProgressState %p %d", static_cast<void*>(hwnd), static_cast<int>(flags));
    // The next value is written again, whatever it is.
    valueSet_ = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return Unexpected("RegisterTab"); }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return Unexpected("UnregisterTab"); }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return Unexpected("SetTabOrder"); }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return Unexpected("SetTabActive"); }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override {
    return Unexpected("ThumbBarAddButtons");
  }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override {
    return Unexpected("ThumbBarUpdateButtons");
  }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override {
    return Unexpected("ThumbBarSetImageList");
  }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override {
    return Unexpected("SetOverlayIcon");
  }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override {
    return Unexpected("SetThumbnailTooltip");
  }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return Unexpected("SetThumbnailClip"); }

 private:
  ~TaskbarList() = default;

  HRESULT Unexpected(const char* call) {
    Record("%s", call);
    return S_OK;
  }

  // Whose window the caller named, told once per window.
  void Describe(HWND hwnd) {
    if (!described_.insert(hwnd).second) return;
    DWORD pid = 0;
    const bool window = IsWindow(hwnd) != 0;
    if (window) GetWindowThreadProcessId(hwnd, &pid);
    RECT client{};
    if (window) GetClientRect(hwnd, &client);
    wchar_t title[256] = L"";
    if (window) GetWindowTextW(hwnd, title, 256);
    // Wine's X11 driver keeps the X window of a top-level window here.
    const auto x11 = window ? reinterpret_cast<uintptr_t>(GetPropW(hwnd, L"__wine_x11_whole_window")) : 0;
    Record("Window %p own=%d client=%ldx%ld x11=%llu title=%s", static_cast<void*>(hwnd),
           window && pid == GetCurrentProcessId() ? 1 : 0, client.right - client.left,
           client.bottom - client.top, static_cast<unsigned long long>(x11), Utf8(title).c_str());
  }

  LONG refs_ = 1;
  std::set<HWND> described_;
  bool valueSet_ = false;
  HWND lastWindow_ = nullptr;
  ULONGLONG lastDone_ = 0, lastTotal_ = 0;
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // One factory for the life of the library, which is never unloaded.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* list = new TaskbarList;
    const HRESULT hr = list->QueryInterface(riid, out);
    list->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory gFactory;

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, CLSID_TaskbarList)) return CLASS_E_CLASSNOTAVAILABLE;
  return gFactory.QueryInterface(riid, out);
}

STDAPI DllCanUnloadNow() { return S_FALSE; }
