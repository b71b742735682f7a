// The client layer itself: notifications, what goes on the wire, timeouts.
#include "ByteData.h"
#include "CkHttp.h"
#include "FaultServer.h"
#include "HttpUrl.h"
#include "NginxServer.h"
#include "RateLimiter.h"
#include "TestSupport.h"
#include "r3dPlatform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps what the client reports during a transfer, so a test can check the order and the values
// afterwards. Notifications with text and the end of the receive share one list, the percentages
// have their own.
struct Recorder : CkHttpProgress {
  std::vector<std::string> events;
  std::vector<int> percents;
  // Percentages end at 100, so the default of 101 is out of reach and the transfer is never
  // aborted.
  int abortAt = 101;
  void PercentDone(int pct, bool* abort) override {
    percents.push_back(pct);
    // The flag is only ever raised here; below abortAt it is left as the client set it.
    if (pct >= abortAt) *abort = true;
  }
  void ProgressInfo(const char* name, const char* value) override {
    events.push_back(std::string(name) + "=" + value);
  }
  void HttpEndReceive(bool success) override { events.push_back(success ? "end:ok" : "end:fail"); }
};

// The URL is read twice: SetFromUrl fills the request, and ParseHttpUrl gives the host, port and
// TLS flag that SynchronousRequest wants separately. The result is null when there was no answer,
// whereas an HTTP error status still gives a response. Without a range no Range header is added.
std::unique_ptr<CkHttpResponse> Get(CkHttp& http, const std::string& url, const char* range = nullptr) {
  CkHttpRequest req;
  EXPECT_TRUE(req.SetFromUrl(url.c_str()));
  if (range) req.AddHeader("Range", range);
  HttpUrl u;
  EXPECT_TRUE(ParseHttpUrl(url.c_str(), &u));
  return std::unique_ptr<CkHttpResponse>(http.SynchronousRequest(u.host, u.port, u.tls, req));
}

class CkHttpTest : public ::testing::Test {
 protected:
  // The stop request is shared by the whole process. One left over from an earlier test would end
  // the transfers of the next.
  void SetUp() override { r3dResetStop(); }
};

TEST_F(CkHttpTest, NotificationsFollowTheBody) {
  mt::NginxServer server;
  server.Put("big.bin", std::string(3 << 20, 'z'));
  CkHttp http;
  Recorder rec;
  http.put_EventCallbackObject(&rec);
  auto resp = Get(http, server.HttpsUrl("/big.bin"));
  ASSERT_TRUE(resp) << http.LastErrorText();
  EXPECT_EQ(resp->StatusCode(), 200);
  EXPECT_EQ(resp->ContentLength(), 3u << 20);
  // Exactly two events: the length first and the end last, with the percentages kept apart from
  // them.
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[0], "ResponseContentLength=3145728");
  EXPECT_EQ(rec.events[1], "end:ok");
  ASSERT_FALSE(rec.percents.empty());
  EXPECT_EQ(rec.percents.back(), 100);
  // Strictly rising, so no percentage may be reported twice, however many pieces the body arrives
  // in.
  for (size_t i = 1; i < rec.percents.size(); ++i) EXPECT_GT(rec.percents[i], rec.percents[i - 1]);
  EXPECT_STREQ(http.LastErrorText(), "");
}

TEST_F(CkHttpTest, AbortFlagEndsTheTransfer) {
  mt::NginxServer server;
  server.Put("big.bin", std::string(8 << 20, 'z'));
  CkHttp http;
  Recorder rec;
  // One percent of 8 MiB is about 84 KB, so the abort falls while nearly all of the body is still
  // to come.
  rec.abortAt = 1;
  http.put_EventCallbackObject(&rec);
  EXPECT_FALSE(Get(http, server.HttpUrl("/big.bin")));
  EXPECT_STREQ(http.LastErrorText(), "transfer aborted");
  // The end of the receive is reported for an aborted transfer too, as a failure.
  EXPECT_EQ(rec.events.back(), "end:fail");
}

