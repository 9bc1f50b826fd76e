// What the end-to-end tests of the real server share: the logins of the administrator and
// of the users it saves, a request and its reply, the saves, reads and deletes of a row as
// the clients send them, and a server on one account set of either engine.
#pragma once

#include <atomic>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/db/db.h"
#include "tables/record.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tests/support/db_fixture.h"
#include "tests/support/filled_record.h"
#include "tests/support/hold_point.h"
#include "tests/support/sanitized.h"
#include "tests/support/server_process.h"

namespace testsupport {

// The login text of the administrator of company 001 on an account set, whose client was
// last synchronised on `sync_date` ("0": never).
std::string AdminLogin(int account_set = 1, const std::string& sync_date = "0");
// The login text of a user that SaveUser saved (password "pw-<id>") on an account set.
std::string UserLogin(const std::string& id, const std::string& company = "001", const std::string& sync_date = "0",
                      int account_set = 1);
// The save ("UR" "W1") of a user of level "user" with the password "pw-<id>" (or
// `password`), as SaveUser sends it.
CMessageRecord UserSave(const std::string& id, const std::string& company = "001", const std::string& department = "D1",
                        const std::optional<std::string>& password = std::nullopt);
// Saves a user of level "user" with the password "pw-<id>" (or `password`: an empty one is
// kept as the row's own, which a login matches without any password work) through an
// administrator.
void SaveUser(SessionClient& admin, const std::string& id, const std::string& company = "001",
              const std::string& department = "D1", const std::optional<std::string>& password = std::nullopt);

// A client connected to the server on `port` and logged in; a refused login fails the
// test. `sync` receives the login's synchronisation.
std::unique_ptr<SessionClient> LoggedIn(int port, const std::string& login,
                                        std::vector<CMessageRecord>* sync = nullptr);
// The same on `server`: a login that is refused or not answered fails the test with the
// server's output, which tells where the server was, and gives nullptr.
std::unique_ptr<SessionClient> LoggedIn(const ServerProcess& server, const std::string& login);

// Waits until each of `sets`, whose database had no users, has ended its first open, which
// makes the set's administrator and says so once it has ended: a first login, whose limit
// counts from its arrival, then spends none of a short limit waiting for the open of a
// loaded machine. False when one has not said so within the wait for the server's output.
bool WaitForNewSetsOpen(const ServerProcess& server, std::initializer_list<int> sets);

// Logs in with `login` again and again until a login is accepted (its account set's
// database may be coming back), within the safety limit; the client of that login, or
// nullptr. `sync` receives the accepted login's synchronisation.
std::unique_ptr<SessionClient> LoginOnceServed(ServerProcess& server, const std::string& login,
                                               std::vector<CMessageRecord>* sync = nullptr);

// The reply to `request` (change notifications that come first are kept in the client's
// `changes`); the test fails when none comes.
CMessageRecord Ask(SessionClient& client, const CMessageRecord& request);
// The next number of the counter `mainid` (subid "id"), as a client draws it: its number,
// or "N: ..." when refused.
std::string NextNumber(SessionClient& client, const std::string& mainid);

// The next message of `client` that is not a change notification ("TS"; those are
// passed over); false when the connection ends first.
bool NextAnswer(SessionClient& client, CMessageRecord& answer);
// The same; the test fails when none comes.
CMessageRecord NextAnswer(SessionClient& client);
// How many answers `client` has received by now, taking them and the change notifications
// ("TS") that came; the connection's end counts as one.
int AnswersCame(SessionClient& client);
// Whether `client` has received an answer by now (the same, taken).
bool Answered(SessionClient& client);
// Sends `request`, then asks for a file that does not exist and waits for the refusal ("N"):
// the connection's worker gives that answer itself once it has queued everything sent
// before, so `request` waits for its account set's thread when this returns.
void SendQueued(SessionClient& client, const CMessageRecord& request);
// The same for a login of a connection without a session, which reads nothing behind its
// login until it is answered: the server's hold point "login" (`queued`, disarmed) tells
// when the worker has queued it.
void SendLoginQueued(SessionClient& client, const CMessageRecord& login, HoldPoint& queued);

// The wire code of a record's table.
std::string CodeOf(const CTableRecord& record);
// "W1" of a row: the answer ("Y" or "N").
std::string Save(SessionClient& client, const CTableRecord& row);
// "D3" by the row's key: the answer, the reject in `reject`.
std::string Delete(SessionClient& client, const CTableRecord& row, std::string* reject = nullptr);
// "R1" by the key: the stored row, or the key alone when there is none.
template <typename R>
R Read(SessionClient& client, const R& key, bool* found = nullptr) {
  CMessageRecord reply = Ask(client, RecordMessage(key, CodeOf(key), "R1"));
  R row = key;
  if (reply.dest == "Y") row.FromText(reply);
  if (found != nullptr) *found = reply.dest == "Y";
  return row;
}
// "R1" by the key of a record of any table: the stored row, or nullptr when there is none.
std::unique_ptr<CTableRecord> ReadRow(SessionClient& client, const CTableRecord& key);
// A request in the parameter table's form ("SB"), as cursors and client statements come:
// its verb, its operation and the three parameters.
CMessageRecord ParameterRequest(const std::string& msgcode, const std::string& src, const std::string& key1,
                                const std::string& key2 = "", const std::string& content1 = "");
// A client statement ("E1", "ExecuteSQL"), in the Jet form.
CMessageRecord Statement(const std::string& sql);
// A login request as the clients send it.
CMessageRecord LoginMessage(const std::string& login);
// The save ("W1") and the read by key ("R1") of a district code of company 001: the row
// of the tests that count and order requests.
CMessageRecord DistrictSave(const std::string& code, const std::string& name);
CMessageRecord DistrictRead(const std::string& code);
// Sends instant messages of `bytes` letters from `sender` to `receiver` as a sender of the
// load tests does, `in_flight` before their answers (each a "W2") are read, until `pouring`
// ends: each answer counted in `taken` ("Y") or `refused`. The changes it is sent are dropped.
void SendMessagesWhile(int port, const std::string& sender, const std::string& receiver, size_t bytes,
                       int in_flight, const std::atomic<bool>& pouring, std::atomic<long>& taken,
                       std::atomic<long>& refused);
// Saves district codes of `user`'s own as a writer of the load tests does, `in_flight` sent
// before their answers are read, until `pouring` ends: each answer "Y", counted in `saves`.
// The changes it is sent are dropped; `started`, where given, counts once the first saves are
// answered.
void SaveDistrictsWhile(int port, const std::string& user, int in_flight, const std::atomic<bool>& pouring,
                        std::atomic<long>& saves, std::atomic<int>* started = nullptr);
// The month-end stock command ("DoCurrentStockMonth", February into March 2026) whose
// snapshot is taken in `account_set`.
CMessageRecord MonthEndCommand(int account_set);
// A stock receipt of company 001, and one of its lines: `qty` of an item of its own (`id`),
// so that the item's stock counts this line alone.
CRecordInRecord Receipt(const std::string& code);
CRecordInsRecord ReceiptLine(const std::string& id, const std::string& receipt, double qty);

// What the server logs of a commit lost with its connection, once looked up.
inline const std::string kLostCommitCommitted = "the commit lost with the connection to the database committed";
inline const std::string kLostCommitNotCommitted = "the commit lost with the connection to the database did not commit";

// The configuration of as many account sets as `places`, set n on the ODBC data source
// of places[n - 1] (one place may serve several sets).
std::string OdbcSetsConfig(const std::vector<const testdb::Place*>& places);

// The peak of the resident memory of a process (VmHWM), in bytes; -1 when unknown.
long long PeakMemory(int pid);
// The resident memory of a process now (VmRSS), in bytes; -1 when unknown.
long long ResidentMemory(int pid);
// Under a sanitizer the process's memory holds the sanitizer's own (shadow memory, freed
// blocks held back), which says nothing of the server's.
inline constexpr bool kMemoryMeasured = !kSanitized;

// A server on one account set of an engine: an SQLite file in its directory, or a
// PostgreSQL database that starts with every table.
class EngineServer {
 public:
  EngineServer() = default;
  EngineServer(const EngineServer&) = delete;
  EngineServer& operator=(const EngineServer&) = delete;
  // Stops the server, removes the place and then its role (OwnRole).
  ~EngineServer();

