// The real server on a PostgreSQL cluster of the test's own, its account set reaching it
// through a proxy (PgProxy), whose commit is lost with its connection in the ways that a
// transaction's id alone cannot tell:
// - the backend of a pass's transaction is killed while the proxy keeps its COMMIT back, and
//   after the crash recovery the database hands that id out again to a transaction that
//   commits: the server does not take that commit for its own; every client is answered as
//   stored (run again and "Y" once the outcome is known in time, its connection ended
//   without an answer otherwise), and a next number is never given twice;
// - a COMMIT on disk whose backend is held while it waits for a synchronous standby, its
//   connection ended by the server's limit: the look-up cannot end the backend in time, and
//   its client's connection ends without an answer; once the backend goes on, the row is
//   there once and the server logs the commit as committed;
// - on a database that cannot look a transaction up (LEDGER_TEST_NO_COMMIT_LOOKUP), a commit
//   whose reply is lost is never run again: its client's connection ends without an answer,
//   and what it wrote is there once.
// Killing a backend restarts every backend of its cluster: never the suite's shared one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/db.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/system/GenericConfig.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/hold_point.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/pg_proxy.h"
#include "tests/support/table_template.h"
#include "tests/support/time_scale.h"

namespace {

using plat::db::Value;
using testdb::PgProxy;
using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictSave;
using testsupport::HoldPoint;
using testsupport::NextNumber;
using testsupport::Receipt;
using testsupport::ReceiptLine;
using testsupport::RecordMessage;
using testsupport::SendQueued;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using testsupport::UserLogin;

const std::string& kCommitted = testsupport::kLostCommitCommitted;
const std::string& kNotCommitted = testsupport::kLostCommitNotCommitted;
const std::string kNotKnownYet = "the commit lost with the connection to the database is not known yet";
const std::string kCannotLookUp = "the commit lost with the connection to the database cannot be looked up: it is not known";
const std::string kBatchEnded = "the outcome of the commit of the batch is not known: 1 connection is ended without an answer";
const std::string kStatementEnded = "the outcome of its commit is not known; its connection is ended without an answer";

CMessageRecord LineSave(const std::string& id, const std::string& receipt, double qty) {
  const CRecordInsRecord l = ReceiptLine(id, receipt, qty);
  return RecordMessage(l, testsupport::CodeOf(l), "W1");
}
// The draw of the next number of counter `mainid`, as NextNumber sends it.
CMessageRecord NumberDraw(const std::string& mainid) {
  CGenericConfigRecord g;
  g.mainid = mainid;
  g.subid = "id";
  CMessageRecord m = RecordMessage(g, "GC", "R1", "ReadS");
  m.rexmit = " ";
  return m;
}

// What came to the request that `client` sent: its answer, or "ended" when its connection
// ended first, or "nothing" within the safety limit. Change notifications are passed over.
struct Came {
  std::string what;
  CMessageRecord answer;
};
Came Await(SessionClient& client) {
  for (;;) {
    if (!client.HasPendingBytes(testsupport::TestClient::kSafetyLimit)) return {"nothing", {}};
    CMessageRecord m;
    if (!client.Next(m)) return {"ended", {}};
    if (m.msgcode == "TS") continue;
    return {m.dest, m};
  }
}

class LostCommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    cluster_ = testdb::PgCluster::Start(&why);
    if (!cluster_) GTEST_SKIP() << why;
    proxy_ = PgProxy::Start(cluster_->port(), &why);
    ASSERT_TRUE(proxy_) << why;
  }

  void TearDown() override {
    if (proxy_) proxy_->Refuse(false);
    if (HasFailure()) std::printf("the server said:\n%s\n", server_.Output().c_str());
  }

  // Starts the server, its set's connections through the proxy and every request limited to
  // `limit` seconds, and logs the administrator in.
  void StartServer(int limit) {
    const std::string config =
        ServerProcess::Config(1, "N", cluster_->dsn() + ";Servername=127.0.0.1;Port=" + std::to_string(proxy_->port()),
                              cluster_->uid(), cluster_->pwd()) +
        "ReadThreads 0\nRequestTimeLimit " + std::to_string(limit) + "\n";
    ASSERT_TRUE(server_.Start(config)) << server_.Output();
    admin_ = testsupport::LoggedIn(server_, AdminLogin());
    ASSERT_TRUE(admin_);
  }

  // A user saved by the administrator, logged in.
  std::unique_ptr<SessionClient> User(const std::string& id) {
    testsupport::SaveUser(*admin_, id);
    admin_->changes.clear();
    return testsupport::LoggedIn(server_, UserLogin(id));
  }

  // The first column of the first row of `sql` on the cluster itself; 0 without a row.
  double Number(const std::string& sql, const std::vector<Value>& params) {
    auto db = cluster_->Connect();
    auto rs = db->QueryBound(sql, params, plat::db::RecordsetType::ForwardOnly);
    return rs->IsEOF() || rs->GetValue(0).IsNull() ? 0 : rs->GetValue(0).AsDouble();
  }
  long Lines(const std::string& id) {
    return static_cast<long>(Number("SELECT count(*) FROM recordins WHERE idkey = ?", {Value::Text(id)}));
  }
  // The stock of an item of its own (LineSave): its rows, and their quantity.
  long StockRows(const std::string& item) {
    return static_cast<long>(Number("SELECT count(*) FROM currentstock WHERE invcode = ?", {Value::Text(item)}));
  }
  double Stock(const std::string& item) {
    return Number("SELECT sum(qty) FROM currentstock WHERE invcode = ?", {Value::Text(item)});
  }
  long Districts(const std::string& code) {
    return static_cast<long>(Number("SELECT count(*) FROM districtcode WHERE distcode = ?", {Value::Text(code)}));
  }

  std::unique_ptr<testdb::PgCluster> cluster_;
  std::unique_ptr<PgProxy> proxy_;
  ServerProcess server_;
  std::unique_ptr<SessionClient> admin_;
};