TEST_F(CkHttpTest, ARateLimitHoldsTheBodyBackUntilAStopEndsTheWait) {
  mt::NginxServer server;
  server.Put("big.bin", std::string(4 << 20, 'z'));
  // Given no limit, it holds nothing back but still counts, which gives the full total to compare
  // the slow run with.
  RateLimiter off;
  {
    CkHttp http;
    http.put_RateLimiter(&off);
    ASSERT_TRUE(Get(http, server.HttpUrl("/big.bin"))) << http.LastErrorText();
    EXPECT_EQ(off.Taken(), 4u << 20);  // every byte of the body is booked
  }
  // At 1 KiB/s the first piece alone owes seconds: the transfer waits on its
  // thread, and the stop request cuts the wait short.
  RateLimiter slow;
  // At 1024 bytes a second 4 MiB would take 4096 seconds, so the transfer cannot end on its own
  // while the test runs.
  slow.SetLimit(1024);
  CkHttp http;
  http.put_RateLimiter(&slow);
  // Starts as true, so the false expected below can only come from the transfer. The thread writes
  // it and the test reads it after join, so it needs no lock.
  bool answered = true;
  std::thread transfer([&] { answered = Get(http, server.HttpUrl("/big.bin")) != nullptr; });
  // Waits until bytes are booked, so that the stop meets a body under way and not a connection
  // being made. It is EXPECT and not ASSERT because leaving the test here would destroy a thread
  // not yet joined, which ends the process.
  EXPECT_TRUE(mt::WaitUntil([&] { return slow.Taken() > 0; }, std::chrono::seconds(30)));
  r3dRequestStop();
  transfer.join();
  // Only after the join: cleared earlier, the stop could be gone before the transfer has seen it.
  r3dResetStop();
  EXPECT_FALSE(answered);
  EXPECT_EQ(http.LastFailure(), CkHttp::FAIL_STOPPED) << http.LastErrorText();
  EXPECT_LT(slow.Taken(), 4u << 20);
}

TEST_F(CkHttpTest, RedirectsComeBackAsReceived) {
  mt::FaultServer server([](const mt::FaultRequest&) {
    // The header name is sent in lower case and asked for below as "Location", so the lookup must
    // ignore case. The target is another port, and a client that followed it would not come back
    // with this 301.
    return mt::FaultReply::Status(301, "moved", "location: http://127.0.0.1:1/elsewhere\r\n");
  });
  CkHttp http;
  auto resp = Get(http, server.Url("/x"));
  ASSERT_TRUE(resp) << http.LastErrorText();
  EXPECT_EQ(resp->StatusCode(), 301);
  ASSERT_NE(resp->GetHeaderField("Location"), nullptr);
  EXPECT_STREQ(resp->GetHeaderField("Location"), "http://127.0.0.1:1/elsewhere");
  EXPECT_EQ(resp->GetHeaderField("Set-Cookie"), nullptr);
  CkByteData body;
  // Filled beforehand to show that GetBody replaces what the buffer holds instead of appending to
  // it.
  body.append2("old", 3);
  resp->GetBody(body);
  EXPECT_EQ(mt::Bytes(body), "moved");
  EXPECT_EQ(server.Received().size(), 1u);
}

TEST_F(CkHttpTest, SendsOnlyTheRequestLineAndItsHeaders) {
  mt::FaultServer server([](const mt::FaultRequest& r) { return mt::FaultReply::Serve(r, "abcdef"); });
  CkHttp http;
  auto resp = Get(http, server.Url("/vq/data/VQ_01.bin?q=1"), "bytes=1-2");
  ASSERT_TRUE(resp) << http.LastErrorText();
  EXPECT_EQ(resp->StatusCode(), 206);
  auto got = server.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].target, "/vq/data/VQ_01.bin?q=1");
  std::set<std::string> names;
  for (const auto& [name, value] : got[0].headers) names.insert(name);
  // Compared as a whole set, so a header the client adds by itself, such as a user agent, fails
  // the test just as a missing one does.
  EXPECT_EQ(names, (std::set<std::string>{"accept", "host", "range"}));
  EXPECT_EQ(got[0].headers["host"], "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_TRUE(got[0].body.empty());
}

