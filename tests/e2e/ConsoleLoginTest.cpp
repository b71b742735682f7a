// The whole run of a player, headless: the real launcher logs an account in
// at the development stack's account service over TLS, brings the install
// up to date and starts the game (the stand-in) with the login handed over.
#include "BuildSettings.h"
#include "StartGame.h"
#include "UpdateFixture.h"
#include "r3dPlatform.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <regex>
#include <string>
#include <vector>

namespace {

using mt::BuildFile;
constexpr auto npos = std::string::npos;

class ConsoleLogin : public mt::UpdateScenario {
 protected:
  void SetUp() override {
    UpdateScenario::SetUp();
    config_ = *tmp_ / "config";
    record_ = *tmp_ / "game_record.bin";
    files_ = {{"Morvane.exe", mt::ReadFile(mt::HelperPath("stand_in_game")), true},
              {"Data\\a.dat", mt::NoiseFile(300000, 1)},
              {"Data\\b.txt", mt::TextFile(50000, 2)}};
    Publish(1, files_);
    const mt::ProcResult added = nginx_->Accounts({"add", "demo"}, "demo-password\n");
    ASSERT_EQ(added.exitCode, 0) << added.out << added.err;
  }

  // `-cmdLine -login NAME` with `input` on standard input.
  mt::LauncherRun Login(const std::string& name, const std::string& input) {
    mt::ProcOptions o;
    o.input = input;
    o.env = {{"XDG_CONFIG_HOME", config_}, {"MORVANE_GAME_RECORD", record_}};
    return RunLauncherWith({"-login", name}, o);
  }

  std::string Stored(const char* value) const {
    const std::string saved = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    r3dSettingsStore store;
    std::string text = "<none>";
    if (store.Load(gUserFolder)) store.GetString(value, &text);
    if (saved.empty())
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    return text;
  }

  std::vector<BuildFile> files_;
  std::string config_, record_;
};

// "id:key:status" from a token: Base64, then every byte XORed back.
std::string OpenToken(const std::string& token) {
  std::string text = mt::Base64Decode(token);
  for (char& c : text) c = static_cast<char>(c ^ gLoginTokenScramble);
  return text;
}

TEST_F(ConsoleLogin, LogsInOverTlsUpdatesAndStartsTheGameWithTheToken) {
  const mt::LauncherRun run = Login("demo", "demo-password\n");
  EXPECT_EQ(run.proc.exitCode, 0) << run.proc.err;

  // In this order: the wait at the login step, the update the login let
  // through (nothing else moves a -login run past that step), the game. The
  // token below could only come from the service's answer.
  const size_t login = run.log.find("Waiting for login");
  const size_t update = run.log.find("Processing updates");
  EXPECT_LT(login, update) << run.log;
  const size_t ok = run.log.find("Update ok");
  const size_t game = run.log.find("Starting game");
  ASSERT_NE(game, npos) << run.log;
  EXPECT_LT(update, ok) << run.log;
  EXPECT_LT(ok, game) << run.log;
  EXPECT_EQ(run.log.find("Press enter"), npos) << run.log;
  ExpectInstalled(files_, mt::TestBuildVersion(1));

  // The launcher does not wait for the game; its record is renamed into
  // place whole once it has checked the hand-over.
  ASSERT_TRUE(mt::WaitUntil([&] { return mt::FileExists(record_); }, std::chrono::seconds(60)));
  mt::GameRecord record;
  ASSERT_TRUE(mt::ReadGameRecord(record_, &record));
  const std::string& token = record.token;
  EXPECT_EQ(token, Stored("LoginToken"));
  EXPECT_TRUE(std::regex_match(OpenToken(token), std::regex("[1-9][0-9]*:-?[0-9]+:100"))) << OpenToken(token);

  const std::vector<std::string>& args = record.args;
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "-QXUpdatedOk");
  EXPECT_EQ(args[1], "-cmdLine");
  EXPECT_EQ(args[2], "-login");
  EXPECT_EQ(args[3], "demo");
  EXPECT_EQ(args[4], "-QXLogin");
  EXPECT_TRUE(IsLoginMarker(args[5])) << args[5];

