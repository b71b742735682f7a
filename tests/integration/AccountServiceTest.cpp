// The development account service (tools/morvane-accounts) behind the real
// nginx over TLS, as the launcher reaches it: every row of the login status
// table made with the command line, the hardware report, the Steam login,
// hostile user names and how the passwords are kept.
#include "AccountService.h"
#include "CkHttp.h"
#include "NginxServer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Post leaves status 0 and body empty when no response came back, so a failed connection shows up
// as a mismatch in the test's own checks rather than as a null pointer.
struct Reply {
  int status = 0;  // HTTP status; 0 when no answer came
  std::string body;
};

// GoogleTest builds a new fixture for each test, and with it a new accounts_. The tests count on
// starting without accounts: one expects its report to be number 1, another exactly two rows in
// the accounts table.
class AccountServiceTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a service that did not start gives
  // one clear failure instead of a row of empty replies.
  void SetUp() override { ASSERT_TRUE(accounts_.Started()); }

  mt::ProcResult Tool(std::vector<std::string> args, const std::string& input = "") {
    return accounts_.Tool(std::move(args), input);
  }

  // Adds the account and gives its customer id.
  int Add(const std::string& name, const std::string& password) {
    // The password goes in as the tool's input, ended by a line feed, and not as an argument.
    mt::ProcResult r = Tool({"add", name}, password + "\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::smatch m;
    // The id is searched for within the output, so other text may stand around it. Without a match
    // the result is 0, which later comparisons with a real id then show.
    if (!std::regex_search(r.out, m, std::regex("customer id (\\d+)"))) return 0;
    return std::stoi(m[1]);
  }

  // Takes the code and, for a freeze, the hours as separate arguments: {"201", "5"} becomes
  // "status NAME 201 5". The ASSERT ends only this helper; the calling test runs on after a
  // failure.
  void SetStatus(const std::string& name, std::vector<std::string> codeAndHours) {
    std::vector<std::string> args{"status", name};
    args.insert(args.end(), codeAndHours.begin(), codeAndHours.end());
    mt::ProcResult r = Tool(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  // Sends the fields as a form over TLS. Fields is a vector of pairs and not a map, so order is
  // kept and a name may come twice, which the test of malformed requests needs.
  Reply Post(const std::string& path, const Fields& fields) {
    CkHttp http;
    CkHttpRequest req;
    req.put_HttpVerb("POST");
    req.put_ContentType("application/x-www-form-urlencoded");
    req.put_Path(path.c_str());
    for (const auto& [name, value] : fields) req.AddParam(name.c_str(), value.c_str());
    std::unique_ptr<CkHttpResponse> resp(
        http.SynchronousRequest("localhost", accounts_.ApiPort(), true, req));
    Reply reply;
    if (!resp) return reply;
    reply.status = resp->StatusCode();
    CkByteData body;
    resp->GetBody(body);
    // Copied by length and not as a C string, so a NUL in the body would not cut it short.
    reply.body.assign(reinterpret_cast<const char*>(body.getData()), body.getSize());
    return reply;
  }

  // Checks nothing itself, so it serves refused logins as well as good ones.
  Reply Login(const std::string& name, const std::string& password) {
    return Post("/api/api_Login.aspx", {{"username", name}, {"password", password}});
  }

  // The session key of a fresh status-100 login of `id`.
  int SessionKey(const std::string& name, const std::string& password, int id) {
    // The whole body has to match: for id 3 and key 55 that is "QX_03 55 100", with the id
    // directly after the "QX_0". A mismatch adds a failure and returns 0, which the callers' check
    // for a key above 0 then also catches.
    Reply r = Login(name, password);
    std::smatch m;
    EXPECT_EQ(r.status, 200);
    if (!std::regex_match(r.body, m, std::regex("QX_0" + std::to_string(id) + " (\\d+) 100"))) {
      ADD_FAILURE() << r.body;
      return 0;
    }
    return std::stoi(m[1]);
  }

  // Constructed before SetUp runs, which is why SetUp only asks whether the start succeeded.
  mt::AccountService accounts_;
};

TEST_F(AccountServiceTest, EveryLoginStatusCanBeMade) {
  // The usable account comes first as the contrast: its second number is a session key above 0,
  // where the rows below expect 0.
  int ok = Add("ok", "pw-ok");
  EXPECT_GT(SessionKey("ok", "pw-ok", ok), 0);

  // The first element of status is used twice: as the argument of the tool and as the code
  // expected at the end of the reply.
  struct Row {
    const char* name;
    std::vector<std::string> status;
    const char* key;  // the second number
  };
  const Row rows[] = {
      {"active", {"70"}, "0"},
      {"odd", {"150"}, "0"},
      {"banned", {"200"}, "0"},
      {"attempts", {"210"}, "0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int id = Add(row.name, "pw");
    SetStatus(row.name, row.status);
    Reply r = Login(row.name, "pw");
    EXPECT_EQ(r.status, 200);
    // For a row with id 3 and status 200 the expected body is "QX_03 0 200".
    EXPECT_EQ(r.body, "QX_0" + std::to_string(id) + " " + row.key + " " + row.status[0]);
    // The status is told only to who knows the password.
    EXPECT_EQ(Login(row.name, "not-pw").body, "QX_00 0 0");
  }

  // Frozen for 5 hours: the minutes left, which the launcher shows as
  // minutes / 60 + 1 hours.
  int frozen = Add("frozen", "pw");
  SetStatus("frozen", {"201", "5"});
  Reply r = Login("frozen", "pw");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.body, m, std::regex("QX_0" + std::to_string(frozen) + " (\\d+) 201")))
      << r.body;
  // Only 240 to 299 minutes pass: 299 / 60 is 4, plus 1 gives 5. A full 300 would give 6, so the
  // reply must already be below the five whole hours.
  EXPECT_EQ(std::stoi(m[1]) / 60 + 1, 5);

  // Back to usable.
  SetStatus("frozen", {"100"});
  // Setting 100 without hours has to lift the freeze completely: the second number is a session
  // key again and no longer minutes.
  EXPECT_GT(SessionKey("frozen", "pw", frozen), 0);
}

// All four refusals give the same body, so a reply does not tell whether the name exists. The last
// two also fix that names are compared with their case and that a trailing space counts as part of
// the password.
TEST_F(AccountServiceTest, UnknownUserAndBadPasswordLookAlike) {
  Add("alice", "right");
  EXPECT_EQ(Login("nobody", "right").body, "QX_00 0 0");
  EXPECT_EQ(Login("alice", "wrong").body, "QX_00 0 0");
  EXPECT_EQ(Login("Alice", "right").body, "QX_00 0 0");
  EXPECT_EQ(Login("alice", "right ").body, "QX_00 0 0");
}

TEST_F(AccountServiceTest, MalformedRequestsGetAFailureCode) {
  Add("alice", "right");
  // Just the first four characters are compared; the text after the code is left open. The code
  // sets a malformed request apart from a refused login, which answers "QX_00 0 0".
  EXPECT_EQ(Post("/api/api_Login.aspx", {{"username", "alice"}}).body.substr(0, 4), "QX_2");
  EXPECT_EQ(Post("/api/api_Login.aspx", {{"username", "alice"}, {"password", ""}}).body.substr(0, 4), "QX_2");
  // Two values of one field: which one is meant cannot be told.
  EXPECT_EQ(Post("/api/api_Login.aspx", {{"username", "x"}, {"username", "alice"}, {"password", "right"}})
                .body.substr(0, 4),
            "QX_2");
  // An overlong name is refused as malformed and not looked up as an unknown user.
  EXPECT_EQ(Login(std::string(300, 'a'), "right").body.substr(0, 4), "QX_2");
  EXPECT_EQ(Post("/api/api_Unknown.aspx", {{"a", "b"}}).status, 404);
  // Only /api/ goes to the service.
  EXPECT_EQ(Post("/other/api_Login.aspx", {{"username", "alice"}, {"password", "right"}}).status, 404);
}

TEST_F(AccountServiceTest, HardwareReportIsRecordedForAValidSession) {
  int id = Add("alice", "right");
  int key = SessionKey("alice", "right", id);
  // r11 carries leading spaces, a line feed and an escape character on purpose, to show below how
  // the tool prints them. The tests change s_key through report[1], so the order of the first two
  // fields matters.
  Fields report{{"s_id", std::to_string(id)}, {"s_key", std::to_string(key)},   {"r00", "-1234567890123"},
                {"r10", "GenuineIntel"},      {"r11", "  Brand\nCPU \x1b[31m"}, {"r30", "6.1.7601"}};
  Reply r = Post("/api/api_ReportHWInfo.aspx", report);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "QX_0ok");

  // A wrong or missing session records nothing.
  report[1].second = std::to_string(key ^ 1);
  // Flipping the lowest bit always gives another number, such as 8 to 9 or 9 to 8, so this key is
  // certain to be wrong.
  EXPECT_EQ(Post("/api/api_ReportHWInfo.aspx", report).body, "QX_1");
  // Id 0 with key 0 is the pair a refused login returns; it must not pass as a session.
  EXPECT_EQ(Post("/api/api_ReportHWInfo.aspx", {{"s_id", "0"}, {"s_key", "0"}, {"r00", "1"}}).body, "QX_1");
  EXPECT_EQ(Post("/api/api_ReportHWInfo.aspx", {{"r00", "1"}}).body, "QX_1");

  mt::ProcResult printed = Tool({"reports"});
  ASSERT_EQ(printed.exitCode, 0) << printed.err;
  // The match covers the whole output, so a record left by one of the refused reports would fail
  // it. The line feed and the escape character must appear as the visible text \x0a and \x1b,
  // which keeps a value on its own line, while the leading spaces stay.
  EXPECT_TRUE(std::regex_match(printed.out, std::regex("report 1 customer " + std::to_string(id) +
                                                       " at [0-9: -]+ UTC\n"
                                                       "  r00=-1234567890123\n"
                                                       "  r10=GenuineIntel\n"
                                                       "  r11=  Brand\\\\x0aCPU \\\\x1b\\[31m\n"
                                                       "  r30=6\\.1\\.7601\n")))
      << printed.out;

  // A new login ends the old session.
  SessionKey("alice", "right", id);
  report[1].second = std::to_string(key);
  EXPECT_EQ(Post("/api/api_ReportHWInfo.aspx", report).body, "QX_1");
}

