// The real server binary on loopback, on an SQLite account set and on PostgreSQL through
// ODBC, with reader threads and with "ReadThreads 0": a client statement acts on the
// account set's data and schema, never on the connection it runs on. What would change
// the connection or reach beyond the account set is refused before it runs, a statement
// that runs past "SqlTimeLimit" is stopped, and so is one whose client has gone or whose
// server is told to end. Meanwhile the other clients' saves, reads, next numbers and logins
// stay right, and so do their rows after a kill -9 and a restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/text.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/GenericConfig.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/hold_point.h"

namespace {

using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::HoldPoint;
using testsupport::NextAnswer;
using testsupport::NextNumber;
using testsupport::ParameterRequest;
using testsupport::RecordMessage;
using testsupport::SessionClient;
using testsupport::UserLogin;

CMessageRecord Select(const std::string& sql, const std::string& slot) {
  return ParameterRequest("S1", "Select", "DistrictCode", sql, slot);
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool Names(const std::string& text, const std::string& what) {
  return Lower(text).find(Lower(what)) != std::string::npos;
}

// The name a save gives its row: GBK bytes that no other encoding reads back the same.
std::string NameOf(const std::string& code) { return GBK_TEXT("北京") + code; }
// What a client's statement writes into the row; a backslash is a plain character.
const std::string kMemo = "c:\\temp\\new";

// A statement refused before it runs, and the verbs it is sent with: "E" ExecuteSQL, "D"
// Delete, "S" Select. The reject of the first two names `what`.
struct Refused {
  std::string sql;
  std::string what;
  std::string verbs = "E";
};

std::vector<Refused> SqliteRefusals() {
  return {
      {"PRAGMA locking_mode=EXCLUSIVE", "locking_mode", "ES"},
      {"pragma locking_mode = normal", "locking_mode"},
      {"PRAGMA query_only=1", "query_only", "EDS"},
      {"pragma Query_Only", "query_only"},
      {"PRAGMA journal_mode=DELETE", "journal_mode"},
      {"PRAGMA synchronous=OFF", "synchronous"},
      {"PRAGMA main.synchronous = 0", "synchronous"},
      {"PRAGMA writable_schema=ON", "writable_schema"},
      {"PRAGMA busy_timeout=0", "busy_timeout"},
      {"PRAGMA foreign_keys = ON", "foreign_keys"},
      {"PRAGMA recursive_triggers = 1", "recursive_triggers"},
      {"PRAGMA user_version = 47", "user_version"},
      {"PRAGMA temp_store = MEMORY", "temp_store"},
      {"PRAGMA temp_store_directory = '/tmp'", "temp_store_directory"},
      {"PRAGMA case_sensitive_like = on", "case_sensitive_like"},
      {"PRAGMA integrity_check", "integrity_check", "ES"},
      {"select * from pragma_database_list", "database_list", "ES"},
      {"/* a note */ update DistrictCode set Memo = Memo where 0; PRAGMA query_only = 1", "query_only", "ED"},
      {"CREATE TEMP TRIGGER t47 AFTER INSERT ON DistrictCode BEGIN UPDATE DistrictCode SET DistName = 'TRIGGERED' "
       "WHERE DistCode = new.DistCode; END",
       "temporary"},
      {"CREATE TEMP TABLE DistrictCode AS SELECT * FROM main.DistrictCode WHERE 0", "temporary", "ES"},
      {"CREATE TEMP VIEW GenericConfig AS SELECT * FROM main.GenericConfig WHERE 0", "temporary", "ES"},
      {"create temporary table t47 (a integer)", "temporary", "ED"},
      {"CREATE TABLE temp.t47 (a integer)", "temporary"},
      {"create view temp.v47 as select 1 as a", "temporary"},
      {"create trigger temp.t48 after insert on DistrictCode begin update DistrictCode set DistName = 'TRIGGERED' "
       "where DistCode = new.DistCode; end",
       "temporary"},
      {"select json_patch('{}', '{}') as j", "json_patch", "EDS"},
      {"select * from json_each('[1]')", "json_each", "ES"},
      {"ATTACH '' AS x47", "ATTACH", "ED"},
      {"attach ':memory:' as m47", "ATTACH"},
  };
}

// `database`: the account set's database, which some statements name. TRUE and FALSE are
// written as conditions: the client dialect makes them the numbers 1 and 0.
std::vector<Refused> PostgresRefusals(const std::string& database) {
  return {
      {"SET client_encoding TO 'UTF8'", "SET", "EDS"},
      {"set client_encoding to 'LATIN1'", "SET"},
      {"SET search_path TO pg_catalog", "SET", "ES"},
      {"SET default_transaction_read_only = on", "SET"},
      {"SET synchronous_commit = off", "SET", "ED"},
      {"SET standard_conforming_strings = off", "SET"},
      {"SET idle_session_timeout = 1", "SET"},
      {"set local statement_timeout = 0", "SET"},
      {"RESET ALL", "RESET", "ES"},
      {"-- a note\nreset search_path", "RESET"},
      {"select set_config('client_encoding', 'UTF8', 1=0)", "set_config", "ES"},
      {"update DistrictCode set Memo = Memo where 1 = 0; SET search_path TO pg_catalog", "SET", "ED"},
      {"DISCARD PLANS", "DISCARD"},
      {"discard all", "DISCARD"},
      {"DEALLOCATE ALL", "DEALLOCATE"},
      {"PREPARE p47 AS SELECT 1", "PREPARE"},
      {"EXECUTE p47", "EXECUTE"},
      {"LISTEN c47", "LISTEN"},
      {"UNLISTEN *", "UNLISTEN"},
      {"NOTIFY c47", "NOTIFY"},
      {"LOAD 'plpgsql'", "LOAD"},
      {"DO 'begin perform 1; end'", "DO"},
      {"CHECKPOINT", "CHECKPOINT"},
      {"DECLARE c47 CURSOR WITH HOLD FOR SELECT 1", "DECLARE"},
      {"COPY DistrictCode TO '/dev/null'", "COPY"},
      {"copy DistrictCode from program 'true'", "COPY"},
      {"CREATE FUNCTION f47() RETURNS integer LANGUAGE sql AS 'select 1'", "FUNCTION"},
      {"create or replace function jet_len(text) returns integer language sql as 'select 0'", "FUNCTION"},
      {"DROP FUNCTION IF EXISTS f47()", "FUNCTION"},
      {"CREATE PROCEDURE p47() LANGUAGE sql AS 'select 1'", "PROCEDURE"},
      {"CREATE SCHEMA s47", "SCHEMA"},
      {"DROP SCHEMA IF EXISTS s47", "SCHEMA"},
      {"CREATE EXTENSION IF NOT EXISTS pg_trgm", "EXTENSION"},
      {"CREATE LANGUAGE l47", "LANGUAGE"},
      {"ALTER ROLE CURRENT_USER IN DATABASE " + database + " SET application_name = 'a47'", "ALTER ROLE"},
      {"alter user current_user in database " + database + " set application_name = 'a47'", "ALTER USER"},
      {"ALTER DATABASE " + database + " SET application_name = 'a47'", "ALTER DATABASE"},
      {"ALTER SYSTEM SET work_mem = '8MB'", "ALTER SYSTEM"},
      {"CREATE TEMP TABLE DistrictCode (LIKE public.DistrictCode INCLUDING ALL)", "temporary", "ES"},
      {"CREATE TEMP VIEW GenericConfig AS SELECT * FROM public.GenericConfig WHERE 1=0", "temporary"},
      {"create temporary table t47 (a integer)", "temporary", "ED"},
      {"SELECT * INTO TEMP t47 FROM DistrictCode", "temporary"},
      {"CREATE TABLE pg_temp.t47 (a integer)", "temporary"},
      {"select * from pg_temp.DistrictCode", "temporary", "ES"},
      // The server's other connections, and those of other databases, are not the client's.
      {"select count(pg_terminate_backend(pid)) from pg_stat_activity where pid <> pg_backend_pid() and "
       "datname = current_database()",
       "pg_terminate_backend", "ES"},
      {"select pg_cancel_backend(pid) from pg_stat_activity where pid <> pg_backend_pid() and "
       "datname = current_database()",
       "pg_cancel_backend", "ES"},
      {"select pg_reload_conf()", "pg_reload_conf"},
      {"select pg_advisory_lock(47047)", "pg_advisory_lock", "ES"},
      {"select pg_try_advisory_lock_shared(47047)", "pg_try_advisory_lock", "ES"},
      {"select pg_read_file('PG_VERSION')", "pg_read_file", "ES"},
      {"select pg_read_binary_file('PG_VERSION')", "pg_read_binary_file"},
      {"select * from pg_ls_dir('.')", "pg_ls_dir", "ES"},
      {"select pg_stat_file('PG_VERSION')", "pg_stat_file"},
      {"select lo_import('/dev/null')", "lo_import"},
      {"select lo_export(0, '/dev/null')", "lo_export"},
      {"select query_to_xml('select 1', 1=1, 1=1, '')", "query_to_xml", "ES"},
      {"select * from ts_stat('select to_tsvector(''simple'', ''a'')')", "ts_stat", "ES"},
      // Inside DDL they would run later, in the server's own statements.
      {"CREATE VIEW v47 AS SELECT set_config('search_path', 'pg_catalog', 1=0) AS s", "set_config"},
      {"ALTER TABLE DistrictCode ALTER COLUMN Memo SET DEFAULT set_config('search_path', 'pg_catalog', 1=0)",
       "set_config"},
      {"create table t47 (a integer check (pg_advisory_lock(a) is not null))", "pg_advisory_lock"},
      // Privileges beyond the set's tables: the server's own logins and functions.
      {"REVOKE CONNECT ON DATABASE " + database + " FROM PUBLIC, CURRENT_USER", "REVOKE ON DATABASE"},
      {"REVOKE EXECUTE ON FUNCTION jet_len(text) FROM PUBLIC, CURRENT_USER", "REVOKE ON FUNCTION"},
      {"DROP OWNED BY CURRENT_USER", "DROP OWNED"},
      // An unlogged table loses committed rows after a crash.
      {"ALTER TABLE DistrictCode SET UNLOGGED", "unlogged"},
      {"SELECT setseed(0.25)", "setseed", "ES"},
      // The XML library never looks at a cancel: the statement would run past its limit.
      {"UPDATE DistrictCode SET Memo='x' WHERE xpath('count(//x)', ('<r>'||repeat('<x/>',3)||'</r>')::xml) IS NOT "
       "NULL",
       "xpath", "EDS"},
      {"SELECT count(*) FROM DistrictCode WHERE xpath('count(//x)', ('<r>'||repeat('<x/>',3)||'</r>')::xml) IS NOT "
       "NULL",
       "xpath", "ES"},
      // A literal continued on the next line keeps its E'' escapes, so that \' is a quote
      // inside it and what follows its end is a statement of its own (the role's setting
      // backslash_quote = on would let PostgreSQL take \').
      {"SELECT E'x'\n'\\' ' ; DEALLOCATE ALL; --'", "DEALLOCATE", "EDS"},
  };
}

// A statement that runs on, its result named by a tag that tells one run from another
// (a database server may still be ending an earlier one); `verbs` as in Refused.
struct Endless {
  std::string head, tail;
  std::string verbs;
  std::string Sql(const std::string& tag) const { return head + " AS " + tag + " " + tail; }
};

const Endless kRecursive{"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*)", "FROM c",
                         "EDS"};
const Endless kSleep{"SELECT pg_sleep(100000)", "", "EDS"};
// SQLite: each row one call of LIKE that takes a good part of a second by itself, a step
// of the statement that the progress handler cannot cut.
const Endless kLongCalls{"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE hex(zeroblob(16000)) "
                         "NOT LIKE '%' || hex(zeroblob(6000)) || '1') SELECT count(*)",
                         "FROM c", "EDS"};

// Code that a client plants in the set, and the statement that takes it away.
struct Plant {
  std::string plant, uproot;
};

// A setting of the test's login role in the account set's database, from construction to
// destruction: each session of the role there starts with it.
class RoleSetting {
 public:
  RoleSetting(const testsupport::EngineServer& engine, const std::string& database, const std::string& name,
              const std::string& value)
      : engine_(engine), database_(database), name_(name) {
    engine_.Direct()->Execute("ALTER ROLE CURRENT_USER IN DATABASE " + database_ + " SET " + name_ + " = " + value);
  }
  ~RoleSetting() {
    try {
      engine_.Direct()->Execute("ALTER ROLE CURRENT_USER IN DATABASE " + database_ + " RESET " + name_);
    } catch (const plat::db::DbError&) {
      // The database goes with the test's place, and its role settings with it.
    }
  }
  RoleSetting(const RoleSetting&) = delete;
  RoleSetting& operator=(const RoleSetting&) = delete;

 private:
  const testsupport::EngineServer& engine_;
  std::string database_, name_;
};

class ClientSqlConnectionTest : public testsupport::EngineReadersTest {
 protected:
  // The time limit of the cases whose endless statements it stops: 1 s; 2 s under the
  // sanitizers, whose ordinary statements beside them are slower.
  static std::string ShortLimit() { return "SqlTimeLimit " + std::to_string(testsupport::kSanitized ? 2 : 1) + "\n"; }

  // Starts the server with `extra` configuration lines, logs in the administrator (the
  // sender of the client SQL) and two users.
  void StartServer(const std::string& extra = std::string()) {
    config_ = ReadersConfig() + extra;
    ASSERT_TRUE(engine_.Start(config_)) << engine_.server().Output();
    ASSERT_NO_FATAL_FAILURE(LogIn());
  }
  // kill -9, as a crash would, and a start on the same account set.
  void Restart() {
    admin_.reset();
    saver_.reset();
    reader_.reset();
    engine_.server().Kill();
    ASSERT_TRUE(engine_.Start(config_)) << engine_.server().Output();
    ASSERT_NO_FATAL_FAILURE(LogIn());
  }
  void LogIn() {
    admin_ = Connect(AdminLogin());
    ASSERT_TRUE(admin_);
    if (!users_saved_) {
      for (const char* id : {"u1", "u2", "u3"}) testsupport::SaveUser(*admin_, id);
      users_saved_ = true;
    }
    saver_ = Connect(UserLogin("u1"));
    reader_ = Connect(UserLogin("u2"));
    ASSERT_TRUE(saver_ && reader_);
  }
  std::unique_ptr<SessionClient> Connect(const std::string& login) {
    return testsupport::LoggedIn(engine_.port(), login);
  }

  // An administrator's statement beside the server: what a client may not do to a table of
  // the server's (a trigger on one, a rename, a view in its place), planted as an
  // administrator would. Answered as a client's statement is ("N" with the failure).
  CMessageRecord Planted(const std::string& sql) {
    CMessageRecord answer;
    answer.dest = "Y";
    try {
      engine_.Direct()->ExecuteBound(sql, {});
    } catch (const plat::db::DbError& e) {
      answer.dest = "N";
      answer.reject = e.what();
    }
    return answer;
  }

  // "ExecuteSQL" ("E1") or "Delete" ("D1") of `sql`: the answer.
  static CMessageRecord StatementOf(const std::string& sql, const std::string& code = "E1") {
    return ParameterRequest(code, code == "E1" ? "ExecuteSQL" : "Delete", sql);
  }
  static std::string CodeOf(char verb) { return verb == 'D' ? "D1" : "E1"; }
  // A "Select" into a slot of its own (never answered), then the rows the slot holds, as
  // "Count" answers once the Select has run.
  std::string SelectCount(SessionClient& client, const std::string& sql) {
    const std::string slot = NewSlot();
    EXPECT_TRUE(client.SendMessage(Select(sql, slot), 'X'));
    return Ask(client, ParameterRequest("S1", "Count", "", "", slot)).dest;
  }
  std::string NewSlot() { return std::to_string(++slots_); }
  // A district code that no row had before: `prefix` tells the rows that a client's
  // statement gives a memo ("G") from the others.
  std::string NewCode(const std::string& prefix) { return prefix + std::to_string(++codes_); }

  CDistrictCodeRecord Stored(SessionClient& client, const std::string& code, bool* found) {
    const CMessageRecord reply = Ask(client, DistrictRead(code));
    *found = reply.dest == "Y";
    CDistrictCodeRecord row;
    if (*found) row.FromText(reply);
    return row;
  }
  std::string DistrictName(SessionClient& client, const std::string& code) {
    bool found = false;
    const CDistrictCodeRecord row = Stored(client, code, &found);
    return found ? row.DistName : "<none>";
  }

  // Everybody is served as before: another client's save of a GBK name (`between` runs
  // once it is answered) is read back byte for byte by a third, whose own statement
  // stores a backslash as written; a next number follows the last; a new login reads the
  // row; and the sender's own next Select sees every row saved.
  void ExpectEveryoneServed(const std::function<void()>& between = {}) {
    SCOPED_TRACE("everyone served after it");
    const std::string code = NewCode("G");
    // Without an answer the server serves nobody: nothing after it could pass.
    CMessageRecord saved;
    ASSERT_TRUE(saver_->Request(DistrictSave(code, NameOf(code)), saved)) << "no answer to another client's save";
    EXPECT_EQ(saved.dest, "Y") << saved.reject;
    if (saved.dest == "Y") saved_.push_back(code);
    if (between) between();
    EXPECT_EQ(DistrictName(*reader_, code), NameOf(code));
    const CMessageRecord memo =
        Ask(*reader_, StatementOf("update DistrictCode set Memo = '" + kMemo + "' where DistCode = '" + code + "'"));
    EXPECT_EQ(memo.dest, "Y") << memo.reject;
    bool found = false;
    EXPECT_EQ(Stored(*reader_, code, &found).Memo, kMemo);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%06d", ++numbers_);
    const std::string number = NextNumber(*saver_, "XS47");
    EXPECT_EQ(number, expected);
    // One wrong number is one failure, not one in each case after it.
    const bool drawn = !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
    numbers_ = drawn ? std::atoi(number.c_str()) : numbers_ - 1;
    SessionClient later;
    ASSERT_TRUE(later.Connect(engine_.port()));
    const std::string login = later.Login(UserLogin("u3"));
    EXPECT_EQ(login.substr(0, 2), "Y:") << login;
    if (login.substr(0, 2) == "Y:") {
      EXPECT_EQ(DistrictName(later, code), NameOf(code));
    }
    EXPECT_EQ(SelectCount(*admin_, "select * from DistrictCode"), std::to_string(saved_.size()));
  }

  // After a kill -9 and a restart, every row that was answered "Y" is there as saved. A
  // row that is missing is one failure: the checks after it count without it.
  void ExpectSavedRowsKept() {
    SCOPED_TRACE("after a kill -9 and a restart");
    ASSERT_NO_FATAL_FAILURE(Restart());
    std::vector<std::string> kept;
    for (const std::string& code : saved_) {
      SCOPED_TRACE(code);
      bool found = false;
      const CDistrictCodeRecord row = Stored(*reader_, code, &found);
      EXPECT_TRUE(found);
      if (!found) continue;
      kept.push_back(code);
      if (spoilt_.count(code) != 0) continue;
      const bool memo_due = code[0] == 'G';
      EXPECT_EQ(row.DistName, NameOf(code));
      EXPECT_EQ(row.Memo, memo_due ? kMemo : "");
      if (row.DistName != NameOf(code) || row.Memo != (memo_due ? kMemo : "")) spoilt_.insert(code);
    }
    EXPECT_EQ(engine_.Rows("DistrictCode"), static_cast<long>(saved_.size()));
    saved_ = kept;
  }

  // The failures of the test so far.
  static int Failures() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }

  // The endless statements of the engine. On PostgreSQL pg_sleep comes first and alone is
  // sent as "Delete" too: the recursive query fills temporary files while it runs.
  std::vector<Endless> EndlessStatements() const {
    if (!postgres()) return {kRecursive, kLongCalls};
    Endless recursive = kRecursive;
    recursive.verbs = "ES";
    return {kSleep, recursive};
  }
  // The tag of the endless statement sent with `slot`.
  static std::string TagOf(const std::string& slot) { return "run_" + slot + "_"; }
  // Waits until the endless statement sent with `slot` is under way: on PostgreSQL the
  // database runs it; on SQLite the server, idle but for it, has spent half a second of
  // processor time.
  bool UnderWay(const std::string& slot) {
    const auto limit = std::chrono::steady_clock::now() + testsupport::TestClient::kSafetyLimit;
    if (postgres()) {
      auto db = engine_.Direct();
      const std::string sql =
          "select count(*) from pg_stat_activity where datname = current_database() and state = 'active' and "
          "pid <> pg_backend_pid() and query ilike '%" +
          TagOf(slot) + "%'";
      while (std::chrono::steady_clock::now() < limit) {
        if (db->Query(sql, plat::db::RecordsetType::ForwardOnly)->GetValue(0).AsLong() > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      return false;
    }
    const long start = CpuTicks();
    while (std::chrono::steady_clock::now() < limit) {
      if (CpuTicks() - start >= ::sysconf(_SC_CLK_TCK) / 2) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The processor time of the server so far, in clock ticks (user and system).
  long CpuTicks() {
    std::ifstream in("/proc/" + std::to_string(engine_.server().pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string::size_type name_end = text.rfind(')');
    if (name_end == std::string::npos) return 0;
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    long utime = 0, stime = 0;
    // After the name: state is field 3, utime 14 and stime 15.
    for (int n = 3; n <= 15 && fields >> field; ++n) {
      if (n == 14) utime = std::atol(field.c_str());
      if (n == 15) stime = std::atol(field.c_str());
    }
    return utime + stime;
  }
  // Sends `e` with `verb` from the administrator, without waiting for any answer: a
  // "Select" fills `slot`, which tags the statement.
  void Send(const Endless& e, char verb, const std::string& slot) {
    const std::string sql = e.Sql(TagOf(slot));
    ASSERT_TRUE(admin_->SendMessage(verb == 'S' ? Select(sql, slot) : StatementOf(sql, CodeOf(verb)), 'X'));
  }

  std::string config_;
  bool users_saved_ = false;
  std::unique_ptr<SessionClient> admin_, saver_, reader_;
  std::vector<std::string> saved_;  // the codes of the rows answered "Y"
  std::set<std::string> spoilt_;    // those found stored wrong, once
  int numbers_ = 0;                 // the last next number drawn
  int slots_ = 0;
  int codes_ = 0;
};

// Each statement that would change the connection it runs on, or reach beyond the account
// set, is refused before it runs, by every verb it comes with; everybody else goes on as
// before, and the rows are kept.
TEST_P(ClientSqlConnectionTest, StatementsOnTheConnectionItselfAreRefused) {
  std::vector<Refused> cases;
  std::unique_ptr<RoleSetting> backslash_quote;
  if (postgres()) {
    auto rs = engine_.Direct()->Query("select current_database()", plat::db::RecordsetType::ForwardOnly);
    const std::string database = rs->GetValue(0).AsText();
    cases = PostgresRefusals(database);
    // As a role may have it: every connection of the server starts so.
    backslash_quote = std::make_unique<RoleSetting>(engine_, database, "backslash_quote", "on");
  } else {
    cases = SqliteRefusals();
  }
  ASSERT_NO_FATAL_FAILURE(StartServer());
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.sql);
    const int failures = Failures();
    for (const char verb : c.verbs) {
      SCOPED_TRACE(std::string(1, verb));
      if (verb == 'S') {
        EXPECT_EQ(SelectCount(*admin_, c.sql), "0");
        continue;
      }
      const CMessageRecord reply = Ask(*admin_, StatementOf(c.sql, CodeOf(verb)));
      EXPECT_EQ(reply.msgcode, verb == 'D' ? "D2" : "E2");
      EXPECT_EQ(reply.dest, "N");
      EXPECT_TRUE(Names(reply.reject, "refused") && Names(reply.reject, c.what)) << reply.reject;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());
    // What a statement that ran did to the server's connections ends with them: the next
    // case meets a server of its own.
    if (Failures() != failures) {
      ASSERT_NO_FATAL_FAILURE(ExpectSavedRowsKept());
    }
  }
  ExpectSavedRowsKept();
}

// The other side of the rule: triggers, rules, views and indexes on the set's tables,
// ANALYZE, REINDEX and LOCK TABLE (which ends with its statement), the PRAGMAs that read
// the schema, the advisory lock of a transaction, a read of pg_settings and the privileges
// on the set's tables are the statement's own effect on the set: answered "Y", and seen by
// another client.
TEST_P(ClientSqlConnectionTest, StatementsOnTheSetsOwnTablesRun) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  struct Allowed {
    std::string sql;
    std::string check;  // a Select of another client after it, and the rows it finds
    const char* rows = "";
  };
  const std::string columns = std::to_string(CDistrictCodeRecord().desc().columns.size());
  std::vector<Allowed> cases = {
      {"create table Probe (a integer, b varchar(20))", ""},
      {"create table ProbeLog (a integer)", ""},
      {"create view ProbeView as select a from Probe where a > 1", ""},
  };
  if (postgres()) {
    cases.insert(cases.end(), {
        {"create index ProbeA on Probe (a)", "select * from pg_indexes where indexname = 'probea'", "1"},
        {"create rule ProbeCopy as on insert to Probe do also insert into ProbeLog (a) values (new.a)",
         "select * from pg_rules where rulename = 'probecopy'", "1"},
        // Of a statement: the client dialect reads ROW as a column's name. On a table that
        // nothing updates, as its function serves rows only.
        {"create trigger ProbeSame before update on ProbeLog execute function suppress_redundant_updates_trigger()",
         "select * from pg_trigger where tgname = 'probesame'", "1"},
        {"insert into Probe (a, b) values (1, 'one')", "select * from ProbeLog", "1"},
        {"insert into Probe (a, b) values (2, 'two')", "select * from ProbeView", "1"},
        {"update Probe set b = 'set search_path' where a = 1", "select * from Probe where b = 'set search_path'", "1"},
        {"analyze Probe", ""},
        {"reindex table Probe", ""},
        {"lock table Probe in access exclusive mode", "select * from Probe", "2"},
        {"select pg_advisory_xact_lock(1)", "select * from Probe where pg_try_advisory_xact_lock(1)", "2"},
        {"drop rule ProbeCopy on Probe", ""},
        {"insert into Probe (a, b) values (3, 'three')", "select * from ProbeLog", "2"},
        // A read of pg_settings, a name that only begins like a temporary schema, and
        // privileges on the set's own tables.
        {"UPDATE DistrictCode SET Memo=(SELECT setting FROM pg_settings WHERE name='server_version')",
         "SELECT * FROM pg_settings WHERE name = 'server_version'", "1"},
        {"select DistName AS pg_temperature from DistrictCode", "select a AS pg_temperature from Probe", "3"},
        {"GRANT SELECT ON Probe TO PUBLIC",
         "select * from information_schema.table_privileges where grantee = 'PUBLIC' and "
         "table_name = 'probe'",
         "1"},
        {"REVOKE SELECT ON Probe FROM PUBLIC",
         "select * from information_schema.table_privileges where grantee = 'PUBLIC' and "
         "table_name = 'probe'",
         "0"},
        // The set's tables' rights are the server's: a grant of one grants nothing.
        {"GRANT SELECT ON DistrictCode TO PUBLIC",
         "select * from information_schema.table_privileges where grantee = 'PUBLIC' and "
         "table_name = 'districtcode'",
         "0"},
    });
  } else {
    cases.insert(cases.end(), {
        {"create index ProbeA on Probe (a)", "select * from pragma_index_list('Probe')", "1"},
        {"create trigger ProbeCopy after insert on Probe begin insert into ProbeLog (a) values (new.a); end",
         "select * from sqlite_master where type = 'trigger' and name = 'ProbeCopy'", "1"},
        {"insert into Probe (a, b) values (1, 'one')", "select * from ProbeLog", "1"},
        {"insert into Probe (a, b) values (2, 'two')", "select * from ProbeView", "1"},
        {"update Probe set b = 'set search_path' where a = 1", "select * from Probe where b = 'set search_path'", "1"},
        {"analyze Probe", "select * from sqlite_stat1 where tbl = 'Probe'", "1"},
        {"reindex Probe", ""},
        {"PRAGMA table_info(DistrictCode)", "select * from pragma_table_info('DistrictCode')", columns.c_str()},
        {"pragma table_xinfo('DistrictCode')", "select * from pragma_table_xinfo('DistrictCode')", columns.c_str()},
        {"PRAGMA table_list", ""},
        {"PRAGMA index_list(Probe)", ""},
        {"PRAGMA index_info(ProbeA)", "select * from pragma_index_info('ProbeA')", "1"},
        {"PRAGMA index_xinfo(ProbeA)", ""},
        {"PRAGMA foreign_key_list(DistrictCode)", "select * from pragma_foreign_key_list('DistrictCode')", "0"},
        // Passed by: LIKE goes on ignoring the case of letters.
        {"PRAGMA case_sensitive_like = off", "select * from Probe where b like 'TWO'", "1"},
        {"drop trigger ProbeCopy", ""},
        {"insert into Probe (a, b) values (3, 'three')", "select * from ProbeLog", "2"},
    });
  }
  for (const Allowed& c : cases) {
    SCOPED_TRACE(c.sql);
    const CMessageRecord reply = Ask(*admin_, StatementOf(c.sql));
    EXPECT_EQ(reply.dest, "Y") << reply.reject;
    if (!c.check.empty()) {
      EXPECT_EQ(SelectCount(*reader_, c.check), std::string(c.rows)) << c.check;
    }
  }
  ExpectEveryoneServed();
}

// Statements of definitions with a NOT, which the dialect step once took for the negation of a
// yes/no column: NOT NULL at the end of a column's definition, before its closing parenthesis
// and after a DEFAULT, NOT DEFERRABLE; on PostgreSQL also DROP NOT NULL, SET NOT NULL and NOT
// VALID. Each runs and what it defines holds (a NULL where NOT NULL stands is refused); a NOT
// before a yes/no column in a condition still reads it as one.
TEST_P(ClientSqlConnectionTest, StatementsWithNotRun) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  struct Case {
    std::string sql;
    const char* answer;
    std::string check;  // a Select of another client after it, and the rows it finds
    const char* rows = "";
  };
  std::vector<Case> cases = {
      {"CREATE TABLE nn (id integer, code varchar(10) NOT NULL)", "Y", ""},
      {"CREATE TABLE nk (id integer PRIMARY KEY, flag integer DEFAULT 0 NOT NULL)", "Y", ""},
      {"CREATE TABLE nr (id integer REFERENCES nk (id) NOT DEFERRABLE, code varchar(10) NOT NULL)", "Y", ""},
      {"INSERT INTO nn (id, code) VALUES (1, 'a')", "Y", "select * from nn where code is not null", "1"},
      {"INSERT INTO nn (id, code) VALUES (2, NULL)", "N", "select * from nn", "1"},
      {"INSERT INTO nk (id) VALUES (1)", "Y", "select * from nk where not flag", "1"},
      {"INSERT INTO nk (id, flag) VALUES (2, 1)", "Y", "select * from nk where id > 0 and not flag", "1"},
  };
  if (postgres()) {
    cases.insert(cases.end(), {
        {"ALTER TABLE nn ALTER COLUMN code DROP NOT NULL", "Y", ""},
        {"INSERT INTO nn (id, code) VALUES (2, NULL)", "Y", "select * from nn where code is not null", "1"},
        {"DELETE FROM nn WHERE id = 2", "Y", ""},
        {"ALTER TABLE nn ALTER COLUMN code SET NOT NULL", "Y", ""},
        {"INSERT INTO nn (id, code) VALUES (3, NULL)", "N", "select * from nn", "1"},
        {"ALTER TABLE nn ADD CONSTRAINT graded CHECK (id >= 0) NOT VALID", "Y",
         "select * from pg_constraint where conname = 'graded' and convalidated::text = 'false'", "1"},
        {"ALTER TABLE nn DROP CONSTRAINT graded", "Y", ""},
        // The shape of the set's tables is the server's.
        {"ALTER TABLE DistrictCode ALTER COLUMN Memo DROP NOT NULL", "N", ""},
        {"ALTER TABLE DistrictCode ADD CONSTRAINT graded CHECK (Grade >= 0) NOT VALID", "N",
         "select * from pg_constraint where conname = 'graded'", "0"},
        {"ALTER TABLE nr ADD CONSTRAINT nr_nk FOREIGN KEY (id) REFERENCES nk (id) NOT DEFERRABLE", "Y",
         "select * from pg_constraint where conname = 'nr_nk' and condeferrable::text = 'false'", "1"},
    });
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const CMessageRecord reply = Ask(*admin_, StatementOf(c.sql));
    EXPECT_EQ(reply.dest, c.answer) << reply.reject;
    if (!c.check.empty()) {
      EXPECT_EQ(SelectCount(*reader_, c.check), std::string(c.rows)) << c.check;
    }
  }
  ExpectEveryoneServed();
}

// With a short "SqlTimeLimit", an endless statement is stopped: "ExecuteSQL" and "Delete" are
// answered "N" naming the limit, a "Select" fills no slot; another client's save is
// answered meanwhile or at the latest once it is stopped, and everybody goes on.
TEST_P(ClientSqlConnectionTest, AStatementPastTheTimeLimitIsStopped) {
  ASSERT_NO_FATAL_FAILURE(StartServer(ShortLimit()));
  for (const Endless& e : EndlessStatements()) {
    SCOPED_TRACE(e.head);
    for (const char verb : e.verbs) {
      SCOPED_TRACE(std::string(1, verb));
      const std::string slot = NewSlot();
      ASSERT_NO_FATAL_FAILURE(Send(e, verb, slot));
      ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed([&] {
        if (verb == 'S') {
          EXPECT_EQ(Ask(*admin_, ParameterRequest("S1", "Count", "", "", slot)).dest, "0");
          return;
        }
        CMessageRecord reply;
        ASSERT_TRUE(NextAnswer(*admin_, reply));
        EXPECT_EQ(reply.msgcode, verb == 'D' ? "D2" : "E2");
        EXPECT_EQ(reply.dest, "N");
        EXPECT_TRUE(Names(reply.reject, "time limit")) << reply.reject;
      }));
    }
  }
  ExpectSavedRowsKept();
}

// A save, a Select stopped at the time limit and a save sent together, which may share
// one pass of the main thread: both saves are answered "Y" and kept.
TEST_P(ClientSqlConnectionTest, SavesAroundAStoppedSelectAreKept) {
  ASSERT_NO_FATAL_FAILURE(StartServer(ShortLimit()));
  for (const Endless& e : EndlessStatements()) {
    SCOPED_TRACE(e.head);
    const std::string first = NewCode("M");
    const std::string second = NewCode("M");
    const std::string slot = NewSlot();
    ASSERT_TRUE(admin_->SendMessage(DistrictSave(first, NameOf(first)), 'X'));
    ASSERT_TRUE(admin_->SendMessage(Select(e.Sql(TagOf(slot)), slot), 'X'));
    ASSERT_TRUE(admin_->SendMessage(DistrictSave(second, NameOf(second)), 'X'));
    for (const std::string& code : {first, second}) {
      CMessageRecord reply;
      ASSERT_TRUE(NextAnswer(*admin_, reply)) << code;
      EXPECT_EQ(reply.dest, "Y") << code << ": " << reply.reject;
      if (reply.dest == "Y") saved_.push_back(code);
    }
    EXPECT_EQ(Ask(*admin_, ParameterRequest("S1", "Count", "", "", slot)).dest, "0");
    EXPECT_EQ(DistrictName(*reader_, first), NameOf(first));
    EXPECT_EQ(DistrictName(*reader_, second), NameOf(second));
  }
  ExpectSavedRowsKept();
}

// Without a time limit ("SqlTimeLimit 0"), SIGTERM ends a server whose main thread or
// reader runs a client's endless statement.
TEST_P(ClientSqlConnectionTest, SigtermEndsTheServerWhileAStatementRuns) {
  for (const Endless& e : EndlessStatements()) {
    for (const char verb : {'E', 'S'}) {
      SCOPED_TRACE(e.head + " as " + verb);
      ASSERT_NO_FATAL_FAILURE(StartServer("SqlTimeLimit 0\n"));
      const std::string slot = NewSlot();
      ASSERT_NO_FATAL_FAILURE(Send(e, verb, slot));
      ASSERT_TRUE(UnderWay(slot));
      EXPECT_EQ(engine_.server().Stop(), 0) << engine_.server().Output();
    }
  }
}

// Without a time limit, an endless statement whose client closes its connection is
// stopped: on a reader the connection's end, which waits for its read, comes; and the
// server serves everybody else.
TEST_P(ClientSqlConnectionTest, AStatementWhoseClientLeftIsStopped) {
  const std::string holds = engine_.server().UseHoldDir();
  ASSERT_NO_FATAL_FAILURE(StartServer("SqlTimeLimit 0\n"));
  HoldPoint end(holds, "end");
  for (const Endless& e : EndlessStatements()) {
    for (const char verb : {'E', 'S'}) {
      SCOPED_TRACE(e.head + " as " + verb);
      const std::string slot = NewSlot();
      ASSERT_NO_FATAL_FAILURE(Send(e, verb, slot));
      ASSERT_TRUE(UnderWay(slot));
      end.Arm();
      admin_->Close();
      ASSERT_TRUE(end.WaitHeld()) << engine_.server().Output();
      end.Disarm();
      end.Release();
      admin_ = Connect(AdminLogin());
      ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());
    }
  }
  ExpectSavedRowsKept();
}

// Code planted in the set (a CHECK, a trigger, a view; an administrator's, where a client may
// not plant it) runs inside the server's own statements, which "RequestTimeLimit" bounds: a save that it holds is answered
// "N" naming the limit and is not run again, the next save of another row is answered "Y",
// and everybody is served; a login's synchronisation that it holds ends the connection
// without "END", so that the client never takes what it got for everything.
TEST_P(ClientSqlConnectionTest, PlantedCodeStopsAtTheRequestLimit) {
  // Every request of this server has the limit: a synchronisation and a save of an idle
  // set end within it on a loaded machine too.
  ASSERT_NO_FATAL_FAILURE(StartServer("RequestTimeLimit " + std::to_string(2 * testsupport::TimeScale()) + "\n"));
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) AS z FROM c";
  const std::string slow_rows = postgres() ? "SELECT pg_sleep(100000) AS z" : endless;
  const Plant check = postgres()
                          ? Plant{"ALTER TABLE DistrictCode ADD CONSTRAINT slow CHECK (DistCode <> 'PBPL' OR "
                                  "pg_sleep(100000)::text = '')",
                                  "ALTER TABLE DistrictCode DROP CONSTRAINT slow"}
                          : Plant{"CREATE TRIGGER slow BEFORE INSERT ON DistrictCode WHEN NEW.DistCode = 'PBPL' BEGIN "
                                  "SELECT count(*) FROM (" + endless + "); END",
                                  "DROP TRIGGER slow"};
  CMessageRecord reply = Planted(check.plant);
  ASSERT_EQ(reply.dest, "Y") << reply.reject;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(saver_->Request(DistrictSave("PBPL", NameOf("PBPL")), reply)) << "no answer";
    EXPECT_EQ(reply.dest, "N");
    EXPECT_TRUE(Names(reply.reject, "time limit of a request")) << reply.reject;
    ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());
  }
  reply = Planted(check.uproot);
  EXPECT_EQ(reply.dest, "Y") << reply.reject;

  // A synchronised table that an administrator's slow view stands in for.
  reply = Planted("ALTER TABLE ACBank RENAME TO ACBankX");
  ASSERT_EQ(reply.dest, "Y") << reply.reject;
  reply = Planted("CREATE VIEW ACBank AS SELECT ACBankX.* FROM (" + slow_rows + ") s LEFT JOIN ACBankX ON 1 = 1");
  ASSERT_EQ(reply.dest, "Y") << reply.reject;
  {
    SessionClient late;
    ASSERT_TRUE(late.Connect(engine_.port()));
    EXPECT_EQ(late.Login(UserLogin("u3")), "<no END>");
    EXPECT_TRUE(late.WaitForClose());
  }
  ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed([&] {
    // Not the view: ExpectEveryoneServed logs in once more.
    // The administrator's view, and a rename to a server's table's name: the administrator's.
    EXPECT_EQ(Planted("DROP VIEW ACBank").dest, "Y");
    EXPECT_EQ(Planted("ALTER TABLE ACBankX RENAME TO ACBank").dest, "Y");
  }));
  ExpectSavedRowsKept();
}

