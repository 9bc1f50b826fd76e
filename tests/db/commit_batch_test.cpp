#include "db/commit_batch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/support/db_fixture.h"
#include "tests/support/time_scale.h"

namespace {

using plat::db::Database;
using plat::db::DbError;
using plat::db::Value;

// Three SQLite files, as an account set and two local work databases (committed first); a
// row of "T" named "late" breaks a deferred foreign key, so that its transaction's commit
// fails.
class CommitBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    place_ = testdb::Place::Make(testdb::Kind::Sqlite, nullptr);
    for (const char* name : {"/local.mdb", "/set.mdb", "/other-local.mdb"}) {
      auto db = plat::db::OpenSqlite(place_->dir() + name, true);
      db->ExecuteBound("PRAGMA foreign_keys=ON", {});
      db->ExecuteBound("CREATE TABLE P (K TEXT PRIMARY KEY)", {});
      db->ExecuteBound("CREATE TABLE T (K TEXT PRIMARY KEY, R TEXT REFERENCES P(K) DEFERRABLE INITIALLY DEFERRED)",
                       {});
      dbs_.push_back(std::move(db));
    }
  }
  Database& local() { return *dbs_[0]; }
  Database& set() { return *dbs_[1]; }
  Database& other_local() { return *dbs_[2]; }
  bool IsLocal(Database* db) { return db == &local() || db == &other_local(); }

  // One request of the batch writing row `k` into the databases given.
  void Request(const std::string& k, std::vector<Database*> dbs, bool ok = true) {
    batch_.BeginRequest();
    for (Database* db : dbs) {
      if (IsLocal(db)) {
        batch_.WriteFirst(*db);
      } else {
        batch_.Write(*db);
      }
      db->ExecuteBound("INSERT INTO T (K, R) VALUES (?, ?)", {Value::Text(k), k == "late" ? Value::Text("none") : Value()});
    }
    batch_.EndRequest(ok);
  }
  static bool Has(Database& db, const std::string& k) {
    return !db.QueryBound("SELECT 1 FROM T WHERE K = ?", {Value::Text(k)}, plat::db::RecordsetType::ForwardOnly)
                ->IsEOF();
  }

  std::unique_ptr<testdb::Place> place_;
  std::vector<std::unique_ptr<Database>> dbs_;
  CCommitBatch batch_;
};

TEST_F(CommitBatchTest, AFailedRequestRollsBackItsOwnWorkOnly) {
  batch_.Start();
  Request("a", {&set()});
  EXPECT_EQ(batch_.used(), std::vector<Database*>{&set()});
  Request("b", {&set(), &local()}, /*ok=*/false);
  Request("c", {&local()});
  // A read joins only a transaction that the batch has open.
  batch_.BeginRequest();
  batch_.Read(set());
  EXPECT_EQ(batch_.used(), std::vector<Database*>{&set()});
  batch_.EndRequest(true);
  EXPECT_TRUE(batch_.Commit().empty());
  EXPECT_TRUE(Has(set(), "a"));
  EXPECT_FALSE(Has(set(), "b"));
  EXPECT_FALSE(Has(local(), "b"));
  EXPECT_TRUE(Has(local(), "c"));
  // Outside a batch every statement commits alone.
  batch_.BeginRequest();
  batch_.Read(set());
  EXPECT_TRUE(batch_.used().empty());
}

