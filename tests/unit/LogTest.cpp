// The process log, each case in a probe process of its own.
#include "TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <csignal>
#include <regex>
#include <sstream>

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Runs a log_probe program in a fresh folder and checks the r3dlog.txt it leaves there, together
// with its exit code and error output. A test passes the probe's command to Probe, which gathers
// all three into one value; Lines then splits the log and Message takes the time stamp off a line.
// Messages start at index 2, behind the header and an empty line. The log is written by another
// process, so even cases that end in an abort or a fatal error can be examined.
struct LogRun {
  int exitCode;
  std::string log;
  std::string err;
};

// The probe gets the temporary folder as its working directory, and the log is read back from that
// same folder. The folder belongs to the caller, so two calls with the same one show what a second
// run does to the first run's log.
LogRun Probe(const mt::TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), mt::HelperPath("log_probe"));
  mt::ProcOptions options;
  options.cwd = dir.path();
  mt::ProcResult r = mt::Run(args, options);
  return {r.exitCode, mt::ReadFile(dir / "r3dlog.txt"), r.err};
}

// getline drops the newline, so a log that ends in one gives no extra empty entry, and a last line
// without one is still returned.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The message of a log line: what follows the "%06d.%03d| " stamp.
std::string Message(const std::string& line) {
  // Six digits, a dot, three digits, a bar and a space make 12 characters. A line shorter than
  // that makes the substr(12) below throw, so header lines must not be passed in.
  EXPECT_TRUE(std::regex_match(line.substr(0, 12), std::regex(R"(\d{6}\.\d{3}\| )"))) << line;
  return line.substr(12);
}

}  // namespace

TEST(Log, EachRunTruncatesAndStartsWithTheHeader) {
  mt::TempDir dir;
  ASSERT_EQ(Probe(dir, {"lines", "first run"}).exitCode, 0);
  LogRun second = Probe(dir, {"lines", "second run", "more"});
  ASSERT_EQ(second.exitCode, 0);
  auto lines = Lines(second.log);
  ASSERT_EQ(lines.size(), 4u);
  // "--- Log started at Fri Jul 15 19:28:31 2016", then an empty line.
  EXPECT_TRUE(std::regex_match(lines[0],
                               std::regex(R"(--- Log started at \w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4})")))
      << lines[0];
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(Message(lines[2]), "second run");
  EXPECT_EQ(Message(lines[3]), "more");
  EXPECT_EQ(second.log.find("first run"), std::string::npos);
}

TEST(Log, ScopesIndentAndAScopeEndAtDepthZeroStaysAtZero) {
  mt::TempDir dir;
  LogRun run = Probe(dir, {"scopes"});
  ASSERT_EQ(run.exitCode, 0);
  auto lines = Lines(run.log);
  std::vector<std::string> messages;
  for (size_t i = 2; i < lines.size(); ++i) messages.push_back(Message(lines[i]));
  EXPECT_EQ(messages, (std::vector<std::string>{"top", "outer", " in outer", " inner", "  in inner",
                                                " back in outer", "top again", "stray", "depth 0"}));
}

TEST(Log, LongMessagesAreCutToTheLineBuffer) {
  struct Case {
    int depth;
    // The indent uses up the same 4095 characters as the text: at depth 3, 3 spaces and 4092 'x'
    // fill them.
    size_t kept;
  } cases[] = {{0, 4095}, {3, 4092}};
  for (const Case& c : cases) {
    mt::TempDir dir;
    LogRun run = Probe(dir, {"long", "5000", std::to_string(c.depth)});
    ASSERT_EQ(run.exitCode, 0);
    auto lines = Lines(run.log);
    const std::string last = Message(lines.back());
    EXPECT_EQ(last, std::string(c.depth, ' ') + std::string(c.kept, 'x')) << "depth " << c.depth;
  }
}

TEST(Log, MessageThatFillsTheRoomExactlyStaysWhole) {
  mt::TempDir dir;
  // 4094 'x' and the newline are exactly the 4095 characters of room.
  LogRun run = Probe(dir, {"long", "4094", "0"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(Message(Lines(run.log).back()), std::string(4094, 'x'));
  EXPECT_EQ(run.log.back(), '\n');
}

TEST(Log, ContentWarningIsWrittenAsALine) {
  mt::TempDir dir;
  LogRun run = Probe(dir, {"warning", "skin.png"});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(Message(Lines(run.log).back()), "Failed to load texture 'skin.png'");
}

TEST(Log, UnwritableFolderDoesNotStopTheProgram) {
  mt::TempDir dir;
  // A folder where the log file must be: neither open can succeed, even as root.
  ASSERT_EQ(mkdir((dir / "r3dlog.txt").c_str(), 0755), 0);
  LogRun run = Probe(dir, {"lines", "still running"});
  EXPECT_EQ(run.exitCode, 0);
}

TEST(Log, FatalLogsTheErrorShowsTheBoxAndEndsWithFailure) {
  mt::TempDir dir;
  LogRun run = Probe(dir, {"fatal", "disk on fire"});
  EXPECT_NE(run.exitCode, 0);
  auto lines = Lines(run.log);
  // Only the two lines indexed below are required; more may follow.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(Message(lines[2]), "!!! ERROR: disk on fire");
  EXPECT_EQ(Message(lines[3]), "... exiting");
  EXPECT_THAT(run.err, HasSubstr("Error!: disk on fire"));
}

TEST(Log, AssertionIsLoggedBeforeTheProcessAborts) {
  mt::TempDir dir;
  LogRun run = Probe(dir, {"assert"});
  // A death by signal is expected in the shell's form, 128 plus the signal number.
  EXPECT_EQ(run.exitCode, 128 + SIGABRT);
  EXPECT_THAT(run.log, HasSubstr("!!! r3d_assert 'answer == 42' at "));
  EXPECT_THAT(run.log, HasSubstr("log_probe.cpp line "));
}
