// A lost ODBC connection on PostgreSQL and its renewal in place. The server ends the
// test's session (pg_terminate_backend, what a restart does to every session), so only
// the test's own connection is lost.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <unistd.h>

#include "platform/db/db.h"
#include "platform/db/postgres/postgres_session.h"
#include "tests/support/db_fixture.h"

namespace {

using plat::db::Database;
using plat::db::DbError;
using plat::db::RecordsetType;
using plat::db::Value;

constexpr const char* kLost = "the connection to the database is lost";

class OdbcRenewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    place_ = testdb::Place::Make(testdb::Kind::Postgres, &why);
    if (!place_) GTEST_SKIP() << why;
    db_ = place_->Connect();
    db_->ExecuteBound("CREATE TABLE kv (k VARCHAR(20) PRIMARY KEY, v VARCHAR(20))", {});
  }

  // The server ends the session of `db` and waits until it has gone.
  void EndSession(Database& db) {
    auto pid = Backend(db);
    auto admin = place_->Connect();
    auto ended =
        admin->QueryBound("SELECT pg_terminate_backend(?, 10000)", {Value::Long(pid)}, RecordsetType::ForwardOnly);
    ASSERT_EQ(ended->GetValue(0).AsText(), "1");
  }

  // A database of the test's own in place of the schema: the marks of other tests'
  // connections stay out of its count.
  void UseOwnDatabase() {
    std::string why;
    const testdb::Template kv{"renewkv", [](Database& db) {
                                db.ExecuteBound("CREATE TABLE kv (k VARCHAR(20) PRIMARY KEY, v VARCHAR(20))", {});
                              }};
    place_ = testdb::Place::Make(testdb::Kind::Postgres, kv, &why);
    ASSERT_TRUE(place_) << why;
    db_ = place_->Connect();
  }

  // A new connection put in place of the lost one, made as a renewal's thread makes it.
  static void Renew(Database& db) {
    const Database::Reconnect reconnect = db.Reconnector();
    ASSERT_TRUE(reconnect);
    std::string failed;
    std::thread([&] {
      try {
        reconnect(5);
      } catch (const DbError& e) {
        failed = e.what();
      }
    }).join();
    ASSERT_EQ(failed, "");
    ASSERT_TRUE(db.Renew());
  }
  static long Backend(Database& db) {
    return db.QueryBound("SELECT pg_backend_pid()", {}, RecordsetType::ForwardOnly)->GetValue(0).AsLong();
  }

  // The server's own statements, kept prepared on the connection.
  void Put(Database& db, const std::string& k) {
    db.ExecuteBound("INSERT INTO kv (k, v) VALUES (?, ?)", {Value::Text(k), Value::Text("v" + k)});
  }
  static std::string Get(Database& db, const std::string& k) {
    auto rs = db.QueryBound("SELECT v FROM kv WHERE k = ?", {Value::Text(k)}, RecordsetType::ForwardOnly);
    return rs->IsEOF() ? "<none>" : rs->GetValue(0).AsText();
  }
  // As another connection sees it.
  std::string Stored(const std::string& k) { return Get(*place_->Connect(), k); }

  std::unique_ptr<testdb::Place> place_;
  std::unique_ptr<Database> db_;
};

std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const DbError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST_F(OdbcRenewTest, EveryCallRefusesAtOnceUntilRenewedAndKeptStatementsServeAgain) {
  Put(*db_, "a");
  ASSERT_EQ(Get(*db_, "a"), "va");
  EndSession(*db_);
  EXPECT_FALSE(db_->lost());  // not known before a call meets it
  EXPECT_NE(ErrorOf([&] { Get(*db_, "a"); }), kLost);  // the driver's own words
  ASSERT_TRUE(db_->lost());

  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"Execute", [&] { db_->Execute("DELETE FROM kv"); }},
      {"Query", [&] { db_->Query("SELECT 1", RecordsetType::ForwardOnly); }},
      {"ExecuteBound", [&] { Put(*db_, "b"); }},
      {"QueryBound", [&] { Get(*db_, "a"); }},
      {"TableDefs", [&] { db_->TableDefs(); }},
      {"Begin", [&] { db_->Begin(); }},
      {"Commit", [&] { db_->Commit(); }},
      {"Savepoint", [&] { db_->Savepoint("s"); }},
  };
  for (const auto& [name, call] : calls) {
    const std::string error = ErrorOf(call);
    EXPECT_TRUE(error == kLost || error == "no transaction is active") << name << ": " << error;
  }
  EXPECT_EQ(ErrorOf([&] { Get(*db_, "a"); }), kLost);
  // Nothing made yet: the connection stays lost.
  EXPECT_FALSE(db_->Renew());
  EXPECT_TRUE(db_->lost());

  Renew(*db_);
  EXPECT_FALSE(db_->lost());
  // The texts prepared on the old connection are prepared again on the new one.
  EXPECT_EQ(Get(*db_, "a"), "va");
  Put(*db_, "c");
  EXPECT_EQ(Stored("c"), "vc");
  EXPECT_EQ(Stored("b"), "<none>");
  // Renewing a connection that is not lost changes nothing: what was made is let go.
  const auto pid = Backend(*db_);
  db_->Reconnector()(5);
  EXPECT_TRUE(db_->Renew());
  EXPECT_EQ(Backend(*db_), pid);
  EXPECT_EQ(Get(*db_, "c"), "vc");
}

