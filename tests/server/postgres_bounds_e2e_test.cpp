// The real server binary on loopback, on PostgreSQL through ODBC, with reader threads and
// with "ReadThreads 0": a statement that a cancel does not end (one long computation of
// huge numbers, which the database server never interrupts) is ended harder at its limit,
// as a client's "ExecuteSQL", as a "Select" and as a CHECK behind another client's save:
// answered within the limit while the database server still computes it, everybody served
// after it on a new connection, and the server's stop ends cleanly while one runs. And the
// results are read in bounded pieces: a client's "ExecuteSQL" of a query reads none of its
// rows, a "Select" reads no piece sized by a row before it nor a row beyond
// "ResultMemoryLimit" (keeping the rows before it), a synchronisation that meets such a row
// ends without "END", and a read by key of it is answered "N" naming the bound; the server's
// peak memory stays far below what the rows hold. A Select's or a synchronisation's row far
// past the bound, one client or two at once, costs the server no copy of it: the database
// server measures it before it is sent.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <thread>

#include "platform/password_hash.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/time_scale.h"

namespace {

using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::NextAnswer;
using testsupport::ParameterRequest;
using testsupport::SessionClient;
using testsupport::UserLogin;

constexpr long long kMiB = 1024 * 1024;

CMessageRecord StatementOf(const std::string& sql) { return ParameterRequest("E1", "ExecuteSQL", sql); }
CMessageRecord SelectOf(const std::string& sql, int slot) {
  return ParameterRequest("S1", "Select", "DistrictCode", sql, std::to_string(slot));
}

bool Names(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The sum of `terms` squares of `x`, a number of 65,000 digits: PostgreSQL multiplies each
// pair whole, looking at no cancel meanwhile, some tenths of a second each. Its length as
// text, so that the result is short.
std::string Squares(const std::string& x, int terms) {
  std::string sum;
  for (int i = 0; i < terms; ++i) sum += std::string(i ? " + " : "") + x + " * " + x;
  return "length((" + sum + ")::text)";
}

// Terms of Squares for some 15 s on an idle machine (longer where the waits are), well past
// the limits of the tests and the grace after a cancel.
int Terms() { return std::min(150 * testsupport::TimeScale(), 400); }

// The databases of the cases whose statements a cancel does not end are in a cluster of
// the process's own, stopped at its exit. A backend busy in one long computation absorbs
// no signal, and every DROP DATABASE of its cluster waits for each backend to absorb one:
// in the suite's shared cluster, the other cases' ends would wait for these computations.
bool UseOwnCluster(std::string* why_not) {
  static std::unique_ptr<testdb::PgCluster> cluster;
  if (cluster) return true;
  cluster = testdb::PgCluster::Start(why_not);
  if (!cluster) return false;
  setenv("LEDGER_TEST_PG_DSN", cluster->dsn().c_str(), 1);
  setenv("LEDGER_TEST_PG_UID", cluster->uid().c_str(), 1);
  setenv("LEDGER_TEST_PG_PWD", cluster->pwd().c_str(), 1);
  return true;
}

class PostgresBoundsTest : public testsupport::EngineReadersTest {
 protected:
  void SetUp() override {
    if (!postgres()) GTEST_SKIP() << "PostgreSQL's own";
    EngineReadersTest::SetUp();
  }

  void StartServer(const std::string& extra) {
    ASSERT_TRUE(engine_.Start(ReadersConfig() + extra)) << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.port(), AdminLogin());
    ASSERT_TRUE(admin_);
    for (const char* id : {"u1", "u2"}) testsupport::SaveUser(*admin_, id);
    saver_ = testsupport::LoggedIn(engine_.port(), UserLogin("u1"));
    ASSERT_TRUE(saver_);
    direct_ = engine_.Direct();
  }

  // The statements of the server's connections whose text holds `tag` that the database
  // server is running.
  long Running(const std::string& tag) {
    return direct_
        ->QueryBound("select count(*) from pg_stat_activity where datname = current_database() and state = 'active' "
                     "and pid <> pg_backend_pid() and query ilike ?",
                     {plat::db::Value::Text("%" + tag + "%")}, plat::db::RecordsetType::ForwardOnly)
        ->GetValue(0)
        .AsLong();
  }
  std::string Activity() {
    std::string out;
    auto rs = direct_->QueryBound("select state, left(query, 300) from pg_stat_activity where state = 'active'", {},
                                  plat::db::RecordsetType::ForwardOnly);
    for (; !rs->IsEOF(); rs->MoveNext()) out += rs->GetValue(0).AsText() + ": " + rs->GetValue(1).AsText() + "\n";
    return out;
  }
  // Waits until the database server runs a statement tagged `tag` (`running`) or none.
  bool WaitRunning(const std::string& tag, bool running) {
    const auto limit = std::chrono::steady_clock::now() + 2 * testsupport::TestClient::kSafetyLimit;
    while (std::chrono::steady_clock::now() < limit) {
      if ((Running(tag) > 0) == running) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Another client's save is answered "Y", the administrator's statement runs, and a new
  // login is synchronised to its end.
  void ExpectEveryoneServed() {
    SCOPED_TRACE("everyone served after it");
    const std::string code = "G" + std::to_string(++codes_);
    CMessageRecord reply;
    // The set's connection, which the statement's end took with it, is opened again in the
    // background from its first use after the loss: until it is open, a save is refused
    // naming the loss.
    const auto limit = std::chrono::steady_clock::now() + testsupport::TestClient::kSafetyLimit;
    for (;;) {
      ASSERT_TRUE(saver_->Request(DistrictSave(code, "n" + code), reply)) << "no answer to another client's save";
      if (reply.dest == "Y" || !Names(reply.reject, "connection to the database is lost") ||
          std::chrono::steady_clock::now() >= limit) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(reply.dest, "Y") << reply.reject;
    reply = Ask(*admin_, StatementOf("update DistrictCode set Grade = 1 where DistCode = '" + code + "'"));
    EXPECT_EQ(reply.dest, "Y") << reply.reject;
    SessionClient later;
    ASSERT_TRUE(later.Connect(engine_.port()));
    EXPECT_EQ(later.Login(UserLogin("u2")).substr(0, 2), "Y:");
    if (HasFailure()) ADD_FAILURE() << "the server said:\n" << engine_.server().Output() << Activity();
  }

  std::unique_ptr<SessionClient> admin_, saver_;
  std::unique_ptr<plat::db::Database> direct_;
  int codes_ = 0;
  int slots_ = 0;
};

// The statements that a cancel does not end keep the database server computing for some
// seconds each: with readers only (which thread reads does not change how a statement is
// ended), each case in a cluster of its own (a slot of the suite's clusters of their own).
// Their backends, which are ended with them and serve nothing after, compute at the lowest
// priority, so that on a small machine they take only the time that the other cases of
// the suite leave (the renewed connection's start among them).
class PostgresHardEndTest : public PostgresBoundsTest {
 protected:
  void SetUp() override {
    if (!postgres()) GTEST_SKIP() << "PostgreSQL's own";
    std::string why;
    if (!UseOwnCluster(&why)) GTEST_SKIP() << why;
    PostgresBoundsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    lowering_ = std::thread([this] { LowerComputing(); });
  }
  void TearDown() override {
    stop_lowering_ = true;
    if (lowering_.joinable()) lowering_.join();
    PostgresBoundsTest::TearDown();
  }

  // The squares, long past "SqlTimeLimit" and "RequestTimeLimit", as `verb` sends them
  // ('E' ExecuteSQL, 'S' Select, 'W' a save that a CHECK holds): answered (a Select fills
  // no slot) while the database server still computes it, and naming the limit (`says`);
  // another client's save sent behind it is answered "Y".
  void EndedHarder(char verb, const char* says) {
    // A request's own limit comes later: a client's statement stops at its own.
    const int seconds = 2 * testsupport::TimeScale();
    ASSERT_NO_FATAL_FAILURE(StartServer("SqlTimeLimit " + std::to_string(seconds) + "\nRequestTimeLimit " +
                                        std::to_string(2 * seconds) + "\n"));
    const int terms = Terms();
    const std::string tag = "sq_" + std::string(1, verb) + "_" + std::to_string(++slots_);
    const std::string code = "PBNM" + std::to_string(slots_);
    // The tag first: the database server shows the first kilobyte of a statement's text.
    const std::string query =
        "select 1 as " + tag + ", " + Squares("x", terms) + " as n from (select 10::numeric ^ 65000 - 1 as x) s";
    // What the database server runs: the save's own statement behind the check.
    const std::string running = verb == 'W' ? "insert into \"districtcode\"" : tag;
    if (verb == 'W') {
      // Planted as a client's statement would plant it (the text is long: straight into
      // the database). Not folded when the table is altered: it reads the row's Grade.
      direct_->ExecuteBound("alter table DistrictCode add constraint " + tag + " check (DistCode <> '" + code +
                                "' or " + Squares("(Grade + 10::numeric ^ 65000 - 1)", terms) + " > 0)",
                            {});
      ASSERT_TRUE(saver_->SendMessage(DistrictSave(code, "n"), 'X'));
    } else {
      ASSERT_TRUE(admin_->SendMessage(verb == 'E' ? StatementOf(query) : SelectOf(query, slots_), 'X'));
    }
    ASSERT_TRUE(WaitRunning(running, true)) << engine_.server().Output() << Activity();
    // Behind it on the same account set.
    if (verb != 'W') {
      ASSERT_TRUE(saver_->SendMessage(DistrictSave(code, "n"), 'X'));
    }
    CMessageRecord reply;
    if (verb == 'S') {
      reply = Ask(*admin_, ParameterRequest("S1", "Count", "", "", std::to_string(slots_)));
      EXPECT_EQ(reply.dest, "0");
    } else {
      if (verb == 'W') {
        // The save that the check holds is ended at the request's limit and its connection
        // lost: run again after the loss, it keeps the deadline it had and is stopped at
        // once. The bound leaves room for a second run to the limit and its hard end.
        const auto within = 2 * std::chrono::seconds(2 * seconds + 3) + std::chrono::seconds(10) +
                            testsupport::TestClient::kSafetyLimit;
        ASSERT_TRUE(saver_->HasPendingBytes(std::chrono::duration_cast<std::chrono::milliseconds>(within)))
            << engine_.server().Output() << Activity();
      }
      ASSERT_TRUE(NextAnswer(verb == 'E' ? *admin_ : *saver_, reply)) << engine_.server().Output() << Activity();
      EXPECT_EQ(reply.dest, "N");
      EXPECT_TRUE(Names(reply.reject, says)) << reply.reject;
    }
    EXPECT_GT(Running(running), 0) << "answered only once the database server had ended the statement";
    if (verb != 'W') {
      // Answered once the set's connection, which the statement's end took with it, is
      // open again, or at its own limit, counted from its arrival: never refused for the
      // loss alone.
      ASSERT_TRUE(NextAnswer(*saver_, reply)) << engine_.server().Output() << Activity();
      EXPECT_TRUE(reply.dest == "Y" || Names(reply.reject, "time limit of a request")) << reply.reject;
    } else {
      // Waits for the session that the check ran in to end, which holds the table.
      direct_->Execute("alter table DistrictCode drop constraint " + tag);
    }
    ASSERT_TRUE(WaitRunning(running, false));
    ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());
  }

 private:
  // The backends of the case's database that have been computing (waiting for nothing) a
  // statement of the squares, or a save that their check holds, for over a second, looked
  // for every 100 ms through a connection of its own.
  void LowerComputing() {
    try {
      std::unique_ptr<plat::db::Database> db = engine_.Direct();
      while (!stop_lowering_) {
        auto rs = db->QueryBound(
            "select pid from pg_stat_activity where datname = current_database() and state = 'active' and "
            "wait_event is null and pid <> pg_backend_pid() and now() - query_start > interval '1 second' and "
            "(query ilike '%sq\\_%' or query ilike 'insert into \"districtcode\"%')",
            {}, plat::db::RecordsetType::ForwardOnly);
        for (; !rs->IsEOF(); rs->MoveNext()) {
          // Best effort: a backend that has just ended, or one this user may not lower, is left.
          setpriority(PRIO_PROCESS, static_cast<id_t>(rs->GetValue(0).AsLong()), 19);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    } catch (const plat::db::DbError& e) {
      // The lowering is an aid to the rest of the suite, not part of what the case checks.
      std::fprintf(stderr, "the computing backends are no longer lowered: %s\n", e.what());
    }
  }

  std::atomic<bool> stop_lowering_{false};
  std::thread lowering_;
};

// Each verb in a case of its own, so that the cases, each computing in a cluster of its
// own, run side by side.
TEST_P(PostgresHardEndTest, AnExecuteSqlThatACancelDoesNotEndIsEndedHarder) {
  EndedHarder('E', "time limit of client SQL");
}
TEST_P(PostgresHardEndTest, ASelectThatACancelDoesNotEndIsEndedHarder) { EndedHarder('S', ""); }
TEST_P(PostgresHardEndTest, ASaveThatACheckHoldsPastACancelIsEndedHarder) {
  EndedHarder('W', "time limit of a request");
}

// Without limits, SIGTERM ends a server whose account set's thread waits for the squares:
// cleanly, not by the last resort of the stop.
TEST_P(PostgresHardEndTest, TheStopEndsAStatementThatACancelDoesNotEnd) {
  ASSERT_NO_FATAL_FAILURE(StartServer("SqlTimeLimit 0\nRequestTimeLimit 0\n"));
  const std::string tag = "sq_stop";
  ASSERT_TRUE(admin_->SendMessage(
      StatementOf("select 1 as " + tag + ", " + Squares("x", Terms()) +
                  " as n from (select 10::numeric ^ 65000 - 1 as x) s"),
      'X'));
  ASSERT_TRUE(WaitRunning(tag, true));
  EXPECT_EQ(engine_.server().Stop(), 0) << engine_.server().Output();
  EXPECT_TRUE(WaitRunning(tag, false));
}

// With "ResultMemoryLimit 2": what each statement would bring, and what it is answered.
TEST_P(PostgresBoundsTest, ResultsAreReadInBoundedPieces) {
  ASSERT_NO_FATAL_FAILURE(StartServer("ResultMemoryLimit 2\n"));
  const long long start_peak = testsupport::PeakMemory(engine_.server().pid());
  const std::string refusal = "that one row may take (ResultMemoryLimit)";
  // ExecuteSQL of 240 MB of rows: it runs, none of them read.
  CMessageRecord reply =
      Ask(*admin_, StatementOf("select repeat('x', 8000000) as DistCode from generate_series(1, 30)"));
  EXPECT_EQ(reply.dest, "Y") << reply.reject;
  // Writes that hand back 240 MB of rows, and a query that locks its rows: they run, none
  // of their rows read.
  for (const char* statement :
       {"insert into DistrictCode (DistCode, DistName) select 'RT' || g, 'n' from generate_series(1, 30) g "
        "returning repeat('x', 8000000)",
        "select repeat('x', 8000000) from DistrictCode where DistCode like 'RT%' for update",
        "update DistrictCode set DistName = 'm' where DistCode like 'RT%' returning repeat('x', 8000000)",
        "delete from DistrictCode where DistCode like 'RT%' returning repeat('x', 8000000);"}) {
    reply = Ask(*admin_, StatementOf(statement));
    EXPECT_EQ(reply.dest, "Y") << statement << ": " << reply.reject;
  }
  EXPECT_EQ(engine_.Rows("DistrictCode where DistCode like 'RT%'"), 0);
  // What still hands rows back to ExecuteSQL, whatever its words: a query whose column is
  // named as a write, a query that writes in its WITH, a rule that returns rows. Each row is
  // read alone and let go, and one past the bound stops the statement, naming it: none of
  // the 240 MB is held.
  direct_->ExecuteBound("create rule rt_rows as on insert to DistrictCode where new.DistCode = 'RTRULE' do also "
                        "select repeat('x', 8000000) from generate_series(1, 30)",
                        {});
  for (const char* statement :
       {"select repeat('x', 8000000) as Memo, 1 as delete from generate_series(1, 30)",
        "with w as (update DistrictCode set DistName = DistName where DistCode = 'none' returning 1) "
        "select repeat('x', 8000000) from generate_series(1, 30)",
        "insert into DistrictCode (DistCode, DistName) values ('RTRULE', 'n')"}) {
    reply = Ask(*admin_, StatementOf(statement));
    EXPECT_EQ(reply.dest, "N") << statement;
    EXPECT_TRUE(Names(reply.reject, refusal)) << statement << ": " << reply.reject;
  }
  direct_->ExecuteBound("drop rule rt_rows on DistrictCode", {});
  EXPECT_EQ(engine_.Rows("DistrictCode where DistCode = 'RTRULE'"), 0);
  // A Select whose first row is short and the next 200 are 1.5 MB each (300 MB): the
  // slots keep what fits.
  ASSERT_TRUE(admin_->SendMessage(
      SelectOf("select 'L' || g as DistCode, 'n' as DistName, case when g = 0 then 'x' else repeat('y', 1500000) "
               "end as Memo from generate_series(0, 200) g",
               1),
      'X'));
  EXPECT_GE(std::atoi(Ask(*admin_, ParameterRequest("S1", "Count", "", "", "1")).dest.c_str()), 1);
  // One row of 24 MB after a short one: the slots keep the short one, the log says why.
  ASSERT_TRUE(admin_->SendMessage(
      SelectOf("select 'L' || g as DistCode, 'n' as DistName, case when g = 0 then 'x' else repeat('y', 24000000) "
               "end as Memo from generate_series(0, 1) g",
               2),
      'X'));
  EXPECT_EQ(Ask(*admin_, ParameterRequest("S1", "Count", "", "", "2")).dest, "1");
  EXPECT_TRUE(engine_.server().WaitForOutput(refusal)) << engine_.server().Output();
  // 30 rows of 8 MB in a text column of a synchronised table, put there by a client
  // statement.
  direct_->ExecuteBound("alter table DistrictCode alter column Memo type text", {});
  for (int i = 1; i <= 30; ++i) {
    ASSERT_TRUE(saver_->Request(DistrictSave("BIG" + std::to_string(i), "n"), reply));
    ASSERT_EQ(reply.dest, "Y") << reply.reject;
  }
  reply = Ask(*admin_, StatementOf("update DistrictCode set Memo = repeat('z', 8000000) where DistCode like 'BIG%'"));
  ASSERT_EQ(reply.dest, "Y") << reply.reject;
  {
    SessionClient late;
    ASSERT_TRUE(late.Connect(engine_.port()));
    EXPECT_EQ(late.Login(UserLogin("u2")), "<no END>");
    EXPECT_TRUE(late.WaitForClose());
  }
  reply = Ask(*saver_, DistrictRead("BIG1"));
  EXPECT_EQ(reply.dest, "N");
  EXPECT_TRUE(Names(reply.reject, refusal)) << reply.reject;
  if (testsupport::kMemoryMeasured) {
    const long long peak = testsupport::PeakMemory(engine_.server().pid());
    ASSERT_GT(peak, 0);
    // The driver's own copies of the 24 MB row (it reads a row whole) and a piece of two
    // 8 MB rows; not the 240 MB of any result.
    EXPECT_LT(peak, start_peak + 120 * kMiB) << "the server's peak grew by " << (peak - start_peak) / kMiB << " MiB";
  }
  reply = Ask(*admin_, StatementOf("delete from DistrictCode where DistCode like 'BIG%'"));
  ASSERT_EQ(reply.dest, "Y") << reply.reject;
  ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());
}

// With "ResultMemoryLimit 1": rows far past the bound, which the database server measures
// before it sends them. A Select of one 48 MB row (string_agg), by one client and by two at
// once, fills no slot and the log names the bound; a row of the bound is kept; a synchronised
// table's planted 96 MB row ends two logins at once without "END". The server's peak grows by
// no more than README states for each Select or synchronisation at once (four times the
// bound: its allowance and libpq's room), besides the logins' password checks, far from one
// copy of the row.
TEST_P(PostgresBoundsTest, ARowPastTheBoundIsMeasuredBeforeItArrives) {
  ASSERT_NO_FATAL_FAILURE(StartServer("ResultMemoryLimit 1\n"));
  const std::string refusal = "that one row may take (ResultMemoryLimit)";
  const std::string huge = "string_agg(repeat('y', 1000), '') from generate_series(1, 48000)";
  // The synchronisations' row is twice as long: the logins' password checks may take their
  // window's peak one verification higher (below), and a copy of this row stands far above
  // that still.
  const std::string planted = "string_agg(repeat('y', 1000), '') from generate_series(1, 96000)";
  // Another user for each client beside the first: a second login of a user ends the first.
  for (const char* id : {"u3", "u4"}) testsupport::SaveUser(*admin_, id);
  std::unique_ptr<SessionClient> other = testsupport::LoggedIn(engine_.port(), UserLogin("u3"));
  ASSERT_TRUE(other);
  // What two at once may add: four times the bound each, and room for what else the server
  // does meanwhile (a worker's first use of its heap), and for two logins at once one more
  // password verification: theirs may run at once where the two before them may not have.
  const long long allowed = 2 * 4 * kMiB + 8 * kMiB;
  long long peak = testsupport::PeakMemory(engine_.server().pid());
  const auto grown = [&](const char* what, long long room) {
    if (!testsupport::kMemoryMeasured) return;
    const long long now = testsupport::PeakMemory(engine_.server().pid());
    ASSERT_GT(now, 0);
    EXPECT_LT(now - peak, allowed + room) << what << ": the server's peak grew by " << (now - peak) / kMiB << " MiB";
    peak = now;
  };
  for (int clients : {1, 2}) {
    SCOPED_TRACE(std::to_string(clients) + " at once");
    const int slot = ++slots_;
    std::vector<SessionClient*> selecting = {admin_.get(), other.get()};
    selecting.resize(static_cast<size_t>(clients));
    for (SessionClient* client : selecting) {
      ASSERT_TRUE(client->SendMessage(SelectOf("select 'H1' as DistCode, 'n' as DistName, " + huge + " as Memo", slot),
                                      'X'));
    }
    for (SessionClient* client : selecting) {
      EXPECT_EQ(Ask(*client, ParameterRequest("S1", "Count", "", "", std::to_string(slot))).dest, "0")
          << engine_.server().Output();
    }
  }
  EXPECT_TRUE(engine_.server().WaitForOutput(refusal)) << engine_.server().Output();
  // A row of the bound, as its slot counts it, is kept.
  ASSERT_TRUE(admin_->SendMessage(
      SelectOf("select 'H2' as DistCode, 'n' as DistName, repeat('z', 1048000) as Memo", ++slots_), 'X'));
  EXPECT_EQ(Ask(*admin_, ParameterRequest("S1", "Count", "", "", std::to_string(slots_))).dest, "1");
  ASSERT_NO_FATAL_FAILURE(grown("the Selects", 0));
  // Two logins at once, synchronised to "END" (what their synchronisations take besides a
  // row), then again with the planted row.
  direct_->ExecuteBound("alter table DistrictCode alter column Memo type text", {});
  CMessageRecord reply;
  ASSERT_TRUE(saver_->Request(DistrictSave("HUGE", "n"), reply));
  ASSERT_EQ(reply.dest, "Y") << reply.reject;
  const auto two_logins = [&](const std::string& answer) {
    SessionClient logins[2];
    std::string answers[2];
    for (SessionClient& login : logins) ASSERT_TRUE(login.Connect(engine_.port()));
    std::thread beside([&] { answers[1] = logins[1].Login(UserLogin("u4")); });
    answers[0] = logins[0].Login(UserLogin("u2"));
    beside.join();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(answers[i].substr(0, answer.size()), answer) << engine_.server().Output();
      if (answer == "<no END>") {
        EXPECT_TRUE(logins[i].WaitForClose());
      }
    }
  };
  ASSERT_NO_FATAL_FAILURE(two_logins("Y:"));
  // Reads by key of rows on either side of the measures: a short row comes by the few, one
  // that they do not find short by the whole check, which tells one within the bound (too
  // long for a frame) from one past it.
  {
    const struct {
      const char* code;
      const char* memo;  // the stored value's SQL; null: no such row
      const char* dest;
      const char* names;  // what the refusal names
    } reads[] = {
        {"RK1", "'short'", "Y", ""},
        {"RK2", "repeat('m', 600000)", "N", "more than one frame holds"},
        {"RK3", "repeat('m', 1500000)", "N", "(ResultMemoryLimit)"},
        {"RK4", nullptr, "N", ""},
    };
    for (const auto& read : reads) {
      SCOPED_TRACE(read.code);
      if (read.memo != nullptr) {
        ASSERT_TRUE(saver_->Request(DistrictSave(read.code, "n"), reply));
        ASSERT_EQ(reply.dest, "Y") << reply.reject;
        direct_->ExecuteBound(std::string("update DistrictCode set Memo = ") + read.memo + " where DistCode = '" +
                                  read.code + "'",
                              {});
      }
      reply = Ask(*saver_, DistrictRead(read.code));
      EXPECT_EQ(reply.dest, read.dest) << reply.reject;
      EXPECT_TRUE(Names(reply.reject, read.names)) << reply.reject;
      if (std::string(read.dest) == "Y") EXPECT_NE(reply.socketmsg.find("short"), std::string::npos) << reply.socketmsg;
    }
    direct_->ExecuteBound("delete from DistrictCode where DistCode like 'RK%'", {});
  }
  if (testsupport::kMemoryMeasured) peak = testsupport::PeakMemory(engine_.server().pid());
  direct_->ExecuteBound("update DistrictCode set Memo = (select " + planted + ") where DistCode = 'HUGE'", {});
  ASSERT_NO_FATAL_FAILURE(two_logins("<no END>"));
  ASSERT_NO_FATAL_FAILURE(grown("the synchronisations", static_cast<long long>(plat::kPasswordHashMemory)));
  direct_->ExecuteBound("delete from DistrictCode where DistCode = 'HUGE'", {});
  ASSERT_NO_FATAL_FAILURE(ExpectEveryoneServed());
}

INSTANTIATE_TEST_SUITE_P(Postgres, PostgresHardEndTest,
                         ::testing::Combine(::testing::Values(testdb::Kind::Postgres), ::testing::Values(4)),
                         testsupport::EngineReadersName);
INSTANTIATE_TEST_SUITE_P(Postgres, PostgresBoundsTest,
                         ::testing::Combine(::testing::Values(testdb::Kind::Postgres),
                                            ::testing::ValuesIn(testsupport::ReadersAndNone())),
                         testsupport::EngineReadersName);

}  // namespace
