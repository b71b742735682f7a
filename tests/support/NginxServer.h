// NginxServer: a real nginx content server for a test, on loopback, over
// HTTP and HTTPS, with the same settings as the development stack
// (scripts/lib/nginx-conf.sh). Its configuration, logs and, unless told
// otherwise, the folder it serves live in a TempDir of its own; it is
// started by the constructor (which throws when nginx cannot start) and
// killed by the destructor.
//
// HTTPS uses the build's test certificate (localhost, 127.0.0.1, ::1) of the
// test CA that the test settings trust (gExtraCAFile), unless the options
// name another certificate.
#pragma once

#include "TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace mt {

struct NginxOptions {
  std::string root;          // folder to serve; "" = Root(), a fresh empty folder
  int httpPort = 0;          // 0 = a free port
  int httpsPort = 0;         // 0 = a free port
  std::string serverConfig;  // nginx directives added to both server blocks
  std::string httpConfig;    // directives added to the http block (more servers)
  std::string certFile;      // "" = the test certificate
  std::string keyFile;
  int workers = 1;
  // When set: one more HTTPS server that passes "/api/" to the account
  // service listening on 127.0.0.1 at this port (ApiPort()).
  int apiUpstreamPort = 0;
};

// Options that serve HTTPS with `stem`.crt and its key `stem`.key (the
// names MakeTestCa and IssueTestCert write), the rest as by default.
NginxOptions WithCertificate(const std::string& stem);

// One line of the access log.
struct NginxRequest {
  long connection = 0;          // nginx's connection serial number
  long connectionRequests = 0;  // 1 for the first request on a connection
  std::string request;          // "GET /x HTTP/1.1"
  int status = 0;
  long bytes = 0;     // body bytes sent
  std::string range;  // the Range header, "-" when none
};

class NginxServer {
 public:
  explicit NginxServer(NginxOptions options = {});
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  const std::string& Root() const { return root_; }
  int HttpPort() const { return httpPort_; }
  int HttpsPort() const { return httpsPort_; }
  int ApiPort() const { return apiPort_; }  // 0 without apiUpstreamPort
  // "http://127.0.0.1:PORT" + path and "https://localhost:PORT" + path.
  std::string HttpUrl(const std::string& path = "/") const;
  std::string HttpsUrl(const std::string& path = "/") const;
  // Writes a file under the served folder (folders made as needed).
  void Put(const std::string& relPath, const std::string& data) const;

  // The access log, waiting up to 30 s until it holds at least `atLeast`
  // lines (nginx logs a request just after answering it).
  std::vector<NginxRequest> Requests(size_t atLeast = 0) const;
  std::string ErrorLog() const;

  // The test CA (ca.crt, ca.key) and test certificate (server.crt/.key).
  static std::string TestCaDir();

 private:
  void Start(const NginxOptions& options);

  TempDir dir_;
  std::string root_;
  int httpPort_ = 0;
  int httpsPort_ = 0;
  int apiPort_ = 0;
  std::unique_ptr<Background> process_;
};

// A port on 127.0.0.1 that nothing listens on right now.
int FreePort();
// Makes a fresh CA with its own localhost certificate in `dir` (a CA the
// test settings do not trust).
void MakeTestCa(const std::string& dir);
// Issues `out`.crt and `out`.key, signed by the CA in `caDir`, for the
// subjectAltName text `san` ("DNS:localhost"), valid for `days` days (-1:
// already expired).
void IssueTestCert(const std::string& caDir, const std::string& out, const std::string& san, int days = 825);

}  // namespace mt