TEST_F(OdbcRenewTest, ATransactionOpenAtTheLossKeepsNothingAndRefusesUntilItEnds) {
  db_->Begin();
  Put(*db_, "t1");
  EndSession(*db_);
  EXPECT_THROW(Put(*db_, "t2"), DbError);
  ASSERT_TRUE(db_->lost());

  Renew(*db_);
  EXPECT_FALSE(db_->lost());
  // Nothing joins the lost transaction, nor runs on its own as if it had ended.
  EXPECT_EQ(ErrorOf([&] { Put(*db_, "t3"); }), kLost);
  EXPECT_EQ(ErrorOf([&] { db_->ReleaseSavepoint("s"); }), kLost);
  EXPECT_EQ(ErrorOf([&] { db_->Commit(); }), kLost);
  for (const char* k : {"t1", "t2", "t3"}) EXPECT_EQ(Stored(k), "<none>") << k;

  // Ended, the connection serves transactions again.
  db_->Begin();
  Put(*db_, "t4");
  db_->Commit();
  EXPECT_EQ(Stored("t4"), "vt4");
}

TEST_F(OdbcRenewTest, ARecordsetOfTheLostConnectionOutlivesItsRenewal) {
  Put(*db_, "r1");
  Put(*db_, "r2");
  auto rs = db_->QueryBound("SELECT v FROM kv WHERE k > ? ORDER BY k", {Value::Text("")},
                            RecordsetType::ForwardOnly);
  ASSERT_FALSE(rs->IsEOF());
  EndSession(*db_);
  EXPECT_THROW(Get(*db_, "r1"), DbError);
  Renew(*db_);
  // The old rows may still be read or fail, but its statement never returns to the new
  // connection's cache: the same text runs on the new connection.
  try {
    for (; !rs->IsEOF(); rs->MoveNext()) {
    }
  } catch (const DbError&) {
  }
  rs.reset();
  auto again = db_->QueryBound("SELECT v FROM kv WHERE k > ? ORDER BY k", {Value::Text("r1")},
                               RecordsetType::ForwardOnly);
  ASSERT_FALSE(again->IsEOF());
  EXPECT_EQ(again->GetValue(0).AsText(), "vr2");
}

// The reconnector shares nothing with its database but the place it leaves its connection in.
TEST_F(OdbcRenewTest, AReconnectorOutlivesItsDatabase) {
  const Database::Reconnect reconnect = db_->Reconnector();
  db_.reset();
  EXPECT_NO_THROW(reconnect(5));
}

// A reader's connection renewed is the reader's still: its transactions refuse to write.
TEST_F(OdbcRenewTest, ARenewedConnectionIsConnectedAsItsOpenWas) {
  auto reader = plat::db::OpenOdbcReader("ODBC;DSN=" + place_->dsn() + ";UID=" + place_->uid() + ";PWD=" +
                                         place_->pwd());
  EXPECT_EQ(Get(*reader, "x"), "<none>");  // the place's schema, as the open's settings set it
  EndSession(*reader);
  EXPECT_THROW(Get(*reader, "x"), DbError);
  ASSERT_TRUE(reader->lost());
  Renew(*reader);
  Put(*db_, "x");
  EXPECT_EQ(Get(*reader, "x"), "vx");
  EXPECT_THROW(Put(*reader, "y"), plat::db::ReadOnlyRefusal);
  EXPECT_EQ(Stored("y"), "<none>");
}

}  // namespace

namespace {

// The marks of the database's connections, as another connection reads them: a figure that
// grows with each mark written (a connection's first, or its next transaction's number).
// The table's own row, its generation, is no connection's.
long MarkOf(testdb::Place& place) {
  auto rs = place.Connect()->QueryBound(
      std::string("SELECT count(*) + coalesce(sum(seq), 0) FROM ledger_server.commit_mark WHERE link <> '") +
          plat::db::odbc::kMarksGenerationLink + "'",
      {}, RecordsetType::ForwardOnly);
  return rs->GetValue(0).AsLong();
}

}  // namespace