TEST_F(AccountServiceTest, SteamTicketLogsInItsLinkedAccount) {
  int id = Add("alice", "right");
  // Linked as "0aFF10" and sent as "0AFF10": the case of the hex digits must not matter.
  ASSERT_EQ(Tool({"steam", "alice", "0aFF10"}).exitCode, 0);
  Reply r = Post("/api/api_SteamLogin.aspx", {{"ticket", "0AFF10"}});
  EXPECT_TRUE(std::regex_match(r.body, std::regex("QX_0" + std::to_string(id) + " [1-9][0-9]* 100")))
      << r.body;
  // A well-formed ticket without a link answers like an unknown user, while an odd number of
  // digits or a character outside hex counts as malformed.
  EXPECT_EQ(Post("/api/api_SteamLogin.aspx", {{"ticket", "0aff11"}}).body, "QX_00 0 0");
  EXPECT_EQ(Post("/api/api_SteamLogin.aspx", {{"ticket", "0aff1"}}).body.substr(0, 4), "QX_2");
  EXPECT_EQ(Post("/api/api_SteamLogin.aspx", {{"ticket", "zz"}}).body.substr(0, 4), "QX_2");
}

TEST_F(AccountServiceTest, SqlInTheUserNameIsJustAName) {
  int alice = Add("alice", "right");
  for (const char* name : {"' OR '1'='1", "alice' --", "alice'; DROP TABLE accounts; --", "\" OR 1=1 --"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Login(name, "right").body, "QX_00 0 0");
    EXPECT_EQ(Login(name, "' OR '1'='1").body, "QX_00 0 0");
  }
  // alice can still log in, so the DROP TABLE name above did not touch the accounts.
  EXPECT_GT(SessionKey("alice", "right", alice), 0);

  // Such a name is an account of its own like any other.
  const std::string odd = "x' OR 1=1; --";
  int oddId = Add(odd, "pw");
  EXPECT_NE(oddId, alice);
  EXPECT_GT(SessionKey(odd, "pw", oddId), 0);
  EXPECT_EQ(Login("x", "pw").body, "QX_00 0 0");
  // The tool has to look for this text as one whole name and fail. Had the OR taken effect, alice
  // would now have status 200 and the login below would fail.
  EXPECT_EQ(Tool({"status", "alice' OR '1'='1", "200"}).exitCode, 1);
  EXPECT_GT(SessionKey("alice", "right", alice), 0);
}

