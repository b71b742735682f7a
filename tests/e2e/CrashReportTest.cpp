// Crash reports of the crasher helper and of the real launcher: the core
// file in the user-data folder as gdb and eu-stack read it, the log lines,
// the box, the signal the process ends with, and the runs that must not
// leave a dump.
#include "BuildSettings.h"
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono;

namespace {

// ASan and TSan catch faults themselves when no other handler is installed.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerTakesFaults = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerTakesFaults = true;
#else
constexpr bool kSanitizerTakesFaults = false;
#endif
#else
constexpr bool kSanitizerTakesFaults = false;
#endif

std::string Pattern(char kind) {  // as the crasher makes them
  std::string text = "pattern-";
  for (int i = 0; i < 40; ++i) text += static_cast<char>('A' + (i * (kind == 'h' ? 7 : 11)) % 26);
  return text;
}

class CrashReport : public ::testing::Test {
 protected:
  std::string Data() const { return dir.path() + "/data"; }
  std::string DumpPath() const { return Data() + "/" + gUserFolder + "/MiniDump.dmp"; }
  std::string Log() const { return mt::ReadFile(dir.path() + "/r3dlog.txt"); }

  mt::ProcResult Crash(const std::string& mode) {
    mt::ProcOptions o;
    o.cwd = dir.path();
    o.env = {{"XDG_DATA_HOME", Data()}};
    return mt::Run({mt::HelperPath("crasher"), mode}, o);
  }

  static std::string Debugger(const std::vector<std::string>& args) {
    const mt::ProcResult r = mt::Run(args);
    return r.out + r.err;
  }
  std::string GdbBacktrace(const std::string& exe) const {
    return Debugger({"/usr/bin/gdb", "--batch", "-nx", "-ex", "thread apply all bt", exe, DumpPath()});
  }

  // The lines of a report that wrote its dump, in order, at the end of the log.
  void ExpectReportLines(const std::string& log) const {
    const std::string path = DumpPath();
    const size_t start = log.find("Creating minidump!!\n");
    ASSERT_NE(start, std::string::npos) << log;
    const std::string report = log.substr(start);
    const std::vector<std::string> inOrder = {
        "Minidump path: " + path + "\n", "Minidump created.\n",
        "\n!!!Crash!!!\nPlease send '" + path + "' to " + gSupportEmail + "\nThank you.\n"};
    size_t at = 0;
    for (const std::string& line : inOrder) {
      const size_t found = report.find(line, at);
      ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << report;
      at = found + line.size();
    }
    EXPECT_EQ(at, report.size()) << "nothing follows the report: " << report;
  }
  void ExpectCrashBox(const std::string& err) const {
    EXPECT_THAT(err, HasSubstr(std::string("Crash: Application crashed.\nPlease send '") + DumpPath() +
                               "' and r3dlog.txt (in install folder of the game) to " + gSupportEmail +
                               " along with description of what you were doing at the time of "
                               "crash.\nThank you and sorry for inconvenience."));
  }

  mt::TempDir dir;
};

struct FaultCase {
  const char* mode;
  const char* function;  // the faulting function, as the debuggers name it
  const char* caller;    // further up the same stack
};

class CrashReportFault : public CrashReport, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CrashReportFault, WritesACoreTheDebuggersReadLogsAndEndsWithTheSignal) {
  const FaultCase c = GetParam();
  const mt::ProcResult r = Crash(c.mode);
  EXPECT_EQ(r.exitCode, 128 + SIGSEGV) << r.err;

  struct stat st {};
  ASSERT_EQ(stat(DumpPath().c_str(), &st), 0) << Log();
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string gdb = GdbBacktrace(mt::HelperPath("crasher"));
  EXPECT_THAT(gdb, HasSubstr("Program terminated with signal SIGSEGV")) << gdb;
  // The faulting thread is the one gdb shows first, at the faulting function.
  const size_t first = gdb.find("\n#0 ");
  ASSERT_NE(first, std::string::npos) << gdb;
  EXPECT_THAT(gdb.substr(first, gdb.find('\n', first + 1) - first), HasSubstr(c.function)) << gdb;

