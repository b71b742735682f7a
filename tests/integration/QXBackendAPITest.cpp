// The account client against a TLS fault server on the test CA: the answer
// framing and its result codes, the transport faults, what goes on the
// wire, and what reaches the log.
#include "BuildSettings.h"
#include "FaultServer.h"
#include "LogCapture.h"
#include "NginxServer.h"
#include "QXBackendAPI.h"
#include "TestSupport.h"
#include "r3dPlatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Sends requests with QXBackendAPI to a fault server that answers as each test dictates, then
// compares the result code, the answer text and the log. Tests start the server, open a LogCapture
// where the log matters, point the client at the server's port and call Issue(). ServerOf builds
// that address from the port the server reports, and ApiLines reduces the captured log to the
// client's own lines so that they can be compared as a whole. One test leaves the address unset to
// check the built-in one.
std::string ServerOf(const mt::FaultServer& server) { return "localhost:" + std::to_string(server.Port()); }

// Every line the client wrote, and nothing from before.
std::string ApiLines(const mt::LogCapture& log) {
  std::string out;
  const std::string all = log.Messages();
  size_t at = 0;
  // The mark is found anywhere in a line, and the copy runs from there to the end of that line.
  // The search goes on behind it, so a second mark within the same line is not counted again.
  while ((at = all.find("QX_API: ", at)) != std::string::npos) {
    size_t end = all.find('\n', at);
    // A last line without a line break is taken up to the end of the log.
    end = end == std::string::npos ? all.size() : end + 1;
    out += all.substr(at, end - at);
    at = end;
  }
  return out;
}

class QXBackendAPITest : public ::testing::Test {
 protected:
  // The stop state belongs to the whole process, so each test starts by clearing it.
  void SetUp() override { r3dResetStop(); }
};

TEST_F(QXBackendAPITest, AnswerFramingGivesItsCodeTextAndLogLine) {
  struct Case {
    int status;
    std::string body;
    int code;
    std::string text;  // outData_ afterwards
    std::string log;   // the client's log lines
  };
  const std::string xml = "<?xml version=\"1.0\"?><r a=\"1\"/>";
  // The character after "QX_" is the code as a hex digit in either case, and the rest is the text:
  // "QX_ffifteen" gives 15 and "fifteen". A character that is no hex digit gives 8. Fewer than
  // four characters or an unknown header give 9 and keep the answer as the text, while an XML
  // document counts as a success and is kept whole. An HTTP status other than 200 gives 8 and
  // drops the body, even one that starts with QX_0.
  const Case cases[] = {
      {200, "QX_0123 456 789", 0, "123 456 789", ""},
      {200, "QX_1", 1, "", "QX_API: session disconnected\n"},
      {200, "QX_5account locked", 5, "account locked", "QX_API: failed with error code 5 account locked\n"},
      {200, "QX_2", 2, "", "QX_API: failed with error code 2 \n"},
      {200, "QX_ffifteen", 15, "fifteen", "QX_API: failed with error code 15 fifteen\n"},
      {200, "QX_Bupper", 11, "upper", "QX_API: failed with error code 11 upper\n"},
      {200, "QX_blower", 11, "lower", "QX_API: failed with error code 11 lower\n"},
      {200, "QX_gnot hex", 8, "not hex", "QX_API: failed with error code 8 not hex\n"},
      {200, "QX_ space", 8, "space", "QX_API: failed with error code 8 space\n"},
      {200, "QX_9own nine", 9, "own nine", "QX_API: failed with error code 9 own nine\n"},
      {200, "QX_", 9, "QX_", "QX_API: too small answer\n"},
      {200, "", 9, "", "QX_API: too small answer\n"},
      {200, xml, 0, xml, ""},
      {200, "<html>gateway</html>", 9, "<html>gateway</html>",
       "QX_API: wrong header: <html>gateway</html>\n"},
      // A server's line break cannot start a log line of its own.
      {200, "QX_3a\nQX_API: session disconnected", 3, "a\nQX_API: session disconnected",
       "QX_API: failed with error code 3 a\\x0AQX_API: session disconnected\n"},
      {200, "qx_0lower-case header", 9, "qx_0lower-case header",
       "QX_API: wrong header: qx_0lower-case header\n"},
      {500, "QX_0looks fine", 8, "", "QX_API: returned http500\n"},
      {404, "", 8, "", "QX_API: returned http404\n"},
      {302, "", 8, "", "QX_API: returned http302\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    mt::FaultServer server([&](const mt::FaultRequest&) { return mt::FaultReply::Status(c.status, c.body); },
                           mt::FaultServer::TLS);
    mt::LogCapture log;
    QXBackendAPI api("api_Login.aspx");
    api.SetServer(ServerOf(server).c_str());
    // Issue() returns true for code 0 alone; every other code is a failure to the caller.
    EXPECT_EQ(api.Issue(), c.code == 0);
    EXPECT_EQ(api.resultCode_, c.code);
    EXPECT_EQ(std::string(api.outData_, api.outDataSize_), c.text);
    // A terminator follows the counted bytes, so the text can also be read as a C string.
    EXPECT_EQ(api.outData_[api.outDataSize_], '\0');
    // Compares for equality and not for a part, so a success must log nothing and a failure
    // exactly its one line.
    EXPECT_EQ(ApiLines(log), c.log);
  }
}

