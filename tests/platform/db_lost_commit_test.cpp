// The look-up of a commit lost with its connection (odbc::LookUpLostCommit) on the suite's
// PostgreSQL cluster: a transaction of a connection of the test's own ends as the case says,
// the look-up is told of it as the lost connection's engine would tell it, and answers what
// the database knows of it. Each case has a database of its own, whose table of commit marks
// it may empty or drop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/db/db.h"
#include "platform/db/postgres/postgres_session.h"
#include "tests/support/db_fixture.h"

namespace {

using plat::db::CommitOutcome;
using plat::db::Database;
using plat::db::RecordsetType;
using plat::db::Value;
namespace odbc = plat::db::odbc;

const testdb::Template kLookTables{"lostlook", [](Database& db) { db.ExecuteBound("CREATE TABLE t (k integer)", {}); }};

// The first column of the first row of `sql`, as text.
std::string One(Database& db, const std::string& sql, const std::vector<Value>& params = {}) {
  auto rs = db.QueryBound(sql, params, RecordsetType::ForwardOnly);
  return rs->IsEOF() || rs->GetValue(0).IsNull() ? std::string() : rs->GetValue(0).AsText();
}

// How the transaction of the case ends before its look-up.
enum class End { Commit, Rollback, Open };
// What becomes of the marks' table between the end and the look-up.
enum class Marks { Kept, OtherGeneration, Emptied, Dropped };

struct LookCase {
  const char* name;
  bool marks;        // the lost connection kept marks, and the look-up reads them
  bool writes_mark;  // the transaction writes the mark that the look-up asks for
  End end;
  bool future_id;    // the look-up is told an id not handed out yet instead of the transaction's
  bool its_backend;  // the look-up is told the transaction's backend (else one that runs nothing)
  Marks table;
  std::optional<CommitOutcome> expected;  // nothing: not known by the deadline
};

// The functions of a server's family and the newest major version that the look-up is told
// (the cluster's own where it is older): PostgreSQL 13 and later's names, and the older
// names with the older way to end a backend, both on the cluster at hand.
struct Family {
  const char* name;
  const odbc::XactFunctions* xact;
  int newest;
};
void PrintTo(const Family& f, std::ostream* os) { *os << f.name; }

class LostCommitLookUpTest : public ::testing::TestWithParam<Family> {};

TEST_P(LostCommitLookUpTest, AnswersWhatTheDatabaseKnows) {
  const Family& family = GetParam();
  const CommitOutcome kCommitted = CommitOutcome::Committed;
  const CommitOutcome kNot = CommitOutcome::NotCommitted;
  const CommitOutcome kUnknown = CommitOutcome::Unknown;
  const LookCase cases[] = {
      {"committed, its mark there", true, true, End::Commit, false, false, Marks::Kept, kCommitted},
      {"rolled back, its mark gone with it", true, true, End::Rollback, false, false, Marks::Kept, kNot},
      // An id handed out again after a crash, committed by another transaction.
      {"committed without its mark", true, false, End::Commit, false, false, Marks::Kept, kNot},
      {"an id not handed out yet", true, false, End::Rollback, true, false, Marks::Kept, kNot},
      {"still running on another backend", true, true, End::Open, false, false, Marks::Kept, std::nullopt},
      {"still running on the lost backend, which is ended", true, true, End::Open, false, true, Marks::Kept, kNot},
      {"no mark, the marks of another generation", true, true, End::Rollback, false, false,
       Marks::OtherGeneration, kUnknown},
      {"no mark, the marks emptied", true, true, End::Rollback, false, false, Marks::Emptied, kUnknown},
      {"no mark, the marks dropped", true, true, End::Rollback, false, false, Marks::Dropped, kUnknown},
      {"an id not handed out yet, the marks dropped", true, false, End::Rollback, true, false, Marks::Dropped,
       kUnknown},
      // Without marks only what cannot be another's tells.
      {"without marks, committed", false, false, End::Commit, false, false, Marks::Kept, kUnknown},
      {"without marks, rolled back", false, false, End::Rollback, false, false, Marks::Kept, kNot},
      {"without marks, an id not handed out yet", false, false, End::Commit, true, false, Marks::Kept, kNot},
      {"without marks, still running on another backend", false, false, End::Open, false, false, Marks::Kept,
       std::nullopt},
  };
  for (const LookCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    auto place = testdb::Place::Make(testdb::Kind::Postgres, kLookTables, &why);
    if (!place) GTEST_SKIP() << why;
    auto writer = place->Connect();
    auto looker = place->Connect();
    const int major = std::min(family.newest, std::atoi(One(*looker, "SHOW server_version_num").c_str()) / 10000);
    if (family.xact == &odbc::kXactCurrent && major < 13) GTEST_SKIP() << "PostgreSQL before 13";
    odbc::LostCommit lost;
    lost.link = "0123456789abcdef0123456789abcdef";
    lost.seq = 7;
    lost.marked = c.marks;
    lost.generation = std::atoll(One(*looker, odbc::kMarksGeneration).c_str());
    lost.backend = c.its_backend ? One(*writer, "SELECT pg_backend_pid()") : "0";

    writer->Begin();
    writer->ExecuteBound("INSERT INTO t VALUES (1)", {});
    if (c.writes_mark) {
      writer->ExecuteBound(std::string("INSERT INTO ") + odbc::kCommitMarks + " (link, seq, at) VALUES (?, ?, now())",
                           {Value::Text(lost.link), Value::Long(static_cast<int>(lost.seq))});
    }
    lost.xid = One(*writer, std::string("SELECT ") + family.xact->id_if_assigned + "::text");
    ASSERT_FALSE(lost.xid.empty());
    if (c.end == End::Commit) writer->Commit();
    if (c.end == End::Rollback) writer->Rollback();
    if (c.future_id) lost.xid = std::to_string(std::strtoull(lost.xid.c_str(), nullptr, 10) + 1000000);
    switch (c.table) {
      case Marks::Kept: break;
      case Marks::OtherGeneration: lost.generation += 1; break;
      case Marks::Emptied: looker->Execute(std::string("TRUNCATE ") + odbc::kCommitMarks); break;
      case Marks::Dropped: looker->Execute(std::string("DROP TABLE ") + odbc::kCommitMarks); break;
    }

    // A case that is not known waits for its deadline: a short one.
    const auto deadline =
        std::chrono::steady_clock::now() + (c.expected ? std::chrono::seconds(30) : std::chrono::seconds(1));
    const std::optional<CommitOutcome> outcome =
        odbc::LookUpLostCommit(*looker, *family.xact, major, lost, deadline);
    EXPECT_EQ(outcome.has_value(), c.expected.has_value());
    if (outcome && c.expected) {
      EXPECT_EQ(static_cast<int>(*outcome), static_cast<int>(*c.expected));
    }
    if (c.end == End::Open && !c.its_backend) {
      // Running all along: its end is the test's.
      EXPECT_FALSE(writer->lost());
      writer->Rollback();
    }
    if (c.its_backend) {
      EXPECT_EQ(One(*looker, "SELECT count(*) FROM t"), "0");
    }
  }
}

// The marks' generation row: made by a connection where it is missing (as in a table an
// older release made), never pruned with the rows of connections that wrote nothing for
// long, and another once the table has been emptied.
TEST(MarksGeneration, IsMadeWhereMissingNeverPrunedAndNewAfterAnEmptying) {
  std::string why;
  auto place = testdb::Place::Make(testdb::Kind::Postgres, kLookTables, &why);
  if (!place) GTEST_SKIP() << why;
  auto admin = place->Connect();
  const std::string stale =
      "SELECT count(*) FROM ledger_server.commit_mark WHERE link = 'fedcba9876543210fedcba9876543210'";
  admin->ExecuteBound("DELETE FROM ledger_server.commit_mark", {});
  admin->ExecuteBound("INSERT INTO ledger_server.commit_mark (link, seq, at) VALUES "
                      "('fedcba9876543210fedcba9876543210', 1, now() - interval '49 hours')",
                      {});
  auto first = place->Connect();
  EXPECT_TRUE(first->marks_commits());
  const std::string generation = One(*admin, odbc::kMarksGeneration);
  EXPECT_FALSE(generation.empty());
  EXPECT_EQ(One(*admin, stale), "0") << "an old connection's row is pruned";

  admin->ExecuteBound(
      "UPDATE ledger_server.commit_mark SET at = now() - interval '49 hours' WHERE link = 'generation'", {});
  auto second = place->Connect();
  EXPECT_EQ(One(*admin, odbc::kMarksGeneration), generation);

  admin->ExecuteBound("TRUNCATE ledger_server.commit_mark", {});
  auto third = place->Connect();
  EXPECT_TRUE(third->marks_commits());
  const std::string next = One(*admin, odbc::kMarksGeneration);
  EXPECT_FALSE(next.empty());
  EXPECT_NE(next, generation);
}

INSTANTIATE_TEST_SUITE_P(Functions, LostCommitLookUpTest,
                         ::testing::Values(Family{"Current", &odbc::kXactCurrent, 1000},
                                           Family{"TxidBefore14", &odbc::kXactTxid, 12}),
                         [](const ::testing::TestParamInfo<Family>& info) { return std::string(info.param.name); });

}  // namespace
