// The real server binary on loopback with two account sets, set 1 on a PostgreSQL cluster
// of the test's own whose database server stands still: every process of it stopped, or its
// postmaster alone, reached over loopback TCP or over the cluster's Unix-domain socket, or
// reached through a proxy that holds back everything the database says. Whatever request
// meets it (a save, a login, a read by key on the client's reader connection or on one
// opened for it, a Select, an ExecuteSQL, a commit, the month-end command of set 2 that
// names set 1, a login as the server starts), that request is answered, or its connection
// ended, within its limit from its sending and the grace of the hard end after the cancel
// (and a second), and so is a save of another client of set 1 sent behind it. A client of
// set 2, on an SQLite file or on the suite's PostgreSQL cluster, saves and reads meanwhile,
// each answered "Y" within its limit; once the database goes on, set 1 answers a save "Y".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/postgres/pg_link.h"
#include "tables/system/Admin.h"
#include "tests/support/db_fixture.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/in_background.h"
#include "tests/support/hold_point.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/pg_proxy.h"
#include "tests/support/table_template.h"
#include "tests/support/time_scale.h"

namespace {

using Clock = std::chrono::steady_clock;
using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::HoldPoint;
using testsupport::ParameterRequest;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using testsupport::UserLogin;

const std::string kUnavailableLine = "账套1: unavailable, its database cannot be reached";
const std::string kAvailableLine = "账套1: available, its database is open";

// How set 1's data source reaches its database server.
enum class Reach { kTcp, kSocket, kProxy };
// What of it stands still: every process, the postmaster alone (the backends of the
// connections made go on), or the proxy's passing of the database's replies.
enum class Standstill { kEveryProcess, kPostmaster, kReplies };
// What set 1 is asked while it stands still.
enum class Request {
  kSave,
  kLogin,
  kRead,       // by key, on the client's own reader connection, opened before
  kFirstRead,  // by key, the client's first: its reader connection is opened for it
  kSelect,
  kStatement,  // "ExecuteSQL"
  kCommit,     // a save whose commit the database meets standing still: let go from the hold
               // point into it, or (through the proxy) its COMMIT taken as it stands still
  kMonthEnd,   // the month-end command of a client of set 2 that names set 1
  kStart,      // a login of set 1 as the server starts
};

struct Fault {
  Reach reach;
  Standstill stands;
  Request request;
  Kind other;  // the engine of set 2
};

const char* ReachName(Reach r) {
  switch (r) {
    case Reach::kTcp: return "Tcp";
    case Reach::kSocket: return "UnixSocket";
    case Reach::kProxy: return "Proxy";
  }
  return "?";
}
const char* StandstillName(Standstill s) {
  switch (s) {
    case Standstill::kEveryProcess: return "EveryProcessStopped";
    case Standstill::kPostmaster: return "PostmasterStopped";
    case Standstill::kReplies: return "RepliesHeld";
  }
  return "?";
}
const char* RequestName(Request r) {
  switch (r) {
    case Request::kSave: return "Save";
    case Request::kLogin: return "Login";
    case Request::kRead: return "Read";
    case Request::kFirstRead: return "FirstRead";
    case Request::kSelect: return "Select";
    case Request::kStatement: return "ExecuteSql";
    case Request::kCommit: return "Commit";
    case Request::kMonthEnd: return "MonthEndOfSet2";
    case Request::kStart: return "Start";
  }
  return "?";
}
std::string FaultText(const Fault& f) {
  return std::string(ReachName(f.reach)) + "_" + StandstillName(f.stands) + "_" + RequestName(f.request) + "_Set2" +
         testdb::KindName(f.other);
}
void PrintTo(const Fault& f, std::ostream* os) { *os << FaultText(f); }

// Every request under every standstill; set 2 on PostgreSQL where set 1's every process
// stands still over TCP, on SQLite elsewhere. (The executable runs in the Release suite
// only; were it built under the sanitizers, whose limits are five times as long, every
// request would meet the first standstill only.)
std::vector<Fault> Faults() {
  const struct {
    Reach reach;
    Standstill stands;
    Kind other;
  } ways[] = {
      {Reach::kTcp, Standstill::kEveryProcess, Kind::Postgres},
      {Reach::kTcp, Standstill::kPostmaster, Kind::Sqlite},
      {Reach::kProxy, Standstill::kReplies, Kind::Sqlite},
      {Reach::kSocket, Standstill::kEveryProcess, Kind::Sqlite},
      {Reach::kSocket, Standstill::kPostmaster, Kind::Sqlite},
  };
  std::vector<Fault> faults;
  for (const auto& w : ways) {
    if (testsupport::kSanitized && !faults.empty()) break;
    for (Request r : {Request::kSave, Request::kLogin, Request::kRead, Request::kFirstRead, Request::kSelect,
                      Request::kStatement, Request::kCommit, Request::kMonthEnd, Request::kStart}) {
      faults.push_back(Fault{w.reach, w.stands, r, w.other});
    }
  }
  return faults;
}

// "SqlTimeLimit" and "RequestTimeLimit" of the server, in seconds.
int LimitSeconds() { return 2 * testsupport::TimeScale(); }
Clock::duration Limit() { return std::chrono::seconds(LimitSeconds()); }
// What the server promises a request of a set whose database stands still: answered, or its
// connection ended, within its limit, the grace after the cancel, and a second.
Clock::duration Bound() { return Limit() + plat::db::pg::kHardEndGrace + std::chrono::seconds(1); }

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// What came to a request: its answer or the end of its connection, and how long after its
// sending.
struct Came {
  bool came = false;
  bool ended = false;
  CMessageRecord answer;
  Clock::duration after{};

