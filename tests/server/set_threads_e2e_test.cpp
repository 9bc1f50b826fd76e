// Each account set is served on a thread of its own, on the real server binary with two
// account sets, each case with the set it holds and the set it serves meanwhile on the
// engines and in the places (set 1 or set 2) of its row: both on SQLite files, or one of
// them on PostgreSQL through ODBC, either way round. Whatever holds one set (its commit
// held, code a client planted in it that runs for as long as the request's limit lets it,
// its PostgreSQL server's processes stopped) holds no login, save or read of the other:
// the other set's answers come while the held set's requests are still unanswered, and the
// held set's come once what held them ends. SIGTERM ends the server while a set's database
// server stands still, and every save answered "Y" of either set is there after a restart.
// A month-end command of one set that names the other is answered "Y" with both sets
// changed or "N" with neither, also when its own save starts late or the other set's
// database stands still.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/db/db.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/Report2.h"
#include "tables/system/GenericConfig.h"
#include "tests/support/db_fixture.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/hold_point.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/record_message.h"
#include "tests/support/table_template.h"
#include "tests/support/time_scale.h"

namespace {

using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::Answered;
using testsupport::AnswersCame;
using testsupport::Ask;
using testsupport::DistrictRead;
using testsupport::DistrictSave;
using testsupport::HoldPoint;
using testsupport::MonthEndCommand;
using testsupport::NextAnswer;
using testsupport::ParameterRequest;
using testsupport::ServerProcess;
using testsupport::SendQueued;
using testsupport::SessionClient;

// The district whose save the planted code holds.
constexpr const char* kPlanted = "PSTH";

// The set that is not `set` of the two.
int OtherOf(int set) { return 3 - set; }

// Code planted in a set (by an administrator, beside the server) that holds every save of
// district kPlanted for as long as the save's limit lets it: a trigger on SQLite, a CHECK
// that sleeps on PostgreSQL.
std::string PlantedSql(bool postgres) {
  return postgres ? std::string("ALTER TABLE DistrictCode ADD CONSTRAINT slow CHECK (DistCode <> '") + kPlanted +
                        "' OR pg_sleep(100000)::text = '')"
                  : std::string("CREATE TRIGGER slow BEFORE INSERT ON DistrictCode WHEN NEW.DistCode = '") + kPlanted +
                        "' BEGIN SELECT count(*) FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) "
                        "SELECT x FROM c); END";
}

// A client of `set` logs in, saves and reads back what it saved; every answer comes.
void SetServed(int port, int set, const std::string& code) {
  auto client = testsupport::LoggedIn(port, AdminLogin(set));
  ASSERT_TRUE(client);
  for (const std::string& name : {std::string("first"), std::string("second")}) {
    const CMessageRecord saved = Ask(*client, DistrictSave(code, name));
    EXPECT_EQ(saved.dest, "Y") << saved.reject;
  }
  const CMessageRecord read = Ask(*client, DistrictRead(code));
  EXPECT_EQ(read.dest, "Y") << read.reject;
}


// The month that the last month-end snapshot in `db` was taken for; empty when none was.
std::string MonthDone(plat::db::Database& db) {
  auto rs = db.Query("select content from GlobalConfig where mainid = 'CurrentStock' and subid = 'MonthDone'",
                     plat::db::RecordsetType::ForwardOnly);
  return rs->IsEOF() ? std::string() : rs->GetValue(0).AsText();
}

// The rows of the month-end command's own save ("month") in `db`.
long MonthCommandRows(plat::db::Database& db) {
  auto rs = db.Query("select count(*) from Report2 where idkey = 'month'", plat::db::RecordsetType::Snapshot);
  return rs->GetValue(0).AsLong();
}

// One case of the two account sets: which of them is on PostgreSQL (0: neither), and which
// one the case holds; the other is served meanwhile.
struct TwoSets {
  int postgres;
  int held;
};

// "Held<engine><set>_Served<engine><set>".
std::string TwoSetsText(const TwoSets& sets) {
  const auto engine = [&](int set) {
    return std::string(testdb::KindName(set == sets.postgres ? Kind::Postgres : Kind::Sqlite)) + std::to_string(set);
  };
  return "Held" + engine(sets.held) + "_Served" + engine(OtherOf(sets.held));
}
void PrintTo(const TwoSets& sets, std::ostream* os) { *os << TwoSetsText(sets); }
std::string TwoSetsName(const ::testing::TestParamInfo<TwoSets>& info) { return TwoSetsText(info.param); }

class SetThreadsTest : public ::testing::TestWithParam<TwoSets> {
 protected:
  void SetUp() override {
    std::string why;
    if (GetParam().postgres != 0) {
      place_ = testdb::Place::Make(Kind::Postgres, testdb::EveryTable(), &why);
      if (!place_) GTEST_SKIP() << why;
    }
    holds_ = server_.UseHoldDir();
    const std::string config =
        place_ ? ServerProcess::Config(2, "N", place_->dsn(), place_->uid(), place_->pwd(), GetParam().postgres)
               : ServerProcess::Config(2);
    ASSERT_TRUE(server_.Start(config)) << server_.Output();
    held_ = testsupport::LoggedIn(server_.port(), AdminLogin(held()));
    ASSERT_TRUE(held_);
  }

