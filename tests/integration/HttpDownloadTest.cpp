// HttpDownload against a real nginx over HTTP and HTTPS (test CA), and
// against the fault server for what nginx will not do.
#include "BuildSettings.h"
#include "ByteData.h"
#include "FaultServer.h"
#include "HttpDownload.h"
#include "NginxServer.h"
#include "TestSupport.h"
#include "Updater.h"
#include "UpdaterTestSeam.h"
#include "r3dPlatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The server saw exactly one request, with this Range header ("-": none)
// and answered it with `status`.
void ExpectOneRequest(const mt::NginxServer& server, const std::string& range, int status) {
  // The ASSERT on the count guards the indexing below. It leaves only this helper, so the calling
  // test runs on after a failure here.
  auto requests = server.Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].range, range);
  EXPECT_EQ(requests[0].status, status);
}

// Each test runs in a process of its own; the log goes to its own folder.
class HttpDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stop request outlives any single HttpDownload, so one left set would end the next
    // transfer. It is cleared on both sides of a test.
    r3dResetStop();
    // The log is written as r3dlog.txt in the current directory, so the change of directory must
    // come before the first download for Log() to find it.
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
  }
  void TearDown() override { r3dResetStop(); }
  // Returns everything logged since the test began. A loop that checks it should therefore look
  // for text with the case's own URL in it, or an earlier pass could satisfy the check.
  std::string Log() const { return mt::ReadFile(work_ / "r3dlog.txt"); }

  mt::TempDir work_;
};

struct Scheme {
  const char* name;
  bool https;
};
// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Scheme. Without
// it a failure would show the parameter as raw bytes.
void PrintTo(const Scheme& s, std::ostream* os) { *os << s.name; }

// Every TEST_P on this class runs once per scheme. Such tests must build their addresses with
// Url(), or both runs would use the same one.
class HttpDownloadBothSchemes : public HttpDownloadTest, public ::testing::WithParamInterface<Scheme> {
 protected:
  std::string Url(const mt::NginxServer& s, const std::string& path) const {
    return GetParam().https ? s.HttpsUrl(path) : s.HttpUrl(path);
  }
};

