// The real server on a PostgreSQL account set whose connection to its database goes through
// a proxy of the test's own (PgProxy), which breaks it at chosen moments: a COMMIT whose reply
// is lost, a COMMIT that never reaches the database, a commit still running when its client
// is lost, a database that cannot be reached again for longer than a request may take, a
// synchronisation's reader cut after some rows. Each answer says what is stored ("Y" stored
// once, nothing answered where the outcome stays unknown), also after a restart of the server,
// and a synchronisation cut short never ends with "END". The table of commit marks emptied or
// dropped between a loss and its look-up leaves the outcome unknown, and a renewed connection
// that cannot keep marks is logged as the open logs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include <unistd.h>

#include "platform/db/db.h"
#include "tables/partners/DistrictCode.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/system/GenericConfig.h"
#include "tests/support/db_fixture.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/hold_point.h"
#include "tests/support/pg_proxy.h"
#include "tests/support/table_template.h"

namespace {

using plat::db::Value;
using testdb::PgProxy;
using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::HoldPoint;
using testsupport::NextAnswer;
using testsupport::NextNumber;
using testsupport::RecordMessage;
using testsupport::SendQueued;
using testsupport::ServerProcess;
using testsupport::SessionClient;

using testsupport::Receipt;
using testsupport::ReceiptLine;

const std::string& kCommitted = testsupport::kLostCommitCommitted;
const std::string& kNotCommitted = testsupport::kLostCommitNotCommitted;

class CommitOutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    place_ = testdb::Place::Make(testdb::Kind::Postgres, testdb::EveryTable(), &why);
    if (!place_) GTEST_SKIP() << why;
    const char* port = std::getenv("LEDGER_TEST_PG_PORT");
    if (port == nullptr) GTEST_SKIP() << "LEDGER_TEST_PG_PORT is not set";
    proxy_ = PgProxy::Start(std::atoi(port), &why);
    ASSERT_TRUE(proxy_) << why;
  }

  // Starts the server with its account set's connections through the proxy; the reads run
  // on the set's own connection unless `readers` says otherwise; the place's own role
  // unless `uid` names another.
  void StartServer(const std::string& more = std::string(), int readers = 0, const std::string& uid = std::string(),
                   const std::string& pwd = std::string()) {
    config_ = ServerProcess::Config(1, "N", place_->dsn() + ";Servername=127.0.0.1;Port=" +
                                              std::to_string(proxy_->port()),
                                    uid.empty() ? place_->uid() : uid, uid.empty() ? place_->pwd() : pwd) +
              "ReadThreads " + std::to_string(readers) + "\n" + more;
    ASSERT_TRUE(server_.Start(config_)) << server_.Output();
    admin_ = testsupport::LoggedIn(server_, AdminLogin());
    ASSERT_TRUE(admin_);
  }

  // The rows of `sql` (one number) counted on the account set itself.
  long Count(const std::string& sql, const std::vector<Value>& params = {}) {
    auto db = place_->Connect();
    auto rs = db->QueryBound(sql, params, plat::db::RecordsetType::ForwardOnly);
    return rs->IsEOF() ? 0 : rs->GetValue(0).AsLong();
  }
  long DistrictRows(const std::string& code) {
    return Count("SELECT count(*) FROM districtcode WHERE distcode = ?", {Value::Text(code)});
  }

  std::unique_ptr<testdb::Place> place_;
  std::unique_ptr<PgProxy> proxy_;
  ServerProcess server_;
  std::string config_;
  std::unique_ptr<SessionClient> admin_;
};

// One request whose commit the proxy breaks: what it sends, and how the test sees its
// answer and what is stored.
struct LostCommitCase {
  const char* name;
  PgProxy::Cut cut;
};