  bool Yes() const { return came && !ended && answer.dest == "Y"; }
  // A login's answer: served ("Y:" and its session).
  bool LoggedIn() const {
    if (!came || ended || answer.msgtype != "AD") return false;
    CAdminRecord login;
    login.FromText(answer);
    return login.text.substr(0, 2) == "Y:";
  }
  std::string Text() const {
    if (!came) return "nothing";
    if (ended) return "the connection ended";
    if (answer.msgtype == "AD") {
      CAdminRecord login;
      login.FromText(answer);
      return "login " + login.text.substr(0, 2);
    }
    return answer.msgcode + " " + answer.dest + (answer.reject.empty() ? "" : " (" + answer.reject + ")");
  }
};

// Waits for the next answer of `client` (change notifications passed over) or the end of its
// connection, for at most `patience` from `sent`.
Came Await(SessionClient& client, Clock::time_point sent, Clock::duration patience) {
  Came c;
  for (;;) {
    const Clock::duration left = sent + patience - Clock::now();
    if (left <= Clock::duration::zero() ||
        !client.HasPendingBytes(std::chrono::duration_cast<std::chrono::milliseconds>(left))) {
      c.after = Clock::now() - sent;
      return c;
    }
    CMessageRecord m;
    if (!client.Next(m)) {
      c.came = c.ended = true;
      c.after = Clock::now() - sent;
      return c;
    }
    if (m.msgcode == "TS") continue;
    c.came = true;
    c.answer = m;
    c.after = Clock::now() - sent;
    return c;
  }
}

// Waits for what comes to a request on a thread of its own, so that its time is taken as it
// arrives, whatever the test waits for meanwhile.
class Watch : public testsupport::InBackground<Came> {
 public:
  Watch(SessionClient& client, Clock::time_point sent, Clock::duration patience)
      : InBackground([&client, sent, patience] { return Await(client, sent, patience); }) {}
};

CMessageRecord SelectOf(const std::string& sql, int slot) {
  return ParameterRequest("S1", "Select", "DistrictCode", sql, std::to_string(slot));
}
CMessageRecord CountOf(int slot) { return ParameterRequest("S1", "Count", "", "", std::to_string(slot)); }

// The configuration lines of ODBC account set `n`.
std::string OdbcSet(int n, const std::string& dsn, const std::string& uid, const std::string& pwd) {
  const std::string s = std::to_string(n);
  return "ODBCFlag" + s + " Y\nDataServer" + s + " " + dsn + "\nUID" + s + " " + uid + "\nPWD" + s + " " + pwd + "\n";
}

class StoppedDatabaseTest : public ::testing::TestWithParam<Fault> {
 protected:
  void SetUp() override {
    std::string why;
    cluster_ = testdb::PgCluster::Start(&why);
    if (!cluster_) GTEST_SKIP() << why;
    std::string dsn = fault().reach == Reach::kSocket ? cluster_->SocketDsn() : cluster_->dsn();
    if (fault().reach == Reach::kProxy) {
      proxy_ = testdb::PgProxy::Start(cluster_->port(), &why);
      ASSERT_TRUE(proxy_) << why;
      dsn += ";Servername=127.0.0.1;Port=" + std::to_string(proxy_->port());
    }
    std::string set2 = "ODBCFlag2 N\nDataServer2 Data/data2.mdb\n";
    if (fault().other == Kind::Postgres) {
      other_place_ = testdb::Place::Make(Kind::Postgres, testdb::EveryTable(), &why);
      if (!other_place_) GTEST_SKIP() << why;
      set2 = OdbcSet(2, other_place_->dsn(), other_place_->uid(), other_place_->pwd());
    }
    const std::string base = ServerProcess::Config(1);
    config_ = "DataCount 2\n" + OdbcSet(1, dsn, cluster_->uid(), cluster_->pwd()) + set2 +
              base.substr(base.find("MessageBlock")) + "RequestTimeLimit " + std::to_string(LimitSeconds()) +
              "\nSqlTimeLimit " + std::to_string(LimitSeconds()) + "\nReadThreads 2\n";
    commit_ = std::make_unique<HoldPoint>(server_.UseHoldDir(), "commit");
    // The start itself is the case's request: the server starts with set 1 standing still.
    if (fault().request != Request::kStart) {
      ASSERT_NO_FATAL_FAILURE(StartServed());
    }
  }

