// The account client's request set-up, the server setting and the answer
// classification, without a network (answers made in memory).
#include "LogCapture.h"
#include "QXBackendAPI.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using ::testing::HasSubstr;

namespace {

// Sets up account requests in memory and reads back their path, header fields and form body, feeds
// hand-made responses to ParseResult, and runs ParseApiServer over a table of settings. Issue is
// called only with a setting that is refused, so no test needs a server. Each test builds its own
// client, and only the last one reuses a client on purpose, to see what a second answer leaves
// behind.
TEST(QXBackendAPI, ScriptPathIsUnderApiUnlessItIsAPath) {
  EXPECT_EQ(QXBackendAPI("api_Login.aspx").req_.Path(), "/api/api_Login.aspx");
  EXPECT_EQ(QXBackendAPI("/other/api_Login.aspx").req_.Path(), "/other/api_Login.aspx");
  QXBackendAPI api("api_ReportHWInfo.aspx");
  EXPECT_EQ(api.req_.HttpVerb(), "POST");
  EXPECT_EQ(api.req_.ContentType(), "application/x-www-form-urlencoded");
  EXPECT_EQ(api.resultCode_, 0);
  EXPECT_STREQ(api.outData_, "");
  EXPECT_EQ(api.outDataSize_, 0);
}

TEST(QXBackendAPI, FieldsAreUrlEncodedUtf8InOrder) {
  QXBackendAPI api("api_Login.aspx");
  // Each UTF-8 byte is escaped on its own, so the two bytes C3 BC become %C3%BC. A space becomes a
  // plus, which is why a literal plus in the next value has to come out as %2B.
  api.req_.AddParam("username", "J\xC3\xBCrgen \xE2\x82\xAC");
  api.req_.AddParam("password", "a&b=c+d%e/?#~\x01");
  api.req_.AddParam("empty", "");
  // The smallest int is written as a subtraction because 2147483648 does not fit an int. Both
  // numbers must keep their sign in the body.
  api.AddSessionInfo(-42, -2147483647 - 1);
  EXPECT_EQ(api.req_.FormBody(),
            "username=J%C3%BCrgen+%E2%82%AC&password=a%26b%3Dc%2Bd%25e%2F%3F%23%7E%01&empty="
            "&s_id=-42&s_key=-2147483648");
}

TEST(QXBackendAPI, WipeSecretsRemovesEveryField) {
  QXBackendAPI api("api_Login.aspx");
  // More fields than the first allocation holds: the fields survive the
  // growth, and all of them go.
  for (int i = 0; i < 20; ++i) api.req_.AddParam(("f" + std::to_string(i)).c_str(), "secret");
  EXPECT_THAT(api.req_.FormBody(), HasSubstr("f0=secret&f1=secret"));
  EXPECT_THAT(api.req_.FormBody(), HasSubstr("&f19=secret"));
  api.WipeSecrets();
  EXPECT_EQ(api.req_.FormBody(), "");
}

TEST(QXBackendAPIDeathTest, SessionInfoNeedsAnId) {
  QXBackendAPI api("api_ReportHWInfo.aspx");
  // The death check runs in a child process, so the abort does not end the test run. Only the zero
  // id is at fault here, as the key 5 is an ordinary value.
  EXPECT_DEATH(api.AddSessionInfo(0, 5), "Assertion failed: id,");
}

TEST(QXBackendAPI, ServerSetting) {
  struct Case {
    const char* setting;
    bool ok;
    const char* host;
    int port;
  };
  // A setting without a port gets the default 443 passed below. Several colons without brackets
  // are read as a bare IPv6 address, so fe80::1:2 stays whole and its last group is not taken for
  // port 2.
  const Case cases[] = {
      {"accounts.example", true, "accounts.example", 443},
      {"accounts.example:9443", true, "accounts.example", 9443},
      {"127.0.0.1:1", true, "127.0.0.1", 1},
      {"localhost:65535", true, "localhost", 65535},
      {"[::1]", true, "::1", 443},
      {"[::1]:8443", true, "::1", 8443},
      {"::1", true, "::1", 443},
      {"fe80::1:2", true, "fe80::1:2", 443},
      {"", false, "", 0},
      {":9443", false, "", 0},
      {"host:", false, "", 0},
      {"host:0", false, "", 0},
      {"host:65536", false, "", 0},
      {"host:099999", false, "", 0},
      {"host:+80", false, "", 0},
      {"host:80x", false, "", 0},
      {"host:-1", false, "", 0},
      {"[]:80", false, "", 0},
      {"[::1]x", false, "", 0},
      {"[::1", false, "", 0},
      {"ho st", false, "", 0},
      {"user@host", false, "", 0},
      {"host/path", false, "", 0},
      {"host\r\nX: y", false, "", 0},
      {"h%6Fst", false, "", 0},
  };
  for (const Case& c : cases) {
    // Both outputs start with values no case expects, so a refused setting such as host:65536
    // shows whether its host part was written before the port was found out of range.
    std::string host = "unchanged";
    int port = -1;
    EXPECT_EQ(ParseApiServer(c.setting, 443, &host, &port), c.ok) << c.setting;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.setting;
      EXPECT_EQ(port, c.port) << c.setting;
    } else {
      EXPECT_EQ(host, "unchanged") << c.setting;
      EXPECT_EQ(port, -1) << c.setting;
    }
  }
}

TEST(QXBackendAPI, BadServerSettingFailsLikeNoAnswerAndSaysWhy) {
  mt::LogCapture log;
  QXBackendAPI api("api_Login.aspx");
  api.SetServer("host:99999");
  EXPECT_FALSE(api.Issue());
  // The same code 8 comes back for an HTTP 500 answer in the next test, so only the log line tells
  // a bad setting apart.
  EXPECT_EQ(api.resultCode_, 8);
  EXPECT_EQ(log.Messages(), "QX_API: the account server setting is not a host[:port]\n");
}

TEST(QXBackendAPI, ReissueForgetsTheLastAnswer) {
  mt::LogCapture log;
  QXBackendAPI api("api_Login.aspx");
  CkByteData body;
  // Nine bytes: the four of QX_0, which ParseResult takes off, and the five of first, which remain
  // as data.
  body.append2("QX_0first", 9);
  CkHttpResponse ok(200, {}, body);
  EXPECT_EQ(api.ParseResult(&ok), 0);
  EXPECT_STREQ(api.outData_, "first");
  // The body is the same good one, so the status alone must cause the failure, and neither the old
  // data nor its size may remain.
  CkHttpResponse failed(500, {}, body);
  EXPECT_EQ(api.ParseResult(&failed), 8);
  EXPECT_STREQ(api.outData_, "");
  EXPECT_EQ(api.outDataSize_, 0);
}

}  // namespace
