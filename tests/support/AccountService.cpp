/*
 * Starts the account service, reads the port it names from its output and points nginx at that
 * port; a failed step returns with nginx_ still null, which is what Started() tests.
 */
#include "AccountService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

namespace mt {

AccountService::AccountService() : db_(dir_ / "accounts.db") {
  service_ = std::make_unique<Background>(
      std::vector<std::string>{ToolPath("morvane-accounts"), "serve", "--db", db_, "--port", "0"});
  if (!service_->WaitForOutput("\n", std::chrono::seconds(30))) {
    ADD_FAILURE() << "the account service did not start: " << service_->Err();
    return;
  }
  std::smatch m;
  const std::string out = service_->Out();
  if (!std::regex_search(out, m, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)\n"))) {
    ADD_FAILURE() << "the account service named no port: " << out;
    return;
  }
  NginxOptions options;
  options.apiUpstreamPort = std::stoi(m[1]);
  nginx_ = std::make_unique<NginxServer>(options);
}

ProcResult AccountService::Tool(std::vector<std::string> args, const std::string& input) const {
  // The database goes in after the command, so {"x", "y"} runs as x --db DB y; args must not be
  // empty.
  args.insert(args.begin() + 1, {"--db", db_});
  ProcOptions options;
  options.input = input;
  return RunTool("morvane-accounts", args, options);
}

}  // namespace mt