  int held() const { return GetParam().held; }
  int served() const { return OtherOf(held()); }
  bool OnPostgres(int set) const { return set == GetParam().postgres; }
  // A connection of the test's own to the database of `set`.
  std::unique_ptr<plat::db::Database> Direct(int set) const {
    if (OnPostgres(set)) return place_->Connect();
    return plat::db::OpenSqlite(server_.dir() + "/Data/data" + std::to_string(set) + ".mdb", false);
  }

  void ServedSetIsServed(const std::string& code) {
    ASSERT_NO_FATAL_FAILURE(SetServed(server_.port(), served(), code)) << server_.Output();
  }

  std::unique_ptr<testdb::Place> place_;
  ServerProcess server_;
  std::string holds_;
  std::unique_ptr<SessionClient> held_;  // the administrator of the held set
};

// The held set's thread is held at the commit of a save: the other set logs in, saves and
// reads all the same, and the held set's save is answered, stored, once its commit goes on.
TEST_P(SetThreadsTest, ASetHeldAtItsCommitHoldsNoOtherSet) {
  HoldPoint commit(holds_, "commit");
  commit.Arm();
  ASSERT_TRUE(held_->SendMessage(DistrictSave("HELD", "held"), 'X'));
  ASSERT_TRUE(commit.WaitHeld()) << server_.Output();
  commit.Disarm();

  ASSERT_NO_FATAL_FAILURE(ServedSetIsServed("FREE"));
  EXPECT_FALSE(Answered(*held_)) << "the held set's save was answered before its commit";

  commit.Release();
  const CMessageRecord held = NextAnswer(*held_);
  EXPECT_EQ(held.dest, "Y") << held.reject;
  EXPECT_EQ(Ask(*held_, DistrictRead("HELD")).dest, "Y");
}

// Code that a client planted in the held set (a trigger on SQLite, a CHECK that sleeps on
// PostgreSQL) holds several saves of that set for as long as their limit lets it: the other
// set's login, saves and read are answered while those saves are all unanswered.
TEST_P(SetThreadsTest, CodePlantedInOneSetHoldsNoOtherSet) {
  Direct(held())->ExecuteBound(PlantedSql(OnPostgres(held())), {});

  // Each of them runs until the default limit (300 s), or the server's stop at the end.
  constexpr int kPlantedSaves = 3;
  for (int i = 0; i < kPlantedSaves; ++i) {
    ASSERT_NO_FATAL_FAILURE(SendQueued(*held_, DistrictSave(kPlanted, "planted " + std::to_string(i))));
  }

  ASSERT_NO_FATAL_FAILURE(ServedSetIsServed("FREE"));
  EXPECT_FALSE(Answered(*held_)) << "a planted save of the held set was answered";
}

// The month-end stock command of a client of the served set that names the held set takes
// its snapshot on the held set's thread, between that thread's passes: while that thread
// is held at a commit the command waits, the other clients of the requester's set are
// served meanwhile, and the command takes its snapshot in the held set once that commit has
// gone on.
TEST_P(SetThreadsTest, AMonthEndCommandNamingAnotherSetWaitsForThatSetOnly) {
  auto requester = testsupport::LoggedIn(server_.port(), AdminLogin(served()));
  ASSERT_TRUE(requester);
  testsupport::SaveUser(*requester, "other");
  HoldPoint commit(holds_, "commit");
  commit.Arm();
  ASSERT_TRUE(held_->SendMessage(DistrictSave("HELD", "held"), 'X'));
  ASSERT_TRUE(commit.WaitHeld()) << server_.Output();
  commit.Disarm();

  ASSERT_NO_FATAL_FAILURE(SendQueued(*requester, MonthEndCommand(held())));
  auto other = testsupport::LoggedIn(server_.port(), testsupport::UserLogin("other", "001", "0", served()));
  ASSERT_TRUE(other);
  // A next number: served by the requester's set's thread, and no change that would reach
  // the waiting client.
  CGenericConfigRecord counter;
  counter.mainid = "XS54";
  counter.subid = "id";
  CMessageRecord number = testsupport::RecordMessage(counter, "GC", "R1", "ReadS");
  number.rexmit = " ";
  const CMessageRecord drawn = Ask(*other, number);
  EXPECT_EQ(drawn.msgcode, "R2");
  EXPECT_EQ(drawn.dest, "Y") << drawn.reject;
  EXPECT_FALSE(Answered(*requester)) << "the command ran while the named set's thread was held";

  commit.Release();
  EXPECT_EQ(NextAnswer(*held_).dest, "Y");
  const CMessageRecord done = NextAnswer(*requester);
  EXPECT_EQ(done.dest, "Y") << done.reject;
  EXPECT_EQ(MonthDone(*Direct(held())), "2026-03");
}

// Every pair of engines and places: both sets on SQLite, and one of them on PostgreSQL, the
// held one or the served one, as set 1 or as set 2.
INSTANTIATE_TEST_SUITE_P(Sets, SetThreadsTest,
                         ::testing::Values(TwoSets{0, 1}, TwoSets{0, 2}, TwoSets{1, 1}, TwoSets{2, 2}, TwoSets{2, 1},
                                           TwoSets{1, 2}),
                         TwoSetsName);

// One account set on a PostgreSQL cluster of the test's own, whose processes the test stops
// (SIGSTOP) as a paused machine stands still, the other on SQLite; the parameter is the
// number of the PostgreSQL set.
class FrozenDatabase : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    std::string why;
    cluster_ = testdb::PgCluster::Start(&why);
    if (!cluster_) GTEST_SKIP() << why;
    config_ = ServerProcess::Config(2, "N", cluster_->dsn(), cluster_->uid(), cluster_->pwd(), stopped()) + More();
    ASSERT_TRUE(server_.Start(config_)) << server_.Output();
  }
  // Lines added to the configuration.
  virtual std::string More() const { return std::string(); }
  // However the test ends, the cluster's processes go on before the server and the cluster
  // are stopped.
  void TearDown() override {
    if (cluster_) cluster_->Thaw();
  }

  int stopped() const { return GetParam(); }
  int served() const { return OtherOf(stopped()); }

  // A save of `code` by `client` of `set`; its answer, remembered when it is "Y".
  CMessageRecord Save(SessionClient& client, int set, const std::string& code, const std::string& name) {
    const CMessageRecord answer = Ask(client, DistrictSave(code, name));
    Remember(answer, set, code, name);
    return answer;
  }
  void Remember(const CMessageRecord& answer, int set, const std::string& code, const std::string& name) {
    if (answer.dest == "Y") stored_[{set, code}] = name;
  }

  // While the PostgreSQL set's database server stands still, clients of the other set log
  // in, one after another, each saving a district of its own and reading it back; each is
  // answered while `waiting`, a client of the stopped set whose request went in before, is
  // not.
  void ServedWhileStopped(SessionClient& waiting, const std::string& prefix) {
    constexpr int kClients = 5;
    for (int i = 0; i < kClients; ++i) {
      SCOPED_TRACE("client " + std::to_string(i) + " of the served set");
      const std::string code = prefix + std::to_string(i);
      auto client = testsupport::LoggedIn(server_.port(), AdminLogin(served()));
      ASSERT_TRUE(client) << server_.Output();
      const CMessageRecord saved = Save(*client, served(), code, "served " + std::to_string(i));
      EXPECT_EQ(saved.dest, "Y") << saved.reject;
      EXPECT_EQ(Ask(*client, DistrictRead(code)).dest, "Y");
      ASSERT_FALSE(Answered(waiting)) << "the stopped set answered while its database server stood still";
    }
  }

  // A client of the stopped set (`waiting_`) saves once; then the PostgreSQL set's database
  // server's processes stop with a save of that client's (district FRZ, named `name`) sent,
  // and the other set is served meanwhile.
  void StopWithASaveWaiting(const std::string& name) {
    waiting_ = testsupport::LoggedIn(server_.port(), AdminLogin(stopped()));
    ASSERT_TRUE(waiting_) << server_.Output();
    EXPECT_EQ(Save(*waiting_, stopped(), "PRE", "before the stop").dest, "Y");
    ASSERT_TRUE(cluster_->Freeze());
    ASSERT_NO_FATAL_FAILURE(SendQueued(*waiting_, DistrictSave("FRZ", name)));
    ASSERT_NO_FATAL_FAILURE(ServedWhileStopped(*waiting_, "FREE"));
  }

  // The server, stopped before, starts again on the same files and database, and every save
  // answered "Y" of either set is read back as it was saved.
  void EverySaveAnsweredYesIsThereAfterARestart() {
    ASSERT_TRUE(server_.Start(config_)) << server_.Output();
    std::map<int, std::unique_ptr<SessionClient>> clients;
    for (const auto& [where, name] : stored_) {
      const auto& [set, code] = where;
      SCOPED_TRACE("set " + std::to_string(set) + ", district " + code);
      std::unique_ptr<SessionClient>& client = clients[set];
      if (!client) client = testsupport::LoggedIn(server_.port(), AdminLogin(set));
      ASSERT_TRUE(client) << server_.Output();
      CDistrictCodeRecord key;
      key.DistCode = code;
      key.CompCode = "001";
      bool found = false;
      const CDistrictCodeRecord row = testsupport::Read(*client, key, &found);
      EXPECT_TRUE(found);
      EXPECT_EQ(row.DistName, name);
    }
  }
  // How many saves answered "Y" of `set` there are.
  size_t StoredOf(int set) const {
    size_t n = 0;
    for (const auto& entry : stored_) n += entry.first.first == set ? 1 : 0;
    return n;
  }

  std::unique_ptr<testdb::PgCluster> cluster_;
  ServerProcess server_;
  std::string config_;
  std::map<std::pair<int, std::string>, std::string> stored_;  // (set, district): its name
  std::unique_ptr<SessionClient> waiting_;
};