// Whether the lost commit's outcome is looked up within the requests' limit, the database
// reachable again before it runs out, or only after it.
struct CrashCase {
  const char* name;
  bool known_in_time;
};
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class CrashedCommitTest : public LostCommitTest, public ::testing::WithParamInterface<CrashCase> {};

// A pass of three clients (a stock-receipt line, a district, a next number) whose COMMIT the
// proxy keeps back while its backend is killed. After the recovery the test commits
// transactions until the database has handed the killed transaction's id out again, so that
// the id reads as committed by another. The outcome is looked up once the database can be
// reached again: not committed, as the commit mark is not there. Known within the limit, the
// three run again and are answered "Y", each stored once; not known by then, their
// connections end without an answer and nothing of them is stored. Either way the server
// never logs the commit as committed, and the number it gives follows the last one given.
TEST_P(CrashedCommitTest, AnIdHandedOutAgainAfterACrashIsNotTakenForTheLostCommit) {
  const CrashCase& c = GetParam();
  // Nothing but the server writes to the cluster's log meanwhile, nor has the log written
  // out early (a standby snapshot, an autovacuum's commit), so that the killed transaction's
  // records are lost with it and the recovery hands its id out again.
  {
    auto direct = cluster_->Connect();
    for (const char* setting : {"wal_level = minimal", "max_wal_senders = 0", "autovacuum = off"}) {
      direct->ExecuteBound(std::string("ALTER SYSTEM SET ") + setting, {});
    }
  }
  ASSERT_TRUE(cluster_->Restart());
  HoldPoint commit(server_.UseHoldDir(), "commit");
  // Known in time: far beyond the recovery and the renewal's backed-off tries. Not known:
  // short, yet long enough for the test to kill the backend before its COMMIT's own limit
  // and for the logins' synchronisations, which it limits too, on a loaded machine.
  ASSERT_NO_FATAL_FAILURE(StartServer((c.known_in_time ? 60 : 8) * testsupport::TimeScale()));
  auto liner = User("lcline");
  auto districter = User("lcdist");
  auto numberer = User("lcnum");
  ASSERT_TRUE(liner && districter && numberer);
  ASSERT_EQ(testsupport::Save(*admin_, Receipt("RKLC")), "Y");
  // A line saved before touches the pages that the lost one writes: its log records are few.
  ASSERT_EQ(Ask(*admin_, LineSave("LCWARM", "RKLC", 1)).dest, "Y");
  const int first = std::atoi(NextNumber(*admin_, "XC71").c_str());
  ASSERT_GT(first, 0);

  // The administrator's pass is held at its commit, so that the next pass gathers the three.
  commit.Arm();
  ASSERT_TRUE(admin_->SendMessage(DistrictSave("LCB0", "nLCB0"), 'X'));
  ASSERT_TRUE(commit.WaitHeld());
  proxy_->Arm(PgProxy::Cut::CommitKept, "LCLINE");
  SendQueued(*liner, LineSave("LCLINE", "RKLC", 5));
  SendQueued(*districter, DistrictSave("LCDIST", "nLCDIST"));
  SendQueued(*numberer, NumberDraw("XC71"));
  commit.Release();
  ASSERT_TRUE(commit.WaitHeld());  // the pass of the three at its commit
  commit.Disarm();
  commit.Release();
  EXPECT_EQ(Await(*admin_).what, "Y");
  ASSERT_TRUE(proxy_->WaitCut()) << "the proxy saw no COMMIT of the pass";

  // The backend that holds the pass's transaction, idle in it with its id; asked on a
  // read-only connection, which writes nothing to the log.
  int pid = 0;
  std::string xid;
  {
    auto direct = plat::db::OpenOdbcReader(cluster_->ConnectText());
    auto rs = direct->QueryBound(
        "SELECT pid, backend_xid::text FROM pg_stat_activity WHERE datname = current_database() AND "
        "state = 'idle in transaction' AND backend_xid IS NOT NULL AND pid <> pg_backend_pid()",
        {}, plat::db::RecordsetType::ForwardOnly);
    ASSERT_FALSE(rs->IsEOF()) << "no backend idle in the pass's transaction";
    pid = static_cast<int>(rs->GetValue(0).AsLong());
    xid = rs->GetValue(1).AsText();
    rs->MoveNext();
    ASSERT_TRUE(rs->IsEOF()) << "more than one backend idle in a transaction";
  }
  proxy_->Refuse(true);  // the server cannot renew its connection before the id is given again
  ASSERT_TRUE(cluster_->Kill(pid));
  ASSERT_TRUE(cluster_->WaitAccepting()) << cluster_->ServerLog();

  // Transactions that commit, one at a time, until one has the killed transaction's id (its
  // epoch is 0 in a new cluster). Where a log record of the killed transaction had been
  // written out before the kill, the recovery has moved the next id past it: the first id
  // is beyond it, and the id reads as aborted instead.
  const unsigned long long lost = std::strtoull(xid.c_str(), nullptr, 10);
  std::string status;
  {
    auto direct = cluster_->Connect();
    unsigned long long id = 0;
    for (int i = 0; i < 100000 && id < lost; ++i) {
      auto rs = direct->QueryBound("SELECT pg_current_xact_id()::text", {}, plat::db::RecordsetType::ForwardOnly);
      id = std::strtoull(rs->GetValue(0).AsText().c_str(), nullptr, 10);
    }
    ASSERT_GE(id, lost);
    auto rs = direct->QueryBound("SELECT pg_xact_status(?::text::xid8)", {Value::Text(xid)},
                                 plat::db::RecordsetType::ForwardOnly);
    status = rs->GetValue(0).AsText();
  }
  std::printf("[ lost id ] %s: id %s of the killed transaction reads as %s\n", c.name, xid.c_str(), status.c_str());

  if (!c.known_in_time) {
    // The limit runs out while the database cannot be reached.
    for (SessionClient* client : {liner.get(), districter.get(), numberer.get()}) {
      EXPECT_EQ(Await(*client).what, "ended");
    }
    EXPECT_TRUE(server_.WaitForOutput(kNotKnownYet)) << server_.Output();
  }
  proxy_->Refuse(false);
  EXPECT_TRUE(server_.WaitForOutput(kNotCommitted)) << server_.Output();

  int given = first;
  if (c.known_in_time) {
    const Came line = Await(*liner);
    EXPECT_EQ(line.what, "Y") << line.answer.reject;
    const Came district = Await(*districter);
    EXPECT_EQ(district.what, "Y") << district.answer.reject;
    const Came number = Await(*numberer);
    ASSERT_EQ(number.what, "Y") << number.answer.reject;
    CGenericConfigRecord drawn;
    drawn.FromText(number.answer);
    EXPECT_EQ(std::atoi(drawn.content.c_str()), first + 1) << drawn.content;
    given = std::atoi(drawn.content.c_str());
  }
  const long stored = c.known_in_time ? 1 : 0;
  EXPECT_EQ(Lines("LCLINE"), stored);
  EXPECT_EQ(StockRows("LCLINE"), stored);
  EXPECT_EQ(Stock("LCLINE"), c.known_in_time ? 5 : 0) << "the line counted once";
  EXPECT_EQ(Districts("LCDIST"), stored);
  // The next number follows the last one given: none is given twice.
  EXPECT_EQ(std::atoi(NextNumber(*admin_, "XC71").c_str()), given + 1);
  EXPECT_EQ(Ask(*admin_, DistrictSave("LCB1", "n")).dest, "Y");
  EXPECT_EQ(server_.Output().find(kCommitted), std::string::npos) << server_.Output();
}