// The lambda puts the scheme's name at the end of the test name in place of an index, so names
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Schemes, HttpDownloadBothSchemes,
                         ::testing::Values(Scheme{"http", false}, Scheme{"https", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(HttpDownloadBothSchemes, WholeFileHasNoRangeAndProgressEndsAtZero) {
  mt::NginxServer server;
  const std::string content = mt::Noise(300000, 1);
  server.Put("vq/data/VQ_00.bin", content);
  DownloadProgress progress;
  // Filled with values other than zero so that the reset by the constructor can be seen.
  progress.Set(7, 9);
  CkByteData out;
  {
    HttpDownload dl(&progress);
    EXPECT_EQ(progress.total.load(), 0u);  // the constructor zeroes the caller's record
    // A length of 0 asks for the whole resource, and then no Range header is sent and no exact
    // length is demanded.
    ASSERT_TRUE(dl.Get(0, Url(server, "/vq/data/VQ_00.bin").c_str(), out, 0)) << Log();
    EXPECT_STREQ(dl.RedirectUrl(), "");
  }
  EXPECT_EQ(mt::Bytes(out), content);
  // Checked after the HttpDownload is gone, because the record belongs to the caller and must not
  // be left showing a finished transfer.
  EXPECT_EQ(progress.total.load(), 0u);
  EXPECT_EQ(progress.done.load(), 0u);
  ExpectOneRequest(server, "-", 200);
}

TEST_P(HttpDownloadBothSchemes, RangeIsInclusiveAndExact) {
  mt::NginxServer server;
  const std::string content = mt::Noise(1000, 1);
  server.Put("VQ_01.bin", content);
  HttpDownload dl;
  CkByteData out;
  // The arguments are a start and a length, while the header names the last byte: 100 + 50 - 1 =
  // 149.
  ASSERT_TRUE(dl.Get(100, Url(server, "/VQ_01.bin").c_str(), out, 50)) << Log();
  EXPECT_EQ(mt::Bytes(out), content.substr(100, 50));
  ExpectOneRequest(server, "bytes=100-149", 206);
}

TEST_P(HttpDownloadBothSchemes, IgnoredRangeFailsTheLengthCheck) {
  // max_ranges 0: nginx answers a Range request with 200 and the whole file.
  mt::NginxOptions options;
  options.serverConfig = "location /norange/ { max_ranges 0; }";
  mt::NginxServer server(options);
  server.Put("norange/VQ_01.bin", mt::Noise(1000, 1));
  HttpDownload dl;
  CkByteData out;
  std::string url = Url(server, "/norange/VQ_01.bin");
  // A 200 is an accepted status, so only the length comparison, 1000 bytes against 50, keeps the
  // start of the file from being taken for the bytes at offset 100.
  EXPECT_FALSE(dl.Get(100, url.c_str(), out, 50));
  EXPECT_THAT(Log(), HasSubstr("failed to get " + url + ", recv len mismatch 1000 vs 50\n"));
}

TEST_P(HttpDownloadBothSchemes, StatusOutside200To206Fails) {
  mt::NginxOptions options;
  options.serverConfig = "location = /found { return 302 /target; }\n"
                         "location = /teapot { return 418; }\n";
  mt::NginxServer server(options);
  server.Put("target", "x");
  // 302 is in the list because only a 301 is treated as a redirect; here it is a failure like 404
  // and 418.
  for (auto [path, code] : {std::pair{"/missing", 404}, {"/found", 302}, {"/teapot", 418}}) {
    HttpDownload dl;
    CkByteData out;
    std::string url = Url(server, path);
    EXPECT_FALSE(dl.Get(0, url.c_str(), out, 0)) << path;
    EXPECT_THAT(Log(), HasSubstr("failed to get " + url + ", http code " + std::to_string(code) + "\n"));
  }
  // The 302 was not followed.
  for (const auto& r : server.Requests(3)) EXPECT_THAT(r.request, Not(HasSubstr("/target")));
}

TEST_P(HttpDownloadBothSchemes, ManyRequestsOnOneThreadShareOneConnection) {
  mt::NginxServer server;
  const std::string content = mt::Noise(200000, 1);
  server.Put("VQ_01.bin", content);
  const int kRequests = 40;
  for (int i = 0; i < kRequests; ++i) {
    HttpDownload dl;  // a fresh object per file, as the download workers make
    CkByteData out;
    // Starts lie 4000 bytes apart, the last at 39 * 4000 = 156000, so each range of 3000 ends
    // inside the 200000 byte file.
    uint32_t from = static_cast<uint32_t>(i * 4000);
    ASSERT_TRUE(dl.Get(from, Url(server, "/VQ_01.bin").c_str(), out, 3000)) << Log();
    ASSERT_EQ(mt::Bytes(out), content.substr(from, 3000));
  }
  auto requests = server.Requests(kRequests);
  ASSERT_EQ(requests.size(), static_cast<size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) {
    // The connection has to outlive the HttpDownload that used it. All 40 requests carry the same
    // connection number, and nginx's count of requests on that connection runs from 1 to 40.
    EXPECT_EQ(requests[i].connection, requests[0].connection);
    EXPECT_EQ(requests[i].connectionRequests, i + 1);
  }
}

TEST_F(HttpDownloadTest, EachThreadKeepsItsOwnConnection) {
  mt::NginxServer server;
  server.Put("VQ_01.bin", mt::Noise(100000, 1));
  const int kThreads = 3, kRequests = 20;
  // The workers only count failures; the checks are made on the test's thread after the join.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRequests; ++i) {
        HttpDownload dl;
        CkByteData out;
        if (!dl.Get(static_cast<uint32_t>(i * 1000), server.HttpsUrl("/VQ_01.bin").c_str(), out, 500)) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0) << Log();
  // Three connections with 20 requests each show both halves: no connection is shared between
  // threads, and no thread opens a second one.
  std::map<long, int> perConnection;
  for (const auto& r : server.Requests(kThreads * kRequests)) ++perConnection[r.connection];
  ASSERT_EQ(perConnection.size(), static_cast<size_t>(kThreads));
  for (auto [connection, count] : perConnection) EXPECT_EQ(count, kRequests);
}

TEST_F(HttpDownloadTest, UpperCaseHttpsSchemeUsesTls) {
  mt::NginxServer server;
  server.Put("vq.xml", "<p/>");
  HttpDownload dl;
  CkByteData out;
  // Written by hand to get the upper-case scheme. Taking it for plain HTTP would send an
  // unencrypted request to the TLS port and fail.
  std::string url = "HTTPS://localhost:" + std::to_string(server.HttpsPort()) + "/vq.xml";
  ASSERT_TRUE(dl.Get(0, url.c_str(), out, 0)) << Log();
  EXPECT_EQ(mt::Bytes(out), "<p/>");
}

TEST_F(HttpDownloadTest, PortWrittenInTheUrlIsUsed) {
  // An https URL naming the plain-HTTP port goes to that port (and fails the
  // handshake there) rather than to 443.
  mt::NginxServer server;
  server.Put("f", "x");
  HttpDownload dl;
  CkByteData out;
  EXPECT_TRUE(dl.Get(0, server.HttpUrl("/f").c_str(), out, 0));
  // The scheme says TLS but the port is the plain one. A failure alone would not tell this port
  // from 443, so the server's own record is checked below.
  std::string wrong = "https://localhost:" + std::to_string(server.HttpPort()) + "/f";
  EXPECT_FALSE(dl.Get(0, wrong.c_str(), out, 0));
  EXPECT_THAT(Log(), HasSubstr("!resp "));
  auto requests = server.Requests(2);
  // The count includes the failed handshake, which proves that the bytes reached the port written
  // in the URL.
  EXPECT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests.back().status, 400);  // nginx saw the handshake as a bad request
}