  const std::string eu =
      Debugger({"/usr/bin/eu-stack", "--core=" + DumpPath(), "-e", mt::HelperPath("crasher")});
  // eu-stack lists the faulting thread first; its stack ends at the next "TID".
  const size_t next = eu.find("TID", eu.find("TID") + 1);
  const std::string faulting = eu.substr(0, next);
  EXPECT_THAT(faulting, HasSubstr(c.function)) << eu;
  EXPECT_THAT(faulting.substr(faulting.find(c.function) + 1), HasSubstr(c.caller)) << eu;
  EXPECT_THAT(gdb.substr(first + 1), HasSubstr(c.caller)) << gdb;

  ExpectReportLines(Log());
  ExpectCrashBox(r.err);
}

INSTANTIATE_TEST_SUITE_P(Threads, CrashReportFault,
                         ::testing::Values(FaultCase{"main", "CrashOnMainThread", "main"},
                                           FaultCase{"worker", "CrashOnWorkerThread", "r3dThread::Start"},
                                           // the handler needs the worker's alternate stack here
                                           FaultCase{"overflow", "RecurseForever", "RecurseForever"}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST_F(CrashReport, AnExecutableRemovedWhileRunningStillReports) {
  const std::string copy = dir.path() + "/crasher-copy";
  mt::WriteFile(copy, mt::ReadFile(mt::HelperPath("crasher")));
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  mt::ProcOptions o;
  o.cwd = dir.path();
  o.env = {{"XDG_DATA_HOME", Data()}};
  const mt::ProcResult r = mt::Run({copy, "unlinked"}, o);
  ASSERT_FALSE(mt::FileExists(copy));
  EXPECT_EQ(r.exitCode, 128 + SIGSEGV) << r.err;
  ExpectReportLines(Log());
  ExpectCrashBox(r.err);
}

TEST_F(CrashReport, KeepsTheStackButNotTheHeap) {
  const mt::ProcResult r = Crash("secret");
  ASSERT_EQ(r.exitCode, 128 + SIGSEGV) << r.err;
  const std::string dump = mt::ReadFile(DumpPath());
  ASSERT_EQ(dump.compare(0, 4,
                         "\x7f"
                         "ELF"),
            0);
  EXPECT_THAT(dump, HasSubstr(Pattern('s')));
  EXPECT_THAT(dump, Not(HasSubstr(Pattern('h'))));
}

TEST_F(CrashReport, AFatalErrorShowsErrorThenCrash) {
  const mt::ProcResult r = Crash("fatal");
  EXPECT_EQ(r.exitCode, 128 + SIGABRT) << r.err;
  const size_t error = r.err.find("Error!: the crasher gives up (7)\n");
  const size_t crash = r.err.find("Crash: Application crashed.");
  ASSERT_NE(error, std::string::npos) << r.err;
  ASSERT_NE(crash, std::string::npos) << r.err;
  EXPECT_LT(error, crash);
  ExpectCrashBox(r.err);

  const std::string log = Log();
  const size_t fatal = log.find("| !!! ERROR: the crasher gives up (7)\n");
  ASSERT_NE(fatal, std::string::npos) << log;
  EXPECT_LT(log.find("| ... exiting\n", fatal), log.find("Creating minidump!!"));
  ExpectReportLines(log);
  EXPECT_THAT(GdbBacktrace(mt::HelperPath("crasher")), HasSubstr("r3dFatal"));
}

TEST_F(CrashReport, ADumpThatCannotBeWrittenIsNotNamed) {
  // A folder where the dump goes: the file cannot be made, for root too.
  ASSERT_EQ(mkdir(Data().c_str(), 0755), 0);
  ASSERT_EQ(
      mkdir((Data() + "/" + std::string(gUserFolder).substr(0, std::string(gUserFolder).find('/'))).c_str(),
            0755),
      0);
  ASSERT_EQ(mkdir((Data() + "/" + gUserFolder).c_str(), 0755), 0);
  ASSERT_EQ(mkdir(DumpPath().c_str(), 0755), 0);

  const mt::ProcResult r = Crash("main");
  EXPECT_EQ(r.exitCode, 128 + SIGSEGV) << r.err;
  const std::string log = Log();
  EXPECT_THAT(log, HasSubstr("CreateFile failed. Error: 21 \n"));
  EXPECT_THAT(log,
              HasSubstr(std::string("\n!!!Crash!!!\nNo crash dump was written.\nPlease send r3dlog.txt to ") +
                        gSupportEmail));
  EXPECT_THAT(log, Not(HasSubstr("Minidump created.")));
  EXPECT_THAT(r.err, HasSubstr("Crash: Application crashed.\nNo crash dump was written.\n"));
  EXPECT_THAT(r.err, Not(HasSubstr("Please send '")));
}

TEST_F(CrashReport, WithoutAUserDataFolderNobodyIsTold) {
  mt::WriteFile(Data(), "a file where the data home must be");
  const mt::ProcResult r = Crash("main");
  EXPECT_EQ(r.exitCode, 128 + SIGSEGV) << r.err;
  const std::string log = Log();
  EXPECT_EQ(log.substr(log.size() - std::string("| Creating minidump!!\n").size()),
            "| Creating minidump!!\n");
  EXPECT_THAT(r.err, Not(HasSubstr("Crash:")));
}

TEST_F(CrashReport, UnderATracerTheFaultIsTheTracersAndNoDumpIsWritten) {
  const std::string exe = mt::HelperPath("crasher");
  const std::string data = Data();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(120);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execl(exe.c_str(), exe.c_str(), "main", static_cast<char*>(nullptr));
    _exit(121);
  }
  // A minimal debugger: every stop is passed on with its signal, except the
  // stop at the exec.
  bool sawFault = false;
  int status = 0;
  while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
    int sig = WSTOPSIG(status);
    if (sig == SIGTRAP) sig = 0;
    if (sig == SIGSEGV) sawFault = true;
    ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(sig)));
  }
  EXPECT_TRUE(sawFault);
  if (!kSanitizerTakesFaults) {
    // Under a sanitizer its own handler takes the fault once the reporter
    // stays out, and ends the process with its report instead.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  }
  EXPECT_FALSE(mt::FileExists(DumpPath()));
  EXPECT_THAT(Log(), Not(HasSubstr("Creating minidump!!")));
}