TEST_F(QXBackendAPITest, AnswerWithNulIsReadToItsLength) {
  // The explicit length keeps the bytes behind the NUL, which a plain literal would lose. Ten
  // bytes less the four of "QX_0" leave the six checked below.
  const std::string body("QX_01 2\0 3", 10);
  mt::FaultServer server([&](const mt::FaultRequest&) { return mt::FaultReply::Status(200, body); },
                         mt::FaultServer::TLS);
  QXBackendAPI api("api_Login.aspx");
  api.SetServer(ServerOf(server).c_str());
  ASSERT_TRUE(api.Issue());
  EXPECT_EQ(api.outDataSize_, 6);
  EXPECT_EQ(std::string(api.outData_, 6), std::string("1 2\0 3", 6));
}

TEST_F(QXBackendAPITest, LongServerTextIsCutInTheLogWithItsLineEnd) {
  // The whole text stays available to the caller; the log line alone is cut, to 1024 characters
  // and three dots, and it still ends with its line break.
  const std::string body = "QX_4" + std::string(10000, 'r');
  mt::FaultServer server([&](const mt::FaultRequest&) { return mt::FaultReply::Status(200, body); },
                         mt::FaultServer::TLS);
  mt::LogCapture log;
  QXBackendAPI api("api_Login.aspx");
  api.SetServer(ServerOf(server).c_str());
  EXPECT_FALSE(api.Issue());
  EXPECT_EQ(api.outDataSize_, 10000);
  EXPECT_EQ(ApiLines(log), "QX_API: failed with error code 4 " + std::string(1024, 'r') + "...\n");
}