// Without a request limit ("RequestTimeLimit 0"), SIGTERM ends a server whose main thread
// runs a save that planted code holds, and the server exits cleanly.
TEST_P(ClientSqlConnectionTest, SigtermEndsTheServerInPlantedCode) {
  ASSERT_NO_FATAL_FAILURE(StartServer("RequestTimeLimit 0\n"));
  const std::string plant =
      postgres() ? "ALTER TABLE DistrictCode ADD CONSTRAINT slow CHECK (DistCode <> 'PBPL' OR "
                   "pg_sleep(100000)::text = '')"
                 : "CREATE TRIGGER slow BEFORE INSERT ON DistrictCode WHEN NEW.DistCode = 'PBPL' BEGIN SELECT count(*) "
                   "FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x FROM c); END";
  const CMessageRecord reply = Planted(plant);
  ASSERT_EQ(reply.dest, "Y") << reply.reject;
  ASSERT_TRUE(saver_->SendMessage(DistrictSave("PBPL", NameOf("PBPL")), 'X'));
  if (postgres()) {
    // Under way once the database sleeps in it.
    auto db = engine_.Direct();
    const auto limit = std::chrono::steady_clock::now() + testsupport::TestClient::kSafetyLimit;
    bool sleeping = false;
    while (!sleeping && std::chrono::steady_clock::now() < limit) {
      sleeping = db->Query("select count(*) from pg_stat_activity where datname = current_database() and "
                           "wait_event = 'PgSleep'",
                           plat::db::RecordsetType::ForwardOnly)
                     ->GetValue(0)
                     .AsLong() > 0;
      if (!sleeping) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(sleeping);
  } else {
    ASSERT_TRUE(UnderWay(""));
  }
  EXPECT_EQ(engine_.server().Stop(), 0) << engine_.server().Output();
}

// SQLite: one call of a function is one step of a statement. A text or blob beyond what a
// frame carries is refused at once ("ExecuteSQL" and "Delete" answered "N", a "Select"
// fills no slot); calls within that length, one a row of an endless query, are stopped
// at "SqlTimeLimit"; and everybody is served after each.
TEST_P(ClientSqlConnectionTest, LongCallsOfFunctionsEnd) {
  if (postgres()) GTEST_SKIP() << "SQLite's own functions";
  ASSERT_NO_FATAL_FAILURE(StartServer(ShortLimit()));
  struct Call {
    std::string sql;
    const char* says;
  } calls[] = {
      {"UPDATE DistrictCode SET Memo = 'x' WHERE hex(zeroblob(1000000)) LIKE '%' || hex(zeroblob(24999)) || '1'",
       "too big"},
      {"UPDATE DistrictCode SET Memo = 'x' WHERE instr(hex(zeroblob(2000000)), hex(zeroblob(1000000)) || '1') > 0",
       "too big"},
      {"UPDATE DistrictCode SET Memo = 'x' WHERE (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
       "WHERE hex(zeroblob(30000)) NOT LIKE '%' || hex(zeroblob(12000)) || '1') SELECT count(*) FROM c) > 0",
       "time limit"},
      {"UPDATE DistrictCode SET Memo = 'x' WHERE (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
       "WHERE instr(hex(zeroblob(32000)), hex(zeroblob(16000)) || '1') = 0) SELECT count(*) FROM c) > 0",
       "time limit"},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.sql);
    for (const char verb : {'E', 'D', 'S'}) {
      SCOPED_TRACE(std::string(1, verb));
      if (verb == 'S') {
        const std::string where = c.sql.substr(c.sql.find(" WHERE "));
        EXPECT_EQ(SelectCount(*admin_, "select * from DistrictCode" + where), "0");
      } else {
        const CMessageRecord reply = Ask(*admin_, StatementOf(c.sql, CodeOf(verb)));
        EXPECT_EQ(reply.dest, "N");
        EXPECT_TRUE(Names(reply.reject, c.says)) << reply.reject;
      }
      ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());
    }
  }
}