TEST_F(HttpDownloadTest, UnparsableUrlFails) {
  // In turn: nothing at all, no scheme, a scheme that is not supported, no host, and a port above
  // 65535.
  for (const char* url : {"", "localhost/vq.xml", "ftp://localhost/x", "http://", "http://host:99999/x"}) {
    HttpDownload dl;
    CkByteData out;
    EXPECT_FALSE(dl.Get(0, url, out, 0)) << url;
    EXPECT_THAT(Log(), HasSubstr(std::string("failed to parse url ") + url + "\n"));
  }
}

TEST_F(HttpDownloadTest, RangeEndingPast32BitsIsRefusedWithoutARequest) {
  mt::FaultServer server([](const mt::FaultRequest& r) { return mt::FaultReply::Serve(r, "x"); });
  HttpDownload dl;
  CkByteData out;
  // The last byte would be 0xFFFFFFF0 + 0x11 - 1 = 0x100000000, one more than 32 bits hold.
  // Wrapped, the range would end at 0.
  EXPECT_FALSE(dl.Get(0xFFFFFFF0u, server.Url("/VQ_01.bin").c_str(), out, 0x11));
  EXPECT_THAT(Log(), HasSubstr("past 4 GiB"));
  // The last range that fits is asked for (and fails here on its length).
  EXPECT_FALSE(dl.Get(0xFFFFFFEFu, server.Url("/VQ_01.bin").c_str(), out, 0x11));
  EXPECT_THAT(Log(), HasSubstr("recv len mismatch 1 vs 17\n"));
  // Two calls but one request: the first was refused before anything was sent. The second ends at
  // 0xFFFFFFEF + 0x10 = 0xFFFFFFFF, which is 4294967295.
  ASSERT_EQ(server.Received().size(), 1u);
  EXPECT_EQ(server.Received()[0].headers.at("range"), "bytes=4294967279-4294967295");
}

// --- Redirects -------------------------------------------------------------

TEST_F(HttpDownloadTest, Permanent301IsFollowedToTheTargetsSchemeHostAndPort) {
  mt::NginxServer target;
  const std::string content = mt::Noise(500, 1);
  target.Put("real/VQ_01.bin", content);
  // The redirecting server is another nginx; its HTTP server answers with
  // the target's HTTPS URL (absolute) or a path of its own (relative).
  mt::NginxOptions options;
  options.serverConfig = "location = /abs { return 301 " + target.HttpsUrl("/real/VQ_01.bin") +
                         "; }\n"
                         "location = /rel { absolute_redirect off; return 301 /real/VQ_01.bin; }\n";
  mt::NginxServer redirector(options);
  // The relative redirect resolves against the redirecting server, so that server needs a copy of
  // the file too.
  redirector.Put("real/VQ_01.bin", content);

  for (auto [path, expected] : {std::pair{"/abs", target.HttpsUrl("/real/VQ_01.bin")},
                                {"/rel", redirector.HttpUrl("/real/VQ_01.bin")}}) {
    HttpDownload dl;
    CkByteData out;
    ASSERT_TRUE(dl.Get(10, redirector.HttpUrl(path).c_str(), out, 20)) << path << Log();
    EXPECT_EQ(mt::Bytes(out), content.substr(10, 20));
    // The redirect address is reported in full even when the Location header held only a path.
    EXPECT_EQ(dl.RedirectUrl(), expected);
  }
  // Only the /abs pass leads here; the /rel pass stays on the redirector, so one request is
  // expected.
  auto atTarget = target.Requests(1);
  ASSERT_EQ(atTarget.size(), 1u);
  EXPECT_EQ(atTarget[0].range, "bytes=10-29");  // the Range went along
}