// Each kind of request, its COMMIT's reply lost or the COMMIT itself dropped: answered "Y"
// and stored once, either as the commit that went through or as the request run again on the
// renewed connection; then, after a restart, the server reads back every row it answered for.
TEST_F(CommitOutcomeTest, EachRequestWhoseCommitIsCutIsAnsweredAsStoredOnce) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  testsupport::SaveUser(*admin_, "cutu1");
  testsupport::SaveUser(*admin_, "cutu2");
  admin_->changes.clear();
  ASSERT_EQ(testsupport::Save(*admin_, Receipt("RKCUT")), "Y");
  const std::string first_number = NextNumber(*admin_, "XC61");
  ASSERT_NE(first_number.substr(0, 1), "N") << first_number;
  int numbers = 0;

  for (const LostCommitCase& c : {LostCommitCase{"reply lost", PgProxy::Cut::CommitReply},
                                  LostCommitCase{"commit dropped", PgProxy::Cut::Commit}}) {
    SCOPED_TRACE(c.name);
    const std::string tag = c.cut == PgProxy::Cut::CommitReply ? "R" : "D";
    const size_t committed_before = server_.Output().size();

    // A save sent alone.
    const std::string code = "CUTS" + tag;
    proxy_->Arm(c.cut, code);
    EXPECT_EQ(Ask(*admin_, DistrictSave(code, "n" + code)).dest, "Y");
    EXPECT_TRUE(proxy_->WaitCut());
    EXPECT_EQ(DistrictRows(code), 1);

    // A stock-receipt line, counted once in its item's stock.
    const std::string line = "LNCUT" + tag;
    proxy_->Arm(c.cut, line);
    EXPECT_EQ(testsupport::Save(*admin_, ReceiptLine(line, "RKCUT", 5)), "Y");
    EXPECT_TRUE(proxy_->WaitCut());
    EXPECT_EQ(Count("SELECT count(*) FROM recordins WHERE idkey = ?", {Value::Text(line)}), 1);
    CCurrentStockRecord stock;
    stock.CompCode = "001";
    stock.WhCode = "W1";
    stock.InvCode = line;
    EXPECT_EQ(testsupport::Read(*admin_, stock).Qty, 5) << "the line counted once";

    // A next number: the counter moves past it once.
    proxy_->Arm(c.cut, "XC61");
    const std::string number = NextNumber(*admin_, "XC61");
    EXPECT_TRUE(proxy_->WaitCut());
    ++numbers;
    EXPECT_EQ(std::atoi(number.c_str()), std::atoi(first_number.c_str()) + numbers) << number;
    EXPECT_EQ(std::atoi(NextNumber(*admin_, "XC61").c_str()), std::atoi(first_number.c_str()) + numbers + 1);
    ++numbers;

    // A login: accepted, its user marked logged in.
    const std::string user = c.cut == PgProxy::Cut::CommitReply ? "cutu1" : "cutu2";
    proxy_->Arm(c.cut, user);
    SessionClient login;
    ASSERT_TRUE(login.Connect(server_.port()));
    EXPECT_EQ(login.Login(testsupport::UserLogin(user)).substr(0, 2), "Y:") << server_.Output();
    EXPECT_TRUE(proxy_->WaitCut());
    EXPECT_EQ(Count("SELECT count(*) FROM userinfo WHERE userid = ? AND active = 'Y'", {Value::Text(user)}), 1);

    const std::string log = server_.Output().substr(committed_before);
    if (c.cut == PgProxy::Cut::CommitReply) {
      EXPECT_NE(log.find(kCommitted), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(kNotCommitted), std::string::npos) << log;
    }
  }

  // After a restart the server reads back what it answered for.
  admin_.reset();
  EXPECT_EQ(server_.Stop(), 0);
  ASSERT_TRUE(server_.Start(config_)) << server_.Output();
  admin_ = testsupport::LoggedIn(server_.port(), AdminLogin());
  ASSERT_TRUE(admin_);
  for (const char* code : {"CUTSR", "CUTSD"}) EXPECT_EQ(Ask(*admin_, DistrictRead(code)).dest, "Y") << code;
  EXPECT_EQ(std::atoi(NextNumber(*admin_, "XC61").c_str()), std::atoi(first_number.c_str()) + numbers + 1);
}

