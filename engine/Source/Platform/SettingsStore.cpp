// The per-user settings file. Text, one entry a line, every byte of a name or
// value outside a small safe set percent-encoded: a line feed, '=', '%' or a
// NUL in a user name cannot end its line or start an entry of its own, and
// the game's reader needs nothing but a line split and a hex decode.
//
//   morvane-settings 1
//   sz <name>=<value>
//   qword <name>=<decimal>
//   end
//
// The closing "end" line tells a cut file from a whole one. Where the values
// are kept is the system's: SettingsFile.cpp (this file format in the user's
// config folder) or Win32/SettingsRegistry.cpp.
#include "r3d.h"
#include "r3dFile.h"
#include "r3dPlatform.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

const char kHeader[] = "morvane-settings 1";
const char kEnd[] = "end";

bool IsSafe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void Encode(const std::string& bytes, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (IsSafe(c)) {
      *out += ch;
    } else {
      *out += '%';
      *out += kHex[c >> 4];
      *out += kHex[c & 15];
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Decode(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsSafe(c)) {
      *out += text[i];
      continue;
    }
    if (c != '%' || i + 2 >= text.size()) return false;
    const int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// Plain decimal: digits only, no sign, no leading zero, at most 2^64 - 1.
bool ParseU64(const std::string& text, uint64_t* out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const unsigned d = static_cast<unsigned>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

}  // namespace

std::string r3dSettingsStore::Serialize() const {
  std::string out = std::string(kHeader) + "\n";
  for (const auto& [name, value] : values_) {
    out += value.isU64 ? "qword " : "sz ";
    Encode(name, &out);
    out += '=';
    if (value.isU64)
      out += std::to_string(value.number);
    else
      Encode(value.text, &out);
    out += '\n';
  }
  out += std::string(kEnd) + "\n";
  return out;
}

bool r3dSettingsStore::Parse(const std::string& bytes, std::string* why) {
  values_.clear();
  std::map<std::string, Value> read;
  const auto fail = [&](const char* reason) {
    if (why) *why = reason;
    return false;
  };
  if (bytes.size() > kMaxFileSize) return fail("too large");

  size_t pos = 0;
  bool headerSeen = false, endSeen = false;
  while (pos < bytes.size()) {
    const size_t lf = bytes.find('\n', pos);
    if (lf == std::string::npos) return fail("cut off");
    const std::string line = bytes.substr(pos, lf - pos);
    pos = lf + 1;
    if (endSeen) return fail("bytes after the end");
    if (!headerSeen) {
      if (line != kHeader) return fail("bad header");
      headerSeen = true;
      continue;
    }
    if (line == kEnd) {
      endSeen = true;
      continue;
    }
    const size_t space = line.find(' ');
    const size_t eq = line.find('=');
    if (space == std::string::npos || eq == std::string::npos || eq < space) return fail("bad entry");
    const std::string type = line.substr(0, space);
    Value value;
    if (type == "qword")
      value.isU64 = true;
    else if (type != "sz")
      return fail("unknown type");
    std::string name;
    if (!Decode(line.substr(space + 1, eq - space - 1), &name)) return fail("bad name");
    const std::string text = line.substr(eq + 1);
    if (value.isU64 ? !ParseU64(text, &value.number) : !Decode(text, &value.text)) return fail("bad value");
    if (!read.emplace(std::move(name), std::move(value)).second) return fail("name twice");
  }
  if (!headerSeen) return fail("bad header");
  if (!endSeen) return fail("cut off");
  values_ = std::move(read);
  return true;
}

bool r3dSettingsStore::GetString(const std::string& name, std::string* value) const {
  const auto it = values_.find(name);
  if (it == values_.end() || it->second.isU64) return false;
  *value = it->second.text;
  return true;
}

bool r3dSettingsStore::GetU64(const std::string& name, uint64_t* value) const {
  const auto it = values_.find(name);
  if (it == values_.end() || !it->second.isU64) return false;
  *value = it->second.number;
  return true;
}

void r3dSettingsStore::SetString(const std::string& name, const std::string& value) {
  Value& v = values_[name];
  v = Value{};
  v.text = value;
}

void r3dSettingsStore::SetU64(const std::string& name, uint64_t value) {
  Value& v = values_[name];
  v = Value{};
  v.isU64 = true;
  v.number = value;
}

bool r3dSettingsStore::Delete(const std::string& name) { return values_.erase(name) > 0; }