// The other set is served while the PostgreSQL set's database server stands still; the
// stopped set's save sent meanwhile is answered once the processes go on, and is stored
// when it was answered "Y"; its set is served again after that. After a clean stop and a
// start every save answered "Y" is there.
TEST_P(FrozenDatabase, AStoppedDatabaseServerHoldsOnlyItsOwnSet) {
  ASSERT_NO_FATAL_FAILURE(StopWithASaveWaiting("sent while stopped"));
  ASSERT_TRUE(cluster_->Thaw());
  const CMessageRecord answer = NextAnswer(*waiting_);
  EXPECT_EQ(answer.msgcode, "W2");
  Remember(answer, stopped(), "FRZ", "sent while stopped");
  if (answer.dest == "Y") {
    EXPECT_EQ(Ask(*waiting_, DistrictRead("FRZ")).dest, "Y");
  }
  EXPECT_EQ(Save(*waiting_, stopped(), "POST", "after the stop").dest, "Y");

  EXPECT_EQ(server_.Stop(), 0) << server_.Output();
  EXPECT_GE(StoredOf(stopped()), 2u);
  ASSERT_NO_FATAL_FAILURE(EverySaveAnsweredYesIsThereAfterARestart());
}

// SIGTERM while the PostgreSQL set's database server stands still, a save of that set
// waiting for it and the other set served meanwhile, ends the server by itself (at the
// latest by the stop's last resort, status 1), not by the test's kill. Every save answered
// "Y" before is there after a start.
TEST_P(FrozenDatabase, SigtermDuringAStopEndsTheServerByItself) {
  ASSERT_NO_FATAL_FAILURE(StopWithASaveWaiting("sent before the stop"));
  const int status = server_.Stop();
  EXPECT_TRUE(status == 0 || status == 1) << status << "\n" << server_.Output();
  ASSERT_TRUE(cluster_->Thaw());
  ASSERT_NO_FATAL_FAILURE(EverySaveAnsweredYesIsThereAfterARestart());
}

