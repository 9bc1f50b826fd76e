// The real server binary on loopback, on an SQLite account set and on PostgreSQL through
// ODBC, with reader threads and with "ReadThreads 0": client SQL leaves the server's
// transactions alone (a statement that would begin, end or roll back one, or set or release
// a savepoint, is refused by every verb), and a "Select" runs one query that writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tables/partners/DistrictCode.h"
#include "tables/system/SortBy.h"
#include "tests/support/e2e_helpers.h"

namespace {

using testsupport::ParameterRequest;

using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::RecordMessage;
using testsupport::SessionClient;
using testsupport::UserLogin;

CMessageRecord Select(const std::string& sql, const std::string& slot) {
  return ParameterRequest("S1", "Select", "DistrictCode", sql, slot);
}

class ClientSqlTest : public testsupport::EngineReadersTest {
 protected:
  void SetUp() override {
    EngineReadersTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(engine_.Start(ReadersConfig())) << engine_.server().Output();
    admin_ = Connect(AdminLogin());
    ASSERT_TRUE(admin_);
  }

  std::unique_ptr<SessionClient> Connect(const std::string& login) {
    return testsupport::LoggedIn(engine_.port(), login);
  }

  // "ExecuteSQL" ("E1") or "Delete" ("D1") of `sql`: the answer.
  CMessageRecord Statement(const std::string& sql, const std::string& code = "E1") {
    return Ask(*admin_, ParameterRequest(code, code == "E1" ? "ExecuteSQL" : "Delete", sql));
  }
  void Run(const std::string& sql) {
    const CMessageRecord reply = Statement(sql);
    ASSERT_EQ(reply.dest, "Y") << sql << ": " << reply.reject;
  }
  // A "Select" into `slot` (never answered), then the rows the slot holds, as "Count"
  // answers once the Select has run.
  std::string SelectCount(SessionClient& client, const std::string& sql, const std::string& slot) {
    EXPECT_TRUE(client.SendMessage(Select(sql, slot), 'X'));
    return Ask(client, ParameterRequest("S1", "Count", "", "", slot)).dest;
  }
  std::string DistrictName(SessionClient& client, const std::string& code) {
    const CMessageRecord reply = Ask(client, DistrictRead(code));
    if (reply.dest != "Y") return "<none>";
    CDistrictCodeRecord row;
    row.FromText(reply);
    return row.DistName;
  }
  // The clients of OthersGoOn: two logged in before the client SQL, and the user of a
  // login after it.
  void LogInOthers() {
    for (const char* id : {"u1", "u2", "u3"}) testsupport::SaveUser(*admin_, id);
    saver_ = Connect(UserLogin("u1"));
    reader_ = Connect(UserLogin("u2"));
    ASSERT_TRUE(saver_ && reader_);
  }
  // The account set goes on for everybody: a client saves, the row is committed (another
  // client and a connection of the test's own read it), and a new login reads it too.
  void OthersGoOn(const std::string& code) {
    SCOPED_TRACE("others go on after it");
    EXPECT_EQ(Ask(*saver_, DistrictSave(code, "saved " + code)).dest, "Y");
    EXPECT_EQ(DistrictName(*reader_, code), "saved " + code);
    auto rs = engine_.Direct()->Query("select DistName from DistrictCode where DistCode = '" + code + "'",
                                      plat::db::RecordsetType::Snapshot);
    EXPECT_FALSE(rs->IsEOF());
    auto later = Connect(UserLogin("u3"));
    ASSERT_TRUE(later);
    EXPECT_EQ(DistrictName(*later, code), "saved " + code);
  }

