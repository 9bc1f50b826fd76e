// The real server binary with three account sets: set 1 on PostgreSQL through the tests'
// proxy, set 2 on an SQLite file, set 3 on set 1's data source. Each request has one deadline
// from its arrival, its limit and the grace of a stopped statement after it (twice its
// limit and the grace once another request has spoiled its pass), which every wait it causes
// keeps: its statements, its pass's commit, its rerun, a lost commit's look-up. Each case
// sends requests that planted code holds (a BEFORE DELETE trigger that sleeps, a deferred
// constraint trigger that sleeps at COMMIT, an ExecuteSQL that sleeps, on SQLite a trigger
// that runs to its limit), one client each, and holds every answer, timed from its request's
// sending, to its due time (and a second) and to what it says: "Y" where the request's own
// work fits, "N" naming the limit where it does not, an innocent request of a spoiled pass
// "Y" where its rerun fits, or its connection ended where its commit's outcome cannot be
// known by its deadline. What waits beside a pass keeps its request's deadline too (a login
// past its delay, a write whose part runs on another set), and so do the requests that wait
// while a task of their set runs (a logout); a login not yet known right leaves a pass its
// floor once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/postgres/pg_link.h"
#include "tests/support/db_fixture.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/hold_point.h"
#include "tests/support/in_background.h"
#include "tests/support/pg_proxy.h"
#include "tests/support/record_message.h"
#include "tests/support/table_template.h"
#include "tests/support/time_scale.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/Admin.h"

namespace {

using Clock = std::chrono::steady_clock;
using testdb::PgProxy;
using testsupport::AdminLogin;
using testsupport::LoginMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;

// "RequestTimeLimit" of the server, in seconds, and the planted code's sleeps: the cases are
// laid out on a limit of 4 s.
int LimitSeconds() { return 4 * testsupport::TimeScale(); }
Clock::duration Limit() { return std::chrono::seconds(LimitSeconds()); }
Clock::duration Grace() { return plat::db::pg::kHardEndGrace; }
// `seconds` of the cases' layout, as the planted code sleeps them.
std::string Sleep(double seconds) { return std::to_string(seconds * testsupport::TimeScale()); }
// `seconds` of the cases' layout, as the test waits them.
Clock::duration Layout(double seconds) {
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 * testsupport::TimeScale()));
}

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// What a request is due within, from its sending.
enum class Due {
  kOne,  // its limit and the grace
  kTwo,  // a request of a pass that another spoiled: twice its limit and the grace
};
// The due time and a second: the server's own quarter second past the grace where a
// request's work began with less than a moment of its limit left, and a loaded machine's.
Clock::duration BoundOf(Due due) {
  return (due == Due::kOne ? Limit() : 2 * Limit()) + Grace() + std::chrono::seconds(1);
}

// What a request's answer is to say.
enum class Says {
  kYes,
  kLimit,  // "N" naming the limit
  kEnded,  // its connection ended without an answer
};
const char* SaysText(Says s) {
  switch (s) {
    case Says::kYes: return "Y";
    case Says::kLimit: return "N naming the limit";
    case Says::kEnded: return "its connection ended";
  }
  return "?";
}

// What came to a request: its answer or the end of its connection, and when.
struct Came {
  bool came = false;
  bool ended = false;
  CMessageRecord answer;
  Clock::duration after{};

  bool Is(Says s) const {
    switch (s) {
      case Says::kYes: return came && !ended && answer.dest == "Y";
      case Says::kLimit:
        return came && !ended && answer.dest == "N" &&
               answer.reject.find(plat::db::kServingTimeLimit) != std::string::npos;
      case Says::kEnded: return came && ended;
    }
    return false;
  }
  std::string Text() const {
    if (!came) return "nothing";
    if (ended) return "the connection ended";
    return answer.msgcode + " " + answer.dest + (answer.reject.empty() ? "" : " (" + answer.reject + ")");
  }
};