// The month-end command of a client of the SQLite set that names the PostgreSQL set, whose
// database server's processes the test stops: its snapshot waits for that database on the
// named set's thread while the requester's set's other clients log in, save and read; once
// the processes go on the command is answered and its snapshot is in the named set.
TEST_P(FrozenDatabase, AMonthEndCommandNamingAStoppedSetHoldsNoOtherClientOfItsOwn) {
  auto requester = testsupport::LoggedIn(server_.port(), AdminLogin(served()));
  ASSERT_TRUE(requester) << server_.Output();
  testsupport::SaveUser(*requester, "other");

  ASSERT_TRUE(cluster_->Freeze());
  ASSERT_NO_FATAL_FAILURE(SendQueued(*requester, MonthEndCommand(stopped())));
  auto other = testsupport::LoggedIn(server_.port(), testsupport::UserLogin("other", "001", "0", served()));
  ASSERT_TRUE(other) << server_.Output();
  for (const std::string& name : {std::string("first"), std::string("second")}) {
    const CMessageRecord saved = Ask(*other, DistrictSave("FREE", name));
    EXPECT_EQ(saved.dest, "Y") << saved.reject;
  }
  EXPECT_EQ(Ask(*other, DistrictRead("FREE")).dest, "Y");
  EXPECT_FALSE(Answered(*requester)) << "the command was answered while the named set's database server stood still";
  ASSERT_TRUE(cluster_->Thaw());
  const CMessageRecord done = NextAnswer(*requester);
  EXPECT_EQ(done.dest, "Y") << done.reject;
  EXPECT_EQ(MonthDone(*cluster_->Connect()), "2026-03");
}

INSTANTIATE_TEST_SUITE_P(PostgresSet, FrozenDatabase, ::testing::Values(1, 2),
                         [](const auto& info) { return "Set" + std::to_string(info.param); });

// The same two sets, whose requests have a short limit ("RequestTimeLimit").
class FrozenDatabaseShortLimit : public FrozenDatabase {
 protected:
  std::string More() const override {
    return "RequestTimeLimit " + std::to_string(2 * testsupport::TimeScale()) + "\n";
  }