// Several clients' saves in one pass, whose one COMMIT loses its reply: every one is
// answered "Y", and each is stored once.
TEST_F(CommitOutcomeTest, EverySaveOfAPassWhoseCommitReplyIsLostIsAnsweredY) {
  const std::string holds = server_.UseHoldDir();
  HoldPoint commit(holds, "commit");
  ASSERT_NO_FATAL_FAILURE(StartServer());
  std::vector<std::unique_ptr<SessionClient>> clients;
  for (const char* id : {"pu1", "pu2", "pu3"}) {
    testsupport::SaveUser(*admin_, id);
    clients.push_back(testsupport::LoggedIn(server_.port(), testsupport::UserLogin(id)));
    ASSERT_TRUE(clients.back());
  }
  admin_->changes.clear();
  // The blocker's pass is held at its commit, so that the next pass gathers the three.
  commit.Arm();
  ASSERT_TRUE(admin_->SendMessage(DistrictSave("PB0", "nPB0"), 'X'));
  ASSERT_TRUE(commit.WaitHeld());
  for (size_t i = 0; i < clients.size(); ++i) {
    SendQueued(*clients[i], DistrictSave("PC" + std::to_string(i), "n"));
  }
  commit.Release();
  ASSERT_TRUE(commit.WaitHeld());  // the pass of the three, its rows held for its commit
  proxy_->Arm(PgProxy::Cut::CommitReply, "PC1");
  commit.Disarm();
  commit.Release();
  EXPECT_EQ(NextAnswer(*admin_).dest, "Y");
  for (size_t i = 0; i < clients.size(); ++i) {
    const CMessageRecord answer = NextAnswer(*clients[i]);
    EXPECT_EQ(answer.dest, "Y") << i << " " << answer.reject;
    EXPECT_EQ(DistrictRows("PC" + std::to_string(i)), 1);
  }
  EXPECT_TRUE(proxy_->WaitCut());
  EXPECT_TRUE(server_.WaitForOutput(kCommitted)) << server_.Output();
  EXPECT_EQ(server_.Output().find("requests run again"), std::string::npos) << server_.Output();
}

// A commit that a deferred check holds is still running when its client's connection is
// lost: its backend is ended once the connection is renewed, its transaction then rolled
// back, and the save runs again on the renewed connection; answered "Y" once that commits.
TEST_F(CommitOutcomeTest, ACommitStillRunningWhenItsConnectionIsLostIsEndedAndRunAgain) {
  auto direct = place_->Connect();
  direct->ExecuteBound("CREATE TABLE commit_hold (x integer)", {});
  direct->ExecuteBound("INSERT INTO commit_hold VALUES (1)", {});
  direct->ExecuteBound(
      "CREATE FUNCTION commit_wait() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "WHILE EXISTS (SELECT 1 FROM commit_hold) LOOP PERFORM pg_sleep(0.02); END LOOP; RETURN NULL; END $$",
      {});
  direct->ExecuteBound(
      "CREATE CONSTRAINT TRIGGER commit_wait AFTER INSERT OR UPDATE ON districtcode DEFERRABLE INITIALLY DEFERRED "
      "FOR EACH ROW WHEN (NEW.distcode = 'CUTIP') EXECUTE FUNCTION commit_wait()",
      {});
  ASSERT_NO_FATAL_FAILURE(StartServer());
  proxy_->Arm(PgProxy::Cut::CommitInFlight, "CUTIP");
  ASSERT_TRUE(admin_->SendMessage(DistrictSave("CUTIP", "held"), 'X'));
  ASSERT_TRUE(proxy_->WaitCut());
  EXPECT_TRUE(server_.WaitForOutput(kNotCommitted)) << server_.Output();
  // The save's second run waits in the same check, on the renewed connection.
  direct->ExecuteBound("DELETE FROM commit_hold", {});
  const CMessageRecord answer = NextAnswer(*admin_);
  EXPECT_EQ(answer.dest, "Y") << answer.reject;
  EXPECT_EQ(DistrictRows("CUTIP"), 1);
}