// Waits for the answer of `client` (change notifications passed over), for at most
// `patience` from `sent`.
Came Await(SessionClient& client, Clock::time_point sent, Clock::duration patience) {
  Came c;
  for (;;) {
    const Clock::duration left = sent + patience - Clock::now();
    if (left <= Clock::duration::zero() ||
        !client.HasPendingBytes(std::chrono::duration_cast<std::chrono::milliseconds>(left))) {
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

class Watch : public testsupport::InBackground<Came> {
 public:
  Watch(SessionClient& client, Clock::time_point sent, Clock::duration patience)
      : InBackground([&client, sent, patience] { return Await(client, sent, patience); }) {}
};

// A district of company 001 by its code.
CDistrictCodeRecord District(const std::string& code, const std::string& name = "") {
  CDistrictCodeRecord r;
  r.DistCode = code;
  r.CompCode = "001";
  r.DistName = name;
  return r;
}

// What a request of a case does.
enum class Kind {
  kDelete,     // deletes its district by key ("D3"), whose name tells the planted trigger how long to sleep
  kSave,       // saves its district ("W1"), whose name tells the deferred trigger how long to sleep at COMMIT
  kStatement,  // an ExecuteSQL that sleeps, then updates its district
  kMonthEnd,   // the month-end stock command of set 1 whose snapshot is taken in set 3
};

struct Request {
  int set;
  Kind kind;
  std::string code;
  std::string name;  // a district's name ("sleep 3.6", "commit 3.6", "endless"); the statement's sleep
  Due due;
  Says says;
  // Sent this many seconds of the cases' layout after the first request, once a request
  // before it waits on the database (0: as the case's Sent gives).
  double at = 0;
};

// How the requests of a case reach their set.
enum class Sent {
  kBehindFirst,  // the first alone, the others once it waits on the database
  kTogether,     // queued behind a held commit of the set's, so that they form one pass
};

// What the proxy does to the connection that carries the first request's code.
// kCancels: every cancel request of the server is dropped.
enum class Cut { kNone, kCommitReply, kHoldAtCommit, kCancels };

struct Case {
  const char* name;
  Sent sent;
  Cut cut;
  bool reruns;  // the log tells that the requests of a pass run again
  std::vector<Request> requests;
};

class RequestDeadlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    place_ = testdb::Place::Make(testdb::Kind::Postgres, testdb::EveryTable(), &why);
    if (!place_) GTEST_SKIP() << why;
    const char* port = std::getenv("LEDGER_TEST_PG_PORT");
    if (port == nullptr) GTEST_SKIP() << "LEDGER_TEST_PG_PORT is not set";
    proxy_ = PgProxy::Start(std::atoi(port), &why);
    ASSERT_TRUE(proxy_) << why;
    Plant();
    const std::string dsn = place_->dsn() + ";Servername=127.0.0.1;Port=" + std::to_string(proxy_->port());
    std::string config = "DataCount 3\n";
    for (int n : {1, 3}) {
      const std::string s = std::to_string(n);
      config += "ODBCFlag" + s + " Y\nDataServer" + s + " " + dsn + "\nUID" + s + " " + place_->uid() + "\nPWD" + s +
                " " + place_->pwd() + "\n";
    }
    config += "ODBCFlag2 N\nDataServer2 Data/data2.mdb\n";
    const std::string base = ServerProcess::Config(1);
    config += base.substr(base.find("MessageBlock"));
    holds_ = server_.UseHoldDir();
    ASSERT_TRUE(server_.Start(config + "RequestTimeLimit " + std::to_string(LimitSeconds()) + "\nReadThreads 0\n"))
        << server_.Output();
    for (int set : {1, 2, 3}) {
      admins_[set] = testsupport::LoggedIn(server_, AdminLogin(set));
      ASSERT_TRUE(admins_[set]);
    }
    // SQLite's planted code, as an administrator plants it in the set's file (client SQL may
    // put no trigger on the server's tables): a delete of a district named "endless" runs to
    // its limit.
    plat::db::OpenSqlite(server_.dir() + "/Data/data2.mdb", false)
        ->ExecuteBound("CREATE TRIGGER endless BEFORE DELETE ON DistrictCode WHEN OLD.DistName = 'endless' "
                       "BEGIN SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) "
                       "SELECT x FROM c); END",
                       {});
  }

  void TearDown() override {
    if (proxy_) proxy_->Hold(false);
    if (HasFailure()) std::printf("the server said:\n%s\n", server_.Output().c_str());
  }

  // PostgreSQL's planted code: a delete of a district named "sleep S" sleeps S seconds, and
  // the COMMIT of a save of one named "commit S" sleeps S seconds in a deferred trigger.
  void Plant() {
    auto db = place_->Connect();
    db->ExecuteBound(
        "CREATE FUNCTION sleep_delete() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN "
        "IF OLD.distname LIKE ''sleep %'' THEN PERFORM pg_sleep(substr(OLD.distname, 7)::float8); END IF; "
        "RETURN OLD; END'",
        {});
    db->ExecuteBound(
        "CREATE TRIGGER sleep_delete BEFORE DELETE ON districtcode FOR EACH ROW EXECUTE FUNCTION sleep_delete()", {});
    db->ExecuteBound(
        "CREATE FUNCTION sleep_commit() RETURNS trigger LANGUAGE plpgsql AS 'BEGIN "
        "IF NEW.distname LIKE ''commit %'' THEN PERFORM pg_sleep(substr(NEW.distname, 8)::float8); END IF; "
        "RETURN NULL; END'",
        {});
    db->ExecuteBound(
        "CREATE CONSTRAINT TRIGGER sleep_commit AFTER INSERT OR UPDATE ON districtcode DEFERRABLE INITIALLY "
        "DEFERRED FOR EACH ROW EXECUTE FUNCTION sleep_commit()",
        {});
  }

  // A client of its own for each request, logged in to the request's set.
  SessionClient& ClientFor(int set) {
    const std::string id = "dl" + std::to_string(++users_);
    testsupport::SaveUser(*admins_[set], id);
    clients_.push_back(testsupport::LoggedIn(server_, testsupport::UserLogin(id, "001", "0", set)));
    EXPECT_TRUE(clients_.back());
    return *clients_.back();
  }

  // The district that a request needs stored before it is sent.
  void Prepare(const Request& r) {
    if (r.kind == Kind::kDelete || r.kind == Kind::kStatement) {
      // Stored without the name that the planted code sleeps on, then named so directly.
      const CMessageRecord saved = testsupport::Ask(*admins_[r.set], testsupport::DistrictSave(r.code, "plain"));
      ASSERT_EQ(saved.dest, "Y") << saved.reject;
      if (r.set == 2) {
        const CMessageRecord named = testsupport::Ask(
            *admins_[2], testsupport::Statement("UPDATE DistrictCode SET DistName = '" + r.name +
                                                "' WHERE DistCode = '" + r.code + "'"));
        ASSERT_EQ(named.dest, "Y") << named.reject;
      } else if (r.kind == Kind::kDelete) {
        place_->Connect()->ExecuteBound("UPDATE districtcode SET distname = ? WHERE distcode = ?",
                                        {plat::db::Value::Text(r.name), plat::db::Value::Text(r.code)});
      }
    }
  }

  CMessageRecord MessageOf(const Request& r) {
    switch (r.kind) {
      case Kind::kDelete: return testsupport::RecordMessage(District(r.code), "10", "D3");
      case Kind::kSave: return testsupport::DistrictSave(r.code, r.name);
      case Kind::kStatement:
        return testsupport::Statement("UPDATE DistrictCode SET DistName = 'slept' WHERE DistCode = '" + r.code +
                                      "' AND (SELECT count(*) FROM pg_sleep(" + r.name + ")) = 1");
      case Kind::kMonthEnd: return testsupport::MonthEndCommand(3);
    }
    return CMessageRecord();
  }

  // Waits until a backend of set 1's database sleeps in planted code; false when none does
  // within the safety limit.
  bool Sleeping() {
    auto db = place_->Connect();
    const Clock::time_point limit = Clock::now() + testsupport::TestClient::kSafetyLimit;
    while (db->QueryBound("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep' AND "
                          "datname = current_database()",
                          {}, plat::db::RecordsetType::ForwardOnly)
               ->GetValue(0)
               .AsLong() == 0) {
      if (Clock::now() >= limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // A connection of the test's own to the data of `set`.
  std::unique_ptr<plat::db::Database> Data(int set) {
    return set == 2 ? plat::db::OpenSqlite(server_.dir() + "/Data/data2.mdb", false) : place_->Connect();
  }

  // Whether the district `code` is stored in the data of `set`.
  bool Stored(int set, const std::string& code) {
    return Data(set)
               ->QueryBound("SELECT count(*) FROM DistrictCode WHERE DistCode = ?", {plat::db::Value::Text(code)},
                            plat::db::RecordsetType::ForwardOnly)
               ->GetValue(0)
               .AsLong() != 0;
  }

  // What a request's answer says is what is stored: a save that said "Y" stored its
  // district and one that said "N" none; a delete the other way round.
  void CheckStored(const Request& r, const Came& came) {
    if (r.kind != Kind::kSave && r.kind != Kind::kDelete) return;
    if (!came.Is(Says::kYes) && !came.Is(Says::kLimit)) return;
    const bool saved = came.Is(Says::kYes) == (r.kind == Kind::kSave);
    EXPECT_EQ(Stored(r.set, r.code), saved) << r.code << " answered " << came.Text();
  }

  // The requests form one pass of their set: its commit is held at a blocker's save while they
  // are queued, each from its own client, and let go; watches of their answers, in their order.
  std::vector<std::unique_ptr<Watch>> OnePassBehindAHeldCommit(SessionClient& blocker, const std::string& tag,
                                                               const std::vector<std::pair<SessionClient*, const Request*>>& pass) {
    std::vector<std::unique_ptr<Watch>> watches;
    testsupport::HoldPoint commit(holds_, "commit");
    commit.Arm();
    EXPECT_TRUE(blocker.SendMessage(testsupport::DistrictSave(tag + "BLOCK", "b"), 'X'));
    if (!commit.WaitHeld()) {
      ADD_FAILURE() << "the blocker's commit was not held";
      return watches;
    }
    commit.Disarm();
    for (const auto& [client, request] : pass) {
      const Clock::time_point sent = Clock::now();
      testsupport::SendQueued(*client, MessageOf(*request));
      watches.push_back(std::make_unique<Watch>(*client, sent, BoundOf(request->due) + testsupport::TestClient::kSafetyLimit));
    }
    commit.Release();
    EXPECT_EQ(testsupport::NextAnswer(blocker).dest, "Y");
    return watches;
  }

  // Whether set 2 holds the row that its month-end command writes.
  bool MonthRowStored() {
    return Data(2)
               ->QueryBound("SELECT count(*) FROM Report2 WHERE idkey = 'month'", {},
                            plat::db::RecordsetType::ForwardOnly)
               ->GetValue(0)
               .AsLong() != 0;
  }

  // A request's answer came by its due, said what it is due to say, and matches what is stored.
  void CheckAnswer(const Request& r, const Came& came) {
    std::printf("[ timing ] %s: %s after %lld ms (due %s within %lld ms)\n", r.code.c_str(), came.Text().c_str(),
                Ms(came.after), SaysText(r.says), Ms(BoundOf(r.due)));
    EXPECT_TRUE(came.came && came.after <= BoundOf(r.due)) << r.code << ": " << came.Text();
    EXPECT_TRUE(came.Is(r.says)) << r.code << ": " << came.Text() << ", not " << SaysText(r.says);
    CheckStored(r, came);
  }

  void RunCase(const Case& c) {
    SCOPED_TRACE(c.name);
    std::vector<SessionClient*> clients;
    for (const Request& r : c.requests) {
      ASSERT_NO_FATAL_FAILURE(Prepare(r));
      // The month-end command is the administrator's.
      clients.push_back(r.kind == Kind::kMonthEnd ? admins_[r.set].get() : &ClientFor(r.set));
    }
    const size_t logged = server_.Output().size();
    switch (c.cut) {
      case Cut::kNone: break;
      case Cut::kCommitReply: proxy_->Arm(PgProxy::Cut::CommitReply, c.requests.front().code); break;
      case Cut::kHoldAtCommit: proxy_->Arm(PgProxy::Cut::HoldAtCommit, c.requests.front().code); break;
      case Cut::kCancels: proxy_->DropCancels(true); break;
    }
    std::unique_ptr<testsupport::HoldPoint> commit;
    const int first_set = c.requests.front().set;
    if (c.sent == Sent::kTogether) {
      // A commit of the set held, so that what is queued meanwhile forms the next pass.
      commit = std::make_unique<testsupport::HoldPoint>(holds_, "commit");
      commit->Arm();
      ASSERT_TRUE(admins_[first_set]->SendMessage(testsupport::DistrictSave("BLOCK" + std::to_string(++blocks_), "b"),
                                                  'X'));
      ASSERT_TRUE(commit->WaitHeld());
      commit->Disarm();
    }
    std::vector<std::unique_ptr<Watch>> watches;
    Clock::time_point first_sent{};
    for (size_t i = 0; i < c.requests.size(); ++i) {
      const Request& r = c.requests[i];
      if (i == 1 && c.sent == Sent::kBehindFirst) {
        ASSERT_TRUE(Sleeping()) << "the first request does not wait on the database";
      }
      if (r.at > 0) {
        ASSERT_TRUE(Sleeping()) << "no request waits on the database as " << r.code << " is due";
        std::this_thread::sleep_until(first_sent + Layout(r.at));
      }
      const Clock::time_point sent = Clock::now();
      if (i == 0) first_sent = sent;
      if (c.sent == Sent::kTogether) {
        ASSERT_NO_FATAL_FAILURE(testsupport::SendQueued(*clients[i], MessageOf(r)));
      } else {
        ASSERT_TRUE(clients[i]->SendMessage(MessageOf(r), 'X'));
      }
      watches.push_back(
          std::make_unique<Watch>(*clients[i], sent, BoundOf(r.due) + testsupport::TestClient::kSafetyLimit));
    }
    if (commit) {
      commit->Release();
      EXPECT_EQ(testsupport::NextAnswer(*admins_[first_set]).dest, "Y");
    }
    for (size_t i = 0; i < c.requests.size(); ++i) {
      const Request& r = c.requests[i];
      const Came& came = watches[i]->Result();
      std::printf("[ timing ] %s: %s %s: %s after %lld ms (due %s within %lld ms)\n", c.name, r.code.c_str(),
                  r.name.c_str(), came.Text().c_str(), Ms(came.after), SaysText(r.says), Ms(BoundOf(r.due)));
      EXPECT_TRUE(came.came && came.after <= BoundOf(r.due))
          << r.code << ": " << came.Text() << " after " << Ms(came.after) << " ms";
      EXPECT_TRUE(came.Is(r.says)) << r.code << ": " << came.Text() << ", not " << SaysText(r.says);
      CheckStored(r, came);
    }
    if (c.cut != Cut::kNone && c.cut != Cut::kCancels) {
      EXPECT_TRUE(proxy_->WaitCut()) << "the proxy saw no COMMIT of the case";
    }
    proxy_->Hold(false);
    proxy_->DropCancels(false);
    const std::string log = server_.Output().substr(logged);
    EXPECT_EQ(log.find("run again one by one") != std::string::npos, c.reruns) << log;
    // A commit whose reply was swallowed is looked up, and found committed, within the
    // deadline of its request.
    if (c.cut == Cut::kCommitReply) {
      EXPECT_TRUE(server_.WaitForOutput(testsupport::kLostCommitCommitted)) << server_.Output();
    }
  }

  std::unique_ptr<testdb::Place> place_;
  std::unique_ptr<PgProxy> proxy_;
  ServerProcess server_;
  std::string holds_;
  std::unique_ptr<SessionClient> admins_[4];
  std::vector<std::unique_ptr<SessionClient>> clients_;
  int users_ = 0;
  int blocks_ = 0;
};

TEST_F(RequestDeadlineTest, EveryRequestIsAnsweredByItsDeadlineFromItsArrival) {
  const std::string s1 = "sleep " + Sleep(1), s36 = "sleep " + Sleep(3.6), c36 = "commit " + Sleep(3.6),
                    c30 = "commit " + Sleep(30), s32 = "sleep " + Sleep(3.2), s30 = "sleep " + Sleep(3.0),
                    s50 = "sleep " + Sleep(5.0);
  const Case cases[] = {
      // D1 joins the pass that P0 and A share and is stopped at its own limit: the pass is
      // spoiled. P0, innocent, runs again within its part of the shared limit; A's commit
      // does not fit in what is left of it; D2, which waited behind the reruns, neither.
      {"a delete, a save whose COMMIT sleeps, then two deletes that sleep past their limit",
       Sent::kBehindFirst,
       Cut::kNone,
       true,
       {{1, Kind::kDelete, "RP0", s1, Due::kTwo, Says::kYes},
        {1, Kind::kSave, "RA", c36, Due::kTwo, Says::kLimit},
        {1, Kind::kDelete, "RD1", s36, Due::kOne, Says::kLimit},
        {1, Kind::kDelete, "RD2", s36, Due::kTwo, Says::kLimit}}},
      {"the same with five deletes",
       Sent::kBehindFirst,
       Cut::kNone,
       true,
       {{1, Kind::kDelete, "FP0", s1, Due::kTwo, Says::kYes},
        {1, Kind::kSave, "FA", c36, Due::kTwo, Says::kLimit},
        {1, Kind::kDelete, "FD1", s36, Due::kOne, Says::kLimit},
        {1, Kind::kDelete, "FD2", s36, Due::kTwo, Says::kLimit},
        {1, Kind::kDelete, "FD3", s36, Due::kTwo, Says::kLimit},
        {1, Kind::kDelete, "FD4", s36, Due::kTwo, Says::kLimit},
        {1, Kind::kDelete, "FD5", s36, Due::kTwo, Says::kLimit}}},
      // The pass's commit ends by the earliest deadline it holds, P0's: stopped there, it is
      // no request's own, and both run again within the limit shared from the stop.
      {"a delete, then a save whose COMMIT sleeps past every limit",
       Sent::kBehindFirst,
       Cut::kNone,
       true,
       {{1, Kind::kDelete, "KP0", s1, Due::kTwo, Says::kYes}, {1, Kind::kSave, "KA", c30, Due::kTwo, Says::kLimit}}},
      {"the first case with a COMMIT that sleeps far past every limit",
       Sent::kBehindFirst,
       Cut::kNone,
       true,
       {{1, Kind::kDelete, "LP0", s1, Due::kTwo, Says::kYes},
        {1, Kind::kSave, "LA", c30, Due::kTwo, Says::kLimit},
        {1, Kind::kDelete, "LD1", s36, Due::kOne, Says::kLimit},
        {1, Kind::kDelete, "LD2", s36, Due::kTwo, Says::kLimit}}},
      // The rerun's COMMIT is passed on and its reply swallowed: looked up within what is left
      // of P0's deadline, it committed.
      {"the same with the reply to the rerun's COMMIT swallowed",
       Sent::kBehindFirst,
       Cut::kCommitReply,
       true,
       {{1, Kind::kDelete, "CP0", s1, Due::kTwo, Says::kYes},
        {1, Kind::kSave, "CA", c30, Due::kTwo, Says::kLimit},
        {1, Kind::kDelete, "CD1", s36, Due::kOne, Says::kLimit},
        {1, Kind::kDelete, "CD2", s36, Due::kTwo, Says::kLimit}}},
      // A delete that arrives when less than a moment of the first one's limit is left waits
      // for the next pass: the first is answered by its own deadline, not after a stop of the
      // second spoiled their pass. The second, its work begun with less than a moment of its
      // limit left, runs on into the grace after it, and is stopped at its end.
      {"a delete that arrives as the pass's end nears",
       Sent::kBehindFirst,
       Cut::kNone,
       false,
       {{1, Kind::kDelete, "JP0", s32, Due::kOne, Says::kYes},
        {1, Kind::kDelete, "JD1", s50, Due::kOne, Says::kLimit}}},
      // The month-end command's part waits for set 3's thread, which a delete holds: the part
      // and the command's own save keep the command's one deadline.
      {"a month-end command of set 1 naming set 3, set 3 held by a delete",
       Sent::kBehindFirst,
       Cut::kNone,
       false,
       {{3, Kind::kDelete, "MD3", s30, Due::kOne, Says::kYes},
        {1, Kind::kMonthEnd, "", "", Due::kOne, Says::kYes}}},
      // On SQLite a delete that runs to its limit in a pass of four: the innocent ones run
      // again and are answered "Y", the one behind the reruns runs to its own.
      {"on SQLite, two saves and two deletes that run to their limits, in one pass",
       Sent::kTogether,
       Cut::kNone,
       true,
       {{2, Kind::kSave, "SP0", "kept", Due::kTwo, Says::kYes},
        {2, Kind::kSave, "SA", "kept", Due::kTwo, Says::kYes},
        {2, Kind::kDelete, "SD1", "endless", Due::kOne, Says::kLimit},
        {2, Kind::kDelete, "SD2", "endless", Due::kTwo, Says::kLimit}}},
      // An ExecuteSQL whose COMMIT and everything after it the database's side holds back: its
      // outcome cannot be known by its deadline, and its connection is ended by then.
      {"an ExecuteSQL whose COMMIT's reply and every later reply are held back",
       Sent::kBehindFirst,
       Cut::kHoldAtCommit,
       false,
       {{1, Kind::kStatement, "XS5", Sleep(3.5), Due::kOne, Says::kEnded}}},
  };
  for (const Case& c : cases) RunCase(c);
}

// Sends `r` from `client` and returns when it went.
Clock::time_point Send(SessionClient& client, const CMessageRecord& request) {
  const Clock::time_point sent = Clock::now();
  EXPECT_TRUE(client.SendMessage(request, 'X'));
  return sent;
}

// A month-end command of set 1 whose part waits for set 3's thread, which an ExecuteSQL holds,
// and a long ExecuteSQL of set 1 that takes set 1's thread while the part runs, its cancels
// lost on the way: the command counts as waiting for set 1 from its arrival, so that the
// ExecuteSQL ends by the command's limit, and the command is answered by its own deadline.
// The ExecuteSQL runs on the connection of the set's client role, which is ended once the
// grace is spent: the command's own save, on the set's own connection, is stored by then,
// and it answers "Y".
TEST_F(RequestDeadlineTest, AWriteWhosePartRunsOnAnotherSetKeepsItsDeadline) {
  const Case c = {"a month-end command of set 1 naming set 3, an ExecuteSQL of set 1 behind it",
                  Sent::kBehindFirst,
                  Cut::kCancels,
                  false,
                  {{3, Kind::kStatement, "NS3", Sleep(3.5), Due::kOne, Says::kYes},
                   {1, Kind::kMonthEnd, "", "", Due::kOne, Says::kYes},
                   {1, Kind::kStatement, "NS1", Sleep(20), Due::kOne, Says::kLimit, 3.3}}};
  RunCase(c);
}

// The trigger planted on the command's own save, and how the command is to be answered.
struct OwnSaveRow {
  const char* name;
  const char* tag;
  const char* count;  // the bound of the trigger's count ("": none, it runs on)
  Due due;
  Says says;
};

void PrintTo(const OwnSaveRow& row, std::ostream* os) { *os << row.name; }

class RequestDeadlineOwnSaveTest : public RequestDeadlineTest, public ::testing::WithParamInterface<OwnSaveRow> {};

// A month-end command of set 2 (SQLite) names set 3, whose thread a statement holds; set 2's
// next pass, a save and a delete that runs to its limit, is spoiled and run again ahead of
// the command's own save. That save waited beside the pass, which its one limit bounded: it
// keeps that one deadline, served in its grace. One whose planted trigger counts a while is
// stored and answers "Y"; one whose trigger runs on is stopped and answered "N" naming the
// limit by the command's one deadline, not at twice its limit.
TEST_P(RequestDeadlineOwnSaveTest, AWriteWhoseOwnSaveWaitedBehindASpoiledPassKeepsItsOneDeadline) {
  const OwnSaveRow& row = GetParam();
  for (const char* when : {"INSERT", "UPDATE"}) {
    Data(2)->ExecuteBound(std::string("CREATE TRIGGER counting_month_") + when + " BEFORE " + when +
                              " ON Report2 WHEN NEW.idkey = 'month' BEGIN SELECT count(*) FROM (WITH RECURSIVE "
                              "c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c" +
                              row.count + ") SELECT x FROM c); END",
                          {});
  }
  const std::string tag = row.tag;
  const Request held = {3, Kind::kStatement, tag + "S3", Sleep(1.5), Due::kOne, Says::kYes};
  const Request saved = {2, Kind::kSave, tag + "P0", "kept", Due::kTwo, Says::kYes};
  const Request stopped = {2, Kind::kDelete, tag + "D1", "endless", Due::kOne, Says::kLimit};
  for (const Request* r : {&held, &saved, &stopped}) ASSERT_NO_FATAL_FAILURE(Prepare(*r));
  SessionClient& on3 = ClientFor(3);
  SessionClient& blocker = ClientFor(2);
  SessionClient& saver = ClientFor(2);
  SessionClient& deleter = ClientFor(2);
  const Clock::time_point held_sent = Send(on3, MessageOf(held));
  Watch held_answer(on3, held_sent, BoundOf(held.due) + testsupport::TestClient::kSafetyLimit);
  ASSERT_TRUE(Sleeping()) << "set 3's statement does not wait on the database";
  const Clock::time_point command_sent = Send(*admins_[2], testsupport::MonthEndCommand(3));
  Watch command_answer(*admins_[2], command_sent, BoundOf(Due::kTwo) + testsupport::TestClient::kSafetyLimit);
  // A commit of set 2 held, so that the save and the delete form its next pass.
  const auto pass = OnePassBehindAHeldCommit(blocker, tag, {{&saver, &saved}, {&deleter, &stopped}});
  ASSERT_EQ(pass.size(), 2u);
  CheckAnswer(held, held_answer.Result());
  CheckAnswer(saved, pass[0]->Result());
  CheckAnswer(stopped, pass[1]->Result());
  const Came& command = command_answer.Result();
  std::printf("[ timing ] the month-end command, %s: %s after %lld ms (due %s within %lld ms)\n", row.name,
              command.Text().c_str(), Ms(command.after), SaysText(row.says), Ms(BoundOf(row.due)));
  EXPECT_TRUE(command.came && command.after <= BoundOf(row.due)) << command.Text();
  EXPECT_TRUE(command.Is(row.says)) << command.Text();
  // The pass was spoiled; the command's own row is stored where it answered "Y".
  EXPECT_TRUE(server_.WaitForOutput("again one by one")) << server_.Output();
  if (row.says == Says::kYes) {
    EXPECT_TRUE(MonthRowStored());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Triggers, RequestDeadlineOwnSaveTest,
    ::testing::Values(OwnSaveRow{"a trigger that counts a while", "W", " WHERE x < 100000", Due::kTwo, Says::kYes},
                      OwnSaveRow{"a trigger that runs on", "V", "", Due::kOne, Says::kLimit}),
    [](const ::testing::TestParamInfo<OwnSaveRow>& info) {
      return info.param.says == Says::kYes ? std::string("Counting") : std::string("RunningOn");
    });

// A month-end command of set 2 (SQLite) names set 3, whose connection the database ended
// while it was idle: its part finds the connection lost before anything of it went, waits
// for the renewal and runs again, as a pass's request does, and the command is answered "Y"
// by its deadline, its rows stored, as if nothing had happened.
TEST_F(RequestDeadlineTest, AWritesPartOnASetWhoseConnectionEndedWhileIdleRunsAgain) {
  EXPECT_EQ(testsupport::Ask(*admins_[3], testsupport::DistrictRead("NONE")).dest, "N");
  auto db = place_->Connect();
  std::vector<long> pids;
  {
    auto rs = db->QueryBound("SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
                             "pid <> pg_backend_pid()",
                             {}, plat::db::RecordsetType::ForwardOnly);
    for (; !rs->IsEOF(); rs->MoveNext()) pids.push_back(rs->GetValue(0).AsLong());
  }
  ASSERT_FALSE(pids.empty());
  for (long pid : pids) {
    db->ExecuteBound("SELECT pg_terminate_backend(?)", {plat::db::Value::Long(static_cast<int32_t>(pid))});
  }
  // Until the database has ended them all.
  const Clock::time_point limit = Clock::now() + testsupport::TestClient::kSafetyLimit;
  for (long pid : pids) {
    while (db->QueryBound("SELECT count(*) FROM pg_stat_activity WHERE pid = ?", {plat::db::Value::Long(static_cast<int32_t>(pid))},
                          plat::db::RecordsetType::ForwardOnly)
               ->GetValue(0)
               .AsLong() != 0) {
      ASSERT_LT(Clock::now(), limit) << "backend " << pid << " did not end";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  const Clock::time_point sent = Send(*admins_[2], testsupport::MonthEndCommand(3));
  Watch answer(*admins_[2], sent, BoundOf(Due::kOne) + testsupport::TestClient::kSafetyLimit);
  const Came& came = answer.Result();
  std::printf("[ timing ] the month-end command: %s after %lld ms (due Y within %lld ms)\n", came.Text().c_str(),
              Ms(came.after), Ms(BoundOf(Due::kOne)));
  EXPECT_TRUE(came.came && came.after <= BoundOf(Due::kOne)) << came.Text();
  EXPECT_TRUE(came.Is(Says::kYes)) << came.Text();
  EXPECT_TRUE(MonthRowStored());
}

// A stranger's login waits out its delay, its limit a second away, as a user's first login
// is finished: the pass that finishes it leaves the stranger its floor (half the shorter of
// the limit and the grace), but the synchronisation that follows, whose reads the database
// holds longer than that floor, runs by the login's own deadline, and ends with "END".
TEST_F(RequestDeadlineTest, ALoginsSynchronisationKeepsToItsOwnDeadline) {
  SessionClient stranger;
  ASSERT_TRUE(stranger.ConnectFrom("127.0.0.9", server_.port()));
  // Delays of 0.25, 0.5, 1 and 2 s after the first four; the sixth try waits 4 s.
  for (int n = 0; n < 5; ++n) ASSERT_EQ(stranger.Login("nobody.wrong.1.0.001"), "N") << n;
  const Clock::time_point stranger_sent = Send(stranger, LoginMessage("nobody.wrong.1.0.001"));
  const std::string id = "sy" + std::to_string(++users_);
  testsupport::SaveUser(*admins_[1], id);
  testsupport::HoldPoint sync(holds_, "sync-start");
  sync.Arm();
  // Unscaled, as the delay is: the stranger's limit is less than the floor away.
  std::this_thread::sleep_until(stranger_sent + std::chrono::milliseconds(3000));
  SessionClient user;
  ASSERT_TRUE(user.Connect(server_.port()));
  ASSERT_TRUE(user.SendMessage(LoginMessage(testsupport::UserLogin(id)), 'X'));
  ASSERT_TRUE(sync.WaitHeld()) << server_.Output();
  sync.Disarm();
  // The synchronisation's reads wait 2.5 s for the database.
  proxy_->Hold(true);
  sync.Release();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  proxy_->Hold(false);
  std::string answer;
  bool ended = false;
  for (;;) {
    CMessageRecord m;
    if (!user.Next(m)) {
      ended = true;
      break;
    }
    if (m.msgtype != "AD") continue;
    CAdminRecord text;
    text.FromText(m);
    if (answer.empty()) {
      answer = text.text.substr(0, 2);
      continue;
    }
    if (text.text == "END") break;
  }
  EXPECT_EQ(answer, "Y:");
  EXPECT_FALSE(ended) << server_.Output();
  EXPECT_EQ(server_.Output().find("synchronisation of " + id + " stopped"), std::string::npos) << server_.Output();
  CMessageRecord refused;
  EXPECT_TRUE(stranger.Next(refused));
}

// An administrator's save of a user with a password waits for its hash, and a stranger's
// login, sent 2.9 s after it, reads its user while the network holds back that read's replies
// (and so the answer to its cancel): the read, which holds the set's thread, ends by the
// save's deadline, a moment before it, not by the stranger's own later one, and the save is
// answered "Y" by its deadline.
TEST_F(RequestDeadlineTest, AStrangersLoginReadEndsByWhatWaitsOnTheSetsThread) {
  const std::string id = "hs" + std::to_string(++users_);
  testsupport::HoldPoint check(holds_, "check");
  check.Arm();
  const Clock::time_point save_sent = Send(*admins_[1], testsupport::UserSave(id));
  ASSERT_TRUE(check.WaitHeld()) << server_.Output();
  check.Disarm();
  proxy_->Arm(PgProxy::Cut::HoldReplies, "stranger9");
  std::this_thread::sleep_until(save_sent + Layout(2.9));
  SessionClient stranger;
  ASSERT_TRUE(stranger.ConnectFrom("127.0.0.8", server_.port()));
  ASSERT_TRUE(stranger.SendMessage(LoginMessage("stranger9.wrong.1.0.001"), 'X'));
  ASSERT_TRUE(proxy_->WaitCut()) << "the stranger's read did not go\n" << server_.Output();
  check.Release();
  Watch saved(*admins_[1], save_sent, BoundOf(Due::kOne) + testsupport::TestClient::kSafetyLimit);
  const Came& came = saved.Result();
  std::printf("[ timing ] the password save: %s after %lld ms (due Y within %lld ms)\n", came.Text().c_str(),
              Ms(came.after), Ms(BoundOf(Due::kOne)));
  EXPECT_TRUE(came.came && came.after <= BoundOf(Due::kOne)) << came.Text() << " after " << Ms(came.after);
  EXPECT_TRUE(came.Is(Says::kYes)) << came.Text();
  CMessageRecord refused;
  EXPECT_TRUE(stranger.Next(refused));
}

// An administrator's save of a user with a password waits for its hash while a pass of two
// other clients runs: a save whose COMMIT sleeps and a delete whose trigger sleeps, each past
// every limit. The delete is cut at the save's limit and the pass spoiled; the hash is done
// by then. The requests run again after the spoil, the save's limit passed, still end by its
// deadline, a moment before it, rather than by the limit they were given at the spoil, and
// the save is answered "Y" by its deadline.
TEST_F(RequestDeadlineTest, TheRerunsOfASpoiledPassEndByAPasswordSaveWaitingPastItsLimit) {
  const std::string id = "rs" + std::to_string(++users_);
  const std::string tag = "RS" + std::to_string(users_);
  const Request committing = {1, Kind::kSave, tag + "A", "commit " + Sleep(30), Due::kTwo, Says::kLimit};
  const Request stopped = {1, Kind::kDelete, tag + "D", "sleep " + Sleep(30), Due::kTwo, Says::kLimit};
  for (const Request* r : {&committing, &stopped}) ASSERT_NO_FATAL_FAILURE(Prepare(*r));
  SessionClient& blocker = ClientFor(1);
  SessionClient& saver = ClientFor(1);
  SessionClient& deleter = ClientFor(1);
  testsupport::HoldPoint check(holds_, "check");
  check.Arm();
  const Clock::time_point save_sent = Send(*admins_[1], testsupport::UserSave(id));
  Watch saved(*admins_[1], save_sent, BoundOf(Due::kOne) + testsupport::TestClient::kSafetyLimit);
  ASSERT_TRUE(check.WaitHeld()) << server_.Output();
  check.Disarm();
  // A commit of the set held, so that the save and the delete form its next pass.
  const auto pass = OnePassBehindAHeldCommit(blocker, tag, {{&saver, &committing}, {&deleter, &stopped}});
  ASSERT_EQ(pass.size(), 2u);
  ASSERT_TRUE(Sleeping()) << "the delete does not wait on the database";
  check.Release();
  const Came& came = saved.Result();
  std::printf("[ timing ] the password save: %s after %lld ms (due Y within %lld ms)\n", came.Text().c_str(),
              Ms(came.after), Ms(BoundOf(Due::kOne)));
  EXPECT_TRUE(came.came && came.after <= BoundOf(Due::kOne)) << came.Text() << " after " << Ms(came.after);
  EXPECT_TRUE(came.Is(Says::kYes)) << came.Text();
  CheckAnswer(committing, pass[0]->Result());
  CheckAnswer(stopped, pass[1]->Result());
  EXPECT_TRUE(server_.WaitForOutput("again one by one")) << server_.Output();
}

// Three users log out while a delete holds the set's thread, their rows held by an
// administrator (PostgreSQL: a lock of UserInfo; SQLite: a trigger of its own that runs to
// its limit), so that each logout is stopped: the first begins with nothing waiting and has a
// limit of its own, those after it end by the limit of the save that arrived meanwhile,
// which is answered by its own deadline.
TEST_F(RequestDeadlineTest, ALogoutEndsByTheLimitOfTheRequestThatWaitsAsItBegins) {
  struct Row {
    int set;
    std::string name;  // the first delete's district: what holds the set's thread
    Says says;         // its answer
  };
  const Row rows[] = {
      {1, "sleep " + Sleep(1.5), Says::kYes},
      {2, "endless", Says::kLimit},
  };
  std::unique_ptr<plat::db::Database> lock;
  for (const Row& row : rows) {
    SCOPED_TRACE("account set " + std::to_string(row.set));
    const std::string tag = std::to_string(row.set);
    const Request first = {row.set, Kind::kDelete, "OD" + tag, row.name, Due::kOne, row.says};
    const Request save = {row.set, Kind::kSave, "OS" + tag, "plain", Due::kOne, Says::kYes};
    ASSERT_NO_FATAL_FAILURE(Prepare(first));
    SessionClient& u01 = ClientFor(row.set);
    SessionClient& u02 = ClientFor(row.set);
    std::vector<SessionClient*> leaving;
    std::vector<std::string> ids;
    for (int n = 0; n < 3; ++n) {
      leaving.push_back(&ClientFor(row.set));
      ids.push_back("dl" + std::to_string(users_));
    }
    if (row.set == 2) {
      for (const char* when : {"UPDATE", "INSERT"}) {
        plat::db::OpenSqlite(server_.dir() + "/Data/data2.mdb", false)
            ->ExecuteBound(std::string("CREATE TRIGGER endless_logout_") + when + " BEFORE " + when +
                               " ON UserInfo WHEN NEW.active = 'N' BEGIN SELECT count(*) FROM (WITH RECURSIVE "
                               "c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x FROM c); END",
                           {});
      }
    } else {
      lock = place_->Connect();
      lock->Begin();
      lock->ExecuteBound("LOCK TABLE userinfo IN EXCLUSIVE MODE", {});
    }
    const Clock::time_point first_sent = Send(u01, MessageOf(first));
    Watch first_answer(u01, first_sent, BoundOf(Due::kOne) + testsupport::TestClient::kSafetyLimit);
    if (row.set == 1) {
      ASSERT_TRUE(Sleeping()) << "the delete does not wait on the database";
    } else {
      std::this_thread::sleep_until(first_sent + Layout(0.3));
    }
    for (SessionClient* client : leaving) client->Close();
    const Came& came = first_answer.Result();
    // The save arrives once the first logout has begun.
    std::this_thread::sleep_for(Layout(0.2));
    const Clock::time_point save_sent = Send(u02, MessageOf(save));
    const Came saved = Await(u02, save_sent, BoundOf(Due::kOne) + testsupport::TestClient::kSafetyLimit);
    std::printf("[ timing ] logouts on set %d: %s after %lld ms, the save: %s after %lld ms (due within %lld ms)\n",
                row.set, came.Text().c_str(), Ms(came.after), saved.Text().c_str(), Ms(saved.after),
                Ms(BoundOf(Due::kOne)));
    EXPECT_TRUE(came.came && came.after <= BoundOf(Due::kOne)) << came.Text() << " after " << Ms(came.after);
    EXPECT_TRUE(came.Is(row.says)) << came.Text() << ", not " << SaysText(row.says);
    EXPECT_TRUE(saved.came && saved.after <= BoundOf(Due::kOne)) << saved.Text() << " after " << Ms(saved.after);
    EXPECT_TRUE(saved.Is(Says::kYes)) << saved.Text();
    CheckStored(first, came);
    CheckStored(save, saved);
    // Every logout was stopped and stored nothing.
    for (const std::string& id : ids) {
      EXPECT_TRUE(server_.WaitForOutput("logout of " + id + " could not be stored")) << server_.Output();
    }
    if (lock) {
      lock->Rollback();
      lock.reset();
    }
  }
}

// A user's right password after five wrong ones waits for its delay (4 s from the last
// failure), and a save or a delete of another client, whose planted code runs long past
// every limit, takes the set's thread before that delay ends: the login counts as waiting
// from its arrival, so that the other request's commit or statement ends by the login's
// limit, and the login is served within its own grace. A third client's delete that
// arrives meanwhile, its trigger sleeping as long (`behind`), waits until the login, past
// its limit by then, is served, and then runs to its own limit.
TEST_F(RequestDeadlineTest, ALoginPastItsDelayIsServedByItsDeadline) {
  struct Row {
    const char* name;
    int set;
    Kind kind;
    std::string sleep;
    bool behind;
  };
  const Row rows[] = {
      {"a save whose COMMIT sleeps", 1, Kind::kSave, "commit " + Sleep(10), false},
      {"a delete whose trigger sleeps", 1, Kind::kDelete, "sleep " + Sleep(10), false},
      {"on SQLite, a delete whose trigger runs on", 2, Kind::kDelete, "endless", false},
      {"a save whose COMMIT sleeps, a long delete behind it", 1, Kind::kSave, "commit " + Sleep(10), true},
      {"a delete whose trigger sleeps, another behind it", 1, Kind::kDelete, "sleep " + Sleep(10), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = "pd" + std::to_string(++users_);
    testsupport::SaveUser(*admins_[row.set], id);
    const Request other = {row.set, row.kind, "PD" + std::to_string(users_), row.sleep, Due::kOne, Says::kLimit};
    ASSERT_NO_FATAL_FAILURE(Prepare(other));
    SessionClient& client = ClientFor(row.set);
    const Request behind = {row.set, Kind::kDelete, "PB" + std::to_string(users_), "sleep " + Sleep(10), Due::kOne,
                            Says::kLimit};
    SessionClient* behind_client = nullptr;
    if (row.behind) {
      ASSERT_NO_FATAL_FAILURE(Prepare(behind));
      behind_client = &ClientFor(row.set);
    }
    SessionClient user;
    ASSERT_TRUE(user.Connect(server_.port()));
    const std::string set = std::to_string(row.set);
    for (int n = 0; n < 5; ++n) ASSERT_EQ(user.Login(id + ".wrong." + set + ".0.001"), "N") << n;
    struct LoginCame {
      std::string text;
      Clock::duration after{};
    };
    const Clock::time_point login_sent = Clock::now();
    testsupport::InBackground<LoginCame> login([&user, &id, &row, login_sent] {
      LoginCame c;
      c.text = user.Login(testsupport::UserLogin(id, "001", "0", row.set));
      c.after = Clock::now() - login_sent;
      return c;
    });
    // Unscaled, as the delay is.
    std::this_thread::sleep_until(login_sent + std::chrono::milliseconds(3500));
    const Clock::time_point other_sent = Send(client, MessageOf(other));
    std::unique_ptr<Watch> behind_answer;
    if (row.behind) {
      ASSERT_TRUE(Sleeping()) << "the other request does not wait on the database";
      behind_answer = std::make_unique<Watch>(*behind_client, Send(*behind_client, MessageOf(behind)),
                                              BoundOf(Due::kOne) + testsupport::TestClient::kSafetyLimit);
    }
    const Came came = Await(client, other_sent, BoundOf(Due::kOne) + testsupport::TestClient::kSafetyLimit);
    const LoginCame& logged = login.Result();
    if (behind_answer) {
      const Came& behind_came = behind_answer->Result();
      std::printf("[ timing ] %s: the delete behind %s after %lld ms\n", row.name, behind_came.Text().c_str(),
                  Ms(behind_came.after));
      EXPECT_TRUE(behind_came.came && behind_came.after <= BoundOf(Due::kOne))
          << behind_came.Text() << " after " << Ms(behind_came.after);
      EXPECT_TRUE(behind_came.Is(Says::kLimit)) << behind_came.Text();
      CheckStored(behind, behind_came);
    }
    std::printf("[ timing ] %s: the login %s after %lld ms, the other %s after %lld ms (due within %lld ms)\n",
                row.name, logged.text.substr(0, 2).c_str(), Ms(logged.after), came.Text().c_str(), Ms(came.after),
                Ms(BoundOf(Due::kOne)));
    EXPECT_EQ(logged.text.substr(0, 2), "Y:") << logged.text;
    EXPECT_LE(logged.after, BoundOf(Due::kOne));
    EXPECT_TRUE(came.came && came.after <= BoundOf(Due::kOne)) << came.Text() << " after " << Ms(came.after);
    EXPECT_TRUE(came.Is(other.says)) << came.Text() << ", not " << SaysText(other.says);
    CheckStored(other, came);
    // The login's row tells it is logged in.
    EXPECT_EQ(Data(row.set)
                  ->QueryBound("SELECT active FROM UserInfo WHERE userid = ?", {plat::db::Value::Text(id)},
                               plat::db::RecordsetType::ForwardOnly)
                  ->GetValue(0)
                  .AsText(),
              "Y");
  }
}

// The same login in its delay, and a save (or an ExecuteSQL) of another client whose
// COMMIT's reply is lost, the database answering no connection made after it until the
// save's connection has ended: the look-up of the commit's outcome ends a moment before the
// login's deadline, rather than by the save's later one, so that the save's connection is
// ended by then and the login, read and checked once the database answers, is let in by its
// deadline.
TEST_F(RequestDeadlineTest, ALostCommitsLookUpEndsByALoginWaitingBeside) {
  struct Row {
    const char* name;
    Kind kind;
  };
  const Row rows[] = {{"a save of a pass", Kind::kSave}, {"an ExecuteSQL", Kind::kStatement}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string id = "pd" + std::to_string(++users_);
    testsupport::SaveUser(*admins_[1], id);
    const Request other = {1, row.kind, "PK" + std::to_string(users_), row.kind == Kind::kSave ? "plain" : "0",
                           Due::kOne, Says::kEnded};
    ASSERT_NO_FATAL_FAILURE(Prepare(other));
    SessionClient& client = ClientFor(1);
    SessionClient user;
    ASSERT_TRUE(user.Connect(server_.port()));
    for (int n = 0; n < 5; ++n) ASSERT_EQ(user.Login(id + ".wrong.1.0.001"), "N") << n;
    const Clock::time_point login_sent = Clock::now();
    testsupport::InBackground<std::pair<std::string, Clock::duration>> login([&user, &id, login_sent] {
      const std::string text = user.Login(testsupport::UserLogin(id, "001", "0", 1));
      return std::make_pair(text, Clock::now() - login_sent);
    });
    proxy_->Arm(PgProxy::Cut::CommitReply, other.code);
    proxy_->HoldNew(true);
    // Unscaled, as the delay is: the save's deadline ends 2 s after the login's.
    std::this_thread::sleep_until(login_sent + std::chrono::milliseconds(2000));
    const Clock::time_point other_sent = Send(client, MessageOf(other));
    const Came came = Await(client, other_sent, BoundOf(Due::kOne) + testsupport::TestClient::kSafetyLimit);
    proxy_->HoldNew(false);
    const auto& logged = login.Result();
    const Clock::duration ended = other_sent + came.after - login_sent;
    std::printf("[ timing ] %s: the login %s after %lld ms, the other %s %lld ms after the login (due within "
                "%lld ms)\n",
                row.name, logged.first.substr(0, 2).c_str(), Ms(logged.second), came.Text().c_str(), Ms(ended),
                Ms(BoundOf(Due::kOne)));
    EXPECT_TRUE(proxy_->WaitCut());
    EXPECT_TRUE(came.Is(Says::kEnded)) << came.Text();
    EXPECT_LE(ended, BoundOf(Due::kOne));
    EXPECT_EQ(logged.first.substr(0, 2), "Y:") << logged.first;
    EXPECT_LE(logged.second, BoundOf(Due::kOne)) << logged.first;
    // The login's row tells it is logged in, and the other's work, whose COMMIT went, is
    // stored.
    EXPECT_EQ(Data(1)
                  ->QueryBound("SELECT active FROM UserInfo WHERE userid = ?", {plat::db::Value::Text(id)},
                               plat::db::RecordsetType::ForwardOnly)
                  ->GetValue(0)
                  .AsText(),
              "Y");
    EXPECT_EQ(Data(1)
                  ->QueryBound("SELECT distname FROM DistrictCode WHERE DistCode = ?",
                               {plat::db::Value::Text(other.code)}, plat::db::RecordsetType::ForwardOnly)
                  ->GetValue(0)
                  .AsText(),
              row.kind == Kind::kSave ? "plain" : "slept");
  }
}

// A login whose password is not yet known may be anyone's: a stranger's wrong login waiting
// out its delay, its limit about to end, leaves another client's delete that begins then
// the shorter half of the limit and the grace, so that the delete's short trigger runs
// whole and its row goes; the stranger is refused after its delay as before.
TEST_F(RequestDeadlineTest, AStrangersLoginInItsDelayDoesNotCutAnotherClientsWorkShort) {
  const std::string id = "sd" + std::to_string(++users_);
  testsupport::SaveUser(*admins_[1], id);
  const Request other = {1, Kind::kDelete, "SD" + std::to_string(users_), "sleep " + Sleep(0.8), Due::kOne,
                         Says::kYes};
  ASSERT_NO_FATAL_FAILURE(Prepare(other));
  SessionClient& client = ClientFor(1);
  SessionClient stranger;
  ASSERT_TRUE(stranger.Connect(server_.port()));
  for (int n = 0; n < 5; ++n) ASSERT_EQ(stranger.Login(id + ".wrong.1.0.001"), "N") << n;
  const Clock::time_point login_sent = Clock::now();
  testsupport::InBackground<std::string> login([&stranger, &id] { return stranger.Login(id + ".wrong.1.0.001"); });
  // Unscaled, as the delay is: its limit ends some 0.3 s after the delete begins.
  std::this_thread::sleep_until(login_sent + std::chrono::milliseconds(3700));
  const Clock::time_point other_sent = Send(client, MessageOf(other));
  const Came came = Await(client, other_sent, BoundOf(Due::kOne) + testsupport::TestClient::kSafetyLimit);
  std::printf("[ timing ] the delete %s after %lld ms\n", came.Text().c_str(), Ms(came.after));
  EXPECT_TRUE(came.Is(Says::kYes)) << came.Text();
  CheckStored(other, came);
  EXPECT_EQ(login.Result(), "N");
}

// A stranger's login may be anyone's, and so is a right one whose check has not begun: the
// same login in its delay, its limit 1.4 s away as the first of five deletes of other
// clients begins, each trigger sleeping 1 s, each delete sent while the one before it sleeps,
// a second or less apart, each fitting its own limit. Were the login's floor given again at
// each step, each delete would join the pass at the end of the one before it, and the pass
// would run past the login's grace before its check could begin. Given once for the pass,
// from the first delete's start, the next waits for the next pass, which gives its own:
// between the passes the login is checked and let in within its grace, and every delete is
// stored.
TEST_F(RequestDeadlineTest, ALoginNotYetKnownRightGivesAPassItsFloorOnce) {
  if (testsupport::TimeScale() != 1) GTEST_SKIP() << "laid out on the login's delay, which no scale stretches";
  const std::string id = "pf" + std::to_string(++users_);
  testsupport::SaveUser(*admins_[1], id);
  // Each sent this many seconds after the login.
  const double at[] = {2.6, 3.5, 4.5, 5.5, 6.5};
  const std::string tag = "PF" + std::to_string(users_) + "_";
  std::vector<Request> requests;
  std::vector<SessionClient*> clients;
  for (size_t i = 0; i < std::size(at); ++i) {
    requests.push_back({1, Kind::kDelete, tag + std::to_string(i), "sleep " + Sleep(1), Due::kOne, Says::kYes});
    ASSERT_NO_FATAL_FAILURE(Prepare(requests.back()));
    clients.push_back(&ClientFor(1));
  }
  SessionClient user;
  ASSERT_TRUE(user.Connect(server_.port()));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(user.Login(id + ".wrong.1.0.001"), "N") << i;
  const Clock::time_point login_sent = Clock::now();
  testsupport::InBackground<std::pair<std::string, Clock::duration>> login([&user, &id, login_sent] {
    const std::string text = user.Login(testsupport::UserLogin(id, "001", "0", 1));
    return std::make_pair(text, Clock::now() - login_sent);
  });
  std::vector<std::unique_ptr<Watch>> watches;
  for (size_t i = 0; i < requests.size(); ++i) {
    // Unscaled, as the delay is.
    std::this_thread::sleep_until(login_sent + std::chrono::milliseconds(static_cast<long long>(at[i] * 1000)));
    watches.push_back(std::make_unique<Watch>(*clients[i], Send(*clients[i], MessageOf(requests[i])),
                                              BoundOf(requests[i].due) + testsupport::TestClient::kSafetyLimit));
  }
  const auto& logged = login.Result();
  std::printf("[ timing ] the login %s after %lld ms (due within %lld ms)\n", logged.first.substr(0, 2).c_str(),
              Ms(logged.second), Ms(BoundOf(Due::kOne)));
  EXPECT_EQ(logged.first.substr(0, 2), "Y:") << logged.first;
  EXPECT_LE(logged.second, BoundOf(Due::kOne));
  for (size_t i = 0; i < requests.size(); ++i) CheckAnswer(requests[i], watches[i]->Result());
  EXPECT_EQ(Data(1)
                ->QueryBound("SELECT active FROM UserInfo WHERE userid = ?", {plat::db::Value::Text(id)},
                             plat::db::RecordsetType::ForwardOnly)
                ->GetValue(0)
                .AsText(),
            "Y");
}

// The same login past its delay, a delete whose trigger sleeps cut at the login's limit, and
// a user that leaves meanwhile, its row held by an administrator: the logout, which runs
// between the passes once the login's check is on the password threads, is stopped at once
// rather than run to a limit of its own, so that the login is served within its grace.
TEST_F(RequestDeadlineTest, ALogoutStopsForALoginPastItsLimit) {
  const std::string id = "pd" + std::to_string(++users_);
  testsupport::SaveUser(*admins_[1], id);
  const Request other = {1, Kind::kDelete, "PL" + std::to_string(users_), "sleep " + Sleep(10), Due::kOne,
                         Says::kLimit};
  ASSERT_NO_FATAL_FAILURE(Prepare(other));
  SessionClient& client = ClientFor(1);
  SessionClient& leaving = ClientFor(1);
  const std::string leaving_id = "dl" + std::to_string(users_);
  std::unique_ptr<plat::db::Database> lock = place_->Connect();
  lock->Begin();
  lock->ExecuteBound("UPDATE userinfo SET active = active WHERE userid = ?", {plat::db::Value::Text(leaving_id)});
  SessionClient user;
  ASSERT_TRUE(user.Connect(server_.port()));
  for (int n = 0; n < 5; ++n) ASSERT_EQ(user.Login(id + ".wrong.1.0.001"), "N") << n;
  const Clock::time_point login_sent = Clock::now();
  testsupport::InBackground<std::pair<std::string, Clock::duration>> login([&user, &id, login_sent] {
    const std::string text = user.Login(testsupport::UserLogin(id, "001", "0", 1));
    return std::make_pair(text, Clock::now() - login_sent);
  });
  // Unscaled, as the delay is.
  std::this_thread::sleep_until(login_sent + std::chrono::milliseconds(3500));
  const Clock::time_point other_sent = Send(client, MessageOf(other));
  ASSERT_TRUE(Sleeping()) << "the delete does not wait on the database";
  leaving.Close();
  const Came came = Await(client, other_sent, BoundOf(Due::kOne) + testsupport::TestClient::kSafetyLimit);
  const auto& logged = login.Result();
  std::printf("[ timing ] the login %s after %lld ms, the delete %s after %lld ms (due within %lld ms)\n",
              logged.first.substr(0, 2).c_str(), Ms(logged.second), came.Text().c_str(), Ms(came.after),
              Ms(BoundOf(Due::kOne)));
  EXPECT_EQ(logged.first.substr(0, 2), "Y:") << logged.first;
  EXPECT_LE(logged.second, BoundOf(Due::kOne));
  EXPECT_TRUE(came.came && came.after <= BoundOf(Due::kOne)) << came.Text() << " after " << Ms(came.after);
  EXPECT_TRUE(came.Is(Says::kLimit)) << came.Text();
  CheckStored(other, came);
  EXPECT_TRUE(server_.WaitForOutput("logout of " + leaving_id + " could not be stored")) << server_.Output();
  lock->Rollback();
}

// A request that a pass refused to join waits while that pass commits, and, once its commit
// fails, while its requests run again ahead of it: timed when it runs, it has two limits.
// TP0 and TD1 hold the pass until TC has come, TA's COMMIT spoils it at TP0's limit, and
// the reruns run into the grace of the limit that they share: past TC's one limit and its
// grace, before its two.
TEST_F(RequestDeadlineTest, ARequestRefusedAJoinIsTimedWhenItRuns) {
  const Case c = {"a plain save refused the join of a pass that is spoiled and run again ahead of it",
                  Sent::kBehindFirst,
                  Cut::kNone,
                  true,
                  {{1, Kind::kDelete, "TP0", "sleep " + Sleep(1), Due::kTwo, Says::kYes},
                   {1, Kind::kSave, "TA", "commit " + Sleep(30), Due::kTwo, Says::kLimit},
                   {1, Kind::kDelete, "TD1", "sleep " + Sleep(2.9), Due::kTwo, Says::kLimit},
                   {1, Kind::kSave, "TC", "plain", Due::kTwo, Says::kYes, 3.6}}};
  RunCase(c);
}

}  // namespace