  // However the case ends, the database server goes on before the server and the cluster
  // are stopped.
  void TearDown() override {
    if (proxy_) proxy_->Hold(false);
    if (cluster_) cluster_->Thaw();
    commit_.reset();
    if (HasFailure()) std::printf("the server said:\n%s\n", server_.Output().c_str());
  }

  const Fault& fault() const { return GetParam(); }

  // Starts the server and logs its clients in, each having saved (and the administrator of
  // set 1 read and selected) before the database stands still.
  void StartServed() {
    ASSERT_TRUE(server_.Start(config_)) << server_.Output();
    // A login sent as the server opens counts its wait behind a set's open, which a loaded
    // machine may stretch past these short limits: it is sent again until served.
    admin1_ = testsupport::LoginOnceServed(server_, AdminLogin(1));
    admin2_ = testsupport::LoginOnceServed(server_, AdminLogin(2));
    ASSERT_TRUE(admin1_ && admin2_) << server_.Output();
    for (const char* id : {"next1", "back1", "late1", "fresh1"}) testsupport::SaveUser(*admin1_, id);
    testsupport::SaveUser(*admin2_, "other2");
    next1_ = testsupport::LoggedIn(server_, UserLogin("next1"));
    back1_ = testsupport::LoggedIn(server_, UserLogin("back1"));
    fresh1_ = testsupport::LoggedIn(server_, UserLogin("fresh1"));
    other2_ = testsupport::LoggedIn(server_, UserLogin("other2", "001", "0", 2));
    ASSERT_TRUE(next1_ && back1_ && fresh1_ && other2_);
    admin1_->changes.clear();
    admin2_->changes.clear();
    ASSERT_EQ(Ask(*admin1_, DistrictSave("K1", "before")).dest, "Y");
    ASSERT_EQ(Ask(*admin1_, DistrictRead("K1")).dest, "Y");
    ASSERT_TRUE(admin1_->SendMessage(SelectOf("select * from DistrictCode", 1), 'X'));
    ASSERT_NE(Ask(*admin1_, CountOf(1)).dest, "0");
    for (SessionClient* c : {next1_.get(), back1_.get()}) {
      ASSERT_EQ(Ask(*c, DistrictSave("K2", "before")).dest, "Y");
    }
    ASSERT_EQ(Ask(*other2_, DistrictSave("O1", "before")).dest, "Y");
    ASSERT_EQ(Ask(*other2_, DistrictRead("O1")).dest, "Y");
  }