// The database cannot be reached again within the request's limit: the client is not
// answered but its connection ended; the outcome is logged once the database is back.
TEST_F(CommitOutcomeTest, AnOutcomeNotKnownWithinTheLimitEndsTheConnectionWithoutAnAnswer) {
  // Long enough for the logins' synchronisations, which it limits too, on a loaded machine.
  ASSERT_NO_FATAL_FAILURE(StartServer("RequestTimeLimit " + std::to_string(6 * testsupport::TimeScale()) + "\n"));
  testsupport::SaveUser(*admin_, "saver");
  admin_->changes.clear();
  auto saver = testsupport::LoggedIn(server_.port(), testsupport::UserLogin("saver"));
  ASSERT_TRUE(saver);
  proxy_->Refuse(true);
  proxy_->Arm(PgProxy::Cut::CommitReply, "CUTU");
  ASSERT_TRUE(saver->SendMessage(DistrictSave("CUTU", "nCUTU"), 'X'));
  CMessageRecord answer;
  EXPECT_FALSE(NextAnswer(*saver, answer)) << "answered " << answer.dest;
  EXPECT_TRUE(proxy_->WaitCut());
  EXPECT_TRUE(server_.WaitForOutput("the commit lost with the connection to the database is not known yet"))
      << server_.Output();
  proxy_->Refuse(false);
  EXPECT_TRUE(server_.WaitForOutput(kCommitted)) << server_.Output();
  EXPECT_EQ(DistrictRows("CUTU"), 1);
  // The others are served again.
  EXPECT_EQ(Ask(*admin_, DistrictSave("CUTV", "n")).dest, "Y");
}

const std::string kNoLongerKnown = "the commit lost with the connection to the database can no longer be known";
const std::string kNoMarks = "the database keeps no marks of the server's commits";

// What an administrator does to the marks' table between a commit's loss and its look-up.
struct MarksGoneCase {
  const char* name;
  const char* sql;
};
void PrintTo(const MarksGoneCase& c, std::ostream* os) { *os << c.name; }

class MarksGoneTest : public CommitOutcomeTest, public ::testing::WithParamInterface<MarksGoneCase> {};

// A stock-receipt line whose COMMIT reply is lost (it committed), the marks' table emptied
// or dropped (and made again by the renewed connection, of another generation) before the
// renewed connection looks the commit up: the missing mark tells nothing, so the line is
// not saved again, which would count it twice in its item's stock. Its client's connection
// ends without an answer, the line is stored and counted once, and the server logs that
// the outcome can no longer be known.
TEST_P(MarksGoneTest, ALostCommitIsNotKnownAndNeverRunAgain) {
  // Long enough for the logins' synchronisations, which it limits too, on a loaded machine.
  ASSERT_NO_FATAL_FAILURE(StartServer("RequestTimeLimit " + std::to_string(6 * testsupport::TimeScale()) + "\n"));
  testsupport::SaveUser(*admin_, "mgsaver");
  admin_->changes.clear();
  ASSERT_EQ(testsupport::Save(*admin_, Receipt("RKMG")), "Y");
  auto saver = testsupport::LoggedIn(server_.port(), testsupport::UserLogin("mgsaver"));
  ASSERT_TRUE(saver);
  auto direct = place_->Connect();
  // The connection is renewed only once the marks are gone.
  proxy_->Refuse(true);
  proxy_->Arm(PgProxy::Cut::CommitReply, "LNMG");
  const CRecordInsRecord line = ReceiptLine("LNMG", "RKMG", 5);
  ASSERT_TRUE(saver->SendMessage(RecordMessage(line, testsupport::CodeOf(line), "W1"), 'X'));
  EXPECT_TRUE(proxy_->WaitCut());
  direct->Execute(GetParam().sql);
  proxy_->Refuse(false);

  CMessageRecord answer;
  EXPECT_FALSE(NextAnswer(*saver, answer)) << "answered " << answer.dest;
  EXPECT_TRUE(server_.WaitForOutput(kNoLongerKnown)) << server_.Output();
  EXPECT_EQ(Count("SELECT count(*) FROM recordins WHERE idkey = ?", {Value::Text("LNMG")}), 1);
  EXPECT_EQ(Count("SELECT sum(qty) FROM currentstock WHERE invcode = ?", {Value::Text("LNMG")}), 5)
      << "the line counted once";
  EXPECT_EQ(server_.Output().find(kNotCommitted), std::string::npos) << server_.Output();
  EXPECT_EQ(server_.Output().find("run again"), std::string::npos) << server_.Output();
  EXPECT_EQ(Ask(*admin_, DistrictSave("MGAFTER", "n")).dest, "Y");
}