// The dialect's Format of its longest texts, six calls in a row: each call once took seconds
// (quadratic in its format) that no limit could cut short. As a client's statement and as a
// Select it is answered with its value, and another client's save, sent after it, is answered
// too; in an endless query, six calls a row, the statement is stopped at "SqlTimeLimit";
// planted where another client's save runs it (a trigger, a CHECK), the save is answered "Y".
TEST_P(ClientSqlConnectionTest, FormatsOfTheLongestTextsEndWithinTheLimits) {
  // Four times the others' limit, stretched with the sanitizers' slower calls as every wait
  // of the tests: the six calls of each of a Select's three rows came to over 20 s under
  // ThreadSanitizer on a loaded 2-core machine.
  ASSERT_NO_FATAL_FAILURE(StartServer("SqlTimeLimit " + std::to_string(8 * testsupport::TimeScale()) + "\n"));
  // "0," and 780,000 zeros: 1,040,001 bytes of zeros grouped by three and a 1, within the cap
  // on SQLite's texts. On PostgreSQL, where the function is PL/pgSQL, 100,000 zeros.
  const std::string format = postgres() ? "'0,' || repeat('0', 100000)" : "'0,' || hex(zeroblob(390000))";
  const long length = postgres() ? 133334 : 1040001;
  std::string calls;
  for (int i = 0; i < 6; ++i) calls += std::string(i ? " + " : "") + "length(Format(1, " + format + "))";
  const std::string where = " WHERE " + calls + " = " + std::to_string(6 * length);
  ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());  // a row for the calls

  for (const char verb : {'E', 'S'}) {
    SCOPED_TRACE(std::string(1, verb));
    const std::string slot = NewSlot();
    const std::string code = NewCode("M");
    const std::string rows = std::to_string(saved_.size());  // those before the save
    testsupport::SendQueued(*admin_, verb == 'S' ? Select("select * from DistrictCode" + where + " AND DistCode <> '" +
                                                              code + "'",
                                                          slot)
                                                 : StatementOf("UPDATE DistrictCode SET Memo = Memo" + where));
    CMessageRecord saved;
    ASSERT_TRUE(saver_->Request(DistrictSave(code, NameOf(code)), saved)) << "no answer to another client's save";
    EXPECT_EQ(saved.dest, "Y") << saved.reject;
    if (saved.dest == "Y") saved_.push_back(code);
    if (verb == 'S') {
      EXPECT_EQ(Ask(*admin_, ParameterRequest("S1", "Count", "", "", slot)).dest, rows);
    } else {
      const CMessageRecord reply = testsupport::NextAnswer(*admin_);
      EXPECT_EQ(reply.dest, "Y") << reply.reject;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());
  }

  const CMessageRecord stopped = Ask(*admin_, StatementOf("UPDATE DistrictCode SET Memo = Memo WHERE (WITH RECURSIVE "
                                                          "c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE " +
                                                          calls + " > 0) SELECT count(*) FROM c) > 0"));
  EXPECT_EQ(stopped.dest, "N");
  EXPECT_TRUE(Names(stopped.reject, "time limit")) << stopped.reject;
  ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());

  // In the database's dialect: the function that the server gives a client's Format.
  std::string planted_calls = calls;
  for (size_t at = planted_calls.find("Format(1, "); at != std::string::npos;
       at = planted_calls.find("Format(1, ", at)) {
    planted_calls.replace(at, 10, "jet_format(1::double precision, ");
  }
  const Plant plant = postgres() ? Plant{"ALTER TABLE DistrictCode ADD CONSTRAINT formats CHECK (" + planted_calls +
                                             " > 0)",
                                         "ALTER TABLE DistrictCode DROP CONSTRAINT formats"}
                                 : Plant{"CREATE TRIGGER formats BEFORE INSERT ON DistrictCode BEGIN SELECT " + calls +
                                             "; END",
                                         "DROP TRIGGER formats"};
  // An administrator's: no client constrains a table of the server's, nor makes a trigger
  // on one.
  const auto run = [&](const std::string& sql) { return Planted(sql); };
  CMessageRecord reply = run(plant.plant);
  ASSERT_EQ(reply.dest, "Y") << reply.reject;
  ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());
  reply = run(plant.uproot);
  EXPECT_EQ(reply.dest, "Y") << reply.reject;
  ExpectSavedRowsKept();
}