  EXPECT_EQ(Stored("username"), "demo");
  EXPECT_EQ(run.log.find("demo-password"), npos);
  EXPECT_EQ(mt::ReadFile(config_ + "/" + gUserFolder + "/registry").find("demo-password"), npos);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each failure is told once and stops the run once; standard input is read
// for one password only, so a line after an empty first one is never sent.
TEST_F(ConsoleLogin, AFailedLoginStopsBeforeTheUpdateAndStartsNoGame) {
  struct Case {
    const char* name;
    const char* user;
    const char* input;
    const char* line;
    size_t stops;  // "Requested to stop" lines
    size_t sent;   // login requests the account service got
  } cases[] = {
      {"wrong password", "demo", "not-the-password\n", "Login failed: Invalid username or password", 1, 1},
      {"wrong password, the right one after it", "demo", "not-the-password\ndemo-password\n",
       "Login failed: Invalid username or password", 1, 1},
      {"unknown account", "nobody", "demo-password\n", "Login failed: Invalid username or password", 1, 1},
      {"no password", "demo", "", "Login: no password on standard input", 1, 0},
      {"empty password", "demo", "\n", "Login: no password on standard input", 1, 0},
      {"empty first line, the password on the second", "demo", "\ndemo-password\n",
       "Login: no password on standard input", 1, 0},
      {"no user name", "", "demo-password\n", "-login needs the account's user name", 0, 0},
  };
  // The service's requests pass the stack's nginx, which logs each one
  // just after answering it.
  auto logins = [&] { return Count(nginx_->AccessLog(), "/api/api_Login.aspx"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = logins();
    const mt::LauncherRun run = *c.user ? Login(c.user, c.input) : [&] {
      mt::ProcOptions o;
      o.input = c.input;
      o.env = {{"XDG_CONFIG_HOME", config_}, {"MORVANE_GAME_RECORD", record_}};
      return RunLauncherWith({"-login"}, o);
    }();
    EXPECT_EQ(run.proc.exitCode, 0) << run.proc.err;
    EXPECT_EQ(Count(run.log, c.line), 1u) << run.log;
    EXPECT_EQ(Count(run.log, "Requested to stop"), c.stops) << run.log;
    if (c.sent) {
      EXPECT_TRUE(mt::WaitUntil([&] { return logins() >= before + c.sent; }, std::chrono::seconds(30)));
    }
    EXPECT_EQ(logins(), before + c.sent) << nginx_->AccessLog();
    if (!c.sent) {
      // Nor was one begun and cut off by the stop.
      EXPECT_EQ(run.log.find("Login FAILED"), npos) << run.log;
      EXPECT_EQ(run.log.find("QX_API"), npos) << run.log;
    }
    EXPECT_EQ(run.log.find("Processing updates"), npos) << run.log;
    EXPECT_EQ(run.log.find("Starting game"), npos) << run.log;
    EXPECT_FALSE(mt::FileExists(install_ + "/VQ_00.bin"));
  }
  EXPECT_FALSE(mt::FileExists(record_));
}

// The arguments the stand-in game recorded.
std::vector<std::string> GameArgs(const std::string& path) {
  mt::GameRecord game;
  mt::ReadGameRecord(path, &game);
  return game.args;
}

TEST_F(ConsoleLogin, TheGameIsToldOfSteamOnlyWhenSteamIsUp) {
  mt::ProcOptions o;
  o.input = "demo-password\n";
  o.env = {{"XDG_CONFIG_HOME", config_}, {"MORVANE_GAME_RECORD", record_}};

  // No client library in the install folder: one box, and the game runs
  // without Steam.
  mt::LauncherRun run = RunLauncherWith({"-steam", "-login", "demo"}, o);
  EXPECT_EQ(run.proc.exitCode, 0) << run.proc.err;
  const std::string box = "Steam Connection: Steam DLL loading error";
  ASSERT_NE(run.log.find(box), npos) << run.log;
  EXPECT_EQ(run.log.find(box, run.log.find(box) + 1), npos) << run.log;
  ASSERT_TRUE(mt::WaitUntil([&] { return mt::FileExists(record_); }, std::chrono::seconds(60)));
  std::vector<std::string> args = GameArgs(record_);
  ASSERT_FALSE(args.empty());
  EXPECT_TRUE(IsLoginMarker(args.back())) << args.back();

  // With a user logged on to Steam the game gets " -steam".
  ASSERT_EQ(unlink(record_.c_str()), 0);
  mt::WriteFile(install_ + "/libsteam_api.so",
                mt::ReadFile(std::string(MORVANE_FAKE_STEAM_DIR) + "/libfake_steam_ok.so"));
  run = RunLauncherWith({"-steam", "-login", "demo"}, o);
  EXPECT_EQ(run.proc.exitCode, 0) << run.proc.err;
  EXPECT_NE(run.log.find("Steam is available"), npos) << run.log;
  ASSERT_TRUE(mt::WaitUntil([&] { return mt::FileExists(record_); }, std::chrono::seconds(60)));
  args = GameArgs(record_);
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args.back(), "-steam");
  EXPECT_TRUE(IsLoginMarker(args[args.size() - 2])) << args[args.size() - 2];

  // The console mode gathers no hardware profile and so reports none.
  const mt::ProcResult reports = nginx_->Accounts({"reports"});
  EXPECT_EQ(reports.exitCode, 0) << reports.err;
  EXPECT_EQ(reports.out, "");
}

}  // namespace
