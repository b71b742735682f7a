// morvane-accounts: the development account service and its maintenance
// commands, on one SQLite file.
//
//   morvane-accounts add     --db FILE NAME          (password: first line of stdin)
//   morvane-accounts status  --db FILE NAME CODE [HOURS]
//   morvane-accounts steam   --db FILE NAME TICKET
//   morvane-accounts reports --db FILE
//   morvane-accounts serve   --db FILE --port N
//
// The password is read from stdin, not taken from the command line, where
// every local user could read it in the process list.
//
// Exit status as the other tools: 0 done; 1 failed (no such account, name
// taken, database unusable); 2 wrong command line.
#include "AccountStore.h"
#include "ApiServer.h"
#include "CliArgs.h"
#include "PasswordHash.h"

#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>

namespace {

const char kUsage[] = "usage: morvane-accounts add --db FILE NAME           (password on stdin)\n"
                      "       morvane-accounts status --db FILE NAME CODE [HOURS]\n"
                      "       morvane-accounts steam --db FILE NAME TICKET\n"
                      "       morvane-accounts reports --db FILE\n"
                      "       morvane-accounts serve --db FILE --port N\n";

// The messages in Add and Status spell these limits out as digits (64, 128 and 24 * 365 * 10 =
// 87600), so a change here has to be made there as well.
const size_t kMaxNameSize = 64;
const size_t kMaxPasswordSize = 128;
const long kMaxFreezeHours = 24L * 365 * 10;

int UsageError(const std::string& why) {
  std::fprintf(stderr, "morvane-accounts: %s\n%s", why.c_str(), kUsage);
  return TOOL_EXIT_USAGE;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "morvane-accounts: %s\n", why.c_str());
  return TOOL_EXIT_FAILURE;
}

// Decimal digits with an optional leading minus; no spaces and no plus sign. The limit of 12
// characters keeps `v` from overflowing where long has 64 bits, so the range test can wait until
// the end. `out` is written only on success.
bool ParseLong(const std::string& text, long min, long max, long& out) {
  if (text.empty() || text.size() > 12) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (text[0] == '-') v = -v;
  if (v < min || v > max) return false;
  out = v;
  return true;
}

// Bytes below 0x20, DEL, backslash and every byte above 0x7e as \xNN, so
// that what a client sent cannot drive the terminal it is printed on.
std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    // The backslash is escaped as well (\x5c), so a printed \x0a can only stand for a real newline
    // byte and not for four typed characters. UTF-8 text comes out as escapes, byte by byte.
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool UsableName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameSize) return false;
  // Bytes from 0x80 up are accepted, so UTF-8 names work. The loop variable has to be unsigned: as
  // a signed char such a byte would be negative and fail the test against 0x20.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

int Add(AccountStore& store, const std::string& name) {
  if (!UsableName(name)) return UsageError("a user name is 1 to 64 bytes without control characters");
  std::string password;
  // At end of input this leaves the password empty, which the length check below refuses.
  std::getline(std::cin, password);
  // Input with CRLF line ends would otherwise make the carriage return part of the password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty() || password.size() > kMaxPasswordSize)
    return Fail("give a password of 1 to 128 bytes on the first line of stdin");
  std::string hash;
  if (!HashPassword(password, hash)) return Fail("cannot hash the password");
  switch (store.Add(name, hash)) {
    case AccountStore::Result::Ok:
      break;
    case AccountStore::Result::Exists:
      return Fail("an account " + Printable(name) + " exists already");
    default:
      return Fail("cannot add the account: " + store.LastError());
  }
  // The customer id is not known from store.Add, so the new account is looked up by name to print
  // it.
  Account account;
  if (store.Find(name, account) != AccountStore::Result::Ok) return Fail("cannot read the account back");
  std::printf("added %s, customer id %d\n", Printable(name).c_str(), account.id);
  return TOOL_EXIT_OK;
}

// `ops` starts with the command word, so the name is ops[1], CODE is ops[2] and HOURS, if given,
// is ops[3]. main has checked the count, which makes the size 3 or 4 here.
int Status(AccountStore& store, const std::vector<std::string>& ops) {
  long code = 0, hours = 0;
  if (!ParseLong(ops[2], 1, 0x7fffffff, code))
    return UsageError("CODE is a positive number (100 for a usable account)");
  bool frozen = code == 201;
  // Refuses both mismatches at once: 201 without HOURS (true against false) and, say, 100 with
  // HOURS (false against true).
  if (frozen != (ops.size() == 4)) return UsageError("HOURS is given with code 201 (frozen) and only then");
  if (frozen && !ParseLong(ops[3], 1, kMaxFreezeHours, hours)) return UsageError("HOURS is 1 to 87600");
  // The end of the freeze in seconds since the epoch; 24 hours add 86400. Every other code passes
  // 0.
  int64_t until = frozen ? static_cast<int64_t>(std::time(nullptr)) + hours * 3600 : 0;
  switch (store.SetStatus(ops[1], static_cast<int>(code), until)) {
    case AccountStore::Result::Ok:
      break;
    case AccountStore::Result::NotFound:
      return Fail("no account " + Printable(ops[1]));
    default:
      return Fail("cannot set the status: " + store.LastError());
  }
  std::printf("%s: status %ld\n", Printable(ops[1]).c_str(), code);
  return TOOL_EXIT_OK;
}

