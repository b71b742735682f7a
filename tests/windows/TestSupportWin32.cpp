// The Windows build's share of the tests' support: temporary folders and
// files. What starts processes, servers or network namespaces is Linux's
// (support/TestSupport.cpp), and the tests that need it run there.
#include "TestSupport.h"

#include "r3dPlatform.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace mt {

namespace fs = std::filesystem;

namespace {
// Paths leave here as UTF-8 with forward slashes, as the platform layer
// gives them.
std::string Slashed(const fs::path& p) {
  const std::u8string u = p.u8string();
  std::string s(u.begin(), u.end());
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}
}  // namespace

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[64];
    swprintf(name, 64, L"morvane-test-%08x", r3dRandomU32());
    const std::wstring path = std::wstring(base) + name;
    if (CreateDirectoryW(path.c_str(), nullptr)) {
      path_ = Slashed(fs::path(path));
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  if (std::getenv("MORVANE_KEEP_TEMP")) return;
  std::error_code ec;
  fs::remove_all(fs::u8path(path_), ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
  out << data;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::u8path(path), ec);
}

std::map<std::string, std::string> ReadTree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(fs::u8path(root)))
    if (e.is_regular_file())
      out[Slashed(fs::relative(e.path(), fs::u8path(root)))] = ReadFile(Slashed(e.path()));
  return out;
}

void WriteTree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [rel, data] : files) {
    const std::string path = root + "/" + rel;
    fs::create_directories(fs::u8path(path).parent_path());
    WriteFile(path, data);
  }
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(poll);
  }
  return done();
}

}  // namespace mt