TEST_F(HttpDownloadTest, OnlyOneRedirectAndOnlyFor301) {
  mt::NginxServer final;
  final.Put("f", "data");
  mt::NginxOptions options;
  // /twice leads to /one, which is itself a redirect, so following it to the end would take two
  // steps.
  options.serverConfig = "location = /one { return 301 " + final.HttpUrl("/f") + "; }\n" +
                         "location = /twice { absolute_redirect off; return 301 /one; }\n";
  mt::NginxServer server(options);
  HttpDownload dl;
  CkByteData out;
  ASSERT_TRUE(dl.Get(0, server.HttpUrl("/one").c_str(), out, 0)) << Log();
  EXPECT_EQ(mt::Bytes(out), "data");

  std::string twice = server.HttpUrl("/twice");
  EXPECT_FALSE(dl.Get(0, twice.c_str(), out, 0));
  // The second 301 is handled as an ordinary bad status and logged under the URL the caller gave,
  // not the one redirected to.
  EXPECT_THAT(Log(), HasSubstr("failed to get " + twice + ", http code 301\n"));
  // This one request belongs to the /one download; the /twice download never got this far.
  EXPECT_EQ(final.Requests(1).size(), 1u);
}

TEST_F(HttpDownloadTest, Redirect301WithoutUsableLocationFails) {
  // A port with no listener, so the last kind of Location is well formed and fails only on
  // connecting.
  int closedPort = mt::FreePort();
  mt::FaultServer server([closedPort](const mt::FaultRequest& r) {
    if (r.target == "/none") return mt::FaultReply::Status(301);
    if (r.target == "/empty") return mt::FaultReply::Status(301, "", "Location:\r\n");
    if (r.target == "/ftp") return mt::FaultReply::Status(301, "", "Location: ftp://127.0.0.1/x\r\n");
    return mt::FaultReply::Status(301, "",
                                  "Location: http://127.0.0.1:" + std::to_string(closedPort) + "/x\r\n");
  });
  for (const char* path : {"/none", "/empty"}) {
    HttpDownload dl;
    CkByteData out;
    std::string url = server.Url(path);
    EXPECT_FALSE(dl.Get(0, url.c_str(), out, 0));
    EXPECT_THAT(Log(), HasSubstr("failed to get " + url + ", no 'Location' after redirect\n"));
  }
  HttpDownload dl;
  CkByteData out;
  EXPECT_FALSE(dl.Get(0, server.Url("/ftp").c_str(), out, 0));
  EXPECT_THAT(Log(), HasSubstr("!resp unusable Location redirected\n"));
  // /closed matches none of the handler's tests and so gets the redirect to the closed port.
  EXPECT_FALSE(dl.Get(0, server.Url("/closed").c_str(), out, 0));
  EXPECT_THAT(Log(), HasSubstr("Couldn't connect to server"));
}

// --- TLS -------------------------------------------------------------------