INSTANTIATE_TEST_SUITE_P(Outcome, CrashedCommitTest,
                         ::testing::Values(CrashCase{"KnownInTime", true}, CrashCase{"NotKnownInTime", false}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// The pid of the cluster's backend that waits (wait_event `wait`), other than the watcher's
// own; 0 when none does within the safety limit, or when `gone` says to give up first.
int WaitingBackend(plat::db::Database& watcher, const std::string& wait, const std::function<bool()>& gone) {
  const auto limit = std::chrono::steady_clock::now() + testsupport::TestClient::kSafetyLimit;
  while (std::chrono::steady_clock::now() < limit && !gone()) {
    auto rs = watcher.QueryBound(
        "SELECT pid FROM pg_stat_activity WHERE wait_event = ? AND pid <> pg_backend_pid() ORDER BY pid LIMIT 1",
        {Value::Text(wait)}, plat::db::RecordsetType::ForwardOnly);
    if (!rs->IsEOF()) return static_cast<int>(rs->GetValue(0).AsLong());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// Whether the cluster's commits wait for the synchronous standby that it names (the
// checkpointer takes the setting a moment after the reload): a probe's insert into
// `probe_table`, on a connection of its own, is seen waiting, then let go by a cancel,
// which ends the wait with its commit kept (as its own time limit would, should the cancel
// miss it). Probes again while a probe commits without waiting.
bool CommitsWaitForTheStandby(const testdb::PgCluster& cluster, plat::db::Database& watcher,
                              const std::string& probe_table) {
  const auto limit = std::chrono::steady_clock::now() + testsupport::TestClient::kSafetyLimit;
  while (std::chrono::steady_clock::now() < limit) {
    auto probe = cluster.Connect();
    probe->Execute("SET statement_timeout = " +
                   std::to_string(std::chrono::milliseconds(testsupport::TestClient::kSafetyLimit).count()));
    std::atomic<bool> done{false};
    std::thread insert([&] {
      try {
        probe->ExecuteBound("INSERT INTO " + probe_table + " VALUES (1)", {});
      } catch (const std::exception&) {
      }
      done = true;
    });
    const int waiting = WaitingBackend(watcher, "SyncRep", [&] { return done.load(); });
    if (waiting != 0) {
      watcher.QueryBound("SELECT pg_cancel_backend(?)", {Value::Long(waiting)}, plat::db::RecordsetType::ForwardOnly);
    }
    insert.join();
    if (waiting != 0) return true;
  }
  return false;
}

// A COMMIT that has reached the disk and waits for a synchronous standby that does not
// exist, its backend then stopped there (SIGSTOP): no snapshot sees the transaction ended
// yet, nor its mark, and its id may be at or past every snapshot's xmax, as an id not
// handed out would be. The server's limit ends the connection; the
// look-up on the renewed connection cannot end the old backend by the deadline, so the
// save is not run again (which would wait on the stored row and be answered "N"): its
// client's connection ends without an answer, within the limit and the engine's grace.
// Once the backend goes on, the row is there once and the server logs it committed.
TEST_F(LostCommitTest, ACommitOnDiskWhoseBackendIsHeldIsNeverRunAgain) {
  const int limit = 2 * testsupport::TimeScale();
  ASSERT_NO_FATAL_FAILURE(StartServer(limit));
  auto saver = User("lcheld");
  ASSERT_TRUE(saver);
  auto direct = cluster_->Connect();
  // Whatever ends the test, the backend goes on and commits wait no longer, so that the
  // server and the cluster can stop.
  struct Held {
    const testdb::PgCluster& cluster;
    plat::db::Database& direct;
    int pid = 0;
    void Release() {
      try {
        direct.Execute("ALTER SYSTEM RESET synchronous_standby_names");
        direct.Execute("SELECT pg_reload_conf()");
      } catch (const plat::db::DbError&) {
      }
      if (pid != 0) cluster.Unpause(pid);
      pid = 0;
    }
    ~Held() { Release(); }
  } held{*cluster_, *direct};
  // Made before the standby is named: its commit would wait for it.
  direct->Execute("CREATE TABLE sync_probe (x integer)");
  direct->Execute("ALTER SYSTEM SET synchronous_standby_names = 'missing_standby'");
  direct->Execute("SELECT pg_reload_conf()");
  ASSERT_TRUE(CommitsWaitForTheStandby(*cluster_, *direct, "sync_probe"));

  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(saver->SendMessage(DistrictSave("LCHELD", "nLCHELD"), 'X'));
  held.pid = WaitingBackend(*direct, "SyncRep", [] { return false; });
  ASSERT_NE(held.pid, 0) << "no COMMIT waits for the standby";
  ASSERT_TRUE(cluster_->Pause(held.pid));
  EXPECT_EQ(Districts("LCHELD"), 0) << "seen by a snapshot before its backend ended the transaction";

  const Came came = Await(*saver);
  EXPECT_EQ(came.what, "ended") << came.answer.reject;
  // The limit, the engine's grace of three seconds before it ends the connection, and a
  // margin for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(limit + 3 + 10 * testsupport::TimeScale()));

  held.Release();
  EXPECT_TRUE(server_.WaitForOutput(kCommitted)) << server_.Output();
  EXPECT_EQ(Districts("LCHELD"), 1);
  EXPECT_EQ(server_.Output().find(kNotCommitted), std::string::npos) << server_.Output();
  EXPECT_EQ(server_.Output().find("run again"), std::string::npos) << server_.Output();
  EXPECT_EQ(Ask(*admin_, DistrictSave("LCAFTER", "n")).dest, "Y");
}

// An ExecuteSQL whose COMMIT reply is lost, on the connection of the set's client role: its
// commit is looked up through the mark that it left by the server's function, answered "Y"
// and applied once, and the renewed connection serves the next statement.
TEST_F(LostCommitTest, AClientStatementsLostCommitIsLookedUpByItsMark) {
  StartServer(60 * testsupport::TimeScale());
  if (HasFatalFailure()) return;
  ASSERT_EQ(Ask(*admin_, DistrictSave("LCSQL", "n")).dest, "Y");
  const auto grade = [&] { return Number("SELECT grade FROM districtcode WHERE distcode = ?", {Value::Text("LCSQL")}); };
  const double before = grade();
  auto client = User("lcs1");
  ASSERT_TRUE(client);
  proxy_->Arm(PgProxy::Cut::CommitReply, "LCSQL");
  ASSERT_TRUE(client->SendMessage(
      testsupport::Statement("UPDATE DistrictCode SET Grade = Grade + 1 WHERE DistCode = 'LCSQL'"), 'X'));
  const Came came = Await(*client);
  EXPECT_EQ(came.what, "Y") << came.answer.reject;
  EXPECT_TRUE(proxy_->WaitCut());
  EXPECT_TRUE(server_.WaitForOutput("the commit lost with the connection of client statements committed"))
      << server_.Output();
  EXPECT_EQ(grade(), before + 1);
  // The client role's connection serves again, and the server's own saves never stopped.
  EXPECT_EQ(Ask(*client, testsupport::Statement("UPDATE DistrictCode SET Grade = Grade + 1 WHERE DistCode = "
                                                 "'LCSQL'"))
                .dest,
            "Y");
  EXPECT_EQ(grade(), before + 2);
  EXPECT_EQ(Ask(*admin_, DistrictSave("LCAFTER", "n")).dest, "Y");
}

// On a database that cannot look a transaction up, a request whose COMMIT reply is lost:
// what the proxy watches for, the request, whether it commits in a pass's batch (an
// ExecuteSQL commits on its own), the number that the test reads of the row it writes (one
// number, of the row named by `marker`) and what that holds once written once.
struct NoLookUpCase {
  const char* name;
  const char* marker;
  CMessageRecord request;
  bool batch;
  const char* stored_sql;
  double stored;
};

// A stock-receipt line's save and an ExecuteSQL UPDATE whose COMMIT replies are lost are not
// run again: each client's connection ends without an answer, the line is stored once and
// counted once in its item's stock, the UPDATE applied once.
TEST_F(LostCommitTest, WithoutALookUpALostCommitIsNeverRunAgain) {
  ::setenv("LEDGER_TEST_NO_COMMIT_LOOKUP", "1", 1);
  StartServer(60 * testsupport::TimeScale());
  ::unsetenv("LEDGER_TEST_NO_COMMIT_LOOKUP");
  if (HasFatalFailure()) return;
  ASSERT_EQ(testsupport::Save(*admin_, Receipt("RKNL")), "Y");
  ASSERT_EQ(Ask(*admin_, DistrictSave("NLUPD", "n")).dest, "Y");
  const double grade = Number("SELECT grade FROM districtcode WHERE distcode = ?", {Value::Text("NLUPD")});

  const NoLookUpCase cases[] = {
      {"stock-receipt line", "NLLINE", LineSave("NLLINE", "RKNL", 5), true,
       "SELECT sum(qty) FROM currentstock WHERE invcode = ?", 5},
      {"ExecuteSQL UPDATE", "NLUPD",
       testsupport::Statement("UPDATE DistrictCode SET Grade = Grade + 1 WHERE DistCode = 'NLUPD'"), false,
       "SELECT grade FROM districtcode WHERE distcode = ?", grade + 1},
  };
  int n = 0;
  for (const NoLookUpCase& k : cases) {
    SCOPED_TRACE(k.name);
    auto client = User("nlu" + std::to_string(++n));
    ASSERT_TRUE(client);
    const size_t before = server_.Output().size();
    proxy_->Arm(PgProxy::Cut::CommitReply, k.marker);
    ASSERT_TRUE(client->SendMessage(k.request, 'X'));
    EXPECT_EQ(Await(*client).what, "ended");
    EXPECT_TRUE(proxy_->WaitCut());
    EXPECT_TRUE(server_.WaitForOutput(k.batch ? kBatchEnded : kStatementEnded)) << server_.Output();
    const std::string log = server_.Output().substr(before);
    if (k.batch) {
      EXPECT_NE(log.find(kCannotLookUp), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("run again"), std::string::npos) << log;
    EXPECT_EQ(Number(k.stored_sql, {Value::Text(k.marker)}), k.stored);
  }
  EXPECT_EQ(Lines("NLLINE"), 1);
  EXPECT_EQ(StockRows("NLLINE"), 1);
  // The server goes on serving once its connection is renewed.
  EXPECT_EQ(Ask(*admin_, DistrictSave("NLAFTER", "n")).dest, "Y");
}

}  // namespace
