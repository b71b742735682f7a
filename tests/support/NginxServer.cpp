/*
 * Runs a real nginx for one test and reads back what it logged. The constructor prepares the
 * folders and calls Start, which picks ports, has a script generate the configuration, launches
 * nginx through a Background shell and polls until the ports accept connections. A failed start
 * throws, and the constructor tries again when it may choose a port. Later calls work on files
 * only: Put adds to the served folder, Requests and ErrorLog read the logs.
 */
#include "NginxServer.h"

#include "Sockets.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace mt {

namespace fs = std::filesystem;

namespace {

std::string Script(const std::string& name) { return std::string(MORVANE_SOURCE_DIR) + "/scripts/" + name; }

// Needs at least two elements in argv, because the error text quotes argv[1], and argv[2] if there
// is one. `out` is filled only after success.
void RunOrThrow(const std::vector<std::string>& argv, std::string* out = nullptr) {
  ProcResult r = Run(argv);
  if (r.exitCode != 0) {
    throw std::runtime_error("failed: " + argv[1] + " " + (argv.size() > 2 ? argv[2] : "") + ": " + r.err);
  }
  if (out) *out = r.out;
}

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  CloseSocket(fd);
  return ok;
}

std::string NginxBinary() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (FileExists(p)) return p;
  }
  throw std::runtime_error("nginx is not installed");
}

}  // namespace

NginxOptions WithCertificate(const std::string& stem) {
  NginxOptions options;
  options.certFile = stem + ".crt";
  options.keyFile = stem + ".key";
  return options;
}

// Binds to port 0 so that the system picks a free port, reads the number back and closes the
// socket. From then on anyone can take the port, so a caller has to be ready for its own bind to
// fail.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    CloseSocket(fd);
    throw std::runtime_error("no free port");
  }
  CloseSocket(fd);
  return ntohs(a.sin_port);
}

void MakeTestCa(const std::string& dir) { RunOrThrow({"/bin/bash", Script("dev-certs.sh"), "ca", dir}); }

void IssueTestCert(const std::string& caDir, const std::string& out, const std::string& san, int days) {
  RunOrThrow({"/bin/bash", Script("dev-certs.sh"), "server", caDir, out, san, std::to_string(days)});
}

std::string NginxServer::TestCaDir() { return MORVANE_TEST_CA_DIR; }

NginxServer::NginxServer(NginxOptions options) {
  root_ = options.root.empty() ? dir_ / "www" : options.root;
  fs::create_directories(root_);
  fs::create_directories(dir_ / "logs");
  fs::create_directories(dir_ / "tmp");
  // A free port can be taken by someone else before nginx binds it; try a
  // few times with fresh ports when the ports were ours to choose.
  bool choosePorts = options.httpPort == 0 || options.httpsPort == 0;
  // Attempts 0 to 4 make five tries at most. When the caller fixed both ports, the first failure
  // is passed on.
  for (int attempt = 0;; ++attempt) {
    try {
      Start(options);
      return;
    } catch (const std::exception&) {
      if (!choosePorts || attempt == 4) throw;
    }
  }
}

NginxServer::~NginxServer() = default;  // the Background kills the process group