INSTANTIATE_TEST_SUITE_P(Engines, ClientSqlConnectionTest, testsupport::EveryEngineAndReaders(), testsupport::EngineReadersName);

// On PostgreSQL, the set's role no superuser and the owner of the set's tables: a client's
// GRANT and REVOKE on the set's tables run, and so does row level security on its own
// tables; but a statement that takes from the role a right on one of the server's tables
// (one that the role held: not one that it lacked before) or turns row level security on
// for one is refused with the reason and undone.
class SetRoleRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(Kind::Postgres, &why)) GTEST_SKIP() << why;
    role_ = engine_.OwnRole();
    own_ = engine_.Direct();
    // A right that the role lacks from the start.
    own_->ExecuteBound("REVOKE UPDATE ON bustype FROM " + role_, {});
    ASSERT_TRUE(engine_.Start()) << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.port(), AdminLogin());
    ASSERT_TRUE(admin_);
  }

  // One number that `sql` reads on the test's own connection.
  long Read(const std::string& sql) {
    auto rs = own_->QueryBound(sql, {}, plat::db::RecordsetType::ForwardOnly);
    return rs->GetValue(0).AsLong();
  }

  testsupport::EngineServer engine_;
  std::string role_;
  std::unique_ptr<plat::db::Database> own_;
  std::unique_ptr<SessionClient> admin_;
};

