/*
 * Gives tests temporary folders, whole-file reads and writes, and child processes. Run and
 * Background both start a child through Spawn, in a process group of its own and with its output
 * going to temporary files, so a child that prints a lot never blocks on a full pipe. Run waits
 * for the end and returns everything at once; Background leaves the child running, lets the test
 * poll its output and kills the group when destroyed.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace mt {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/morvane-test-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The folder is kept if the variable is set at all, even to an empty value.
  if (std::getenv("MORVANE_KEEP_TEMP")) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string, not as an error, so callers can poll for
// a file that is yet to be made.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Keys are paths relative to root, so root/a/b.txt becomes "a/b.txt", the form WriteTree takes.
// Folders without files leave no trace.
std::map<std::string, std::string> ReadTree(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = ReadFile(e.path());
  return out;
}

void WriteTree(const std::string& root, const std::map<std::string, std::string>& files) {
  for (const auto& [rel, data] : files) {
    const std::string path = root + "/" + rel;
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, data);
  }
}

std::string LauncherPath() { return MORVANE_LAUNCHER_PATH; }
std::string ToolPath(const std::string& name) {
  if (name == "vqpack") return MORVANE_VQPACK_PATH;
  if (name == "vqtool") return MORVANE_VQTOOL_PATH;
  if (name == "morvane-accounts") return MORVANE_ACCOUNTS_PATH;
  throw std::invalid_argument("no tool " + name);
}
// The full path goes in as the first argument because Spawn executes args[0] directly, without a
// PATH search.
ProcResult RunTool(const std::string& name, std::vector<std::string> args, const ProcOptions& options) {
  args.insert(args.begin(), ToolPath(name));
  return Run(args, options);
}
std::string HelperPath(const std::string& name) {
  return std::string(MORVANE_TEST_BIN_DIR) + "/test_" + name;
}

namespace {

// Forks and execs argv with stdin from `inFd` and output to the two fds.
pid_t Spawn(const std::vector<std::string>& argv, const ProcOptions& options, int inFd, int outFd,
            int errFd) {
  // All strings are built before the fork, so the child makes only system calls; in a process with
  // threads, allocating after fork could hang on a lock. Variables in options.env replace
  // inherited ones of the same name. Pointers are taken only once envStrings is complete, since
  // growing it would move the strings.
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    if (!options.env.count(key)) envStrings.push_back(kv);
  }
  for (const auto& [k, v] : options.env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = argv;
  for (auto& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    // A group of its own lets kill(-pid) reach the child's descendants too.
    setpgid(0, 0);
    // dup2 copies stay open across execve, while the close-on-exec originals vanish. The child
    // thus holds no write end of its own stdin pipe, which would keep it from ever seeing the end
    // of input.
    dup2(inFd, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    // As in a shell, 127 means the program could not be executed; 126 above means the working
    // folder could not be entered. _exit skips the exit handlers and stream buffers copied from
    // the parent.
    _exit(127);
  }
  return pid;
}

// A signal death is reported as in a shell: SIGKILL, number 9, gives 137.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for pid up to `timeout`; -2 when it is still running.
int WaitPid(pid_t pid, std::chrono::milliseconds timeout, int* rawStatus) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG makes this a poll, so a zero timeout checks once and returns. An error, such as a
    // child already collected, gives -1.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      *rawStatus = status;
      return DecodeStatus(status);
    }
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string TempFile() {
  char name[] = "/tmp/morvane-out-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  return name;
}

}  // namespace

ProcResult Run(const std::vector<std::string>& argv, const ProcOptions& options) {
  ProcResult result;
  std::string outPath = TempFile(), errPath = TempFile();
  int outFd = open(outPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  int errFd = open(errPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = Spawn(argv, options, in[0], outFd, errFd);
  close(in[0]);
  close(outFd);
  close(errFd);
  // A child may exit without reading its input; the write then fails instead of ending the test
  // process. The setting stays in force for the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  if (!options.input.empty()) {
    ssize_t ignored = write(in[1], options.input.data(), options.input.size());
    (void)ignored;
  }
  // Closing the last write end is what gives the child its end of input.
  close(in[1]);
  int raw = 0;
  int code = WaitPid(pid, options.timeout, &raw);
  if (code == -2) {
    result.timedOut = true;
    // The group is killed and then waited for again, so a timed-out run normally reports 137 along
    // with timedOut.
    kill(-pid, SIGKILL);
    code = WaitPid(pid, std::chrono::milliseconds(5000), &raw);
  }
  result.exitCode = code;
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return result;
}

Background::Background(const std::vector<std::string>& argv, const ProcOptions& options) {
  outPath_ = TempFile();
  errPath_ = TempFile();
  int outFd = open(outPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  int errFd = open(errPath_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = Spawn(argv, options, in[0], outFd, errFd);
  close(in[0]);
  close(outFd);
  close(errFd);
  // The write end stays open until CloseInput, so the child sees no end of input before that.
  stdinFd_ = in[1];
  std::signal(SIGPIPE, SIG_IGN);
}

Background::~Background() {
  CloseInput();
  // Once the child has been collected its number may belong to another process, so no signal is
  // sent then.
  if (!reaped_ && pid_ > 0) {
    kill(-pid_, SIGKILL);
    int raw;
    WaitPid(pid_, std::chrono::milliseconds(5000), &raw);
  }
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

bool Background::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitUntil([&] { return Out().find(text) != std::string::npos; }, timeout);
}

void Background::WriteInput(const std::string& text) {
  if (stdinFd_ < 0) return;
  ssize_t ignored = write(stdinFd_, text.data(), text.size());
  (void)ignored;
}

void Background::CloseInput() {
  if (stdinFd_ >= 0) close(stdinFd_);
  stdinFd_ = -1;
}

int Background::Wait(std::chrono::milliseconds timeout) {
  // A child can be collected only once, so its code is kept for later calls. -1 means that it
  // still runs.
  if (reaped_) return status_;
  int raw = 0;
  int code = WaitPid(pid_, timeout, &raw);
  if (code == -2) return -1;
  reaped_ = true;
  status_ = code;
  return code;
}

std::string Background::Out() const { return ReadFile(outPath_); }
std::string Background::Err() const { return ReadFile(errPath_); }

bool EnterPrivateNetwork() {
  // Both ids are read before unshare, because in a new user namespace they show as unmapped until
  // the maps are written. Creating that namespace also requires a process with a single thread.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  int flags = CLONE_NEWNET;
  if (uid != 0) flags |= CLONE_NEWUSER;
  if (unshare(flags) != 0) return false;
  if (uid != 0) {
    // Map ourselves to root of the new user namespace, which may then
    // configure its own network.
    WriteFile("/proc/self/setgroups", "deny");
    // Id 0 inside stands for the caller's id outside, for a length of 1: uid 1000 writes "0 1000
    // 1". Without privileges, gid_map can be written only after setgroups is denied.
    WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr = {};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // A new network namespace has its loopback interface down. The current flags are read first so
  // that bringing it up keeps the others.
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

}  // namespace mt