  void StandStill() {
    switch (fault().stands) {
      case Standstill::kEveryProcess: ASSERT_TRUE(cluster_->Freeze()); break;
      case Standstill::kPostmaster: ASSERT_TRUE(cluster_->FreezePostmaster()); break;
      case Standstill::kReplies: proxy_->Hold(true); break;
    }
  }
  void GoOn() {
    if (proxy_) proxy_->Hold(false);
    ASSERT_TRUE(cluster_->Thaw());
  }

  // Makes set 1 stand still and sends the case's request; the client that waits for its
  // answer, and `sent` when it went (a commit's: when it was let go).
  SessionClient* StandStillAndAsk(Clock::time_point& sent) {
    const Request request = fault().request;
    const bool commit_taken = request == Request::kCommit && fault().stands == Standstill::kReplies;
    if (request == Request::kCommit && !commit_taken) {
      // The save's statements and COMMIT go to the database once the commit is let go.
      commit_->Arm();
      EXPECT_TRUE(admin1_->SendMessage(DistrictSave("HELD", "held at its commit"), 'X'));
      EXPECT_TRUE(commit_->WaitHeld()) << server_.Output();
      commit_->Disarm();
    }
    if (commit_taken) {
      // The proxy holds from the save's COMMIT on: the database takes it as it stands still.
      proxy_->Arm(testdb::PgProxy::Cut::HoldAtCommit, "HELD");
    } else {
      StandStill();
    }
    if (HasFatalFailure()) return nullptr;
    if (request == Request::kStart) {
      if (!server_.Start(config_)) {
        ADD_FAILURE() << "the server did not start\n" << server_.Output();
        return nullptr;
      }
    }
    if (request == Request::kLogin || request == Request::kStart) {
      late_ = std::make_unique<SessionClient>();
      EXPECT_TRUE(late_->Connect(server_.port()));
    }
    sent = Clock::now();
    bool ok = true;
    switch (request) {
      case Request::kSave:
        writes_ = {"S1", "during the stop"};
        ok = admin1_->SendMessage(DistrictSave("S1", "during the stop"), 'X');
        return ok ? admin1_.get() : nullptr;
      case Request::kLogin:
        ok = late_->SendMessage(testsupport::LoginMessage(UserLogin("late1")), 'X');
        return ok ? late_.get() : nullptr;
      case Request::kStart:
        ok = late_->SendMessage(testsupport::LoginMessage(AdminLogin(1)), 'X');
        return ok ? late_.get() : nullptr;
      case Request::kRead:
        ok = admin1_->SendMessage(DistrictRead("K1"), 'X');
        return ok ? admin1_.get() : nullptr;
      case Request::kFirstRead:
        ok = fresh1_->SendMessage(DistrictRead("K1"), 'X');
        return ok ? fresh1_.get() : nullptr;
      case Request::kSelect:
        // A Select has no answer of its own: the count of its slot, asked behind it, comes
        // once it has ended.
        ok = admin1_->SendMessage(SelectOf("select * from DistrictCode", 2), 'X') &&
             admin1_->SendMessage(CountOf(2), 'X');
        return ok ? admin1_.get() : nullptr;
      case Request::kStatement:
        writes_ = {"K1", "during the stop"};
        ok = admin1_->SendMessage(
            testsupport::Statement("UPDATE DistrictCode SET DistName = 'during the stop' WHERE DistCode = 'K1'"),
            'X');
        return ok ? admin1_.get() : nullptr;
      case Request::kCommit:
        writes_ = {"HELD", "held at its commit"};
        if (commit_taken) {
          ok = admin1_->SendMessage(DistrictSave("HELD", "held at its commit"), 'X');
        } else {
          commit_->Release();
        }
        return ok ? admin1_.get() : nullptr;
      case Request::kMonthEnd:
        ok = admin2_->SendMessage(testsupport::MonthEndCommand(1), 'X');
        return ok ? admin2_.get() : nullptr;
    }
    return nullptr;
  }

