#include "ArchiveNames.h"

#include <unordered_map>

bool ToArchiveName(const std::string& relPath, std::string& name, std::string& why) {
  if (relPath.empty()) {
    why = "empty name";
    return false;
  }
  if (relPath.size() > kMaxArchiveName) {
    why = "name longer than " + std::to_string(kMaxArchiveName) + " characters";
    return false;
  }
  size_t start = 0;
  for (size_t i = 0; i <= relPath.size(); ++i) {
    if (i < relPath.size() && relPath[i] != '/') {
      unsigned char c = static_cast<unsigned char>(relPath[i]);
      if (c < 0x20 || c == 0x7F) {
        why = "control character in name";
        return false;
      }
      if (c == '\\') {
        why = "back-slash inside a part of the name";
        return false;
      }
      continue;
    }
    std::string part = relPath.substr(start, i - start);
    if (part.empty()) {
      why = "empty part in name";
      return false;
    }
    if (part == "." || part.compare(0, 2, "..") == 0) {
      why = "part '" + part + "' would be read as a folder step";
      return false;
    }
    start = i + 1;
  }
  if (relPath.back() == ' ') {
    why = "name ends in a blank";
    return false;
  }
  name = relPath;
  for (char& c : name)
    if (c == '/') c = '\\';
  return true;
}

bool FindCaseDuplicate(const std::vector<std::string>& names, std::string& first, std::string& second) {
  std::unordered_map<std::string, const std::string*> seen;
  for (const std::string& n : names) {
    std::string key = n;
    for (char& c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    auto [it, inserted] = seen.emplace(key, &n);
    if (!inserted) {
      first = *it->second;
      second = n;
      return true;
    }
  }
  return false;
}