TEST_F(AccountServiceTest, PasswordsAreKeptAsSaltedHashes) {
  const std::string password = "same-secret-for-both";
  Add("alice", password);
  // Both accounts share one password, so hashes without a salt of their own would come out equal.
  Add("bob", password);

  std::vector<std::string> hashes;
  sqlite3* db = nullptr;
  // Opened read-only, so the test cannot change the database it inspects.
  ASSERT_EQ(sqlite3_open_v2(accounts_.Db().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT password_hash FROM accounts ORDER BY id", -1, &st, nullptr),
            SQLITE_OK);
  // The text SQLite returns is valid only until the next step, so each hash is copied into a
  // string at once.
  while (sqlite3_step(st) == SQLITE_ROW)
    hashes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);

  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_NE(hashes[0], hashes[1]);
  for (const std::string& h : hashes) {
    EXPECT_EQ(h.find(password), std::string::npos);
    // The last two fields are lower-case hex: 32 digits for 16 bytes and 64 digits for 32 bytes.
    EXPECT_TRUE(std::regex_match(h, std::regex("scrypt\\$32768\\$8\\$1\\$[0-9a-f]{32}\\$[0-9a-f]{64}"))) << h;
  }
  // Searches the raw file, which also covers other columns and tables than the one read above.
  EXPECT_EQ(mt::ReadFile(accounts_.Db()).find(password), std::string::npos);
  EXPECT_NE(Login("alice", password).body, "QX_00 0 0");
  EXPECT_NE(Login("bob", password).body, "QX_00 0 0");
}

}  // namespace