  // What came to a request, held to the server's promise.
  void ExpectWithinBound(const Came& came, const std::string& what) {
    std::printf("[ timing ] %s: %s: %s after %lld ms (bound %lld ms)\n", FaultText(fault()).c_str(), what.c_str(),
                came.Text().c_str(), Ms(came.after), Ms(Bound()));
    EXPECT_TRUE(came.came && came.after <= Bound())
        << what << ": " << came.Text() << " after " << Ms(came.after) << " ms, beyond " << Ms(Bound()) << " ms";
  }

  // A save and a read of a client of set 2 while set 1 stands still: each "Y" within its
  // limit.
  void SetTwoServed(SessionClient& client) {
    for (const CMessageRecord& request : {DistrictSave("O2", "meanwhile"), DistrictRead("O2")}) {
      const Clock::time_point sent = Clock::now();
      ASSERT_TRUE(client.SendMessage(request, 'X'));
      const Came came = Await(client, sent, testsupport::TestClient::kSafetyLimit);
      std::printf("[ timing ] %s: set 2's %s: %s after %lld ms (limit %lld ms)\n", FaultText(fault()).c_str(),
                  request.msgcode.c_str(), came.Text().c_str(), Ms(came.after), Ms(Limit()));
      EXPECT_TRUE(came.Yes() && came.after <= Limit())
          << "set 2's " << request.msgcode << ": " << came.Text() << " after " << Ms(came.after) << " ms";
    }
  }