  // Waits until no backend of the server's connections is left in the PostgreSQL set's
  // database (one that stood still takes in what was sent to it before it goes).
  void BackendsEnded(plat::db::Database& db) {
    const auto others = [&] {
      return db
          .Query("select count(*) from pg_stat_activity where datname = current_database() and "
                 "backend_type = 'client backend' and pid <> pg_backend_pid()",
                 plat::db::RecordsetType::ForwardOnly)
          ->GetValue(0)
          .AsLong();
    };
    const auto limit = std::chrono::steady_clock::now() + testsupport::TestClient::kSafetyLimit;
    while (others() > 0 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(others(), 0) << "the backends of the server's connections have not ended";
  }
};

// The month-end command of a client of the SQLite set that names the PostgreSQL set, whose
// database server's processes stop once it has served: the part begins there and meets the
// standstill, and its limit ends it; the command is answered (or its connection ended)
// while the processes still stand, and what it stored matches: "N" with neither set
// changed, "Y" with the snapshot taken in the named set and the command stored in its own;
// a connection ended without an answer leaves both sets changed or neither.
TEST_P(FrozenDatabaseShortLimit, AMonthEndCommandNamingAStoppedSetChangesBothSetsOrNeither) {
  auto requester = testsupport::LoggedIn(server_, AdminLogin(served()));
  ASSERT_TRUE(requester);
  // The named set is open and serves before its database server stops: the command's part
  // begins there and meets the standstill.
  {
    auto named = testsupport::LoggedIn(server_, AdminLogin(stopped()));
    ASSERT_TRUE(named);
    ASSERT_EQ(Save(*named, stopped(), "PRE", "before the stop").dest, "Y");
  }
  ASSERT_TRUE(cluster_->Freeze());
  ASSERT_TRUE(requester->SendMessage(MonthEndCommand(stopped()), 'X'));
  ASSERT_TRUE(requester->HasPendingBytes(
      std::chrono::duration_cast<std::chrono::milliseconds>(testsupport::TestClient::kSafetyLimit)))
      << "neither answered nor ended while the named set's database server stood still\n"
      << server_.Output();
  CMessageRecord answer;
  const bool answered = NextAnswer(*requester, answer);
  ASSERT_TRUE(cluster_->Thaw());
  EXPECT_EQ(server_.Stop(), 0) << server_.Output();

  auto named = cluster_->Connect();
  ASSERT_NO_FATAL_FAILURE(BackendsEnded(*named));
  const std::string month = MonthDone(*named);
  const long rows =
      MonthCommandRows(*plat::db::OpenSqlite(server_.dir() + "/Data/data" + std::to_string(served()) + ".mdb", false));
  if (!answered) {
    EXPECT_EQ(month == "2026-03", rows == 1) << "ended without an answer: month done \"" << month << "\", " << rows
                                               << " command rows\n"
                                               << server_.Output();
  } else if (answer.dest == "Y") {
    EXPECT_EQ(month, "2026-03");
    EXPECT_EQ(rows, 1);
  } else {
    EXPECT_EQ(answer.dest, "N");
    EXPECT_EQ(month, "") << answer.reject;
    EXPECT_EQ(rows, 0) << answer.reject;
  }
}

INSTANTIATE_TEST_SUITE_P(PostgresSet, FrozenDatabaseShortLimit, ::testing::Values(1, 2),
                         [](const auto& info) { return "Set" + std::to_string(info.param); });

// Two SQLite account sets whose requests have a short limit ("RequestTimeLimit"), with the
// server's hold points.
class TwoSqliteSets : public ::testing::Test {
 protected:
  static int LimitSeconds() { return 2 * testsupport::TimeScale(); }
  void SetUp() override {
    holds_ = server_.UseHoldDir();
    ASSERT_TRUE(server_.Start(ServerProcess::Config(2) + "RequestTimeLimit " + std::to_string(LimitSeconds()) + "\n"))
        << server_.Output();
  }
  std::unique_ptr<plat::db::Database> Direct(int set) const {
    return plat::db::OpenSqlite(server_.dir() + "/Data/data" + std::to_string(set) + ".mdb", false);
  }
  // The rows of the month-end command's own save ("month") in `set`.
  long CommandRows(int set) const { return MonthCommandRows(*Direct(set)); }

