// The development stack as the demo uses it: the account service started
// beside nginx, reached at the build's account host over TLS, its accounts
// made through the stack's own command, and the server-info document it
// serves.
#include "BuildSettings.h"
#include "CkHttp.h"
#include "HttpUrl.h"
#include "UpdateFixture.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

mt::ProcResult Stack(const std::string& state, std::vector<std::string> args, const std::string& input = "",
                     const std::map<std::string, std::string>& env = {}) {
  args.insert(args.begin(), {"/bin/bash", std::string(MORVANE_SOURCE_DIR) + "/scripts/devstack.sh"});
  mt::ProcOptions o;
  o.env = {{"MORVANE_BUILD_DIR", MORVANE_BINARY_DIR}, {"MORVANE_DEVSTACK_DIR", state}};
  o.env.insert(env.begin(), env.end());
  o.input = input;
  return mt::Run(args, o);
}

// The processes whose command line names `needle` (an account database:
// the service of one stack's state folder).
std::vector<pid_t> ProcessesNaming(const std::string& needle) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = mt::ReadFile(entry.path() / "cmdline");
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    if (cmdline.find(needle) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// True when nothing listens on 127.0.0.1:port any more.
bool PortFree(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(fd, 1) == 0;
  close(fd);
  return free;
}

// Nothing that the start of the stack in `state` began is left: no account
// service on its database (one found is ended here, after the failure is
// recorded), no nginx of its own.
void ExpectNothingLeft(const std::string& state) {
  const std::vector<pid_t> left = ProcessesNaming(state + "/accounts.db");
  EXPECT_TRUE(left.empty()) << "an account service was left running";
  for (pid_t pid : left) kill(pid, SIGKILL);
  const std::string pid = mt::FileExists(state + "/nginx.pid") ? mt::ReadFile(state + "/nginx.pid") : "";
  if (pid.find_first_of("0123456789") != std::string::npos) {
    EXPECT_NE(kill(std::stoi(pid), 0), 0) << "its nginx was left running";
  }
}

// A login at the build's account host, which names the stack's API port (a
// host without one goes with the separate port setting).
std::unique_ptr<CkHttpResponse> PostLogin(CkHttp& http, const std::string& user,
                                          const std::string& password) {
  std::string host = gApiServerHost;
  size_t colon = host.rfind(':');
  if (colon == std::string::npos) {
    colon = host.size();
    host += ":" + std::to_string(gApiServerPort);
  }
  CkHttpRequest req;
  req.put_HttpVerb("POST");
  req.put_ContentType("application/x-www-form-urlencoded");
  req.put_Path("/api/api_Login.aspx");
  req.AddParam("username", user.c_str());
  req.AddParam("password", password.c_str());
  return std::unique_ptr<CkHttpResponse>(
      http.SynchronousRequest(host.substr(0, colon).c_str(), std::stoi(host.substr(colon + 1)), true, req));
}

std::string Body(const CkHttpResponse& resp) {
  CkByteData body;
  resp.GetBody(body);
  return std::string(reinterpret_cast<const char*>(body.getData()), body.getSize());
}

std::string Login(const std::string& user, const std::string& password) {
  CkHttp http;
  std::unique_ptr<CkHttpResponse> resp = PostLogin(http, user, password);
  return resp ? Body(*resp) : "no answer: " + std::string(http.LastErrorText());
}

TEST(DevstackAccountsTest, LoginAtTheBuildsAccountHostAndEditableServerInfo) {
  mt::TempDir dir;
  mt::ContentStack stack(dir / "www", dir / "state");
  mt::ProcResult added = Stack(dir / "state", {"accounts", "add", "demo"}, "demo-password\n");
  ASSERT_EQ(added.exitCode, 0) << added.err;

  CkHttp http;
  std::unique_ptr<CkHttpResponse> resp = PostLogin(http, "demo", "demo-password");
  ASSERT_TRUE(resp) << http.LastErrorText();
  EXPECT_EQ(resp->StatusCode(), 200);
  EXPECT_TRUE(std::regex_match(Body(*resp), std::regex("QX_01 [1-9][0-9]* 100"))) << Body(*resp);

  ASSERT_EQ(Stack(dir / "state", {"serverinfo", "OFFLINE"}).exitCode, 0);
  CkHttpRequest get;
  ASSERT_TRUE(get.SetFromUrl(gServerInfoUrl));
  HttpUrl u;
  ASSERT_TRUE(ParseHttpUrl(gServerInfoUrl, &u));
  std::unique_ptr<CkHttpResponse> info(http.SynchronousRequest(u.host, u.port, u.tls, get));
  ASSERT_TRUE(info) << http.LastErrorText();
  EXPECT_EQ(info->StatusCode(), 200);
  EXPECT_NE(Body(*info).find("<ServerInfo status=\"OFFLINE\"/>"), std::string::npos) << Body(*info);

  // Stopping the stack ends the service too.
  std::string pidText = mt::ReadFile(dir / "state/accounts.pid");
  ASSERT_FALSE(pidText.empty());
  ASSERT_EQ(Stack(dir / "state", {"stop"}).exitCode, 0);
  EXPECT_FALSE(mt::FileExists(dir / "state/accounts.pid"));
  EXPECT_NE(kill(std::stoi(pidText), 0), 0);
}

TEST(DevstackAccountsTest, AStartThatFailsOnABusyPortLeavesNothingRunning) {
  mt::TempDir dir;
  mt::ContentStack live(dir / "www", dir / "live");
  // A second stack of the same build: its account service gets a port of
  // its own and starts, then its nginx finds the content ports taken.
  constexpr int kSecondAccountsPort = 9181;
  ASSERT_TRUE(PortFree(kSecondAccountsPort));
  const mt::ProcResult second = Stack(dir / "second", {"start", dir / "www"}, "",
                                      {{"MORVANE_ACCOUNTS_PORT", std::to_string(kSecondAccountsPort)}});
  EXPECT_NE(second.exitCode, 0) << second.out << second.err;
  ExpectNothingLeft(dir / "second");
  EXPECT_TRUE(PortFree(kSecondAccountsPort));
}

TEST(DevstackAccountsTest, ASecondAccountServiceCannotShareTheLiveOnesPort) {
  mt::TempDir dir;
  mt::ContentStack live(dir / "www", dir / "live");
  ASSERT_EQ(live.Accounts({"add", "demo"}, "demo-password\n").exitCode, 0);

  // The second stack's service finds the account port taken: it must not
  // bind beside the live one (it would answer logins from its empty
  // database), and the start fails without leaving anything.
  const mt::ProcResult second = Stack(dir / "second", {"start", dir / "www"});
  EXPECT_NE(second.exitCode, 0) << second.out << second.err;
  EXPECT_NE(mt::ReadFile(dir / "second/logs/accounts.log").find("cannot listen"), std::string::npos)
      << mt::ReadFile(dir / "second/logs/accounts.log");
  ExpectNothingLeft(dir / "second");

  // Every login reaches the live stack's own service.
  for (int i = 0; i < 20; ++i)
    EXPECT_TRUE(std::regex_match(Login("demo", "demo-password"), std::regex("QX_01 [1-9][0-9]* 100"))) << i;
}

}  // namespace