// Without savepoints: a failed request alone in its transaction takes only its own work
// back; one that shares a transaction with earlier requests, or a unit of work undone in
// one, spoils the batch, which then commits nothing and reports every database.
TEST_F(CommitBatchTest, ASharedBatchKeepsAFailureAloneOrIsSpoiledByIt) {
  batch_.Start(CCommitBatch::Mode::Shared);
  Request("a", {&set()}, /*ok=*/false);
  EXPECT_FALSE(batch_.spoiled());
  Request("b", {&set()});
  Request("c", {&local()});
  EXPECT_FALSE(batch_.spoiled());
  EXPECT_TRUE(batch_.Commit().empty());
  EXPECT_FALSE(Has(set(), "a"));
  EXPECT_TRUE(Has(set(), "b"));
  EXPECT_TRUE(Has(local(), "c"));

  struct Case {
    const char* name;
    bool fail;          // the second request fails
    bool undo_a_unit;   // the second request undoes a unit of work
  };
  for (const Case& c : {Case{"failed request", true, false}, Case{"undone unit", false, true}}) {
    SCOPED_TRACE(c.name);
    const std::string first = std::string(c.name) + " 1", second = std::string(c.name) + " 2";
    batch_.Start(CCommitBatch::Mode::Shared);
    Request(first, {&set(), &local()});
    batch_.BeginRequest();
    batch_.Write(set());
    EXPECT_TRUE(batch_.SharesTransaction(set()));
    EXPECT_FALSE(batch_.SharesTransaction(local()));  // not used by this request
    set().ExecuteBound("INSERT INTO T (K) VALUES (?)", {Value::Text(second)});
    if (c.undo_a_unit) batch_.Spoil(set());
    batch_.EndRequest(!c.fail);
    EXPECT_TRUE(batch_.spoiled());
    std::vector<CCommitBatch::Failure> failures = batch_.Commit();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_NE(failures[0].error.find("run again"), std::string::npos) << failures[0].error;
    EXPECT_FALSE(Has(set(), first));
    EXPECT_FALSE(Has(set(), second));
    EXPECT_FALSE(Has(local(), first));
  }
  // Savepoints keep units to their own savepoints.
  batch_.Start();
  batch_.BeginRequest();
  batch_.Write(set());
  EXPECT_FALSE(batch_.SharesTransaction(set()));
  batch_.EndRequest(true);
  EXPECT_TRUE(batch_.Commit().empty());
}

TEST_F(CommitBatchTest, AFailedCommitOfALocalDatabaseUndoesTheWholeBatch) {
  batch_.Start();
  Request("a", {&set()});
  Request("late", {&local()});
  std::vector<CCommitBatch::Failure> failures = batch_.Commit();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].db, &local());
  EXPECT_NE(failures[0].error.find("FOREIGN KEY"), std::string::npos) << failures[0].error;
  EXPECT_EQ(failures[1].db, &set());
  EXPECT_FALSE(Has(set(), "a"));
  // With two local databases, the one joined later fails after the earlier one has
  // committed: the account set, written first of all, is still undone.
  batch_.Start();
  Request("a", {&set()});
  Request("a", {&other_local()});
  Request("late", {&local()});
  failures = batch_.Commit();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].db, &local());
  EXPECT_EQ(failures[1].db, &set());
  EXPECT_TRUE(Has(other_local(), "a"));
  EXPECT_FALSE(Has(set(), "a"));
  // Both are usable again, and a failed account set leaves the others committed.
  batch_.Start();
  Request("late", {&set()});
  Request("b", {&local()});
  failures = batch_.Commit();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].db, &set());
  EXPECT_TRUE(Has(local(), "b"));
}

TEST_F(CommitBatchTest, TheHookAndARefusalFailAsTheDatabaseWould) {
  bool allow = false;
  batch_.SetCommitHook([&] { return allow; });
  batch_.Start();
  Request("a", {&set()});
  std::vector<CCommitBatch::Failure> failures = batch_.Commit();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_FALSE(Has(set(), "a"));
  allow = true;
  batch_.Refuse(set(), "refused here");
  batch_.Start();
  batch_.BeginRequest();
  EXPECT_THROW(batch_.Write(set()), DbError);
  EXPECT_THROW(batch_.Read(set()), DbError);
  batch_.EndRequest(false);
  batch_.ClearRefusals();
  Request("b", {&set()});
  EXPECT_TRUE(batch_.Commit().empty());
  EXPECT_TRUE(Has(set(), "b"));
}