  ServerProcess server_;
  std::string holds_;
};

// The month-end command of a client of set 2 that names set 1 is answered within its own
// limit, which counts from the command's start: while set 1's thread is held (at a commit,
// or by planted code that runs its saves to their limits) the command is answered "N"
// naming the limit before set 1 is let go, and its part, which had not begun, does nothing
// once set 1 goes on. A command that its own save refuses whatever the part does (a field
// one byte too long) is answered "N" at once. Either way no set is changed; with set 1 free
// the command takes its snapshot there and is stored.
TEST_F(TwoSqliteSets, AMonthEndCommandNamingAnotherSetIsAnsweredWithinItsLimitChangingNoSetWhenRefused) {
  auto named = testsupport::LoggedIn(server_.port(), AdminLogin(1));
  auto requester = testsupport::LoggedIn(server_.port(), AdminLogin(2));
  ASSERT_TRUE(named && requester);
  testsupport::SaveUser(*requester, "other");
  auto other = testsupport::LoggedIn(server_.port(), testsupport::UserLogin("other", "001", "0", 2));
  ASSERT_TRUE(other);
  Direct(1)->ExecuteBound(PlantedSql(false), {});

  enum class Hold { kNone, kCommit, kPlanted };
  constexpr int kPlantedSaves = 3;
  const struct {
    const char* name;
    Hold hold;
    bool too_long;
    const char* reject;  // what the answer names
  } cases[] = {
      {"set 1 held at a commit", Hold::kCommit, false, "RequestTimeLimit"},
      {"set 1 held by planted code", Hold::kPlanted, false, "RequestTimeLimit"},
      {"a field one byte too long", Hold::kNone, true, ""},
  };
  HoldPoint commit(holds_, "commit");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.hold != Hold::kNone) {
      commit.Arm();
      ASSERT_TRUE(named->SendMessage(DistrictSave("HELD", "held"), 'X'));
      ASSERT_TRUE(commit.WaitHeld()) << server_.Output();
    }
    if (c.hold == Hold::kPlanted) {
      // Queued while that commit is held, these run in set 1's next pass, one after another:
      // a save, a statement that commits it first (held there, the point still armed), and
      // the planted saves.
      ASSERT_NO_FATAL_FAILURE(SendQueued(*named, DistrictSave("HELD", "before the statement")));
      ASSERT_NO_FATAL_FAILURE(
          SendQueued(*named, testsupport::Statement("UPDATE DistrictCode SET DistName = DistName WHERE 0 = 1")));
      for (int i = 0; i < kPlantedSaves; ++i) {
        ASSERT_NO_FATAL_FAILURE(SendQueued(*named, DistrictSave(kPlanted, "planted " + std::to_string(i))));
      }
      commit.Release();
      EXPECT_EQ(NextAnswer(*named).dest, "Y");
      ASSERT_TRUE(commit.WaitHeld()) << server_.Output();
    }
    commit.Disarm();
    CMessageRecord command = MonthEndCommand(1);
    if (c.too_long) {
      CReport2Record row;
      row.FromText(command);
      row.text5 = std::string(51, 'x');  // text5 holds 50
      command = testsupport::RecordMessage(row, "RB", "W1");
    }
    CMessageRecord answer;
    if (c.hold == Hold::kPlanted) {
      // Set 1's thread goes on to its planted saves only once set 2's has started the
      // command (a later client of set 2 is served after it): the first of them begins
      // after the command, and runs to its limit before the command's part could begin.
      ASSERT_NO_FATAL_FAILURE(SendQueued(*requester, command));
      EXPECT_EQ(testsupport::NextNumber(*other, "XS54"), "000001");
      commit.Release();
      EXPECT_EQ(NextAnswer(*named).dest, "Y");  // the save before the statement
      EXPECT_EQ(NextAnswer(*named).dest, "Y");  // the statement
      answer = NextAnswer(*requester);
    } else {
      answer = Ask(*requester, command);
    }
    EXPECT_EQ(answer.dest, "N");
    EXPECT_NE(answer.reject.find(c.reject), std::string::npos) << answer.reject;
    // Set 1 is let go only now: its answers have not all come.
    switch (c.hold) {
      case Hold::kCommit:
        EXPECT_FALSE(Answered(*named)) << "set 1's save was answered before its commit went on";
        commit.Release();
        EXPECT_EQ(NextAnswer(*named).dest, "Y");
        break;
      case Hold::kPlanted: {
        int answered = AnswersCame(*named);
        EXPECT_LT(answered, kPlantedSaves) << "the command was answered only after set 1's planted saves";
        for (; answered < kPlantedSaves; ++answered) EXPECT_EQ(NextAnswer(*named).dest, "N");
        break;
      }
      case Hold::kNone: break;
    }
    // Two saves of set 1 later its thread has run what waited for it, the command's part:
    // each save is answered once its pass has committed, so the second runs in a pass that
    // began after the first's answer, and the tasks queued before it run before that pass.
    for (const char* name : {"after 1", "after 2"}) EXPECT_EQ(Ask(*named, DistrictSave("HELD", name)).dest, "Y");
    EXPECT_EQ(MonthDone(*Direct(1)), "");
    EXPECT_EQ(CommandRows(2), 0);
  }

  const CMessageRecord done = Ask(*requester, MonthEndCommand(1));
  EXPECT_EQ(done.dest, "Y") << done.reject;
  EXPECT_EQ(MonthDone(*Direct(1)), "2026-03");
  EXPECT_EQ(CommandRows(2), 1);
}

// The month-end command of a client of set 2 that names set 1, with a save of set 2 right
// behind it that planted code runs to its limit: the part waits for set 1's thread (held at
// a commit) until that save is queued, then commits there while set 2's thread runs the
// save, and the command's own save begins only once its deadline, counted from the
// command's arrival, has passed. The part and the own save keep that one deadline: the
// answer is "Y" with set 1's snapshot taken and the command stored in set 2; or "N" naming
// the limit and saying that the part is kept on set 1, set 1's snapshot taken and nothing
// stored in set 2; or, when the part began too late to run, "N" with neither set changed.
// Never an answer that does not tell what stays.
TEST_F(TwoSqliteSets, AMonthEndCommandWhosePartCommittedSaysSoWhenItsOwnSaveStartsPastItsDeadline) {
  auto named = testsupport::LoggedIn(server_.port(), AdminLogin(1));
  auto requester = testsupport::LoggedIn(server_.port(), AdminLogin(2));
  ASSERT_TRUE(named && requester);
  for (const char* id : {"other", "slow"}) testsupport::SaveUser(*requester, id);
  auto other = testsupport::LoggedIn(server_.port(), testsupport::UserLogin("other", "001", "0", 2));
  auto slow = testsupport::LoggedIn(server_.port(), testsupport::UserLogin("slow", "001", "0", 2));
  ASSERT_TRUE(other && slow);
  Direct(2)->ExecuteBound(PlantedSql(false), {});

  HoldPoint commit(holds_, "commit");
  commit.Arm();
  ASSERT_TRUE(named->SendMessage(DistrictSave("HELD", "held"), 'X'));
  ASSERT_TRUE(commit.WaitHeld()) << server_.Output();
  commit.Disarm();
  ASSERT_NO_FATAL_FAILURE(SendQueued(*requester, MonthEndCommand(1)));
  // A later client of set 2 is served after the command has begun: its part waits for set 1.
  EXPECT_EQ(testsupport::NextNumber(*other, "XS54"), "000001");
  ASSERT_NO_FATAL_FAILURE(SendQueued(*slow, DistrictSave(kPlanted, "slow")));
  commit.Release();
  EXPECT_EQ(NextAnswer(*named).dest, "Y");

  const CMessageRecord slowed = NextAnswer(*slow);
  EXPECT_EQ(slowed.dest, "N");
  EXPECT_NE(slowed.reject.find("time limit"), std::string::npos) << slowed.reject;
  const CMessageRecord answer = NextAnswer(*requester);
  // Two saves of set 1 later its thread has run whatever of the command waited for it.
  for (const char* name : {"after 1", "after 2"}) EXPECT_EQ(Ask(*named, DistrictSave("HELD", name)).dest, "Y");
  const bool kept = answer.reject.find("was committed and is kept there") != std::string::npos;
  if (answer.dest == "Y") {
    EXPECT_EQ(MonthDone(*Direct(1)), "2026-03");
    EXPECT_EQ(CommandRows(2), 1);
  } else {
    EXPECT_EQ(answer.dest, "N");
    EXPECT_NE(answer.reject.find("time limit"), std::string::npos) << answer.reject;
    EXPECT_EQ(MonthDone(*Direct(1)), kept ? "2026-03" : "") << answer.reject;
    EXPECT_EQ(CommandRows(2), 0) << answer.reject;
  }
}