int Steam(AccountStore& store, const std::string& name, std::string ticket) {
  // The ticket is taken by value so that it can be lowered in place: "0A1B" is linked as "0a1b",
  // and one ticket typed in either case reaches the store as the same text.
  for (char& c : ticket) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return UsageError("TICKET is hexadecimal");
  }
  // An empty ticket passes the loop above untouched, so it has to be caught here.
  if (ticket.empty() || ticket.size() % 2) return UsageError("TICKET is hexadecimal, whole bytes");
  switch (store.LinkSteamTicket(name, ticket)) {
    case AccountStore::Result::Ok:
      break;
    case AccountStore::Result::NotFound:
      return Fail("no account " + Printable(name));
    case AccountStore::Result::Exists:
      return Fail("that ticket belongs to another account");
    default:
      return Fail("cannot link the ticket: " + store.LastError());
  }
  std::printf("%s: ticket linked\n", Printable(name).c_str());
  return TOOL_EXIT_OK;
}

int Reports(AccountStore& store) {
  std::vector<HwReport> reports;
  if (store.Reports(reports) != AccountStore::Result::Ok)
    return Fail("cannot read the reports: " + store.LastError());
  for (const HwReport& r : reports) {
    // The formatted time takes 19 characters for a four-digit year, plus the terminator.
    char when[32];
    time_t t = static_cast<time_t>(r.received);
    struct tm tm;
    gmtime_r(&t, &tm);
    std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &tm);
    std::printf("report %lld customer %d at %s UTC\n", static_cast<long long>(r.id), r.customerId, when);
    for (const auto& [name, value] : r.fields)
      std::printf("  %s=%s\n", Printable(name).c_str(), Printable(value).c_str());
  }
  return TOOL_EXIT_OK;
}

// Runs the server in the calling thread until Stop is called or Run ends by itself. The order
// matters: signals are blocked first, then the port is bound, then the waiting thread starts, and
// Run comes last.
int Serve(AccountStore& store, const std::string& portText) {
  long port = 0;
  if (!ParseLong(portText, 0, 65535, port)) return UsageError("--port is 0 (any free port) to 65535");
  // SIGINT and SIGTERM end the service through a thread that waits for
  // them, so that the stop runs outside a signal handler; the server's
  // threads start after the mask and inherit it.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection that the client has closed then fails with an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);

  ApiServer server(store);
  int bound = server.Bind(static_cast<int>(port));
  // The waiting thread does not exist yet, so this return has nothing to join.
  if (bound < 0) return Fail("cannot listen on 127.0.0.1:" + portText);
  std::thread stopper([&] {
    int sig = 0;
    // sigwait needs the signals blocked in this thread, which holds because a new thread inherits
    // the mask set above.
    sigwait(&stopSignals, &sig);
    server.Stop();
  });
  std::printf("morvane-accounts: listening on 127.0.0.1:%d\n", bound);
  // Stdout is fully buffered when it goes to a pipe or file; without the flush, a script that
  // asked for port 0 would not see the chosen port while the server runs.
  std::fflush(stdout);
  bool ok = server.Run();
  pthread_kill(stopper.native_handle(), SIGTERM);  // wakes it when Run ended by itself
  // The thread uses `server` and `stopSignals` by reference, so it must end before they go out of
  // scope; destroying a std::thread that is still joinable would also terminate the program.
  stopper.join();
  return ok ? TOOL_EXIT_OK : Fail("serving failed");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return UsageError("give a command");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::printf("%s", kUsage);
    return TOOL_EXIT_OK;
  }
  ToolArgs args;
  // Parsing starts at index 2, after the program name and the command.
  if (!args.Parse(argc, argv, 2, {{"db", true, false}, {"port", true, false}}))
    return UsageError(args.Error());
  if (args.Has("help")) {
    std::printf("%s", kUsage);
    return TOOL_EXIT_OK;
  }
  if (!args.Has("db")) return UsageError("--db is required");
  const std::vector<std::string>& ops = args.Operands();
  // The operand count for the commands with a fixed one: reports and serve take none. status has
  // its own test below, and an unknown command is refused before this value is used.
  size_t want = command == "add" ? 1 : command == "steam" ? 2 : 0;
  bool known = command == "add" || command == "status" || command == "steam" || command == "reports" ||
               command == "serve";
  if (!known) return UsageError("unknown command " + command);
  bool countOk = command == "status" ? ops.size() == 2 || ops.size() == 3 : ops.size() == want;
  if (!countOk) return UsageError("wrong number of operands for " + command);
  if (command == "serve" && !args.Has("port")) return UsageError("serve needs --port");
  if (command != "serve" && args.Has("port")) return UsageError("--port belongs to serve");

  AccountStore store;
  std::string why;
  // The database is opened only after the command, the operand count and the options have been
  // checked, so a mistake in those does not touch the file.
  if (!store.Open(args.Get("db"), why)) return Fail(why);
  if (command == "add") return Add(store, ops[0]);
  if (command == "status") {
    // Status expects the command word in front, so "status ann 100" is passed on as three entries.
    std::vector<std::string> withCommand{command};
    withCommand.insert(withCommand.end(), ops.begin(), ops.end());
    return Status(store, withCommand);
  }
  if (command == "steam") return Steam(store, ops[0], ops[1]);
  if (command == "reports") return Reports(store);
  return Serve(store, args.Get("port"));
}