// A write alone (one statement, all of its request's work) in a request announced as the
// last one while no transaction of the batch is open (AllowAlone) commits by itself where
// the engine's transactions cost round trips of their own and a commit lost with its
// connection cannot be looked up (an ODBC data source other than PostgreSQL): it is stored
// before the batch commits and the request uses nothing of the batch. Elsewhere, in a
// request not announced and after a transaction, the batch's transaction holds it until
// the commit. The hook is asked once either way, and its refusal keeps the row out.
class WriteAloneTest : public ::testing::TestWithParam<testdb::Kind> {
 protected:
  void SetUp() override {
    std::string why;
    place_ = testdb::Place::Make(GetParam(), &why);
    if (!place_) GTEST_SKIP() << why;
    connect_ = [this] { return place_->Connect(); };
    Prepare();
  }
  void Prepare() {
    db_ = connect_();
    db_->ExecuteBound("CREATE TABLE alone_rows (k VARCHAR(20) PRIMARY KEY)", {});
    batch_.SetCommitHook([this] {
      ++asked_;
      return allow_;
    });
  }
  // Whether a write alone commits by itself on the engine.
  bool EngineGains() const { return db_->transactions_cost_round_trips() && !db_->tells_lost_commits(); }
  void OnlyAnAnnouncedRequestCommitsByItself();
  void AFailedWriteAloneIsReportedAtTheCommit();
  // One request writing row `k` with WriteAlone; whether it used the batch.
  bool Request(const std::string& k) {
    batch_.BeginRequest();
    batch_.WriteAlone(*db_);
    db_->ExecuteBound("INSERT INTO alone_rows (k) VALUES (?)", {Value::Text(k)});
    batch_.EndRequest(true);
    return !batch_.used().empty();
  }
  bool Has(const std::string& k) {
    auto other = connect_();
    return !other->QueryBound("SELECT 1 FROM alone_rows WHERE k = ?", {Value::Text(k)},
                              plat::db::RecordsetType::ForwardOnly)
                ->IsEOF();
  }

  std::unique_ptr<testdb::Place> place_;
  std::function<std::unique_ptr<Database>()> connect_;
  std::unique_ptr<Database> db_;
  CCommitBatch batch_;
  int asked_ = 0;
  bool allow_ = true;
};

// The same on the suite's ODBC data source of another driver than PostgreSQL's, where a
// write alone commits by itself.
class OtherOdbcWriteAloneTest : public WriteAloneTest {
 protected:
  void SetUp() override {
    std::string why;
    source_ = testdb::SqliteOdbcSource::Make(&why);
    if (!source_) GTEST_SKIP() << why;
    connect_ = [this] { return source_->Connect(); };
    Prepare();
    ASSERT_TRUE(EngineGains());
  }
  std::unique_ptr<testdb::SqliteOdbcSource> source_;
};

TEST_P(WriteAloneTest, OnlyAnAnnouncedRequestCommitsByItself) {
  // PostgreSQL's transactions cost round trips, but its statements alone would leave no
  // transaction id to look up after a lost connection.
  EXPECT_EQ(db_->transactions_cost_round_trips(), GetParam() == testdb::Kind::Postgres);
  EXPECT_FALSE(EngineGains());
  OnlyAnAnnouncedRequestCommitsByItself();
}
TEST_F(OtherOdbcWriteAloneTest, OnlyAnAnnouncedRequestCommitsByItself) { OnlyAnAnnouncedRequestCommitsByItself(); }