// SQLite's bound (128 MiB) shared out between two SQLite sets: a statement whose one row
// holds 16 values of about 1 MiB runs on either set, one whose row holds 30 (some 70 to 100 MiB
// of SQLite's memory with what evaluating them takes: within the whole bound, past a set's
// share) fails on either with "N" naming the share; and the other set's logins (their
// synchronisation whole) and saves are answered throughout.
TEST(SqliteMemoryShares, EachSetTakesItsShareOfTheBoundAlone) {
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(2) + "SqliteMemoryLimit 128\n")) << server.Output();
  auto set1 = testsupport::LoggedIn(server.port(), AdminLogin(1));
  auto set2 = testsupport::LoggedIn(server.port(), AdminLogin(2));
  ASSERT_TRUE(set1 && set2);
  testsupport::SaveUser(*set1, "later");
  testsupport::SaveUser(*set2, "later");
  set1->changes.clear();
  set2->changes.clear();
  // One row of `values` values of about 1 MiB each (a value's bound), held at once.
  auto wide = [](int values) {
    std::string sql = "select ";
    for (int i = 0; i < values; ++i) sql += (i > 0 ? ", " : "") + std::string("hex(zeroblob(500000)) as c") + std::to_string(i);
    return sql;
  };
  const struct {
    int set;
    int values;
    const char* dest;
  } cases[] = {{1, 16, "Y"}, {1, 30, "N"}, {2, 16, "Y"}, {2, 30, "N"}, {1, 16, "Y"}};
  for (const auto& c : cases) {
    SCOPED_TRACE("set " + std::to_string(c.set) + ", " + std::to_string(c.values) + " values");
    SessionClient& client = c.set == 1 ? *set1 : *set2;
    const CMessageRecord answer = Ask(client, ParameterRequest("E1", "ExecuteSQL", wide(c.values)));
    EXPECT_EQ(answer.dest, c.dest) << answer.reject;
    if (std::string(c.dest) == "N") EXPECT_NE(answer.reject.find("share"), std::string::npos) << answer.reject;
    // The other set serves meanwhile: a login with its whole synchronisation, and a save.
    SessionClient& other = c.set == 1 ? *set2 : *set1;
    std::vector<CMessageRecord> sync;
    SessionClient login;
    ASSERT_TRUE(login.Connect(server.port()));
    EXPECT_EQ(login.Login(testsupport::UserLogin("later", "001", "0", c.set == 1 ? 2 : 1), "1.03", &sync).substr(0, 2),
              "Y:");
    EXPECT_EQ(Ask(other, DistrictSave("SH" + std::to_string(c.values), "shared")).dest, "Y");
  }
}