  // A district that a request writes, and the name it gives it.
  struct Write {
    std::string code, name;
  };
  // The name stored for district `code` in set 1, or "<none>", once the server has stopped
  // and every backend of its connections has ended (one that stood still takes in what was
  // sent to it before it goes).
  std::string StoredOnceEnded(const std::string& code) {
    std::unique_ptr<plat::db::Database> db = cluster_->Connect();
    const auto others = [&] {
      return db
          ->QueryBound("select count(*) from pg_stat_activity where datname = current_database() and "
                       "backend_type = 'client backend' and pid <> pg_backend_pid()",
                       {}, plat::db::RecordsetType::ForwardOnly)
          ->GetValue(0)
          .AsLong();
    };
    const Clock::time_point limit = Clock::now() + testsupport::TestClient::kSafetyLimit;
    while (others() > 0 && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(others(), 0) << "the backends of the server's connections have not ended";
    auto rs = db->QueryBound("select distname from districtcode where distcode = ?", {plat::db::Value::Text(code)},
                             plat::db::RecordsetType::ForwardOnly);
    return rs->IsEOF() ? "<none>" : rs->GetValue(0).AsText();
  }
  // A write answered "Y" is stored, one answered "N" is not; one whose connection ended,
  // or that was not answered, may be either.
  void ExpectAnsweredAsStored(const Write& write, const Came& came) {
    if (write.code.empty() || !came.came || came.ended) return;
    const std::string stored = StoredOnceEnded(write.code);
    if (came.Yes()) {
      EXPECT_EQ(stored, write.name) << write.code << " answered " << came.Text();
    } else {
      EXPECT_NE(stored, write.name) << write.code << " answered " << came.Text();
    }
  }

  std::unique_ptr<testdb::PgCluster> cluster_;
  std::unique_ptr<testdb::PgProxy> proxy_;
  std::unique_ptr<testdb::Place> other_place_;  // set 2's database, where it is on PostgreSQL
  std::string config_;
  ServerProcess server_;
  std::unique_ptr<HoldPoint> commit_;
  Write writes_;  // what the case's request writes in set 1, if it writes
  // Set 1: its administrator, who asks most requests; a client that saves behind them; one
  // that saves once the database goes on; one whose first read is the case's; one that logs
  // in (or, at the start, the administrator).
  std::unique_ptr<SessionClient> admin1_, next1_, back1_, fresh1_, late_;
  // Set 2: its administrator (the month-end command's requester) and a client served
  // meanwhile.
  std::unique_ptr<SessionClient> admin2_, other2_;
};

TEST_P(StoppedDatabaseTest, EveryRequestIsAnsweredWithinItsLimitAndTheOtherSetIsServed) {
  const Clock::duration patience = Bound() + testsupport::TestClient::kSafetyLimit;
  Clock::time_point sent;
  SessionClient* asked = StandStillAndAsk(sent);
  ASSERT_NE(asked, nullptr) << server_.Output();
  Watch request(*asked, sent, patience);
  // Another client of set 1 saves behind it.
  std::unique_ptr<Watch> behind;
  if (next1_) {
    const Clock::time_point behind_sent = Clock::now();
    ASSERT_TRUE(next1_->SendMessage(DistrictSave("S2", "behind it"), 'X'));
    behind = std::make_unique<Watch>(*next1_, behind_sent, patience);
  }

  if (proxy_ && fault().request == Request::kCommit) {
    ASSERT_TRUE(proxy_->WaitCut()) << "the proxy saw no COMMIT of the save";
  }

  if (fault().request == Request::kStart) {
    admin2_ = testsupport::LoggedIn(server_, AdminLogin(2));
    ASSERT_TRUE(admin2_);
    ASSERT_NO_FATAL_FAILURE(SetTwoServed(*admin2_));
  } else {
    ASSERT_NO_FATAL_FAILURE(SetTwoServed(*other2_));
  }
  const Came answer = request.Result();
  ExpectWithinBound(answer, std::string("the request (") + RequestName(fault().request) + ")");
  const Came behind_answer = behind ? behind->Result() : Came();
  if (behind) ExpectWithinBound(behind_answer, "a save of set 1 behind it");

  ASSERT_NO_FATAL_FAILURE(GoOn());
  SessionClient* back = back1_.get();
  std::unique_ptr<SessionClient> late_admin;
  if (fault().request == Request::kStart) {
    // Set 1 could not be opened while its database stood still: it opens in the background.
    // A login refused at the start tells so too, before the log line may have been read.
    if (!answer.LoggedIn() || server_.Output().find(kUnavailableLine) != std::string::npos) {
      ASSERT_TRUE(server_.WaitForOutput(kAvailableLine)) << server_.Output();
    }
    late_admin = testsupport::LoggedIn(server_, AdminLogin(1));
    ASSERT_TRUE(late_admin);
    back = late_admin.get();
  }
  const CMessageRecord saved = Ask(*back, DistrictSave("K3", "after the stop"));
  EXPECT_EQ(saved.dest, "Y") << "set 1 once its database went on: " << saved.reject;
  EXPECT_EQ(server_.Stop(), 0);
  ExpectAnsweredAsStored(writes_, answer);
  ExpectAnsweredAsStored(Write{"S2", "behind it"}, behind_answer);
}

INSTANTIATE_TEST_SUITE_P(SetOne, StoppedDatabaseTest, ::testing::ValuesIn(Faults()),
                         [](const ::testing::TestParamInfo<Fault>& info) { return FaultText(info.param); });

}  // namespace