void NginxServer::Start(const NginxOptions& options) {
  // A process left from an earlier attempt goes first, since the new one reuses the same folder,
  // configuration and log paths.
  process_.reset();
  httpPort_ = options.httpPort ? options.httpPort : FreePort();
  httpsPort_ = options.httpsPort ? options.httpsPort : FreePort();
  while (httpsPort_ == httpPort_) httpsPort_ = FreePort();
  apiPort_ = 0;
  // Without an upstream port the loop is skipped and apiPort_ stays 0. Otherwise it draws until
  // the port differs from the other three, because FreePort keeps nothing reserved and may return
  // the same number again.
  while (options.apiUpstreamPort && (apiPort_ == 0 || apiPort_ == httpPort_ || apiPort_ == httpsPort_ ||
                                     apiPort_ == options.apiUpstreamPort))
    apiPort_ = FreePort();

  std::string serverInc = dir_ / "server.inc", httpInc = dir_ / "http.inc";
  WriteFile(serverInc, options.serverConfig + "\n");
  WriteFile(httpInc, options.httpConfig + "\n");
  std::string conf;
  std::vector<std::string> argv{"/bin/bash",
                                Script("lib/nginx-conf.sh"),
                                "--state",
                                dir_.path(),
                                "--root",
                                root_,
                                "--http",
                                std::to_string(httpPort_),
                                "--https",
                                std::to_string(httpsPort_),
                                "--cert",
                                options.certFile.empty() ? TestCaDir() + "/server.crt" : options.certFile,
                                "--key",
                                options.keyFile.empty() ? TestCaDir() + "/server.key" : options.keyFile,
                                "--workers",
                                std::to_string(options.workers),
                                "--server-include",
                                serverInc,
                                "--http-include",
                                httpInc};
  if (apiPort_) {
    argv.insert(argv.end(), {"--api-https", std::to_string(apiPort_), "--api-upstream",
                             "127.0.0.1:" + std::to_string(options.apiUpstreamPort)});
  }
  // The script prints the configuration on its standard output; it is saved where the command
  // below looks for it.
  RunOrThrow(argv, &conf);
  WriteFile(dir_ / "nginx.conf", conf);
  // Emptied for each attempt, so that the error thrown below quotes this start only.
  WriteFile(dir_ / "logs/error.log", "");

  // nginx runs under a small shell in a process group of its own. When
  // nginx ends, or when this process dies without running destructors and
  // its end of the stdin pipe closes, the shell kills the whole group, so
  // no nginx outlives its test.
  // (A background job's stdin is /dev/null, hence the copy of it in fd 3.)
  std::string command = "exec 3<&0; \"$0\" -p \"$1\" -c \"$1/nginx.conf\" -e \"$1/logs/error.log\" "
                        "-g 'daemon off;' & n=$!; (cat <&3 >/dev/null; kill -KILL 0) & wait $n; "
                        "kill -KILL 0";
  // bash passes the arguments after the command to it as $0 and $1, here the nginx binary and the
  // folder. "daemon off" keeps nginx a child of that shell, so "wait $n" lasts as long as nginx
  // does.
  process_ = std::make_unique<Background>(
      std::vector<std::string>{"/bin/bash", "-c", command, NginxBinary(), dir_.path()});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Wait returns -1 while the shell still runs; any other value ends the polling at once instead
    // of after 10 seconds.
    if (process_->Wait(std::chrono::milliseconds(0)) != -1) break;  // it ended
    if (Accepts(httpPort_) && Accepts(httpsPort_) && (!apiPort_ || Accepts(apiPort_))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The text must be collected before the reset, which deletes the Background's output files.
  std::string log = ErrorLog() + process_->Err();
  process_.reset();
  throw std::runtime_error("nginx did not start: " + log);
}

std::string NginxServer::HttpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(httpPort_) + path;
}

std::string NginxServer::HttpsUrl(const std::string& path) const {
  return "https://localhost:" + std::to_string(httpsPort_) + path;
}

void NginxServer::Put(const std::string& relPath, const std::string& data) const {
  fs::path p = fs::path(root_) / relPath;
  fs::create_directories(p.parent_path());
  WriteFile(p.string(), data);
}

// Reads the whole log afresh every 10 ms, and may return fewer than `atLeast` entries once the 30
// s are over. A log that does not exist yet reads as empty.
std::vector<NginxRequest> NginxServer::Requests(size_t atLeast) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    std::vector<NginxRequest> out;
    std::istringstream in(ReadFile(dir_ / "logs/access.log"));
    std::string line;
    while (std::getline(in, line)) {
      // $remote_addr $connection $connection_requests "$request" $status $bytes "$http_range"
      NginxRequest r;
      char addr[64], request[1024], range[256];
      if (sscanf(line.c_str(), "%63s %ld %ld \"%1023[^\"]\" %d %ld \"%255[^\"]\"", addr, &r.connection,
                 &r.connectionRequests, request, &r.status, &r.bytes, range) == 7) {
        r.request = request;
        r.range = range;
        out.push_back(r);
      }
    }
    if (out.size() >= atLeast || std::chrono::steady_clock::now() >= deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string NginxServer::ErrorLog() const { return ReadFile(dir_ / "logs/error.log"); }

}  // namespace mt