INSTANTIATE_TEST_SUITE_P(Marks, MarksGoneTest,
                         ::testing::Values(MarksGoneCase{"Emptied", "TRUNCATE ledger_server.commit_mark"},
                                           MarksGoneCase{"Dropped", "DROP TABLE ledger_server.commit_mark"}),
                         [](const ::testing::TestParamInfo<MarksGoneCase>& info) {
                           return std::string(info.param.name);
                         });

// A renewed connection that cannot keep marks, the marks' table no longer readable by the
// server's role, is logged as the open logs it, once; the open, with its marks, logged
// nothing of them.
TEST_F(CommitOutcomeTest, ARenewalWithoutMarksIsLogged) {
  const std::string role = "ledger_renew_" + std::to_string(::getpid());
  const std::string password = "Pw" + role;
  auto direct = place_->Connect();
  // The server goes before its role, whatever ends the test.
  struct RoleGone {
    ServerProcess& server;
    plat::db::Database& direct;
    const std::string& role;
    ~RoleGone() {
      server.Stop();
      try {
        direct.Execute("DROP OWNED BY " + role);
        direct.Execute("DROP ROLE " + role);
      } catch (const plat::db::DbError&) {
      }
    }
  } gone{server_, *direct, role};
  direct->Execute("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'");
  for (const char* grant : {"ALL ON SCHEMA public", "ALL ON ALL TABLES IN SCHEMA public",
                            "ALL ON ALL SEQUENCES IN SCHEMA public", "USAGE ON SCHEMA ledger_server",
                            "SELECT, INSERT, UPDATE, DELETE ON ledger_server.commit_mark"}) {
    direct->Execute(std::string("GRANT ") + grant + " TO " + role);
  }
  ASSERT_NO_FATAL_FAILURE(StartServer(std::string(), 0, role, password));
  EXPECT_EQ(server_.Output().find(kNoMarks), std::string::npos) << server_.Output();

  direct->Execute("REVOKE SELECT ON ledger_server.commit_mark FROM " + role);
  direct->QueryBound("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = ?", {Value::Text(role)},
                     plat::db::RecordsetType::ForwardOnly);
  // A request meets the loss; its answer is not what the test looks at.
  Ask(*admin_, DistrictRead("NMREAD"));
  EXPECT_TRUE(server_.WaitForOutput("the connection to the database is open again")) << server_.Output();
  EXPECT_TRUE(server_.WaitForOutput(kNoMarks)) << server_.Output();
  const std::string log = server_.Output();
  EXPECT_EQ(log.find(kNoMarks), log.rfind(kNoMarks)) << log;
}

// A login's synchronisation whose connection is cut after some rows of a table ends the
// client's connection without "END", on a reader's connection as on the set's own.
class CutSynchronisationTest : public CommitOutcomeTest, public ::testing::WithParamInterface<int> {};

TEST_P(CutSynchronisationTest, EndsWithoutEnd) {
  ASSERT_NO_FATAL_FAILURE(StartServer(std::string(), GetParam()));
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(Ask(*admin_, DistrictSave("SY" + std::to_string(i), "n")).dest, "Y");
  }
  admin_->changes.clear();
  proxy_->Arm(PgProxy::Cut::Rows, "FROM ONLY DISTRICTCODE", 10);  // the synchronisation's query
  SessionClient login;
  ASSERT_TRUE(login.Connect(server_.port()));
  std::vector<CMessageRecord> sync;
  EXPECT_EQ(login.Login(AdminLogin(), "1.03", &sync), "<no END>");
  EXPECT_TRUE(proxy_->WaitCut());
  EXPECT_EQ(server_.Output().find("synchronisation of DistrictCode skipped"), std::string::npos) << server_.Output();
  // A login after it gets everything, once the connection is renewed.
  auto again = testsupport::LoginOnceServed(server_, AdminLogin(), &sync);
  ASSERT_TRUE(again) << server_.Output();
  size_t districts = 0;
  for (const CMessageRecord& m : sync) districts += m.msgtype == "10" ? 1 : 0;
  EXPECT_EQ(districts, 30u);
}

INSTANTIATE_TEST_SUITE_P(Readers, CutSynchronisationTest, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("SetsOwnConnection") : std::string("ReadersConnection");
                         });

}  // namespace