  // Makes the account set's place; false (and why) when the engine is not available here.
  bool Prepare(testdb::Kind kind, std::string* why_not);
  // PostgreSQL, after Prepare: a login role that is no superuser, as an installation's is,
  // made the owner of the place's database and of its schemas, tables and functions; the
  // server connects as it from the next Start on (Config). Its name.
  std::string OwnRole();
  // Starts the server on `config` (empty: Config()); true once it accepts connections.
  bool Start(const std::string& config = std::string());

  ServerProcess& server() { return server_; }
  int port() const { return server_.port(); }
  // The configuration of the one account set on its engine.
  std::string Config() const;
  // A connection of the test's own to the account set (`create`: an SQLite file is made).
  std::unique_ptr<plat::db::Database> Direct(bool create = false) const;
  // The rows of a table, counted on the account set itself.
  long Rows(const std::string& table) const;

 private:
  std::unique_ptr<testdb::Place> place_;
  std::string role_, role_password_;  // OwnRole's; empty: the place's own
  ServerProcess server_;
};

// A server on one account set of the parameter's engine, started, with its administrator
// logged in; its clients are each their own user (Client).
class OneSetTest : public ::testing::TestWithParam<testdb::Kind> {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Prepare(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(server_.Start()) << server_.server().Output();
    admin_ = LoggedIn(server_.port(), AdminLogin());
    ASSERT_NE(admin_, nullptr);
  }

