// The account service's database: one SQLite file with the accounts, their
// current session keys, linked Steam tickets and the hardware reports
// received. Every statement binds its values; nothing from outside is ever
// pasted into SQL text.
//
// One AccountStore may be used from several threads (calls are serialised);
// several processes may use one file (the command line changes accounts
// while the service runs), each waiting up to 5 s for the other's write.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct Account {
  int id = 0;  // the customer id sent to the launcher; never 0
  std::string name;
  std::string passwordHash;  // PasswordHash.h
  int status = 100;          // the account status code of the login answer
  int64_t frozenUntil = 0;   // seconds since 1970 (status 201)
  int sessionKey = 0;        // 0 = no session
};

struct HwReport {
  int64_t id = 0;
  int customerId = 0;
  int64_t received = 0;  // seconds since 1970
  std::vector<std::pair<std::string, std::string>> fields;
};

class AccountStore {
 public:
  AccountStore() = default;
  ~AccountStore();
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  // Opens (or makes, readable by its owner only) the database at `path`.
  bool Open(const std::string& path, std::string& why);

  enum class Result { Ok, NotFound, Exists, Failed };

  Result Add(const std::string& name, const std::string& passwordHash);
  Result SetStatus(const std::string& name, int status, int64_t frozenUntil);
  Result LinkSteamTicket(const std::string& name, const std::string& ticketHex);
  Result Find(const std::string& name, Account& out);
  Result FindBySteamTicket(const std::string& ticketHex, Account& out);
  Result SetSessionKey(int id, int key);
  // True when `key` is the current, non-zero session key of account `id`.
  bool SessionValid(int id, int key);

  Result AddReport(int customerId, int64_t received,
                   const std::vector<std::pair<std::string, std::string>>& fields);
  // Every report in the order received.
  Result Reports(std::vector<HwReport>& out);

  const std::string& LastError() const { return lastError_; }

 private:
  Result FindWhere(const char* column, const std::string& value, Account& out);
  bool Exec(const char* sql);
  Result Fail();

  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::string lastError_;
};