// Two hundred logged-in clients of one SQLite set, SQLite's bound 128 MiB (64 MiB a set),
// each send their first Select, of one row with an 18 KB memo, all at once: every Select
// fills its slot with the row, whatever connections the set's share leaves room for.
TEST(SqliteMemoryShares, ManyClientsFirstSelectsAreEachAnsweredWithTheirRow) {
  constexpr int kClients = 200;
  constexpr size_t kMemo = 18000;
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4 * kClients) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4 * kClients);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  ServerProcess server;
  ASSERT_TRUE(server.Start(ServerProcess::Config(2) + "SqliteMemoryLimit 128\n")) << server.Output();
  auto admin = testsupport::LoggedIn(server.port(), AdminLogin(1));
  ASSERT_TRUE(admin);
  const CMessageRecord wide = Ask(*admin, ParameterRequest("E1", "ExecuteSQL",
                                                           "INSERT INTO DistrictCode (DistCode, CompCode, DistName, "
                                                           "Memo, updatetime) VALUES ('WIDE', '001', 'wide', hex(zeroblob(" +
                                                               std::to_string(kMemo / 2) + ")), '20260101-00:00:00')"));
  ASSERT_EQ(wide.dest, "Y") << wide.reject;
  testsupport::SaveUser(*admin, "t0", "001", "D1", "");
  {
    // Copies of "t0", each in a company of its own, so that no login of one is announced
    // to another.
    auto db = plat::db::OpenSqlite(server.dir() + "/Data/data1.mdb", false);
    plat::db::Transaction transaction(*db);
    db->ExecuteBound("CREATE TEMP TABLE many AS SELECT * FROM UserInfo WHERE userid = 't0'", {});
    for (int i = 0; i < kClients; ++i) {
      const std::string n = std::to_string(i);
      db->ExecuteBound("UPDATE many SET userid = ?, CompCode = ?, updatetime = '20200101-00:00:00'",
                       {plat::db::Value::Text("m" + n), plat::db::Value::Text("M" + n)});
      db->ExecuteBound("INSERT INTO UserInfo SELECT * FROM many", {});
    }
    transaction.Commit();
  }
  admin.reset();
  std::vector<std::unique_ptr<SessionClient>> clients(kClients);
  std::atomic<int> next{0};
  std::vector<std::thread> logins;
  for (int t = 0; t < 16; ++t) {
    logins.emplace_back([&] {
      for (int i = next++; i < kClients; i = next++) {
        auto c = std::make_unique<SessionClient>();
        const std::string n = std::to_string(i);
        if (c->Connect(server.port()) && c->Login("m" + n + "..1.29991231.M" + n).substr(0, 2) == "Y:") {
          clients[static_cast<size_t>(i)] = std::move(c);
        }
      }
    });
  }
  for (std::thread& t : logins) t.join();
  for (const auto& c : clients) ASSERT_TRUE(c) << "a login was refused";
  for (const auto& c : clients) {
    ASSERT_TRUE(c->SendMessage(ParameterRequest("S1", "Select", "DistrictCode",
                                                "select * from DistrictCode where DistCode = 'WIDE'", "1"),
                               'X'));
    ASSERT_TRUE(c->SendMessage(ParameterRequest("S1", "First", "", "", "1"), 'X'));
  }
  int answered = 0;
  for (size_t i = 0; i < clients.size(); ++i) {
    const CMessageRecord first = NextAnswer(*clients[i]);
    CDistrictCodeRecord row;
    row.FromText(first);
    EXPECT_EQ(first.dest, "Y") << "client " << i << ": " << first.reject;
    if (first.dest == "Y" && row.DistCode == "WIDE" && row.Memo.size() == kMemo) ++answered;
  }
  EXPECT_EQ(answered, kClients) << server.Output();
}

// A change of set 1 is made, and held at its commit; meanwhile a connection of set 1 logs
// in to set 2 on the same connection. The change goes, once its commit has gone on, to the
// sessions of set 1 as they are then: another client of set 1 gets it, the connection now
// of set 2 nothing of it.
TEST_F(TwoSqliteSets, AChangeReachesOnlyTheSessionsOfItsSetWhenItIsSent) {
  auto admin1 = testsupport::LoggedIn(server_.port(), AdminLogin(1));
  auto admin2 = testsupport::LoggedIn(server_.port(), AdminLogin(2));
  ASSERT_TRUE(admin1 && admin2);
  for (const char* id : {"mover", "stayer"}) testsupport::SaveUser(*admin1, id);
  testsupport::SaveUser(*admin2, "mover");
  auto mover = testsupport::LoggedIn(server_.port(), testsupport::UserLogin("mover", "001", "0", 1));
  auto stayer = testsupport::LoggedIn(server_.port(), testsupport::UserLogin("stayer", "001", "0", 1));
  ASSERT_TRUE(mover && stayer);

  HoldPoint commit(holds_, "commit");
  commit.Arm();
  ASSERT_TRUE(admin1->SendMessage(DistrictSave("MOVE", "moved"), 'X'));
  ASSERT_TRUE(commit.WaitHeld()) << server_.Output();
  commit.Disarm();
  std::vector<CMessageRecord> sync;
  ASSERT_EQ(mover->Login(testsupport::UserLogin("mover", "001", "0", 2), "1.03", &sync).substr(0, 2), "Y:");
  commit.Release();
  EXPECT_EQ(NextAnswer(*admin1).dest, "Y");

  const auto of_the_change = [](const CMessageRecord& m) {
    CDistrictCodeRecord row;
    row.FromText(m);
    return m.msgcode == "TS" && row.DistCode == "MOVE";
  };
  CMessageRecord m;
  do {
    ASSERT_TRUE(stayer->Next(m)) << "set 1's other client never got the change";
  } while (!of_the_change(m));
  // Queued to both in one go: what the moved connection got of it is there before this.
  EXPECT_NE(Ask(*mover, DistrictRead("MOVE")).dest, "Y");
  for (const std::vector<CMessageRecord>* got : {&mover->changes, &sync}) {
    for (const CMessageRecord& change : *got) {
      EXPECT_FALSE(of_the_change(change)) << "set 1's change reached set 2's session";
    }
  }
}

}  // namespace
