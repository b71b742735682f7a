#include "ApiServer.h"

#include "PasswordHash.h"

#include <httplib.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// The launcher sends at most 127 bytes of user name and of password; a
// little slack, but a bound, since every password is hashed.
const size_t kMaxFieldSize = 256;
const size_t kMaxTicketHex = 4096;
const size_t kMaxReportFields = 64;
const size_t kMaxReportValue = 1024;
const size_t kMaxBody = 64 * 1024;

const int kStatusOk = 100;
const int kStatusFrozen = 201;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

void Answer(httplib::Response& res, int code, const std::string& text) {
  res.status = 200;
  res.set_content(FramedAnswer(code, text), "text/plain");
}

// The single value of form field `name`; false when it is missing or sent
// more than once (which of two values is meant cannot be told).
bool Field(const httplib::Request& req, const char* name, std::string& out) {
  if (req.get_param_value_count(name) != 1) return false;
  out = req.get_param_value(name);
  return true;
}

bool ParseInt(const std::string& text, int& out) {
  if (text.empty() || text.size() > 11) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (text[0] == '-') v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

bool IsHex(const std::string& text) {
  if (text.empty() || text.size() % 2) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A hash of a password nobody has, computed for unknown user names so that
// they take as long as known ones.
const std::string& DummyHash() {
  static const std::string hash = [] {
    std::string h;
    HashPassword("no account has this password", h);
    return h;
  }();
  return hash;
}

int NewSessionKey() {
  for (;;) {
    unsigned int v = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof(v)) != 1) return 0;
    int key = static_cast<int>(v & 0x7fffffffu);
    if (key != 0) return key;
  }
}

}  // namespace

std::string FramedAnswer(int code, const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  return std::string("QX_") + digits[code & 15] + text;
}

std::string LoginAnswerFor(AccountStore& store, const Account& account, int64_t now) {
  int status = account.status;
  if (status == kStatusFrozen && account.frozenUntil <= now) status = kStatusOk;
  int key = 0;
  if (status == kStatusOk) {
    key = NewSessionKey();
    if (key == 0 || store.SetSessionKey(account.id, key) != AccountStore::Result::Ok) return "";
  } else if (status == kStatusFrozen) {
    // Whole minutes left, rounded down so that a freeze of H hours set just
    // now reads as H hours on the launcher (minutes / 60 + 1).
    int64_t left = account.frozenUntil - now;
    int64_t minutes = (left - 1) / 60;
    key = minutes > INT_MAX ? INT_MAX : static_cast<int>(minutes);
  }
  return std::to_string(account.id) + " " + std::to_string(key) + " " + std::to_string(status);
}

namespace {
// The answer for an account that named itself rightly, or the database's
// failure.
void AnswerLogin(AccountStore& store, const Account& account, httplib::Response& res) {
  const std::string text = LoginAnswerFor(store, account, Now());
  if (text.empty())
    Answer(res, 3, "account database unavailable");
  else
    Answer(res, 0, text);
}
}  // namespace

ApiServer::ApiServer(AccountStore& store) : store_(store), server_(std::make_unique<httplib::Server>()) {
  httplib::Server& s = *server_;
  // The library's default shares the port (SO_REUSEPORT): a second service
  // on it would bind beside the first and answer a share of its logins from
  // its own database. SO_REUSEADDR alone keeps a restart free to bind over
  // the last run's closing connections, and a port in use refuses the bind.
  s.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  s.set_payload_max_length(kMaxBody);
  s.set_read_timeout(30);
  s.set_write_timeout(30);
  DummyHash();

  s.Post("/api/api_Login.aspx", [this](const httplib::Request& req, httplib::Response& res) {
    std::string name, password;
    if (!Field(req, "username", name) || !Field(req, "password", password) || name.empty() ||
        password.empty()) {
      Answer(res, 2, "username and password are required");
      return;
    }
    if (name.size() > kMaxFieldSize || password.size() > kMaxFieldSize) {
      Answer(res, 2, "username or password too long");
      return;
    }
    Account account;
    AccountStore::Result found = store_.Find(name, account);
    if (found == AccountStore::Result::Failed) {
      Answer(res, 3, "account database unavailable");
      return;
    }
    bool known = found == AccountStore::Result::Ok;
    bool match = VerifyPassword(password, known ? account.passwordHash : DummyHash());
    if (!known || !match) {
      Answer(res, 0, "0 0 0");
      return;
    }
    AnswerLogin(store_, account, res);
  });

  s.Post("/api/api_SteamLogin.aspx", [this](const httplib::Request& req, httplib::Response& res) {
    std::string ticket;
    if (!Field(req, "ticket", ticket) || ticket.size() > kMaxTicketHex || !IsHex(ticket)) {
      Answer(res, 2, "a ticket in hexadecimal is required");
      return;
    }
    Account account;
    AccountStore::Result found = store_.FindBySteamTicket(Lower(ticket), account);
    if (found == AccountStore::Result::Failed) {
      Answer(res, 3, "account database unavailable");
      return;
    }
    if (found == AccountStore::Result::NotFound) {
      Answer(res, 0, "0 0 0");
      return;
    }
    AnswerLogin(store_, account, res);
  });

  s.Post("/api/api_ReportHWInfo.aspx", [this](const httplib::Request& req, httplib::Response& res) {
    std::string idText, keyText;
    int id = 0, key = 0;
    if (!Field(req, "s_id", idText) || !Field(req, "s_key", keyText) || !ParseInt(idText, id) ||
        !ParseInt(keyText, key) || !store_.SessionValid(id, key)) {
      Answer(res, 1, "");
      return;
    }
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& [name, value] : req.params) {
      if (name == "s_id" || name == "s_key") continue;
      if (name.empty() || name.size() > kMaxFieldSize || value.size() > kMaxReportValue ||
          fields.size() == kMaxReportFields) {
        Answer(res, 2, "report too large");
        return;
      }
      fields.emplace_back(name, value);
    }
    if (store_.AddReport(id, Now(), fields) != AccountStore::Result::Ok) {
      Answer(res, 3, "account database unavailable");
      return;
    }
    Answer(res, 0, "ok");
  });
}

ApiServer::~ApiServer() = default;

int ApiServer::Bind(int port) {
  if (port == 0) return server_->bind_to_any_port("127.0.0.1");
  return server_->bind_to_port("127.0.0.1", port) ? port : -1;
}

bool ApiServer::Run() { return server_->listen_after_bind(); }

void ApiServer::Stop() { server_->stop(); }