TEST_F(HttpDownloadTest, TlsRefusesAnUnknownCaAWrongHostNameAndAnExpiredCertificate) {
  mt::TempDir certs;
  mt::MakeTestCa(certs / "other");  // a CA nobody trusts
  mt::IssueTestCert(mt::NginxServer::TestCaDir(), certs / "named", "DNS:localhost");
  mt::IssueTestCert(mt::NginxServer::TestCaDir(), certs / "expired", "DNS:localhost", -1);

  mt::NginxServer a(mt::WithCertificate(certs / "other/server"));
  a.Put("f", "x");
  // The same object makes all the requests of this test, so a failed handshake must not spoil the
  // ones after it.
  HttpDownload dl;
  CkByteData out;
  EXPECT_FALSE(dl.Get(0, a.HttpsUrl("/f").c_str(), out, 0));
  EXPECT_THAT(Log(), HasSubstr("certificate"));

  // Trusted CA, but the certificate names only "localhost".
  mt::NginxServer b(mt::WithCertificate(certs / "named"));
  b.Put("f", "x");
  // This success shows that the test CA is accepted, so the refusal that follows can only come
  // from the host name.
  EXPECT_TRUE(dl.Get(0, b.HttpsUrl("/f").c_str(), out, 0)) << Log();
  std::string byAddress = "https://127.0.0.1:" + std::to_string(b.HttpsPort()) + "/f";
  EXPECT_FALSE(dl.Get(0, byAddress.c_str(), out, 0));
  EXPECT_THAT(Log(), HasSubstr("127.0.0.1"));

  mt::NginxServer c(mt::WithCertificate(certs / "expired"));
  c.Put("f", "x");
  EXPECT_FALSE(dl.Get(0, c.HttpsUrl("/f").c_str(), out, 0));
  EXPECT_THAT(Log(), HasSubstr("expired"));

  // A refused certificate ends the handshake before any HTTP is sent, so these servers have no
  // request to record.
  EXPECT_TRUE(a.Requests().empty());
  EXPECT_EQ(b.Requests(1).size(), 1u);  // only the request to the right name arrived
  EXPECT_TRUE(c.Requests().empty());
}

// --- Faults nginx will not make -------------------------------------------

TEST_F(HttpDownloadTest, CutOrBrokenAnswersFail) {
  const std::string content = mt::Noise(5000, 1);
  // Each handler breaks the answer at a different stage. The lambdas hold content by reference, so
  // it must stay declared above them.
  std::pair<const char*, mt::FaultServer::Handler> cases[] = {
      {"closed mid-body",
       [&](const mt::FaultRequest& r) { return mt::FaultReply::CutBody(r, content, 2000); }},
      {"Content-Length lies",
       [&](const mt::FaultRequest&) {
         // Promises 9000 bytes and closes after 5000, so the body ends 4000 bytes early.
         return mt::FaultReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 9000\r\n\r\n" + content,
                                    mt::FaultReply::CLOSE);
       }},
      {"closed before the status line",
       [&](const mt::FaultRequest&) { return mt::FaultReply::Raw("", mt::FaultReply::CLOSE); }},
      {"not HTTP",
       [&](const mt::FaultRequest&) {
         return mt::FaultReply::Raw("SSH-2.0-x\r\n\r\n", mt::FaultReply::CLOSE);
       }},
  };
  for (auto& [name, handler] : cases) {
    mt::FaultServer server(handler);
    DownloadProgress progress;
    HttpDownload dl(&progress);
    CkByteData out;
    EXPECT_FALSE(dl.Get(0, server.Url("/VQ_00.bin").c_str(), out, 0)) << name;
    // A failed transfer must also leave the progress record at zero, or a half-done file would go
    // on being shown.
    EXPECT_EQ(progress.total.load(), 0u) << name;
    // None of these failures may lead to a second attempt inside Get.
    EXPECT_EQ(server.Received().size(), 1u) << name;
  }
  EXPECT_THAT(Log(), HasSubstr("!resp "));
}

TEST_F(HttpDownloadTest, RangeIgnoredOrShortFailsTheLengthCheck) {
  const std::string content = mt::Noise(5000, 1);
  // The first request gets all 5000 bytes with a 200, the second a proper 206 with 49 of the 50
  // bytes. Too long and too short must fail alike, whatever the status.
  mt::FaultServer server([&](const mt::FaultRequest& r) {
    if (r.index == 0) return mt::FaultReply::Serve(r, content, false);  // 200, everything
    return mt::FaultReply::Status(206, content.substr(0, 49));          // one byte short
  });
  std::string url = server.Url("/VQ_01.bin");
  HttpDownload dl;
  CkByteData out;
  EXPECT_FALSE(dl.Get(100, url.c_str(), out, 50));
  EXPECT_FALSE(dl.Get(100, url.c_str(), out, 50));
  EXPECT_THAT(Log(), HasSubstr("failed to get " + url + ", recv len mismatch 5000 vs 50\n"));
  EXPECT_THAT(Log(), HasSubstr("failed to get " + url + ", recv len mismatch 49 vs 50\n"));
  EXPECT_EQ(server.Received()[0].headers.at("range"), "bytes=100-149");
}