// Each transaction that writes, and only such a one, leaves the mark that tells its lost
// commit apart, whichever way it wrote (a statement, or rows held for the commit); one that
// read, one rolled back and a statement outside any transaction leave the mark as it was.
TEST_F(OdbcRenewTest, EachCommittedWriteAndOnlyItLeavesItsMark) {
  ASSERT_NO_FATAL_FAILURE(UseOwnDatabase());
  ASSERT_TRUE(db_->marks_commits());
  plat::db::UpsertForm form{"INSERT INTO kv (k, v) VALUES ", "(?, ?)", " ON CONFLICT (k) DO UPDATE SET v = EXCLUDED.v",
                            1};
  const struct {
    const char* name;
    std::function<void(Database&)> run;
    bool marks;
  } cases[] = {
      {"a write", [&](Database& db) { Put(db, "m1"); }, true},
      {"a read", [&](Database& db) { Get(db, "m1"); }, false},
      {"rows held for the commit", [&](Database& db) { db.UpsertLater(form, {Value::Text("m2"), Value::Text("v")}); },
       true},
      {"rows held, then a write", [&](Database& db) {
         db.UpsertLater(form, {Value::Text("m3"), Value::Text("v")});
         Put(db, "m4");
       },
       true},
      // The mark written with held rows in a savepoint goes with what the savepoint undoes.
      {"rows held in a savepoint rolled back, then a write", [&](Database& db) {
         db.Savepoint("s");
         db.UpsertLater(form, {Value::Text("m7"), Value::Text("v")});
         Put(db, "m8");
         db.RollbackToSavepoint("s");
         Put(db, "m9");
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long before = MarkOf(*place_);
    db_->Begin();
    c.run(*db_);
    db_->Commit();
    const long after = MarkOf(*place_);
    if (c.marks) {
      EXPECT_GT(after, before);
    } else {
      EXPECT_EQ(after, before);
    }
  }
  const long before = MarkOf(*place_);
  db_->Begin();
  Put(*db_, "m5");
  db_->Rollback();
  Put(*db_, "m6");
  EXPECT_EQ(MarkOf(*place_), before);
  EXPECT_EQ(Stored("m5"), "<none>");
  EXPECT_EQ(Stored("m6"), "vm6");
}

// A connection that writes, renewed, marks its commits again, on the new connection.
TEST_F(OdbcRenewTest, ARenewedWriterMarksItsCommits) {
  ASSERT_NO_FATAL_FAILURE(UseOwnDatabase());
  const auto old = Backend(*db_);
  EndSession(*db_);
  EXPECT_THROW(Get(*db_, "w"), DbError);
  Renew(*db_);
  EXPECT_NE(Backend(*db_), old);
  ASSERT_TRUE(db_->marks_commits());
  const long before = MarkOf(*place_);
  db_->Begin();
  Put(*db_, "w");
  db_->Commit();
  EXPECT_GT(MarkOf(*place_), before);
  EXPECT_EQ(Stored("w"), "vw");
}

// The marks are kept only by a role that may read, add and change them, each right asked
// alone (PostgreSQL grants a list of rights when any one of them is held): with less, every
// write would fail at its mark.
TEST_F(OdbcRenewTest, TheMarksAreKeptOnlyWithEveryRightTheyNeed) {
  const std::string role = "ledger_marks_" + std::to_string(::getpid());
  db_->Execute("DROP ROLE IF EXISTS " + role);
  db_->Execute("CREATE ROLE " + role + " NOLOGIN");
  db_->Execute("GRANT USAGE ON SCHEMA ledger_server TO " + role);
  const struct {
    const char* grant;
    bool usable;
  } cases[] = {{"SELECT", false}, {"INSERT", false}, {"UPDATE", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grant);
    db_->Execute(std::string("GRANT ") + c.grant + " ON ledger_server.commit_mark TO " + role);
    db_->Execute("SET ROLE " + role);
    auto rs = db_->QueryBound(plat::db::odbc::kMarksUsable, {}, RecordsetType::ForwardOnly);
    const bool usable = rs->GetValue(0).AsLong() != 0;
    rs.reset();
    db_->Execute("RESET ROLE");
    EXPECT_EQ(usable, c.usable);
  }
  db_->Execute("DROP OWNED BY " + role);
  db_->Execute("DROP ROLE " + role);
}
