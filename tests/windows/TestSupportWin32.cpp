// The Windows build's share of the tests' support: temporary folders,
// files, Winsock, and the build machine's programs (nginx, the certificate
// and configuration scripts), which the tests under Wine start through
// host-run.sh. The network namespace each test program runs in is made by
// the runner around Wine (private-wine.sh), not by the program.
#include "TestSupport.h"

#include "r3dPlatform.h"

#include <winsock2.h>

#include <windows.h>

#include <cctype>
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

std::wstring Wide(const std::string& s) {
  std::wstring w(s.size() + 1, L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(),
                                    static_cast<int>(w.size()));
  w.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return w;
}

// Winsock, for the test servers and free ports, started before main.
struct Winsock {
  Winsock() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
} winsock;

// A fresh folder under the Windows temporary folder (a TempDir's, kept by
// whoever asks).
std::string MakeTempFolder() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  for (int attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[64];
    swprintf(name, 64, L"morvane-test-%08x", r3dRandomU32());
    const std::wstring path = std::wstring(base) + name;
    if (CreateDirectoryW(path.c_str(), nullptr)) return Slashed(fs::path(path));
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

// The Linux path Wine maps a Windows path to.
std::string UnixPath(const std::string& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  static const auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix) throw std::runtime_error("not under Wine: no Linux path for " + path);
  std::wstring w = Wide(path);
  for (wchar_t& c : w)
    if (c == L'/') c = L'\\';
  char* unix = toUnix(w.c_str());
  if (!unix) throw std::runtime_error("no Linux path for " + path);
  std::string out = unix;
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

// The tests hand the programs they start their own (Windows) paths; a
// program of the build machine gets the Linux path of each.
std::string HostArg(const std::string& arg) {
  const bool drivePath = arg.size() >= 3 && std::isalpha(static_cast<unsigned char>(arg[0])) &&
                         arg[1] == ':' && (arg[2] == '/' || arg[2] == '\\');
  return drivePath ? UnixPath(arg) : arg;
}

std::string NulJoined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += item + '\0';
  return out;
}

// Starts argv (a Linux program) through host-run.sh in a fresh job folder,
// which it returns. `input` null: stdin stays open until the program ends.
std::string StartHostJob(const std::vector<std::string>& argv, const ProcOptions& options,
                         const std::string* input) {
  const std::string job = MakeTempFolder();
  std::vector<std::string> args;
  for (const auto& a : argv) args.push_back(HostArg(a));
  std::vector<std::string> env;
  for (const auto& [k, v] : options.env) env.push_back(k + "=" + HostArg(v));
  WriteFile(job + "/argv", NulJoined(args));
  WriteFile(job + "/env", NulJoined(env));
  WriteFile(job + "/cwd", options.cwd.empty() ? "" : HostArg(options.cwd));
  if (input) WriteFile(job + "/in", *input);
  const std::string script = std::string(MORVANE_SOURCE_DIR) + "/tests/windows/host-run.sh";
  std::wstring line = L"bash \"" + Wide(script) + L"\" \"" + Wide(UnixPath(job)) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(L"Z:\\bin\\bash", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    throw std::runtime_error("cannot start " + argv[0] + " through bash");
  // Wine gives no handles for a Linux process; the job folder tells.
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  return job;
}

// The exit status in the job folder, or -2 while the program runs.
int JobStatus(const std::string& job) {
  if (!FileExists(job + "/status")) return -2;
  return std::atoi(ReadFile(job + "/status").c_str());
}

int WaitJob(const std::string& job, std::chrono::milliseconds timeout) {
  int status = -2;
  WaitUntil([&] { return (status = JobStatus(job)) != -2; }, timeout, std::chrono::milliseconds(5));
  return status;
}

int JobPid(const std::string& job) {
  if (!WaitUntil([&] { return FileExists(job + "/pid"); }, std::chrono::seconds(30)))
    throw std::runtime_error("a program of the build machine did not start: " + ReadFile(job + "/err"));
  return std::atoi(ReadFile(job + "/pid").c_str());
}

void KillJob(const std::string& job) {
  if (JobStatus(job) != -2) return;
  const int pid = JobPid(job);
  Run({"/bin/bash", "-c", "kill -KILL -- -\"$0\" 2>/dev/null; true", std::to_string(pid)});
  WaitJob(job, std::chrono::seconds(10));
}

bool IsHostProgram(const std::string& path) { return !path.empty() && path[0] == '/'; }
}  // namespace

ProcResult Run(const std::vector<std::string>& argv, const ProcOptions& options) {
  if (argv.empty() || !IsHostProgram(argv[0]))
    throw std::invalid_argument("Run under Wine starts the build machine's programs only");
  const std::string job = StartHostJob(argv, options, &options.input);
  ProcResult result;
  result.exitCode = WaitJob(job, options.timeout);
  if (result.exitCode == -2) {
    result.timedOut = true;
    KillJob(job);
    result.exitCode = JobStatus(job) == -2 ? -1 : JobStatus(job);
  }
  result.out = ReadFile(job + "/out");
  result.err = ReadFile(job + "/err");
  std::error_code ec;
  fs::remove_all(fs::u8path(job), ec);
  return result;
}

// The job folder stands in for the pipe and output files: outPath_ and
// errPath_ are its "out" and "err".
Background::Background(const std::vector<std::string>& argv, const ProcOptions& options) {
  if (argv.empty() || !IsHostProgram(argv[0]))
    throw std::invalid_argument("Background under Wine starts the build machine's programs only");
  const std::string job = StartHostJob(argv, options, nullptr);
  outPath_ = job + "/out";
  errPath_ = job + "/err";
  pid_ = JobPid(job);
}

Background::~Background() {
  if (outPath_.empty()) return;
  const std::string job = Slashed(fs::u8path(outPath_).parent_path());
  try {
    KillJob(job);
  } catch (const std::exception&) {
  }
  std::error_code ec;
  fs::remove_all(fs::u8path(job), ec);
}

bool Background::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return Out().find(text) != std::string::npos; }, timeout);
}

void Background::WriteInput(const std::string&) {
  throw std::logic_error("a build machine's program started under Wine takes no input");
}

void Background::CloseInput() {}

int Background::Wait(std::chrono::milliseconds timeout) {
  if (reaped_) return status_;
  const int status = WaitJob(Slashed(fs::u8path(outPath_).parent_path()), timeout);
  if (status == -2) return -1;
  reaped_ = true;
  status_ = status;
  return status;
}

std::string Background::Out() const { return ReadFile(outPath_); }
std::string Background::Err() const { return ReadFile(errPath_); }

TempDir::TempDir() : path_(MakeTempFolder()) {}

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

}  // namespace mt
