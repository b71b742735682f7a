/*
 * Keeps accounts, session keys and hardware reports in SQLite through one shared connection. Open
 * must succeed before any other call, and must finish before other threads use the object, since
 * it does not take mutex_. The public operations after it hold mutex_ from preparing a statement
 * until its outcome is read, because the error code, change count and last row id belong to the
 * connection and another thread's statement would replace them. Unexpected failures mostly go
 * through Fail or Exec, which keep SQLite's message in lastError_.
 */
#include "AccountStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// AUTOINCREMENT numbers from 1 and does not hand out an old id again, so 0 can stand for no
// account. UNIQUE lets many rows hold NULL, so any number of accounts may have no steam_ticket.
// The IF NOT EXISTS clauses let Open run this on each start.
const char kSchema[] = "CREATE TABLE IF NOT EXISTS accounts ("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " name TEXT NOT NULL UNIQUE,"
                       " password_hash TEXT NOT NULL,"
                       " status INTEGER NOT NULL DEFAULT 100,"
                       " frozen_until INTEGER NOT NULL DEFAULT 0,"
                       " session_key INTEGER NOT NULL DEFAULT 0,"
                       " steam_ticket TEXT UNIQUE);"
                       "CREATE TABLE IF NOT EXISTS hw_reports ("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " customer_id INTEGER NOT NULL,"
                       " received INTEGER NOT NULL);"
                       "CREATE TABLE IF NOT EXISTS hw_report_fields ("
                       " report_id INTEGER NOT NULL REFERENCES hw_reports(id),"
                       " seq INTEGER NOT NULL,"
                       " name TEXT NOT NULL,"
                       " value TEXT NOT NULL,"
                       " PRIMARY KEY (report_id, seq));";

// A prepared statement, finalised at the end of the scope.
class Statement {
 public:
  // A failed prepare leaves stmt_ null, which sqlite3_finalize accepts.
  Statement(sqlite3* db, const char* sql) {
    ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return ok_; }
  Statement& Bind(int i, const std::string& v) {
    // ok_ stays false after the first failure, so a chain of Binds needs no checks between them:
    // Step then returns SQLITE_ERROR without running the statement. SQLITE_TRANSIENT makes SQLite
    // copy the text, so `v` need not outlive the call. Parameters count from 1, the columns of Int
    // and Text from 0.
    ok_ = ok_ &&
          sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  Statement& Bind(int i, int64_t v) {
    ok_ = ok_ && sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK;
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return ok_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string Text(int col) const {
    // The text is fetched before its length, since sqlite3_column_bytes reports the size of the
    // converted value. NULL becomes an empty string.
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(stmt_, col)))
             : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

}  // namespace

AccountStore::~AccountStore() { sqlite3_close(db_); }

bool AccountStore::Open(const std::string& path, std::string& why) {
  // Made here first so that the file is never readable by others, not even
  // for the moment before a chmod.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = "cannot open " + path;
    return false;
  }
  close(fd);
  // Without SQLITE_OPEN_CREATE, as the file exists by now; SQLite takes an empty file as a new
  // database.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    // SQLite usually hands back a handle even on failure. It stays in db_ for this message and is
    // closed by the destructor.
    why = "cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }
  sqlite3_busy_timeout(db_, 5000);
  // SQLite sets foreign key checks per connection, not in the file, so they are switched on at
  // each Open.
  if (!Exec("PRAGMA foreign_keys = ON;") || !Exec(kSchema)) {
    why = path + ": " + lastError_;
    return false;
  }
  return true;
}

bool AccountStore::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
  lastError_ = err ? err : sqlite3_errmsg(db_);
  sqlite3_free(err);
  return false;
}

// Call it with mutex_ held and before the next call on db_, which could replace the message.
AccountStore::Result AccountStore::Fail() {
  lastError_ = sqlite3_errmsg(db_);
  return Result::Failed;
}

AccountStore::Result AccountStore::Add(const std::string& name, const std::string& passwordHash) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s(db_, "INSERT INTO accounts (name, password_hash) VALUES (?1, ?2)");
  int rc = s.Bind(1, name).Bind(2, passwordHash).Step();
  if (rc == SQLITE_DONE) return Result::Ok;
  // The new row has no steam_ticket, so the name is the only value that can break a UNIQUE rule
  // here.
  if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE) return Result::Exists;
  return Fail();
}

AccountStore::Result AccountStore::SetStatus(const std::string& name, int status, int64_t frozenUntil) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A session does not outlive a change of status: a banned player's
  // running session ends with it.
  Statement s(db_, "UPDATE accounts SET status = ?1, frozen_until = ?2, session_key = 0 WHERE name = ?3");
  if (s.Bind(1, status).Bind(2, frozenUntil).Bind(3, name).Step() != SQLITE_DONE) return Fail();
  // sqlite3_changes counts the rows matched, even when the values stay the same, so 0 means that
  // no account has this name.
  return sqlite3_changes(db_) ? Result::Ok : Result::NotFound;
}