TEST_F(HttpDownloadTest, GetNeverRetriesOnItsOwn) {
  // Retrying is the caller's business: each failed Get is one request.
  mt::FaultServer server(mt::FaultServer::FailFirst(2, mt::FaultReply::Status(503), "payload"));
  std::string url = server.Url("/vq/data/vq.xml");
  for (int attempt = 0; attempt < 3; ++attempt) {
    HttpDownload dl;
    CkByteData out;
    bool ok = dl.Get(0, url.c_str(), out, 0);
    EXPECT_EQ(ok, attempt == 2) << attempt;
    EXPECT_EQ(server.Received().size(), static_cast<size_t>(attempt + 1));
    if (ok) {
      EXPECT_EQ(mt::Bytes(out), "payload");
    }
  }
  EXPECT_THAT(Log(), HasSubstr("failed to get " + url + ", http code 503\n"));
}

TEST_F(HttpDownloadTest, StopEndsAStalledTransferPromptly) {
  // The stop comes once the server holds the request; the log names the
  // stop, not a timeout, as what ended it.
  mt::FaultServer server([](const mt::FaultRequest&) { return mt::FaultReply::Silence(); });
  std::thread stopper([&] {
    // Stopping earlier could end the download before it has sent anything, and the test would then
    // not cover a stalled transfer. The 60 seconds only keep a broken run from waiting for ever.
    mt::WaitUntil([&] { return !server.Received().empty(); }, std::chrono::seconds(60));
    r3dRequestStop();
  });
  HttpDownload dl;
  CkByteData out;
  bool ok = dl.Get(0, server.Url("/VQ_00.bin").c_str(), out, 0);
  // Joined before the checks, since the thread uses the server by reference and a std::thread
  // destroyed while joinable ends the process.
  stopper.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(server.Received().size(), 1u);
  EXPECT_THAT(Log(), HasSubstr("!resp transfer stopped\n"));
}

}  // namespace

// --- Bounded answers -------------------------------------------------------

// A whole resource is refused at its kind's limit: a Content-Length above it
// before a byte of the body is taken, a body without one as soon as it
// passes; exactly the limit is accepted.
TEST_F(HttpDownloadTest, WholeResourceStopsAtItsKindsLimit) {
  // Holds the limit given to SetMaxSize for one kind of resource, and a name for failure messages.
  struct Kind {
    const char* name;
    uint64_t limit;
  };
  for (const Kind& k : {Kind{"descriptor", gMaxDescriptorSize}, Kind{"file list", gMaxFileListSize},
                        Kind{"launcher", gMaxLauncherSize}}) {
    SCOPED_TRACE(k.name);
    // One byte over the limit is enough to be refused, and the header alone has to decide it.
    const std::string tooLong = "Content-Length: " + std::to_string(k.limit + 1) + "\r\n";
    mt::FaultServer server([&](const mt::FaultRequest&) { return mt::FaultReply::Endless(200, tooLong); });
    HttpDownload dl;
    dl.SetMaxSize(k.limit);
    CkByteData out;
    std::string url = server.Url("/f");
    EXPECT_FALSE(dl.Get(0, url.c_str(), out, 0));
    // Zero shows that the refusal came from the header and not from counting the body.
    EXPECT_EQ(dl.LastBodySize(), 0u);
    // An endless answer stops only when the client drops the connection, so this shows that Get
    // did not leave the transfer running.
    EXPECT_TRUE(server.WaitStreamsEnded(1));
    EXPECT_THAT(Log(), HasSubstr("failed to get " + url + ", answer larger than " + std::to_string(k.limit) +
                                 " bytes\n"));
  }

  // The descriptor limit, small enough to send: without a length, and exactly at it.
  mt::FaultServer server([](const mt::FaultRequest& r) {
    if (r.target == "/endless") return mt::FaultReply::Endless(200);
    // Exactly the limit, which must pass; one byte less allowed would fail the download below.
    return mt::FaultReply::Status(200, std::string(gMaxDescriptorSize, 'd'));
  });
  HttpDownload dl;
  dl.SetMaxSize(gMaxDescriptorSize);
  CkByteData out;
  EXPECT_FALSE(dl.Get(0, server.Url("/endless").c_str(), out, 0));
  // Without a length the body has to be counted as it arrives, and the piece that would pass the
  // limit is not added.
  EXPECT_LE(dl.LastBodySize(), gMaxDescriptorSize);
  EXPECT_TRUE(server.WaitStreamsEnded(1));
  ASSERT_TRUE(dl.Get(0, server.Url("/full").c_str(), out, 0)) << Log();
  EXPECT_EQ(out.getSize(), gMaxDescriptorSize);
}