  // A user `user` of company 001 saved and logged in.
  std::unique_ptr<SessionClient> Client(const std::string& user) {
    SaveUser(*admin_, user);
    return LoggedIn(server_.port(), UserLogin(user));
  }

  EngineServer server_;
  std::unique_ptr<SessionClient> admin_;
};

// The cases of a test on each engine, with "ReadThreads" 4 (readers beside the main
// thread) or 0 (none): the case's account set is prepared (the case is skipped where its
// engine is not available) and the server is left to the test to start.
using EngineReaders = std::tuple<testdb::Kind, int>;
class EngineReadersTest : public ::testing::TestWithParam<EngineReaders> {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(kind(), &why)) GTEST_SKIP() << why;
  }

  testdb::Kind kind() const { return std::get<0>(GetParam()); }
  bool postgres() const { return kind() == testdb::Kind::Postgres; }
  // The account set's configuration with the case's "ReadThreads" line.
  std::string ReadersConfig() const {
    return engine_.Config() + "ReadThreads " + std::to_string(std::get<1>(GetParam())) + "\n";
  }

  EngineServer engine_;
};
// The cases' names: the engine's, then "_Readers" or "_MainThread".
std::string EngineReadersName(const ::testing::TestParamInfo<EngineReaders>& info);
// "ReadThreads" of the cases run with readers and without: under the sanitizers with
// readers only (the set's thread still runs the writes there), the cases without them
// being the Release suite's.
inline const std::vector<int>& ReadersAndNone() {
  static const std::vector<int> readers = kSanitized ? std::vector<int>{4} : std::vector<int>{4, 0};
  return readers;
}
// Every engine, with readers and without (ReadersAndNone).
inline auto EveryEngineAndReaders() {
  return ::testing::Combine(::testing::Values(testdb::Kind::Sqlite, testdb::Kind::Postgres),
                            ::testing::ValuesIn(ReadersAndNone()));
}

}  // namespace testsupport