AccountStore::Result AccountStore::LinkSteamTicket(const std::string& name, const std::string& ticketHex) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s(db_, "UPDATE accounts SET steam_ticket = ?1 WHERE name = ?2");
  int rc = s.Bind(1, ticketHex).Bind(2, name).Step();
  if (rc != SQLITE_DONE) {
    // The ticket is already linked to another account. Linking a new ticket to the same account
    // simply replaces its old one.
    if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE) return Result::Exists;
    return Fail();
  }
  return sqlite3_changes(db_) ? Result::Ok : Result::NotFound;
}

AccountStore::Result AccountStore::Find(const std::string& name, Account& out) {
  return FindWhere("name", name, out);
}

AccountStore::Result AccountStore::FindBySteamTicket(const std::string& ticketHex, Account& out) {
  return FindWhere("steam_ticket", ticketHex, out);
}

AccountStore::Result AccountStore::FindWhere(const char* column, const std::string& value, Account& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // `column` is one of two literals of this file, never outside input.
  std::string sql =
      std::string("SELECT id, name, password_hash, status, frozen_until, session_key FROM accounts WHERE ") +
      column + " = ?1";
  Statement s(db_, sql.c_str());
  // Both searchable columns are UNIQUE, so one Step sees the only possible row. `out` is written
  // only when a row is found.
  int rc = s.Bind(1, value).Step();
  if (rc == SQLITE_DONE) return Result::NotFound;
  if (rc != SQLITE_ROW) return Fail();
  out.id = static_cast<int>(s.Int(0));
  out.name = s.Text(1);
  out.passwordHash = s.Text(2);
  out.status = static_cast<int>(s.Int(3));
  out.frozenUntil = s.Int(4);
  out.sessionKey = static_cast<int>(s.Int(5));
  return Result::Ok;
}

// Overwrites the previous key, so an account has one session at a time and a new login ends the
// older one.
AccountStore::Result AccountStore::SetSessionKey(int id, int key) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s(db_, "UPDATE accounts SET session_key = ?1 WHERE id = ?2");
  if (s.Bind(1, key).Bind(2, id).Step() != SQLITE_DONE) return Fail();
  return sqlite3_changes(db_) ? Result::Ok : Result::NotFound;
}

bool AccountStore::SessionValid(int id, int key) {
  // 0 marks an account without a session; without this check a key of 0 would match each such
  // account. A database error also ends as false.
  if (id == 0 || key == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  Statement s(db_, "SELECT 1 FROM accounts WHERE id = ?1 AND session_key = ?2");
  return s.Bind(1, id).Bind(2, key).Step() == SQLITE_ROW;
}

AccountStore::Result AccountStore::AddReport(int customerId, int64_t received,
                                             const std::vector<std::pair<std::string, std::string>>& fields) {
  std::lock_guard<std::mutex> lock(mutex_);
  // IMMEDIATE takes the write lock at once, so waiting for another process happens here and not
  // between the inserts. The report and its fields are then stored together or not at all.
  if (!Exec("BEGIN IMMEDIATE")) return Result::Failed;
  bool ok;
  {
    Statement s(db_, "INSERT INTO hw_reports (customer_id, received) VALUES (?1, ?2)");
    ok = s.Bind(1, customerId).Bind(2, received).Step() == SQLITE_DONE;
  }
  // Read before the field inserts, which move the last row id on.
  int64_t reportId = sqlite3_last_insert_rowid(db_);
  for (size_t i = 0; ok && i < fields.size(); ++i) {
    Statement f(db_, "INSERT INTO hw_report_fields (report_id, seq, name, value) VALUES (?1, ?2, ?3, ?4)");
    ok = f.Bind(1, reportId)
             .Bind(2, static_cast<int64_t>(i))
             .Bind(3, fields[i].first)
             .Bind(4, fields[i].second)
             .Step() == SQLITE_DONE;
  }
  if (!ok) {
    // The message is taken first, because ROLLBACK would replace it.
    Result r = Fail();
    Exec("ROLLBACK");
    return r;
  }
  return Exec("COMMIT") ? Result::Ok : Result::Failed;
}

AccountStore::Result AccountStore::Reports(std::vector<HwReport>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  out.clear();
  Statement s(db_, "SELECT r.id, r.customer_id, r.received, f.name, f.value FROM hw_reports r"
                   " LEFT JOIN hw_report_fields f ON f.report_id = r.id ORDER BY r.id, f.seq");
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    // The rows of one report are adjacent thanks to the ORDER BY, so a new id starts a new entry:
    // a report with two fields gives two rows but one HwReport.
    if (out.empty() || out.back().id != s.Int(0)) {
      HwReport r;
      r.id = s.Int(0);
      r.customerId = static_cast<int>(s.Int(1));
      r.received = s.Int(2);
      out.push_back(r);
    }
    // A report without fields comes back from the join with a NULL name.
    std::string name = s.Text(3);
    if (!name.empty()) out.back().fields.emplace_back(name, s.Text(4));
  }
  // The loop also ends on an error; `out` then holds just the rows read before it.
  return rc == SQLITE_DONE ? Result::Ok : Fail();
}