struct LauncherCase {
  const char* name;
  std::vector<std::string> args;
};

class CrashReportLauncher : public CrashReport, public ::testing::WithParamInterface<LauncherCase> {};

TEST_P(CrashReportLauncher, LeavesADumpGdbReads) {
  // Console mode waits in its login, the window in its frame loop: a fault
  // arriving then is handled like any other.
  mt::ProcOptions o;
  o.cwd = dir.path();
  o.env = {
      {"XDG_DATA_HOME", Data()}, {"XDG_CONFIG_HOME", dir.path() + "/config"}, {"SDL_VIDEODRIVER", "dummy"}};
  std::vector<std::string> argv = GetParam().args;
  argv.insert(argv.begin(), mt::LauncherPath());
  mt::Background launcher(argv, o);
  ASSERT_TRUE(
      mt::WaitUntil([&] { return Log().find("Checking for new updater") != std::string::npos; }, seconds(30)))
      << launcher.Err();
  // A fault is its thread's own: sent to the process, the signal could land
  // on a thread that is just ending (the resolver's, once per request), and
  // a sanitizer's runtime then takes the default action instead of the
  // launcher's handler.
  ASSERT_EQ(syscall(SYS_tgkill, launcher.pid(), launcher.pid(), SIGSEGV), 0);
  EXPECT_EQ(launcher.Wait(seconds(60)), 128 + SIGSEGV) << launcher.Err();

  ExpectReportLines(Log());
  ExpectCrashBox(launcher.Err());
  const std::string gdb = GdbBacktrace(mt::LauncherPath());
  EXPECT_THAT(gdb, HasSubstr("Program terminated with signal SIGSEGV")) << gdb;
  EXPECT_THAT(gdb, HasSubstr("RunLauncher")) << gdb;
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashReportLauncher,
                         ::testing::Values(LauncherCase{"Console", {"-cmdLine", "-login", "demo"}},
                                           LauncherCase{"Window", {}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
