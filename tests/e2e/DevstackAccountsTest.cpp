// The development stack as the demo uses it: the account service started
// beside nginx, reached at the build's account host over TLS, its accounts
// made through the stack's own command, and the server-info document it
// serves.
#include "BuildSettings.h"
#include "CkHttp.h"
#include "HttpUrl.h"
#include "UpdateFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <regex>
#include <string>

namespace {

mt::ProcResult Stack(const std::string& state, std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), {"/bin/bash", std::string(MORVANE_SOURCE_DIR) + "/scripts/devstack.sh"});
  mt::ProcOptions o;
  o.env = {{"MORVANE_BUILD_DIR", MORVANE_BINARY_DIR}, {"MORVANE_DEVSTACK_DIR", state}};
  o.input = input;
  return mt::Run(args, o);
}

std::string Body(const CkHttpResponse& resp) {
  CkByteData body;
  resp.GetBody(body);
  return std::string(reinterpret_cast<const char*>(body.getData()), body.getSize());
}

TEST(DevstackAccountsTest, LoginAtTheBuildsAccountHostAndEditableServerInfo) {
  mt::TempDir dir;
  mt::ContentStack stack(dir / "www", dir / "state");
  mt::ProcResult added = Stack(dir / "state", {"accounts", "add", "demo"}, "demo-password\n");
  ASSERT_EQ(added.exitCode, 0) << added.err;

  // The build's account host names the stack's API port (a host without
  // one goes with the separate port setting).
  std::string host = gApiServerHost;
  size_t colon = host.rfind(':');
  if (colon == std::string::npos) {
    colon = host.size();
    host += ":" + std::to_string(gApiServerPort);
  }
  CkHttp http;
  CkHttpRequest req;
  req.put_HttpVerb("POST");
  req.put_ContentType("application/x-www-form-urlencoded");
  req.put_Path("/api/api_Login.aspx");
  req.AddParam("username", "demo");
  req.AddParam("password", "demo-password");
  std::unique_ptr<CkHttpResponse> resp(
      http.SynchronousRequest(host.substr(0, colon).c_str(), std::stoi(host.substr(colon + 1)), true, req));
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

}  // namespace