TEST_F(CkHttpTest, FormPostIsUrlEncodedInOrder) {
  mt::FaultServer server([](const mt::FaultRequest&) { return mt::FaultReply::Status(200, "QX_0ok"); });
  CkHttp http;
  CkHttpRequest req;
  req.put_HttpVerb("POST");
  req.put_ContentType("application/x-www-form-urlencoded");
  req.put_Path("/api/api_Login.aspx");
  req.AddParam("username", "pl ayer");
  req.AddParam("password", std::string(2000, 'p').c_str());  // long enough for Expect: 100-continue
  auto resp =
      std::unique_ptr<CkHttpResponse>(http.SynchronousRequest("127.0.0.1", server.Port(), false, req));
  ASSERT_TRUE(resp) << http.LastErrorText();
  EXPECT_EQ(resp->StatusCode(), 200);
  auto got = server.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/api/api_Login.aspx");
  EXPECT_EQ(got[0].headers["content-type"], "application/x-www-form-urlencoded");
  // With an Expect header the client would hold the long body back until the server tells it to
  // continue.
  EXPECT_EQ(got[0].headers.count("expect"), 0u);
  // The space becomes '+', and the fields keep the order in which they were added.
  EXPECT_EQ(got[0].body, "username=pl+ayer&password=" + std::string(2000, 'p'));
}

// The thread's handle is reused: what one request set (verb, form, headers)
// must not reach the next one.
TEST_F(CkHttpTest, EachRequestOnAReusedHandleCarriesOnlyItsOwn) {
  mt::FaultServer server([](const mt::FaultRequest& r) { return mt::FaultReply::Serve(r, "abcdef"); });
  CkHttp http;
  // A null argument leaves that part of the request unset, so a value seen on the wire without
  // having been passed was left by an earlier request.
  auto send = [&](const char* verb, const char* type, const char* param, const char* range) {
    CkHttpRequest req;
    EXPECT_TRUE(req.SetFromUrl(server.Url("/f").c_str()));
    req.put_HttpVerb(verb);
    if (type) req.put_ContentType(type);
    if (param) req.AddParam("k", param);
    if (range) req.AddHeader("Range", range);
    std::unique_ptr<CkHttpResponse> resp(http.SynchronousRequest("127.0.0.1", server.Port(), false, req));
    EXPECT_TRUE(resp) << verb << ": " << http.LastErrorText();
  };
  // The order sets up the leftovers: the first GET follows a form, DELETE follows a GET with a
  // range, the next GET follows another verb, and the last POST brings a different content type.
  send("POST", "application/x-www-form-urlencoded", "v", nullptr);
  send("GET", nullptr, nullptr, "bytes=1-2");
  send("DELETE", nullptr, nullptr, nullptr);
  send("GET", nullptr, nullptr, nullptr);
  send("POST", "text/plain", "w", nullptr);

  struct Want {
    const char* method;
    std::set<std::string> headers;
    const char* body;
  };
  // One row per send, in the same order.
  const std::vector<Want> want = {
      {"POST", {"accept", "host", "content-type", "content-length"}, "k=v"},
      {"GET", {"accept", "host", "range"}, ""},
      {"DELETE", {"accept", "host"}, ""},
      {"GET", {"accept", "host"}, ""},
      {"POST", {"accept", "host", "content-type", "content-length"}, "k=w"},
  };
  auto got = server.Received();
  // Fatal, since the loop and the check after it index got by position.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].method, want[i].method);
    std::set<std::string> names;
    for (const auto& [name, value] : got[i].headers) names.insert(name);
    EXPECT_EQ(names, want[i].headers);
    EXPECT_EQ(got[i].body, want[i].body);
  }
  // The loop compares header names only. A form type left by the first POST would pass there and
  // is caught here.
  EXPECT_EQ(got[4].headers["content-type"], "text/plain");
}

TEST_F(CkHttpTest, ReadTimeoutEndsASilentServer) {
  mt::FaultServer server([](const mt::FaultRequest&) { return mt::FaultReply::Silence(); });
  CkHttp http;
  Recorder rec;
  http.put_EventCallbackObject(&rec);
  http.put_ReadTimeout(1);
  // Measured around the request to show that it really waited: 900 ms leaves some slack below the
  // timeout of 1 s, while a connection refused at once would come back far sooner.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Get(http, server.Url("/x")));
  auto took = std::chrono::steady_clock::now() - start;
  // The server never answers: only the read timeout ends the request.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_NE(std::string(http.LastErrorText()).find("Timeout"), std::string::npos) << http.LastErrorText();
  // Fatal because back() on an empty vector is undefined.
  ASSERT_FALSE(rec.events.empty());
  EXPECT_EQ(rec.events.back(), "end:fail");
}