TEST_F(SetRoleRightsTest, ClientStatementsLeaveTheRoleWhatTheServerNeeds) {
  const auto right = [&](const std::string& grantee, const char* table, const char* privilege) {
    return "SELECT has_table_privilege('" + grantee + "', '" + table + "', '" + privilege + "')::int";
  };
  const auto security = [](const char* flag, const char* table) {
    return std::string("SELECT ") + flag + "::int FROM pg_class WHERE oid = '" + table + "'::regclass";
  };
  const std::string taken = "the statement took from the role " + role_ + " the right ";
  const std::string needed = ", which the server's own reads and writes need: refused, and undone";
  const std::string hidden = ", which would hide rows from the server's own reads: refused, and undone";
  struct Case {
    std::string sql;
    std::string refusal;  // in the reject; empty: the statement runs
    std::string check;    // read after it on the test's own connection
    long value;
  } cases[] = {
      {"REVOKE SELECT ON DistrictCode FROM " + role_, taken + "SELECT on table districtcode" + needed,
       right(role_, "districtcode", "SELECT"), 1},
      {"revoke insert, update on Shipping from public, " + role_, taken + "INSERT on table shipping" + needed,
       right(role_, "shipping", "UPDATE"), 1},
      {"REVOKE DELETE ON ACBank FROM CURRENT_USER", taken + "DELETE on table acbank" + needed,
       right(role_, "acbank", "DELETE"), 1},
      {"ALTER TABLE DistrictCode ENABLE ROW LEVEL SECURITY",
       "the statement turned on row level security on table districtcode" + hidden,
       security("relrowsecurity", "districtcode"), 0},
      {"alter table DistrictCode force row level security",
       "the statement forced row level security on table districtcode" + hidden,
       security("relforcerowsecurity", "districtcode"), 0},
      {"REVOKE UPDATE ON BusType FROM " + role_, "", right(role_, "bustype", "UPDATE"), 0},
      {"GRANT SELECT ON DistrictCode TO PUBLIC", "", right("public", "districtcode", "SELECT"), 1},
      {"REVOKE SELECT ON DistrictCode FROM PUBLIC", "", right("public", "districtcode", "SELECT"), 0},
      {"create table OwnRows (k integer)", "", "SELECT count(*) FROM ownrows", 0},
      {"REVOKE SELECT, INSERT ON OwnRows FROM " + role_, "", right(role_, "ownrows", "SELECT"), 0},
      {"GRANT SELECT ON OwnRows TO " + role_, "", right(role_, "ownrows", "SELECT"), 1},
      {"ALTER TABLE OwnRows ENABLE ROW LEVEL SECURITY", "", security("relrowsecurity", "ownrows"), 1},
      {"ALTER TABLE OwnRows FORCE ROW LEVEL SECURITY", "", security("relforcerowsecurity", "ownrows"), 1},
      {"update DistrictCode set Memo = Memo where 1 = 0", "", right(role_, "districtcode", "UPDATE"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const CMessageRecord reply = Ask(*admin_, ParameterRequest("E1", "ExecuteSQL", c.sql));
    if (c.refusal.empty()) {
      EXPECT_EQ(reply.dest, "Y") << reply.reject;
    } else {
      EXPECT_EQ(reply.dest, "N");
      EXPECT_NE(reply.reject.find(c.refusal), std::string::npos) << reply.reject;
    }
    EXPECT_EQ(Read(c.check), c.value) << c.check;
  }
  // The server's own writes and reads still reach DistrictCode.
  EXPECT_EQ(Ask(*admin_, DistrictSave("RR1", "n")).dest, "Y");
  EXPECT_EQ(Ask(*admin_, DistrictRead("RR1")).dest, "Y");
}

}  // namespace
