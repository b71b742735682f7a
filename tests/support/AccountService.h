// The development account service as the tests run it: morvane-accounts on
// a fresh database of its own, behind the test nginx, which terminates TLS
// with the test CA on its API port.
#pragma once

#include "NginxServer.h"
#include "TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace mt {

class AccountService {
 public:
  // Starts both; check Started() (a failure is reported through gtest).
  AccountService();
  bool Started() const { return nginx_ != nullptr; }
  const std::string& Db() const { return db_; }
  int ApiPort() const { return nginx_->ApiPort(); }
  // "localhost:PORT", as the account host setting names a server.
  std::string Host() const { return "localhost:" + std::to_string(ApiPort()); }
  // Runs `morvane-accounts COMMAND --db DB ARGS...` with `input` on stdin.
  ProcResult Tool(std::vector<std::string> args, const std::string& input = "") const;

 private:
  TempDir dir_;
  std::string db_;
  std::unique_ptr<Background> service_;
  std::unique_ptr<NginxServer> nginx_;
};

}  // namespace mt
