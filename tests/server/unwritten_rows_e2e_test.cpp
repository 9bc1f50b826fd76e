// A write is answered "Y" only when the database wrote it, on the real server binary, on
// an SQLite account set and on PostgreSQL through ODBC. An administrator plants what
// does away with a table's writes without a failure: on SQLite a trigger that ignores the
// row (RAISE(IGNORE)), on PostgreSQL a rule that does nothing instead. A save, a key delete
// and a next number then answer "N" naming the row, and what is stored stays as it was; a
// delete of a key that has no row keeps its answer. In a pass of several clients' saves,
// whose rows PostgreSQL writes together, the one whose table does away with it answers "N"
// and the others are answered "Y" and stored.
//
// The requests share one pass by a held commit: the server stops at the commit of a
// blocker, the test queues its requests (SendQueued) and lets it go on.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "db/bound_sql.h"
#include "tables/partners/DistrictCode.h"
#include "tables/system/GenericConfig.h"
#include "tables/system/GlobalConfig.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/held_pass.h"
#include "tests/support/record_message.h"

namespace {

using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::Ask;
using testsupport::CodeOf;
using testsupport::NextAnswer;
using testsupport::RecordMessage;
using testsupport::SendQueued;
using testsupport::SessionClient;
using testsupport::UserLogin;

// What a planted rule or trigger does away with.
enum class Kept { Saves, Deletes };

std::shared_ptr<CTableRecord> District(const std::string& code, const std::string& name = "") {
  auto r = std::make_shared<CDistrictCodeRecord>();
  r->DistCode = code;
  r->CompCode = "001";
  r->DistName = name;
  return r;
}

std::shared_ptr<CTableRecord> Counter(const std::string& mainid) {
  auto g = std::make_shared<CGenericConfigRecord>();
  g->mainid = mainid;
  g->subid = "id";
  return g;
}

// The next number of a counter, as a client draws it.
CMessageRecord NumberRequest(const CTableRecord& counter) {
  CMessageRecord m = RecordMessage(counter, "GC", "R1", "ReadS");
  m.rexmit = " ";
  return m;
}

// A setting of company 001 that a client saves as its own row.
CGlobalConfigRecord Setting(const std::string& subid) {
  CGlobalConfigRecord g;
  g.mainid = "Unwritten";
  g.subid = subid;
  g.CompCode = "001";
  g.content = "kept " + subid;
  return g;
}

// The lines of `log` that tell a failed save.
std::vector<std::string> FailureLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" failed: ") != std::string::npos && line.find("request W1 ") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

class UnwrittenRowsTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    if (!engine_.Prepare(GetParam(), &why)) GTEST_SKIP() << why;
    const std::string holds = engine_.server().UseHoldDir();
    pass_ = std::make_unique<testsupport::HeldPass>(holds);
    ASSERT_TRUE(engine_.Start()) << engine_.server().Output();
    admin_ = testsupport::LoggedIn(engine_.port(), AdminLogin());
    ASSERT_TRUE(admin_);
  }

  bool postgres() const { return GetParam() == Kind::Postgres; }

  // Plants what does away with the writes `kept` of `table`, without a failure, as an
  // administrator does beside the server (no client makes a rule or trigger on a table of
  // the server's); Unplant takes it away again. On PostgreSQL a rule, or (`trigger`) a
  // trigger that returns no row, which the statement counts as a row not written.
  void Plant(const std::string& table, Kept kept, bool trigger = false) {
    const std::unique_ptr<plat::db::Database> db = engine_.Direct();
    if (postgres() && trigger) {
      db->ExecuteBound("CREATE FUNCTION keep_rows() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NULL; END$$",
                       {});
      db->ExecuteBound(std::string("CREATE TRIGGER keep_") + table + " BEFORE " +
                           (kept == Kept::Saves ? "INSERT OR UPDATE" : "DELETE") + " ON " + table +
                           " FOR EACH ROW EXECUTE FUNCTION keep_rows()",
                       {});
      return;
    }
    if (postgres()) {
      // On PostgreSQL the rule takes the whole insert, ON CONFLICT's update with it.
      db->ExecuteBound("CREATE RULE keep_" + table + " AS ON " + (kept == Kept::Saves ? "INSERT" : "DELETE") +
                           " TO " + table + " DO INSTEAD NOTHING",
                       {});
      return;
    }
    for (const char* when : kept == Kept::Saves ? std::vector<const char*>{"INSERT", "UPDATE"}
                                                : std::vector<const char*>{"DELETE"}) {
      db->ExecuteBound("CREATE TRIGGER keep_" + table + "_" + when + " BEFORE " + when + " ON " + table +
                           " BEGIN SELECT RAISE(IGNORE); END",
                       {});
    }
  }
  void Unplant(const std::string& table, Kept kept, bool trigger = false) {
    const std::unique_ptr<plat::db::Database> db = engine_.Direct();
    if (postgres() && trigger) {
      db->ExecuteBound("DROP TRIGGER keep_" + table + " ON " + table, {});
      db->ExecuteBound("DROP FUNCTION keep_rows()", {});
      return;
    }
    if (postgres()) {
      db->ExecuteBound("DROP RULE keep_" + table + " ON " + table, {});
      return;
    }
    for (const char* when : kept == Kept::Saves ? std::vector<const char*>{"INSERT", "UPDATE"}
                                                : std::vector<const char*>{"DELETE"}) {
      db->ExecuteBound("DROP TRIGGER keep_" + table + "_" + when, {});
    }
  }

  // The value of `column` of the row stored with the key of `key`, or "<none>", as the
  // account set holds it.
  std::string Stored(const CTableRecord& key, const std::string& column) {
    const std::unique_ptr<plat::db::Database> db = engine_.Direct();
    const TableDesc& desc = key.desc();
    auto rs = db->QueryBound(BoundSelectWhere(desc, KeyColumns(desc), db->engine()), key.KeyValues(),
                             plat::db::RecordsetType::ForwardOnly);
    if (rs->IsEOF()) return "<none>";
    const std::unique_ptr<CTableRecord> row = desc.make();
    if (postgres()) {
      row->GetFieldsOdbc(*rs);
    } else {
      row->GetFieldsDao(*rs);
    }
    return row->GetValue(desc.FindColumn(column)).AsText();
  }

  // Holds a pass behind a blocker save of the administrator (HeldPass).
  void HoldAPass(const std::string& blocker) {
    const CGlobalConfigRecord row = Setting(blocker);
    pass_->Hold(*admin_, RecordMessage(row, CodeOf(row), "W1"));
  }
  void ReleaseThePass() { pass_->Release(*admin_); }
  std::string LogSinceLastMark(const std::string& tag) {
    return pass_->LogSinceLastMark(*admin_, engine_.server(), tag);
  }

  testsupport::EngineServer engine_;
  std::unique_ptr<testsupport::HeldPass> pass_;
  std::unique_ptr<SessionClient> admin_;
};