void WriteAloneTest::OnlyAnAnnouncedRequestCommitsByItself() {
  const bool engine_gains = EngineGains();
  struct Case {
    const char* name;
    bool allow;
    std::vector<std::string> rows;  // one request each
    std::vector<bool> alone;        // where the engine gains: stored before the commit
    std::vector<bool> last;         // announced as the last request (AllowAlone) first
  };
  const std::vector<Case> cases = {
      {"one announced", true, {"a1", "a2"}, {true, false}, {true, false}},
      {"none announced", true, {"b1"}, {false}, {false}},
      {"refused", false, {"c1"}, {false}, {true}},
      {"announced after one alone", true, {"d1", "d2"}, {true, true}, {true, true}},
      {"announced after a transaction", true, {"f1", "f2"}, {false, false}, {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    allow_ = c.allow;
    asked_ = 0;
    batch_.Start(CCommitBatch::Mode::Shared);
    int asks = 0;  // each write alone, and the commit of a transaction
    bool transaction = false;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      if (c.last[i]) batch_.AllowAlone();
      const bool alone = engine_gains && c.alone[i];
      EXPECT_EQ(Request(c.rows[i]), !alone) << c.rows[i];
      EXPECT_EQ(Has(c.rows[i]), alone) << c.rows[i];
      asks += alone ? 1 : 0;
      transaction = transaction || !alone;
    }
    const std::vector<CCommitBatch::Failure> failures = batch_.Commit();
    EXPECT_EQ(asked_, asks + (transaction ? 1 : 0));
    EXPECT_EQ(failures.size(), c.allow ? 0u : 1u);
    for (const std::string& k : c.rows) EXPECT_EQ(Has(k), c.allow) << k;
  }
}

// A write alone whose statement fails (here a duplicate key) spoils its batch: the commit
// reports its database failed, so that the request runs again in a transaction and fails
// there as it would have (at its statement, or at its commit). In a transaction the failed
// request's work is rolled back alone and the batch goes on.
TEST_P(WriteAloneTest, AFailedWriteAloneIsReportedAtTheCommit) { AFailedWriteAloneIsReportedAtTheCommit(); }
TEST_F(OtherOdbcWriteAloneTest, AFailedWriteAloneIsReportedAtTheCommit) { AFailedWriteAloneIsReportedAtTheCommit(); }

void WriteAloneTest::AFailedWriteAloneIsReportedAtTheCommit() {
  const bool engine_gains = EngineGains();
  db_->ExecuteBound("INSERT INTO alone_rows (k) VALUES (?)", {Value::Text("taken")});
  batch_.Start(CCommitBatch::Mode::Shared);
  batch_.AllowAlone();
  batch_.BeginRequest();
  batch_.WriteAlone(*db_);
  EXPECT_THROW(db_->ExecuteBound("INSERT INTO alone_rows (k) VALUES (?)", {Value::Text("taken")}), DbError);
  batch_.EndRequest(false);
  EXPECT_EQ(batch_.used(), std::vector<Database*>{db_.get()});
  EXPECT_EQ(batch_.spoiled(), engine_gains);
  const std::vector<CCommitBatch::Failure> failures = batch_.Commit();
  ASSERT_EQ(failures.size(), engine_gains ? 1u : 0u);
  if (engine_gains) {
    EXPECT_EQ(failures[0].db, db_.get());
  }
  EXPECT_FALSE(batch_.spoiled());
}

// Rows of a shared batch's saves (UpsertLater) that PostgreSQL is given together, later:
// every statement of the transaction sees them, a key given twice keeps its last row, and
// the commit writes any still held. A held row whose write fails, or is stopped by a limit
// in a later request, fails no request by itself, whichever call wrote it: the batch is
// spoiled and commits nothing, so that its requests run again one by one. SQLite writes
// each row at once and fails its request.
TEST_P(WriteAloneTest, HeldRowsAreSeenAndTheirFailureSpoilsTheBatch) {
  const bool held = GetParam() == testdb::Kind::Postgres;
  db_->ExecuteBound("CREATE TABLE later_rows (k VARCHAR(20) PRIMARY KEY, v INTEGER CHECK (v >= 0))", {});
  const plat::db::UpsertForm form{"INSERT INTO later_rows (k, v) VALUES ", "(?, ?)",
                                  " ON CONFLICT (k) DO UPDATE SET v = EXCLUDED.v", 1};
  // The local work database, committed first.
  std::unique_ptr<Database> local = plat::db::OpenSqlite(place_->dir() + "/local.mdb", true);
  local->ExecuteBound("CREATE TABLE local_rows (k TEXT PRIMARY KEY)", {});
  using Rows = std::vector<std::pair<std::string, int>>;
  // One request upserting `rows`, then reading the table's row count if `count` is given;
  // whether it went well. With `also_local` it first writes its first row's key locally.
  auto request = [&](const Rows& rows, long* count = nullptr, bool also_local = false) {
    batch_.BeginRequest();
    bool ok = true;
    try {
      if (also_local) {
        batch_.WriteFirst(*local);
        local->ExecuteBound("INSERT INTO local_rows (k) VALUES (?)", {Value::Text(rows[0].first)});
      }
      batch_.Write(*db_);
      EXPECT_TRUE(batch_.SharesTransaction(*db_));
      for (const auto& r : rows) db_->UpsertLater(form, {Value::Text(r.first), Value::Long(r.second)});
      if (count != nullptr) {
        *count = db_->QueryBound("SELECT COUNT(*) FROM later_rows", {}, plat::db::RecordsetType::ForwardOnly)
                     ->GetValue(0)
                     .AsLong();
      }
    } catch (const DbError&) {
      ok = false;
    }
    batch_.EndRequest(ok);
    return ok;
  };
  auto value = [&](const std::string& k) {
    auto other = place_->Connect();
    auto rs = other->QueryBound("SELECT v FROM later_rows WHERE k = ?", {Value::Text(k)},
                                plat::db::RecordsetType::ForwardOnly);
    return rs->IsEOF() ? -1L : rs->GetValue(0).AsLong();
  };

  {
    SCOPED_TRACE("seen and written");
    batch_.Start(CCommitBatch::Mode::Shared);
    EXPECT_TRUE(request({{"a1", 1}, {"a2", 2}, {"a1", 3}}));
    Rows many;
    for (int i = 0; i < 70; ++i) many.emplace_back("b" + std::to_string(i), i);
    long count = 0;
    EXPECT_TRUE(request(many, &count));
    EXPECT_EQ(count, 72);
    EXPECT_TRUE(request({{"a3", 4}}));
    EXPECT_TRUE(batch_.Commit().empty());
    EXPECT_EQ(value("a1"), 3);
    EXPECT_EQ(value("a3"), 4);
    EXPECT_EQ(value("b69"), 69);
  }
  {
    SCOPED_TRACE("failed at the request's own later statement");
    batch_.Start(CCommitBatch::Mode::Shared);
    long count = 0;
    EXPECT_FALSE(request({{"bad", -1}}, &count));
    EXPECT_EQ(batch_.spoiled(), held);
    EXPECT_EQ(batch_.Commit().size(), held ? 1u : 0u);
    EXPECT_EQ(value("bad"), -1);
  }
  {
    SCOPED_TRACE("failed at the commit, the local database's work undone with it");
    batch_.Start(CCommitBatch::Mode::Shared);
    EXPECT_TRUE(request({{"c1", 1}}, nullptr, /*also_local=*/true));
    EXPECT_EQ(request({{"bad", -1}}), held);
    const std::vector<CCommitBatch::Failure> failures = batch_.Commit();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].db, local.get());
    EXPECT_EQ(failures[1].db, db_.get());
    EXPECT_FALSE(db_->deferred_failed());
    EXPECT_EQ(value("c1"), -1);
    EXPECT_TRUE(local->QueryBound("SELECT 1 FROM local_rows", {}, plat::db::RecordsetType::ForwardOnly)->IsEOF());
  }
  {
    SCOPED_TRACE("dropped by a rollback");
    db_->Begin();
    db_->UpsertLater(form, {Value::Text("d1"), Value::Long(1)});
    db_->Rollback();
    EXPECT_EQ(value("d1"), -1);
  }
  if (held) {
    SCOPED_TRACE("failed in an earlier request: not a failure of the later ones");
    batch_.Start();  // with savepoints, the batch goes on past a failed request
    batch_.BeginRequest();
    batch_.Write(*db_);
    db_->UpsertLater(form, {Value::Text("bad"), Value::Long(-1)});
    EXPECT_THROW(db_->QueryBound("SELECT COUNT(*) FROM later_rows", {}, plat::db::RecordsetType::ForwardOnly),
                 DbError);
    EXPECT_TRUE(batch_.held_rows_failed());
    batch_.EndRequest(false);
    batch_.BeginRequest();
    batch_.Write(*db_);
    db_->ExecuteBound("INSERT INTO later_rows (k, v) VALUES ('f1', 1)", {});
    EXPECT_FALSE(batch_.held_rows_failed());
    batch_.EndRequest(true);
    // The failure still keeps the transaction from committing.
    EXPECT_EQ(batch_.Commit().size(), 1u);
    EXPECT_EQ(value("f1"), -1);
  }
  if (held) {
    SCOPED_TRACE("written in a later request, stopped by that request's limit");
    db_->ExecuteBound("ALTER TABLE later_rows ADD CONSTRAINT slow CHECK (k <> 'slow' OR pg_sleep(100000)::text = '')",
                      {});
    batch_.Start(CCommitBatch::Mode::Shared);
    EXPECT_TRUE(request({{"slow", 1}}));
    EXPECT_FALSE(batch_.held_rows_failed());
    {
      plat::db::ServingLimit limit(1);
      long count = 0;
      EXPECT_FALSE(request({{"e1", 1}}, &count));
      // The stop came under this request's limit, but in rows that it did not write.
      EXPECT_TRUE(limit.stopped());
      EXPECT_TRUE(batch_.held_rows_failed());
    }
    EXPECT_TRUE(batch_.spoiled());
    const std::vector<CCommitBatch::Failure> failures = batch_.Commit();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].error.find("run again"), std::string::npos) << failures[0].error;
    EXPECT_FALSE(batch_.held_rows_failed());
    EXPECT_EQ(value("slow"), -1);
    EXPECT_EQ(value("e1"), -1);
  }
}