// Every way of getting no answer is code 8 and one line with its own cause;
// "http timeout" comes before it only where time ran out.
TEST_F(QXBackendAPITest, NoAnswerIsCodeEightWithItsCauseLogged) {
  struct Case {
    const char* name;
    mt::FaultReply reply;
    mt::FaultServer::Transport transport;
    std::string certStem;  // the TLS server's certificate, "" for the test CA's
    int connectTimeout;
    int readTimeout;
    bool timeout;        // "QX_API: http timeout" first
    std::string cause;   // the start of the cause line, after "QX_API: "
    std::string detail;  // a part of the cause line
  };
  // 1 << 20 is 1048576 bytes, the limit that the log line has to name.
  const std::string cap = std::to_string(1u << 20);
  mt::TempDir certs;
  mt::MakeTestCa(certs / "other");  // a CA nobody trusts
  // This certificate comes from a second CA made just for this test, so the handshake has to fail
  // on the certificate.
  const std::string untrusted = certs / "other/server";
  // A header line larger than the client keeps.
  const std::string hugeHeader = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(400 << 10, 'p') + "\r\n\r\nQX_0";
  // A row that tests a timeout sets that one to 1 second. The others leave 30 and 60 seconds, so
  // that the fault itself ends the request and not a timeout. An empty cause means that the detail
  // alone identifies the line.
  const Case cases[] = {
      {"silence", mt::FaultReply::Silence(), mt::FaultServer::TLS, "", 30, 1, true, "", "too slow"},
      // Just above the speed floor: only the request's time limit ends it.
      {"trickle", mt::FaultReply::Trickle(200, "Content-Length: 1000000\r\n", gHttpLowSpeedLimit * 11 / 10),
       mt::FaultServer::TLS, "", 30, 60, true, "",
       "time limit of " + std::to_string(gHttpRequestTimeLimit) + " s"},
      // A plain server waits for a request line that never comes, and the
      // handshake with it for an answer: it ends on the connect timeout.
      {"no TLS", mt::FaultReply::Status(200, "QX_0plain"), mt::FaultServer::PLAIN, "", 1, 60, true, "",
       "timeout"},
      {"cap", mt::FaultReply::Endless(200), mt::FaultServer::TLS, "", 30, 60, false,
       "answer larger than " + cap + " bytes", ""},
      {"headers without end", mt::FaultReply::Raw(hugeHeader, mt::FaultReply::CLOSE), mt::FaultServer::TLS,
       "", 30, 60, false, "answer header larger than the client accepts", ""},
      {"untrusted certificate", mt::FaultReply::Status(200, "QX_0 1 2 3"), mt::FaultServer::TLS, untrusted,
       30, 60, false, "TLS refused: ", "certificate"},
      {"cut body",
       mt::FaultReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nQX_0", mt::FaultReply::CLOSE),
       mt::FaultServer::TLS, "", 30, 60, false, "", "partial"},
      {"closed at once", mt::FaultReply::Raw("", mt::FaultReply::CLOSE), mt::FaultServer::TLS, "", 30, 60,
       false, "", "Empty reply"},
      {"not HTTP", mt::FaultReply::Raw("QX_0 1 2 3\r\n\r\n", mt::FaultReply::CLOSE), mt::FaultServer::TLS, "",
       30, 60, false, "", "HTTP/0.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 0 stands where another test passes a fixed port; the port in use is read back through
    // Port().
    mt::FaultServer server([&](const mt::FaultRequest&) { return c.reply; }, c.transport, 0, c.certStem);
    mt::LogCapture log;
    QXBackendAPI api("api_Login.aspx");
    api.SetServer(ServerOf(server).c_str());
    // The timeouts belong to this client object and have to be set before Issue() sends the
    // request.
    api.http_.put_ConnectTimeout(c.connectTimeout);
    api.http_.put_ReadTimeout(c.readTimeout);
    EXPECT_FALSE(api.Issue());
    EXPECT_EQ(api.resultCode_, 8);
    EXPECT_EQ(api.outDataSize_, 0);
    EXPECT_STREQ(api.outData_, "");
    const std::string lines = ApiLines(log);
    const std::string first = c.timeout ? "QX_API: http timeout\n" : "";
    // rfind with position 0 can match at the very start only, so this checks how the lines begin:
    // with the timeout line where one is due, then with the cause.
    ASSERT_EQ(lines.rfind(first + "QX_API: " + c.cause, 0), 0u) << lines;
    const std::string cause = lines.substr(first.size());
    EXPECT_EQ(cause.find("http timeout"), std::string::npos) << lines;
    // What remains after the timeout line must be a single line, so one failure does not log two
    // causes.
    EXPECT_EQ(std::count(cause.begin(), cause.end(), '\n'), 1) << lines;
    EXPECT_THAT(cause, HasSubstr(c.detail));
  }
}

TEST_F(QXBackendAPITest, NobodyListeningIsCodeEightAndSaysSo) {
  int port = 0;
  {
    // Starts a server just to learn a port and ends it again, which leaves a port that was free a
    // moment ago and has no listener.
    mt::FaultServer gone([](const mt::FaultRequest&) { return mt::FaultReply::Status(200, "QX_0"); },
                         mt::FaultServer::TLS);
    port = gone.Port();
  }
  mt::LogCapture log;
  QXBackendAPI api("api_Login.aspx");
  // The numeric loopback address needs no name lookup, so connecting is the one step that can
  // fail.
  api.SetServer(("127.0.0.1:" + std::to_string(port)).c_str());
  EXPECT_FALSE(api.Issue());
  EXPECT_EQ(api.resultCode_, 8);
  // Code 8 covers every missing answer; LastFailure() tells a refused connection apart from the
  // rest.
  EXPECT_EQ(api.http_.LastFailure(), CkHttp::FAIL_CONNECT);
  EXPECT_THAT(ApiLines(log), HasSubstr("QX_API: Couldn't connect to server"));
  EXPECT_THAT(ApiLines(log), Not(HasSubstr("http timeout")));
}

TEST_F(QXBackendAPITest, AnswerLargerThanAnyServiceAnswerIsRefused) {
  mt::FaultServer server([](const mt::FaultRequest&) { return mt::FaultReply::Endless(200); },
                         mt::FaultServer::TLS);
  QXBackendAPI api("api_Login.aspx");
  api.SetServer(ServerOf(server).c_str());
  EXPECT_FALSE(api.Issue());
  EXPECT_EQ(api.resultCode_, 8);
  // This flag sets the size limit apart from the other failures that share code 8.
  EXPECT_TRUE(api.http_.LastAnswerTooLarge());
}

// The build's own account host and port, as a release build uses them (the
// test process has a network of its own, so the port is free).
TEST_F(QXBackendAPITest, RequestGoesToTheBuildsServerAsAFormPost) {
  mt::FaultServer server([](const mt::FaultRequest&) { return mt::FaultReply::Status(200, "QX_0 7 8 9"); },
                         mt::FaultServer::TLS, gApiServerPort);
  {
    // SetServer is not called here, so the request goes to the client's built-in address, where
    // the fault server took the matching port above.
    QXBackendAPI api("api_Login.aspx");
    // The accented letter is two bytes in UTF-8 and is escaped as %C3%89. The space becomes a
    // plus, and the ampersand becomes %26 so that it does not start a new field.
    api.req_.AddParam("username", "\xC3\x89lodie & co");
    api.req_.AddParam("password", "p=1&q=2");
    ASSERT_TRUE(api.Issue());
    // The space after the code digit belongs to the text, so " 7 8 9" counts six bytes.
    EXPECT_EQ(std::string(api.outData_), " 7 8 9");
    EXPECT_EQ(api.outDataSize_, 6);
  }
  {
    // A path with a leading slash is used as it stands, while the bare name above was put under
    // /api/.
    QXBackendAPI api("/elsewhere/api_ReportHWInfo.aspx");
    // The session key may be negative and goes out with its sign.
    api.AddSessionInfo(12, -34);
    ASSERT_TRUE(api.Issue());
  }
  const auto received = server.Received();
  // Fatal, because the checks below index both requests.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].target, "/api/api_Login.aspx");
  EXPECT_EQ(received[0].headers.at("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(received[0].headers.at("host"), "localhost:" + std::to_string(gApiServerPort));
  EXPECT_EQ(received[0].body, "username=%C3%89lodie+%26+co&password=p%3D1%26q%3D2");
  EXPECT_EQ(received[1].target, "/elsewhere/api_ReportHWInfo.aspx");
  EXPECT_EQ(received[1].body, "s_id=12&s_key=-34");
}

TEST_F(QXBackendAPITest, SecretFieldNeverReachesTheLog) {
  // Contains a space, a non-ASCII letter and an ampersand, so its raw and its encoded form differ.
  const std::string secret = "Secr3t P\xC3\xA4ss&word";
  const std::string encoded = "Secr3t+P%C3%A4ss%26word";
  const mt::FaultReply replies[] = {
      mt::FaultReply::Status(200, "QX_0 1 2 3"), mt::FaultReply::Status(200, "QX_1"),
      mt::FaultReply::Status(200, "QX_6no"),     mt::FaultReply::Status(200, "garbage"),
      mt::FaultReply::Status(500, "oops"),       mt::FaultReply::Raw("", mt::FaultReply::CLOSE),
  };
  for (const auto& reply : replies) {
    // The loop variable is a reference, so its address is that of the array element. Were it a
    // copy, the first reply would no longer be recognised.
    const bool logs = &reply != &replies[0];  // a success logs nothing
    mt::FaultServer server([&](const mt::FaultRequest&) { return reply; }, mt::FaultServer::TLS);
    mt::LogCapture log;
    QXBackendAPI api("api_Login.aspx");
    api.SetServer(ServerOf(server).c_str());
    api.req_.AddParam("username", "player");
    api.req_.AddParam("password", secret.c_str());
    // The result is ignored, since the replies cover a success as well as failures.
    api.Issue();
    api.WipeSecrets();
    // Wiping empties the whole form body, the user name included. That is why the sent text is
    // checked on the server's side.
    EXPECT_EQ(api.req_.FormBody(), "");
    ASSERT_EQ(server.Received().size(), 1u);
    // Without this check a request that never carried the password would pass the log checks
    // below.
    EXPECT_THAT(server.Received()[0].body, HasSubstr(encoded));  // it was sent
    const std::string text = log.Messages();
    if (logs) {
      EXPECT_THAT(text, HasSubstr("QX_API: "));
    }
    // Both forms of the password begin with these letters, so one search finds either of them.
    EXPECT_THAT(text, Not(HasSubstr("Secr3t")));
    EXPECT_THAT(text, Not(HasSubstr("password")));
  }
}

}  // namespace