  std::unique_ptr<SessionClient> admin_, saver_, reader_;
};

// A "Select" whose query begins a transaction once left the account set's write connection
// inside it, so that every later save and login was refused.
TEST_P(ClientSqlTest, ASelectThatBeginsATransactionLeavesTheSetAsItWas) {
  LogInOthers();
  int saved = 0;
  for (const char* sql : {"begin immediate", "begin"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(SelectCount(*admin_, sql, "1"), "0");
    OthersGoOn("S" + std::to_string(++saved));
  }
  EXPECT_EQ(SelectCount(*admin_, "select * from DistrictCode", "1"), "2");
}

// Every form of transaction control, in any case and after comments, is refused by each
// verb: "N" with the reason for "ExecuteSQL" and "Delete", an empty slot for "Select".
TEST_P(ClientSqlTest, EveryVerbRefusesTransactionControl) {
  LogInOthers();
  Run("insert into DistrictCode (DistCode, CompCode, DistName, updatetime) values ('K1', '001', 'kept', "
      "'20260105-08:00:00')");
  const char* const forms[] = {
      "begin",
      "BEGIN IMMEDIATE",
      "Begin Transaction",
      "start transaction",
      "commit",
      "COMMIT WORK",
      "end",
      "rollback",
      "abort",
      "savepoint x",
      "release x",
      "rollback to x",
      "prepare transaction 'x'",
      "-- a note\nbegin",
      "/* a note */ commit",
      "update DistrictCode set DistName = 'changed'; commit",
  };
  for (const char* sql : forms) {
    SCOPED_TRACE(sql);
    for (const char* code : {"E1", "D1"}) {
      const CMessageRecord reply = Statement(sql, code);
      EXPECT_EQ(reply.msgcode, code == std::string("E1") ? "E2" : "D2");
      EXPECT_EQ(reply.dest, "N");
      EXPECT_NE(reply.reject.find("the server's own"), std::string::npos) << reply.reject;
    }
    EXPECT_EQ(SelectCount(*admin_, sql, "2"), "0");
  }
  EXPECT_EQ(DistrictName(*admin_, "K1"), "kept");
  OthersGoOn("T1");
}

// A client's VACUUM, which no database runs inside the transaction of client SQL, is refused
// at once by each verb with its reason, on each engine, and the set goes on.
TEST_P(ClientSqlTest, EveryVerbRefusesVacuumWithItsReason) {
  LogInOthers();
  for (const char* sql : {"vacuum", "VACUUM DistrictCode", "update DistrictCode set DistName = 'x'; vacuum"}) {
    SCOPED_TRACE(sql);
    for (const char* code : {"E1", "D1"}) {
      const CMessageRecord reply = Statement(sql, code);
      EXPECT_EQ(reply.dest, "N");
      EXPECT_NE(reply.reject.find("VACUUM refused"), std::string::npos) << "[" << reply.reject << "]";
    }
  }
  OthersGoOn("V1");
}

// A "Select" runs its first statement only if nothing but a closing ";", blanks and
// comments follows, and writes nothing, whether it runs on a reader or on the main thread,
// alone or behind a save of its connection.
TEST_P(ClientSqlTest, ASelectRunsOneQueryThatWritesNothing) {
  for (const char* code : {"A1", "B1"}) {
    Run(std::string("insert into DistrictCode (DistCode, CompCode, DistName, updatetime) values ('") + code +
        "', '001', 'name', '20260105-08:00:00')");
  }
  const bool postgres = kind() == Kind::Postgres;
  if (postgres) {
    // Made by the test itself: a client statement may not make functions.
    engine_.Direct()->ExecuteBound("create function wipe() returns integer language sql as "
                                   "'delete from DistrictCode; select 1'",
                                   {});
  }
  struct Case {
    std::string sql;
    const char* rows;
  };
  std::vector<Case> cases = {
      {"select * from DistrictCode where DistCode = \"A1\"; delete from DistrictCode", "0"},
      {"select * from DistrictCode where DistCode = \"A1\"; -- the one\n;", "1"},
      {"delete from DistrictCode", "0"},
      {"update DistrictCode set DistName = \"changed\"", "0"},
      {"insert into DistrictCode (DistCode, CompCode, DistName, updatetime) values ('W1', '001', 'written', "
       "'20260105-08:00:00')",
       "0"},
  };
  if (postgres) {
    cases.push_back({"with gone as (delete from DistrictCode returning *) select * from gone", "0"});
    cases.push_back({"select * from DistrictCode where wipe() = 1", "0"});
  } else {
    cases.push_back({"insert into DistrictCode (DistCode, CompCode, DistName, updatetime) values ('W1', '001', "
                     "'written', '20260105-08:00:00') returning *",
                     "0"});
  }
  // The answers of the connection, without the change notifications that may come between.
  auto next = [&] {
    CMessageRecord m;
    while (admin_->Next(m) && m.msgcode == "TS") {
    }
    return m;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(SelectCount(*admin_, c.sql, "3"), c.rows);
    // Pipelined behind a save of the same connection, which may share its pass.
    ASSERT_TRUE(admin_->SendMessage(DistrictSave("P1", "pipelined"), 'X'));
    ASSERT_TRUE(admin_->SendMessage(Select(c.sql, "4"), 'X'));
    ASSERT_TRUE(admin_->SendMessage(DistrictSave("P2", "pipelined"), 'X'));
    EXPECT_EQ(next().dest, "Y");
    EXPECT_EQ(next().dest, "Y");
    EXPECT_EQ(Ask(*admin_, ParameterRequest("S1", "Count", "", "", "4")).dest, c.rows);
  }
  EXPECT_EQ(engine_.Rows("DistrictCode"), 4);
  EXPECT_EQ(DistrictName(*admin_, "A1"), "name");
  EXPECT_EQ(DistrictName(*admin_, "B1"), "name");
  EXPECT_EQ(DistrictName(*admin_, "P2"), "pipelined");
}

INSTANTIATE_TEST_SUITE_P(Engines, ClientSqlTest, testsupport::EveryEngineAndReaders(), testsupport::EngineReadersName);

}  // namespace