// A hold in the commit hook (the tests' hold point) counts against no serving limit: held
// past the deadline of the request's limit, a write alone finds its limit still running;
// held as long as the commit's own limit, a commit whose deferred check takes a second (on
// PostgreSQL, where the commit is watched) still commits.
TEST_P(WriteAloneTest, TimeInTheHookCountsAgainstNoLimit) {
  const int seconds = 3 * testsupport::TimeScale();
  if (GetParam() == testdb::Kind::Postgres) {
    db_->ExecuteBound(
        "CREATE FUNCTION slow_alone() RETURNS trigger LANGUAGE plpgsql AS "
        "'BEGIN PERFORM pg_sleep(1); RETURN NULL; END'",
        {});
    db_->ExecuteBound(
        "CREATE CONSTRAINT TRIGGER slow_alone AFTER INSERT ON alone_rows DEFERRABLE INITIALLY DEFERRED "
        "FOR EACH ROW WHEN (NEW.k = 'h2') EXECUTE FUNCTION slow_alone()",
        {});
  }
  batch_.SetStatementLimit(seconds);
  std::chrono::steady_clock::time_point until;
  batch_.SetCommitHook([&] {
    while (std::chrono::steady_clock::now() <= until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
  });
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced" : "not announced");
    const std::string k = announced ? "h1" : "h2";
    batch_.Start(CCommitBatch::Mode::Shared);
    if (announced) batch_.AllowAlone();
    {
      plat::db::ServingLimit limit(seconds);
      until = limit.deadline();
      Request(k);
      EXPECT_EQ(limit.StopReason(std::chrono::steady_clock::now()), nullptr);
    }
    until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    EXPECT_TRUE(batch_.Commit().empty());
    EXPECT_TRUE(Has(k));
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, WriteAloneTest, ::testing::Values(testdb::Kind::Sqlite, testdb::Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