// Each request is sent twice while its table does away with its write, each time answered
// as stored. The numbers given are never the same twice.
TEST_P(UnwrittenRowsTest, AWriteThatStoredNothingIsAnsweredN) {
  struct Case {
    const char* name;
    std::string table;
    Kept kept;
    std::shared_ptr<CTableRecord> row;  // the request's row; its key is read back
    CMessageRecord request;
    std::vector<CMessageRecord> before;  // answered "Y" before the plant
    const char* dest;                    // the answer while planted
    std::string reject;                  // what an "N" says
    const char* column;                  // read back after the requests
    const char* stored;                  // its value then; "<none>": no row
  };
  auto save = [](const std::shared_ptr<CTableRecord>& row) { return RecordMessage(*row, CodeOf(*row), "W1"); };
  auto remove = [](const std::shared_ptr<CTableRecord>& row) { return RecordMessage(*row, CodeOf(*row), "D3"); };
  auto setting = [](const std::string& subid) { return std::make_shared<CGlobalConfigRecord>(Setting(subid)); };
  const std::string not_stored = " was not stored: a rule or trigger of the table did away with its write";
  const Case cases[] = {
      {"a save of a new row", "DistrictCode", Kept::Saves, District("S1", "new"), save(District("S1", "new")), {},
       "N", "the row of table DistrictCode whose key is (S1, 001)" + not_stored, "DistName", "<none>"},
      {"a save over a stored row", "DistrictCode", Kept::Saves, District("S2", "new"), save(District("S2", "new")),
       {save(District("S2", "old"))}, "N", "the row of table DistrictCode whose key is (S2, 001)" + not_stored,
       "DistName", "old"},
      {"a key delete", "DistrictCode", Kept::Deletes, District("D1"), remove(District("D1")),
       {save(District("D1", "kept"))}, "N",
       "the row of table DistrictCode whose key is (D1, 001) is still there: a rule or trigger of the table did away "
       "with its delete",
       "DistName", "kept"},
      // (A district must be stored to be deleted: a setting's delete needs no row.)
      {"a key delete of a key that has no row", "GlobalConfig", Kept::Deletes, setting("D2"), remove(setting("D2")),
       {}, "Y", "", "content", "<none>"},
      {"a next number", "GenericConfig", Kept::Saves, Counter("UR1"), NumberRequest(*Counter("UR1")),
       {NumberRequest(*Counter("UR1"))}, "N", "the row of table GenericConfig whose key is (UR1, id)" + not_stored,
       "content", "000001"},
  };
  std::set<std::string> numbers;
  auto number_of = [&](const CMessageRecord& reply) {
    if (reply.msgtype != "GC" || reply.dest != "Y") return;
    CGenericConfigRecord given;
    given.FromText(reply);
    EXPECT_TRUE(numbers.insert(given.content).second) << "given twice: " << given.content;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const CMessageRecord& m : c.before) {
      const CMessageRecord reply = Ask(*admin_, m);
      ASSERT_EQ(reply.dest, "Y") << reply.reject;
      number_of(reply);
    }
    ASSERT_NO_FATAL_FAILURE(Plant(c.table, c.kept));
    for (int i = 0; i < 2; ++i) {
      const CMessageRecord reply = Ask(*admin_, c.request);
      EXPECT_EQ(reply.dest, c.dest) << reply.reject;
      if (std::string(c.dest) == "N") EXPECT_EQ(reply.reject, c.reject);
      number_of(reply);
    }
    EXPECT_EQ(Stored(*c.row, c.column), c.stored);
    ASSERT_NO_FATAL_FAILURE(Unplant(c.table, c.kept));
  }
  EXPECT_EQ(numbers, std::set<std::string>{"000001"});
}

