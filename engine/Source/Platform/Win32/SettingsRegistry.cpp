// Where the per-user settings are kept on Windows: values of the key
// HKEY_CURRENT_USER\Software\<folder>, text as REG_SZ and counts as
// REG_QWORD, because the Windows game reads the login token there. Names and
// texts are UTF-8 inside and UTF-16 in the registry; a text that is no UTF-8
// cannot be kept there, and a Save holding one writes nothing.
#include "r3d.h"
#include "r3dPlatform.h"

#include "Win32Util.h"

#include <cstring>
#include <vector>

namespace {

const char kKeyPrefix[] = "Software\\";

// The folder as a key path below HKCU\Software: relative parts of safe
// characters, each a plain name (no ".", "..", empty part or backslash).
bool KeyPathOf(const char* folder, std::string* out) {
  if (!folder || !*folder) return false;
  std::string key = kKeyPrefix;
  const char* p = folder;
  while (*p) {
    const char* end = std::strchr(p, '/');
    const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    const std::string part(p, len);
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos) return false;
    key += part;
    if (!end) break;
    key += '\\';
    p = end + 1;
    if (!*p) return false;
  }
  *out = key;
  return true;
}

std::string ErrorText(LONG rc) {
  return std::strerror(r3dWin32::ErrnoFromWin32(static_cast<DWORD>(rc))) + std::string(" (") +
         std::to_string(rc) + ")";
}

}  // namespace

bool r3dSettingsStore::Load(const char* folder) {
  values_.clear();
  path_.clear();
  std::string key;
  if (!KeyPathOf(folder, &key)) {
    r3dLogWrite("Settings: no folder for the settings of %s\n", folder ? folder : "");
    return false;
  }
  folder_ = folder;
  base_ = key;
  path_ = "HKEY_CURRENT_USER\\" + key;
  HKEY h = nullptr;
  const std::wstring wkey = r3dWin32::Widen(key.c_str());
  LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, wkey.c_str(), 0, KEY_READ, &h);
  if (rc == ERROR_FILE_NOT_FOUND) return true;
  if (rc != ERROR_SUCCESS) {
    r3dLogWrite("Settings: can't read %s (%s), the settings are empty\n", path_.c_str(),
                ErrorText(rc).c_str());
    return false;
  }
  // The largest name is 16383 characters; the data grows on demand.
  std::vector<wchar_t> name(16384);
  std::vector<BYTE> data(1024);
  size_t total = 0;
  bool ok = true;
  for (DWORD i = 0;; ++i) {
    DWORD nameLen = static_cast<DWORD>(name.size()), type = 0, size = static_cast<DWORD>(data.size());
    rc = RegEnumValueW(h, i, name.data(), &nameLen, nullptr, &type, data.data(), &size);
    if (rc == ERROR_MORE_DATA) {
      data.resize(size + 2);
      nameLen = static_cast<DWORD>(name.size());
      size = static_cast<DWORD>(data.size());
      rc = RegEnumValueW(h, i, name.data(), &nameLen, nullptr, &type, data.data(), &size);
    }
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) {
      r3dLogWrite("Settings: can't read %s (%s), the settings are empty\n", path_.c_str(),
                  ErrorText(rc).c_str());
      ok = false;
      break;
    }
    total += size;
    if (total > kMaxFileSize) {
      r3dLogWrite("Settings: %s is damaged (too large), the settings are empty\n", path_.c_str());
      ok = false;
      break;
    }
    const std::string n = r3dWin32::Narrow(name.data(), nameLen);
    if (type == REG_QWORD && size == sizeof(uint64_t)) {
      uint64_t v = 0;
      std::memcpy(&v, data.data(), sizeof(v));
      SetU64(n, v);
    } else if (type == REG_SZ) {
      // The stored size may or may not count a closing NUL.
      size_t chars = size / sizeof(wchar_t);
      const auto* text = reinterpret_cast<const wchar_t*>(data.data());
      while (chars > 0 && text[chars - 1] == L'\0') --chars;
      SetString(n, r3dWin32::Narrow(text, chars));
    }
    // Values of other types are not this program's: left alone.
  }
  RegCloseKey(h);
  if (!ok) values_.clear();
  return ok;
}

bool r3dSettingsStore::Save() {
  if (path_.empty()) return false;
  // Everything is converted first: a value the registry cannot hold stops
  // the Save before anything is written.
  struct Entry {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> bytes;
  };
  std::vector<Entry> entries;
  size_t total = 0;
  for (const auto& [name, value] : values_) {
    Entry e;
    bool ok = true;
    e.name = r3dWin32::Widen(name.c_str(), &ok);
    if (!ok || e.name.empty() || name.find('\0') != std::string::npos) {
      r3dLogWrite("Settings: a name the registry cannot hold, %s is left as it was\n", path_.c_str());
      return false;
    }
    if (value.isU64) {
      e.type = REG_QWORD;
      e.bytes.resize(sizeof(uint64_t));
      std::memcpy(e.bytes.data(), &value.number, sizeof(uint64_t));
    } else {
      const std::wstring text = r3dWin32::Widen(value.text.c_str(), &ok);
      if (!ok || value.text.find('\0') != std::string::npos) {
        r3dLogWrite("Settings: the text of %s is no UTF-8, %s is left as it was\n", name.c_str(),
                    path_.c_str());
        return false;
      }
      e.type = REG_SZ;
      const auto* p = reinterpret_cast<const BYTE*>(text.c_str());
      e.bytes.assign(p, p + (text.size() + 1) * sizeof(wchar_t));
    }
    total += e.bytes.size();
    entries.push_back(std::move(e));
  }
  if (total > kMaxFileSize) {
    r3dLogWrite("Settings: %zu bytes are too many for %s\n", total, path_.c_str());
    return false;
  }
  HKEY h = nullptr;
  const std::wstring wkey = r3dWin32::Widen(base_.c_str());
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, wkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_READ | KEY_WRITE, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) {
    r3dLogWrite("Settings: can't make %s (%s)\n", path_.c_str(), ErrorText(rc).c_str());
    return false;
  }
  bool ok = true;
  for (const Entry& e : entries) {
    rc = RegSetValueExW(h, e.name.c_str(), 0, e.type, e.bytes.data(), static_cast<DWORD>(e.bytes.size()));
    if (rc != ERROR_SUCCESS) {
      r3dLogWrite("Settings: can't write %s (%s)\n", path_.c_str(), ErrorText(rc).c_str());
      ok = false;
      break;
    }
  }
  // What the store no longer holds goes, values of other types stay (not
  // this program's).
  std::vector<std::wstring> gone;
  std::vector<wchar_t> name(16384);
  for (DWORD i = 0; ok; ++i) {
    DWORD nameLen = static_cast<DWORD>(name.size()), type = 0;
    rc = RegEnumValueW(h, i, name.data(), &nameLen, nullptr, &type, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    if ((type == REG_SZ || type == REG_QWORD) && !values_.count(r3dWin32::Narrow(name.data(), nameLen)))
      gone.emplace_back(name.data(), nameLen);
  }
  for (const std::wstring& n : gone) RegDeleteValueW(h, n.c_str());
  RegCloseKey(h);
  return ok;
}