// A server that keeps a transfer alive with a few bytes a second fails it
// as a silent one does, once below the floor for the window.
TEST_F(CkHttpTest, TransferBelowTheSpeedFloorFails) {
  // 20 bytes a second: a client without the floor gets the whole body (in
  // 20 s) and the request succeeds.
  mt::FaultServer server(
      [](const mt::FaultRequest&) { return mt::FaultReply::Drip(200, "Content-Length: 400\r\n", 50); });
  CkHttp http;
  Recorder rec;
  http.put_EventCallbackObject(&rec);
  // The body arrives at 20 bytes a second, far below this floor of 1000. Bytes do keep coming, so
  // a check for silence alone would not end the transfer; the read timeout of 1 s serves as the
  // window.
  http.put_LowSpeedLimit(1000);
  http.put_ReadTimeout(1);
  EXPECT_FALSE(Get(http, server.Url("/x")));
  EXPECT_NE(std::string(http.LastErrorText()).find("too slow"), std::string::npos) << http.LastErrorText();
  // The server must see its stream end as well, so the client has to drop the connection and not
  // merely report the failure.
  EXPECT_TRUE(server.WaitStreamsEnded(1));
  ASSERT_FALSE(rec.events.empty());
  EXPECT_EQ(rec.events.back(), "end:fail");
}

// The time limit counts from the request's start: a TLS handshake with a
// plain server, which never answers it, ends at the limit and not at the
// connect timeout; the same handle then serves a request without a limit.
TEST_F(CkHttpTest, TimeLimitCoversTheConnectionAndIsToldApart) {
  mt::FaultServer plain([](const mt::FaultRequest&) { return mt::FaultReply::Status(200, "x"); });
  CkHttp http;
  // Far longer than the time limit of 1000 ms, so the two cannot be mistaken for each other.
  http.put_ConnectTimeout(300);
  http.put_TimeLimitMs(1000);
  CkHttpRequest req;
  ASSERT_TRUE(req.SetFromUrl(plain.Url("/x").c_str()));
  // The true asks for TLS on a port that speaks plain HTTP, which leaves the handshake without an
  // answer.
  EXPECT_EQ(http.SynchronousRequest("127.0.0.1", plain.Port(), true, req), nullptr);
  EXPECT_EQ(http.LastFailure(), CkHttp::FAIL_TIME_LIMIT);
  EXPECT_STREQ(http.LastErrorText(), "no whole answer within the request's time limit of 1 s");

  // Zero takes the limit away. The success that follows must also clear the failure kept from the
  // request before.
  http.put_TimeLimitMs(0);
  EXPECT_NE(Get(http, plain.Url("/x")), nullptr) << http.LastErrorText();
  EXPECT_EQ(http.LastFailure(), CkHttp::FAIL_NONE);
}

TEST_F(CkHttpTest, RefusesBadHostsAndPorts) {
  CkHttp http;
  CkHttpRequest req;
  // The hosts are empty or hold a space, a slash or a user part; the ports lie just below and well
  // above the valid 1 to 65535. All get the same error text, which names the arguments and not a
  // failed connection.
  for (auto [host, port] :
       {std::pair{"", 80}, {"a b", 80}, {"h/x", 80}, {"u@h", 80}, {"h", 0}, {"h", 70000}}) {
    EXPECT_EQ(http.SynchronousRequest(host, port, false, req), nullptr) << host << ":" << port;
    EXPECT_STREQ(http.LastErrorText(), "invalid host or port");
  }
  EXPECT_EQ(http.GetDomain("gopher://x/"), nullptr);
  // Checked for null first, as the scheme above yields null. The address then comes back without
  // its brackets and port.
  ASSERT_NE(http.GetDomain("https://[::1]:9/x"), nullptr);
  EXPECT_STREQ(http.GetDomain("https://[::1]:9/x"), "::1");
}

}  // namespace