// Saves of several clients in one pass, one of them of a table that does away with its
// write: first, between the others, or last, where PostgreSQL writes it with the commit.
// That one answers "N" naming its row and is the only failure in the log; the others are
// answered "Y" and stored. On PostgreSQL the rows of the pass go to the database together:
// the write that stored less than its rows fails, and the pass's requests run again one by
// one, each row written alone.
TEST_P(UnwrittenRowsTest, InAPassOnlyTheSaveThatStoredNothingIsAnsweredN) {
  const std::vector<std::string> users = {"u1", "u2", "u3"};
  std::vector<std::unique_ptr<SessionClient>> clients;
  for (const std::string& id : users) testsupport::SaveUser(*admin_, id);
  for (const std::string& id : users) {
    clients.push_back(testsupport::LoggedIn(engine_.port(), UserLogin(id)));
    ASSERT_TRUE(clients.back());
  }
  // On PostgreSQL the trigger leaves the write of the pass's rows short of its count; the
  // rule refuses the one that reads the transaction's id with its rows (RETURNING). The
  // trigger comes first: a statement prepared while a rule does away with its write keeps
  // doing so after the rule is dropped.
  for (const bool trigger : postgres() ? std::vector<bool>{true, false} : std::vector<bool>{false}) {
    ASSERT_NO_FATAL_FAILURE(Plant("DistrictCode", Kept::Saves, trigger));
    const size_t positions[] = {0, 1, 2};  // which client's save is done away with
    for (size_t kept : positions) {
      const std::string tag = std::string(trigger ? "t" : "p") + std::to_string(kept);
      SCOPED_TRACE(tag);
      (void)LogSinceLastMark("before_" + tag);
      ASSERT_NO_FATAL_FAILURE(HoldAPass("B" + tag));
      for (size_t i = 0; i < clients.size(); ++i) {
        const CGlobalConfigRecord row = Setting(tag + "_" + std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(SendQueued(*clients[i], i == kept ? RecordMessage(*District(tag, "kept"), "10", "W1")
                                                                  : RecordMessage(row, CodeOf(row), "W1")));
      }
      ASSERT_NO_FATAL_FAILURE(ReleaseThePass());

      for (size_t i = 0; i < clients.size(); ++i) {
        const CMessageRecord reply = NextAnswer(*clients[i]);
        EXPECT_EQ(reply.msgcode, "W2");
        if (i == kept) {
          EXPECT_EQ(reply.dest, "N");
          EXPECT_EQ(reply.reject, "the row of table DistrictCode whose key is (" + tag +
                                      ", 001) was not stored: a rule or trigger of the table did away with its write");
          EXPECT_EQ(Stored(*District(tag), "DistName"), "<none>");
        } else {
          EXPECT_EQ(reply.dest, "Y") << reply.reject;
          const CGlobalConfigRecord row = Setting(tag + "_" + std::to_string(i));
          EXPECT_EQ(Stored(row, "content"), row.content);
        }
      }
      const std::string log = LogSinceLastMark("after_" + tag);
      const std::vector<std::string> failures = FailureLines(log);
      ASSERT_EQ(failures.size(), 1u) << log;
      EXPECT_NE(failures[0].find("request W1 10 "), std::string::npos) << failures[0];
      EXPECT_NE(failures[0].find(" of " + users[kept] + " failed: the row of table DistrictCode"), std::string::npos)
          << failures[0];
      // SQLite writes each row at once, its request failing at its own statement.
      if (postgres()) EXPECT_NE(log.find(" run again one by one"), std::string::npos) << log;
    }
    ASSERT_NO_FATAL_FAILURE(Unplant("DistrictCode", Kept::Saves, trigger));
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, UnwrittenRowsTest, ::testing::ValuesIn(testdb::Engines(testdb::Kind::Postgres)),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