// A range answer longer than the range, 206 or 200, is cut off at the
// length asked for; an error page still says its status.
TEST_F(HttpDownloadTest, RangeAnswerStopsAtTheLengthAskedFor) {
  const uint32_t length = 20004;
  struct Case {
    const char* name;
    mt::FaultReply reply;
    const char* log;
  };
  const std::string tooLong = "Content-Length: " + std::to_string(length + 1) + "\r\n";
  // With no Content-Length the cut comes while reading (passes 20004); with one, the header
  // already shows the mismatch of 20005 against 20004. The 404 page is longer than the range too,
  // yet must be logged by its status, since that is the real reason.
  for (const Case& c :
       {Case{"206 endless", mt::FaultReply::Endless(206), "recv len passes 20004\n"},
        Case{"200 endless", mt::FaultReply::Endless(200), "recv len passes 20004\n"},
        Case{"206 longer", mt::FaultReply::Endless(206, tooLong), "recv len mismatch 20005 vs 20004\n"},
        Case{"404 page", mt::FaultReply::Status(404, std::string(30000, 'e')), "http code 404\n"}}) {
    SCOPED_TRACE(c.name);
    mt::FaultServer server([&](const mt::FaultRequest&) { return c.reply; });
    HttpDownload dl;
    CkByteData out;
    std::string url = server.Url("/VQ_01.bin");
    EXPECT_FALSE(dl.Get(500, url.c_str(), out, length));
    // The error page may be read whole, up to its 30000 bytes; the other answers may never exceed
    // the range.
    EXPECT_LE(dl.LastBodySize(), c.reply.end == mt::FaultReply::ENDLESS ? length : 30000u);
    if (c.reply.end == mt::FaultReply::ENDLESS) {
      EXPECT_TRUE(server.WaitStreamsEnded(1));
    }
    EXPECT_THAT(Log(), HasSubstr("failed to get " + url + ", " + c.log));
  }
}

TEST_F(HttpDownloadTest, RedirectFromHttpsToHttpIsRefused) {
  mt::NginxServer plain;
  plain.Put("f", "data");
  mt::FaultServer server(
      [&](const mt::FaultRequest&) {
        return mt::FaultReply::Status(301, "", "Location: " + plain.HttpUrl("/f") + "\r\n");
      },
      mt::FaultServer::TLS);
  HttpDownload dl;
  CkByteData out;
  std::string url = server.Url("/f");
  EXPECT_FALSE(dl.Get(0, url.c_str(), out, 0));
  // The refused address must not be reported as a redirect that was taken.
  EXPECT_STREQ(dl.RedirectUrl(), "");
  EXPECT_THAT(Log(), HasSubstr("failed to get " + url + ", redirect from https to http refused\n"));
  // The target is a working server holding the file, so the absence of requests shows that the
  // refusal came before any connection was used.
  EXPECT_EQ(plain.Requests(0).size(), 0u);
}

// --- Time limits -----------------------------------------------------------

namespace {

// A server sending just above the speed floor: only a time limit ends it.
unsigned JustAboveTheFloor() { return gHttpLowSpeedLimit * 11 / 10; }

// Replaces the updater's main sequence with the game build check alone, so that starting it runs
// that one step on the updater's own thread and nothing else can decide the result.
class SmallDocumentUpdater : public CUpdater {
 protected:
  void MainSequence() override { CUpdaterTestSeam(*this).CheckForGameUpdate(); }
};

}  // namespace

