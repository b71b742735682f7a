// The account side's round trips on loopback: a login at the development
// account service behind nginx over TLS (the service's scrypt check
// included), and the server-info fetch with its parse, as the news thread
// does them.
//
//   cmake --preset bench && cmake --build --preset bench
//   build-bench/bench/morvane_account_bench
#include "AccountService.h"
#include "BenchMain.h"
#include "HttpDownload.h"
#include "NginxServer.h"
#include "QXLoginHelper.h"
#include "ServerBench.h"
#include "ServerInfo.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

const char kPassword[] = "bench-password";

struct Accounts {
  mt::AccountService service;
  Accounts() { service.Tool({"add", "bench"}, std::string(kPassword) + "\n"); }
};

Accounts& TheAccounts() {
  static Accounts a;
  return a;
}

// A new connection for every login, as the launcher makes one per request.
void BM_LoginRoundTrip(benchmark::State& state) {
  Accounts& a = TheAccounts();
  if (!a.service.Started()) {
    state.SkipWithError("no account service");
    return;
  }
  QXLoginHelper login;
  login.SetServer(a.service.Host());
  for (auto _ : state) {
    std::snprintf(login.username, sizeof(login.username), "bench");
    std::snprintf(login.passwd, sizeof(login.passwd), "%s", kPassword);
    login.DoLogin();
    if (login.loginAnswerCode != QXLoginHelper::ANS_Ok) {
      state.SkipWithError("login refused");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoginRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// A document like a live one: the status, ten news items, both surveys.
std::string ServerInfoDocument() {
  std::string xml = "<?xml version=\"1.0\"?>\n<info>\n<ServerInfo status=\"ONLINE\"/>\n<news>\n";
  for (int i = 0; i < 10; ++i)
    xml += " <item name=\"Patch notes " + std::to_string(i) +
           ": balance changes, new areas and fixes\" url=\"https://news.example/item/" + std::to_string(i) +
           "\"/>\n";
  xml += "</news>\n<SurveyIn link=\"https://survey.example/in\"/>\n"
         "<SurveyOut link=\"https://survey.example/out\"/>\n</info>\n";
  return xml;
}

void BM_ServerInfoFetch(benchmark::State& state) {
  static mt::NginxServer server(mbench::ServerOptions());
  server.Put("vq/api_getserverinfo.xml", ServerInfoDocument());
  const std::string url = server.HttpsUrl("/vq/api_getserverinfo.xml");
  ServerInfo info;
  for (auto _ : state) {
    HttpDownload http;
    CkByteData data;
    if (!http.Get(0, url.c_str(), data, 0) || !info.ApplyDocument(data.getData(), data.getSize())) {
      state.SkipWithError("fetch failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServerInfoFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return mbench::RunInOwnFolder(argc, argv); }
