// What the hardware report asks of the machine (Win32).
#include "r3dPlatform.h"

// The adapter list needs the sockets header before windows.h.
#include <winsock2.h>

#include "Win32Util.h"

#include <d3d9.h>
#include <iphlpapi.h>

#include <cerrno>
#include <cstring>

bool r3dFirstAdapterAddress(unsigned char out[8]) {
  ULONG size = 16 * 1024;
  std::string buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int i = 0; i < 3 && rc == ERROR_BUFFER_OVERFLOW; ++i) {
    buf.assign(size, '\0');
    rc = GetAdaptersAddresses(AF_UNSPEC,
                              GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                              nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return false;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || a->PhysicalAddressLength == 0) continue;
    bool zero = true;
    for (ULONG i = 0; i < a->PhysicalAddressLength; ++i) zero = zero && a->PhysicalAddress[i] == 0;
    if (zero) continue;
    std::memset(out, 0, 8);
    std::memcpy(out, a->PhysicalAddress, a->PhysicalAddressLength < 8 ? a->PhysicalAddressLength : 8);
    return true;
  }
  return false;
}

uint64_t r3dTotalMemoryBytes() {
  MEMORYSTATUSEX m = {};
  m.dwLength = sizeof(m);
  return GlobalMemoryStatusEx(&m) ? m.ullTotalPhys : 0;
}

// The system's own version ("10.0.19045"): GetVersionEx answers what the
// program's manifest claims, RtlGetVersion what runs.
bool r3dKernelRelease(std::string* out) {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto get =
      ntdll
          ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
          : nullptr;
  OSVERSIONINFOW v = {};
  v.dwOSVersionInfoSize = sizeof(v);
  if (!get || get(&v) != 0) return false;
  *out = std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) + "." +
         std::to_string(v.dwBuildNumber);
  return true;
}

bool r3dProcessorRatedMHz(uint32_t* mhz) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"~MHz",
                   RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS ||
      value == 0)
    return false;
  *mhz = value;
  return true;
}

// Direct3D 9 is opened from System32 when asked, so that a program without
// a window never loads it.
bool r3dDisplayAdapter(uint32_t* vendorId, uint32_t* deviceId, std::string* description) {
  HMODULE d3d9 = LoadLibraryExW(L"d3d9.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!d3d9) return false;
  using CreateFn = IDirect3D9*(WINAPI*)(UINT);
  auto create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(d3d9, "Direct3DCreate9")));
  IDirect3D9* d3d = create ? create(D3D_SDK_VERSION) : nullptr;
  bool found = false;
  if (d3d) {
    D3DADAPTER_IDENTIFIER9 id = {};
    if (d3d->GetAdapterCount() > 0 && SUCCEEDED(d3d->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &id))) {
      *vendorId = id.VendorId;
      *deviceId = id.DeviceId;
      description->assign(id.Description, strnlen(id.Description, sizeof(id.Description)));
      found = true;
    }
    d3d->Release();
  }
  FreeLibrary(d3d9);
  return found;
}

bool r3dListFolder(const char* path, std::vector<std::string>* names) {
  names->clear();
  std::wstring w = r3dWin32::WidePath(path);
  if (w.empty()) return false;
  if (w.back() != L'\\') w += L'\\';
  w += L'*';
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileExW(w.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    r3dWin32::SetErrnoFromLastError();
    return false;
  }
  do {
    if (std::wcscmp(fd.cFileName, L".") == 0 || std::wcscmp(fd.cFileName, L"..") == 0) continue;
    names->push_back(r3dWin32::Narrow(fd.cFileName));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return true;
}

// The hardware report reads link targets only from Linux's /sys; Windows
// keeps no such links, so there is never a target to give.
bool r3dReadLinkTarget(const char*, std::string*) {
  errno = EINVAL;
  return false;
}

// Symbolic links and junctions are both reparse points that opening a path
// follows.
bool r3dIsSymbolicLink(const char* path) {
  const std::wstring w = r3dWin32::WidePath(path);
  const DWORD a = w.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(w.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}