// Each kind's Get over the same trickle: the small documents end at the
// request's time limit, a whole file list, the launcher file and a block
// run on at the floor to their end, which lies past that limit.
TEST_F(HttpDownloadTest, SmallDocumentsEndAtTheTimeLimitLargeAnswersOnlyAtTheFloor) {
  // Long enough to outlast the limit at this rate, so a limit on the large
  // kinds would end them too.
  const uint64_t large = (static_cast<uint64_t>(gHttpRequestTimeLimit) + 2) * JustAboveTheFloor();
  // At the trickle's rate this length takes the time limit plus two seconds to send.
  const std::string length = "Content-Length: " + std::to_string(large) + "\r\n";
  mt::FaultServer server([&](const mt::FaultRequest& r) {
    if (r.target == "/small")
      return mt::FaultReply::Trickle(200, "Content-Length: 500000\r\n", JustAboveTheFloor());
    // The block asks with a Range and expects a 206; the other large kinds ask for the whole
    // resource and get a 200.
    const int code = r.headers.count("range") ? 206 : 200;
    return mt::FaultReply::Trickle(code, length, JustAboveTheFloor(), large);
  });
  // ranged makes Get ask for an exact length, and completes selects both the address and the
  // expected outcome.
  struct Kind {
    const char* name;
    uint64_t limit;
    bool ranged;
    bool completes;
  };
  const Kind kinds[] = {
      {"game build descriptor", gMaxDescriptorSize, false, false},
      {"server information", gMaxServerInfoSize, false, false},
      {"file list", gMaxFileListSize, false, true},
      {"launcher file", gMaxLauncherSize, false, true},
      {"block", gMaxDescriptorSize, true, true},
  };
  struct Outcome {
    bool ok = false;
    uint64_t size = 0;
  };
  // Each thread writes only its own element and the results are read after the joins, so no lock
  // is needed.
  Outcome outcomes[std::size(kinds)];
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(kinds); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // They run side by side so that the test lasts about as long as one slow transfer, not five in
    // a row.
    threads.emplace_back([&, i] {
      const Kind& k = kinds[i];
      HttpDownload dl;
      dl.SetMaxSize(k.limit);
      CkByteData out;
      const std::string url = server.Url(k.completes ? "/large" : "/small");
      // The block starts at 0 and passes the full length, so it covers the same bytes as the other
      // large kinds but goes through the range path.
      outcomes[i].ok = dl.Get(0, url.c_str(), out, k.ranged ? static_cast<uint32_t>(large) : 0);
      outcomes[i].size = outcomes[i].ok ? out.getSize() : 0;
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < std::size(kinds); ++i) {
    SCOPED_TRACE(kinds[i].name);
    EXPECT_EQ(outcomes[i].ok, kinds[i].completes) << Log();
    if (kinds[i].completes) {
      EXPECT_EQ(outcomes[i].size, large);
    }
  }
  const std::string limitLine = "!resp no whole answer within the request's time limit of " +
                                std::to_string(gHttpRequestTimeLimit) + " s\n";
  const std::string log = Log();
  size_t lines = 0;
  for (size_t at = log.find(limitLine); at != std::string::npos; at = log.find(limitLine, at + 1)) ++lines;
  // Two lines for the two small documents. A third would mean that the limit also ended a large
  // transfer.
  EXPECT_EQ(lines, 2u) << log;
}

// The callers' own failures follow: the game build check fails the update,
// a server-information fetch counts as failed. Both documents are at the
// test build's addresses on the content port, free in this namespace.
TEST_F(HttpDownloadTest, TrickledGameBuildAndServerInfoFailThroughTheirCallers) {
  // The addresses are compiled in, so the test works only if they point at the port its own server
  // takes. Checking first gives a clear failure instead of a refused connection.
  ASSERT_EQ(std::string(gGameBuildUrl).rfind("https://localhost:8443/", 0), 0u);
  ASSERT_EQ(std::string(gServerInfoUrl).rfind("https://localhost:8443/", 0), 0u);
  mt::FaultServer server(
      [](const mt::FaultRequest&) {
        return mt::FaultReply::Trickle(200, "Content-Length: 500000\r\n", JustAboveTheFloor());
      },
      mt::FaultServer::TLS, 8443);
  SmallDocumentUpdater u;
  CUpdaterTestSeam in(u);
  u.Start();
  // Runs on the test's thread while the updater's thread is busy with the build check, so both
  // wait out their limits at about the same time.
  EXPECT_FALSE(in.FetchServerInfo());
  // A hang guard only: the check ends at the limit, long before this.
  ASSERT_TRUE(mt::WaitUntil([&] { return in.mainThread().HasEnded(); }, std::chrono::minutes(3)));
  // Called only once the thread has ended by itself; an earlier stop could end the check for
  // another reason than the time limit.
  u.Stop();
  EXPECT_EQ(u.View().result, CUpdater::RES_Failed);
  EXPECT_EQ(u.View().error, "Failed to get current game build");
  // One request for each document, so neither caller tried again after the timeout.
  EXPECT_EQ(server.Received().size(), 2u);
  EXPECT_THAT(Log(), HasSubstr("!resp no whole answer within the request's time limit"));
}
