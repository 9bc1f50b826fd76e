// The table transfer: clearing every table, copying every table or the base-data ones from
// another database through the target's upserts, inside one transaction when asked.
#include "tools/table_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "platform/text.h"
#include "tables/partners/Customer.h"
#include "tables/registry.h"
#include "tests/tools/tool_fixture.h"

// A table of the server's own beside the books, as the postings keep one: not in the
// registry, named by no client.
#define LEDGER_ToolTestNote_COLUMNS(TEXT, LONG, DOUBLE, BOOL) TEXT(NoteKey, 16) DOUBLE(Qty) TEXT(updatetime, 20)
LEDGER_RECORD_CLASS(ToolTestNote, 1, "")
LEDGER_DEFINE_TABLE(ToolTestNote)

namespace {

using testdb::Kind;
using tooltest::Books;
using tooltest::Count;
using tooltest::Rows;

TEST(ExcludesTable, WholeTokenWithItsCommas) {
  struct Case {
    const char* exclusion;
    const char* table;
    bool excluded;
  } cases[] = {
      {"", "CurrentStock", false},
      {" ", "CurrentStock", false},
      {",CurrentStock,", "CurrentStock", true},
      {",CurrentStock,", "CurrentStockMonth", false},
      {",CurrentStock,", "CurrentStocks", false},
      {"CurrentStock", "CurrentStock", false},
      {",currentstock,", "CurrentStock", false},
      {",CurrentStock,Customer,", "Customer", true},
      {",CurrentStock,Customer,", "CurrentStock", true},
      {"x,Customer,y", "Customer", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ExcludesTable(c.exclusion, c.table), c.excluded) << c.exclusion << " " << c.table;
}

TEST(BaseDataTables, TheSynchronisedMasterTablesAndGenericConfigInRegistryOrder) {
  const std::vector<std::string>& tables = BaseDataTables();
  ASSERT_EQ(tables.size(), 57u);
  size_t synchronised = 0;
  for (size_t i = 0; i < tables.size(); ++i) {
    const TableEntry* e = FindTableByName(tables[i]);
    ASSERT_NE(e, nullptr) << tables[i];
    if (e->synchronised) ++synchronised;
    if (i > 0) {
      EXPECT_TRUE(RegistryOrderLess(tables[i - 1], tables[i])) << tables[i];
    }
  }
  EXPECT_EQ(synchronised, 56u);
}

class TransferTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    source_ = Books::Make(Kind::Sqlite, 1, &why);
    target_ = Books::Make(GetParam(), 2, &why);
    if (!target_) GTEST_SKIP() << why;
    tooltest::FillFixture(source_->gw());
  }

  void FullCopy(CDbGateway& to, plat::db::Database& from) {
    InToolTransaction(to, [&] {
      ClearAllTables(to);
      CopyAllTables(to, from, " ");
    });
  }

  std::unique_ptr<Books> source_, target_;
};

TEST_P(TransferTest, FullCopyCarriesEveryRowAndThePasswords) {
  // Something of the target's own that the clear must remove.
  CCustomerRecord own;
  own.CusCode = "OLD";
  own.CompCode = "009";
  target_->gw().Upsert(own);
  target_->changes.clear();

  FullCopy(target_->gw(), source_->db());
  for (const std::string& table : tooltest::FixtureTables()) {
    EXPECT_EQ(Rows(target_->db(), table), Rows(source_->db(), table)) << table;
  }
  EXPECT_TRUE(tooltest::PasswordIs(target_->db(), "ADMIN", "secret-1"));
  EXPECT_TRUE(tooltest::PasswordIs(target_->db(), "U02", "secret-2"));
  EXPECT_FALSE(tooltest::PasswordIs(target_->db(), "U02", "secret-1"));
  // Every copied row was announced, after the commit, for the target's account set.
  long rows = 0;
  for (const std::string& table : tooltest::FixtureTables()) rows += Count(source_->db(), table);
  EXPECT_EQ(static_cast<long>(target_->changes.size()), rows);
}

TEST_P(TransferTest, CopyAndBackAgainGivesTheSameRows) {
  FullCopy(target_->gw(), source_->db());
  std::string why;
  auto back = Books::Make(Kind::Sqlite, 3, &why);
  FullCopy(back->gw(), target_->db());
  for (const std::string& table : tooltest::FixtureTables()) {
    EXPECT_EQ(Rows(back->db(), table), Rows(source_->db(), table)) << table;
  }
  EXPECT_TRUE(tooltest::PasswordIs(back->db(), "ADMIN", "secret-1"));
}

TEST_P(TransferTest, ExclusionAndACopyWithoutClear) {
  CCustomerRecord extra;
  extra.CusCode = "C99";
  extra.CompCode = "001";
  extra.CusName = "only in the target";
  target_->gw().Upsert(extra);
  CCustomerRecord same;
  same.CusCode = "C01";
  same.CompCode = "001";
  same.CusName = "to be overwritten";
  target_->gw().Upsert(same);

  CopyAllTables(target_->gw(), source_->db(), ",Customer,");
  EXPECT_EQ(Count(target_->db(), "Customer"), 2);
  EXPECT_EQ(Count(target_->db(), "Vendor"), 1);

  CopyAllTables(target_->gw(), source_->db(), "Customer");
  EXPECT_EQ(Count(target_->db(), "Customer"), 3);  // C99 stays, C01 overwritten, C02 added
  CCustomerRecord got;
  got.CusCode = "C01";
  got.CompCode = "001";
  ASSERT_EQ(target_->gw().Get(got), 1);
  EXPECT_EQ(got.CusName, plat::Utf8ToGbk("华东贸易"));
  EXPECT_EQ(got.ARMoney, 1250.5);
}

// A copy takes each row as its source holds it, also one whose texts are longer in bytes
// than their columns (a client's statement stored them; the saves' check does not hold a
// copy); the target's database decides, and a row it refuses, or does away with without a
// failure (a trigger that skips it), ends the copy naming the row, the target as it was.
TEST_P(TransferTest, RowsAreCopiedAsTheSourceHoldsThemAndARefusedOneEndsTheCopy) {
  const std::string wide = plat::Utf8ToGbk("华东贸易华东贸易华东贸易华东贸易华东贸易");  // 40 bytes
  source_->db().Execute(
      "insert into Customer (CusCode, CompCode, CusName) values "
      "(\"C-0123456789012345678901234567890123456789\", \"001\", \"" + wide + "\")");
  FullCopy(target_->gw(), source_->db());
  EXPECT_EQ(Rows(target_->db(), "Customer"), Rows(source_->db(), "Customer"));
  EXPECT_EQ(Count(target_->db(), "Customer where CusName = '" + wide + "'"), 1);

  const std::vector<std::string> before = Rows(target_->db(), "Customer");
  source_->db().Execute("insert into Customer (CusCode, CompCode, CusName) values (\"C77\", \"002\", \"refused\")");
  struct Case {
    const char* name;
    std::vector<std::string> plant, unplant;  // on the target's engine
    const char* says;                         // what the failure says of the row
  };
  const bool postgres = GetParam() == Kind::Postgres;
  const Case cases[] = {
      {"refused",
       postgres ? std::vector<std::string>{"ALTER TABLE customer ADD CONSTRAINT refuse CHECK (cusname <> 'refused')"}
                : std::vector<std::string>{"CREATE TRIGGER refuse BEFORE INSERT ON Customer WHEN NEW.CusName = "
                                           "'refused' BEGIN SELECT RAISE(ABORT, 'refused by the target'); END"},
       postgres ? std::vector<std::string>{"ALTER TABLE customer DROP CONSTRAINT refuse"}
                : std::vector<std::string>{"DROP TRIGGER refuse"},
       " cannot be written: "},
      {"done away with",
       postgres ? std::vector<std::string>{"CREATE FUNCTION skip_refused() RETURNS trigger LANGUAGE plpgsql AS $$ "
                                           "BEGIN IF NEW.cusname = 'refused' THEN RETURN NULL; END IF; RETURN NEW; "
                                           "END $$",
                                           "CREATE TRIGGER skip BEFORE INSERT ON customer FOR EACH ROW EXECUTE "
                                           "FUNCTION skip_refused()"}
                : std::vector<std::string>{"CREATE TRIGGER skip BEFORE INSERT ON Customer WHEN NEW.CusName = "
                                           "'refused' BEGIN SELECT RAISE(IGNORE); END"},
       postgres ? std::vector<std::string>{"DROP TRIGGER skip ON customer", "DROP FUNCTION skip_refused()"}
                : std::vector<std::string>{"DROP TRIGGER skip"},
       " was not stored: a rule or trigger of the table did away with its write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target_->changes.clear();
    for (const std::string& sql : c.plant) target_->db().ExecuteBound(sql, {});
    try {
      FullCopy(target_->gw(), source_->db());
      ADD_FAILURE() << "the copy went on past a refused row";
    } catch (const plat::db::DbError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.find("the row of table Customer whose key is (C77, 002)" + std::string(c.says)), 0u) << what;
    }
    EXPECT_EQ(Rows(target_->db(), "Customer"), before);
    EXPECT_EQ(Count(target_->db(), "Warehouse"), 1);
    EXPECT_TRUE(target_->changes.empty());
    for (const std::string& sql : c.unplant) target_->db().ExecuteBound(sql, {});
  }
}

TEST_P(TransferTest, AFailedCopyLeavesTheTargetAsItWas) {
  FullCopy(target_->gw(), source_->db());
  const std::vector<std::string> before = Rows(target_->db(), "Customer");
  target_->changes.clear();
  // A source without one of the tables ends the copy there.
  std::string why;
  auto broken = Books::Make(Kind::Sqlite, 4, &why);
  tooltest::FillFixture(broken->gw());
  broken->db().Execute("drop table Vendor");
  EXPECT_THROW(FullCopy(target_->gw(), broken->db()), plat::db::DbError);
  EXPECT_EQ(Rows(target_->db(), "Customer"), before);
  EXPECT_EQ(Count(target_->db(), "UserInfo"), 2);
  EXPECT_TRUE(tooltest::PasswordIs(target_->db(), "ADMIN", "secret-1"));
  EXPECT_TRUE(target_->changes.empty());  // nothing was announced of what was rolled back
}

TEST_P(TransferTest, ClearEmptiesEveryTableAndThePasswordsSilently) {
  FullCopy(target_->gw(), source_->db());
  target_->changes.clear();
  InToolTransaction(target_->gw(), [&] { ClearAllTables(target_->gw()); });
  for (const TableEntry* e : DescribedTables()) EXPECT_EQ(Count(target_->db(), e->name), 0) << e->name;
  EXPECT_EQ(Count(target_->db(), "UserCredential"), 0);
  EXPECT_TRUE(target_->changes.empty());
}

TEST_P(TransferTest, BaseTablesLeaveTheDocumentsOut) {
  InToolTransaction(target_->gw(), [&] { CopyBaseTables(target_->gw(), source_->db(), ",CurrentStock,"); });
  EXPECT_EQ(Count(target_->db(), "Customer"), 2);
  EXPECT_EQ(Count(target_->db(), "GenericConfig"), 1);
  EXPECT_EQ(Count(target_->db(), "UserInfo"), 2);
  EXPECT_TRUE(tooltest::PasswordIs(target_->db(), "U02", "secret-2"));
  EXPECT_EQ(Count(target_->db(), "SaleOrder"), 0);
  EXPECT_EQ(Count(target_->db(), "SaleOrders"), 0);
  EXPECT_EQ(Count(target_->db(), "ACVoucher"), 0);
  EXPECT_EQ(Count(target_->db(), "ACSum"), 0);
}

// Every report of a copy's progress, in order.
class Reports : public CToolProgress {
 public:
  void Report(long done, long total) override { seen.emplace_back(done, total); }
  std::vector<std::pair<long, long>> seen;
};

TEST_P(TransferTest, TheProgressOfACopyMovesByRows) {
  for (int i = 0; i < 300; ++i) {
    CCustomerRecord c;
    c.CusCode = "K" + std::to_string(i);
    c.CompCode = "001";
    source_->gw().Upsert(c);
  }
  long rows = 0;
  for (const std::string& t : BaseDataTables()) {
    if (t != "CurrentStock" && FindTableDesc(t) != nullptr) rows += Count(source_->db(), t);
  }
  Reports progress;
  InToolTransaction(target_->gw(),
                    [&] { CopyBaseTables(target_->gw(), source_->db(), ",CurrentStock,", &progress); });
  // One report before the first row, one after each row and one at the end.
  ASSERT_EQ(progress.seen.size(), static_cast<size_t>(rows) + 2);
  for (size_t i = 0; i < progress.seen.size(); ++i) {
    const long done = static_cast<long>(std::min(i, static_cast<size_t>(rows)));
    EXPECT_EQ(progress.seen[i], std::make_pair(done, rows)) << i;
  }
  EXPECT_EQ(Count(target_->db(), "Customer"), 302);
}

TEST_P(TransferTest, TheServersOwnTablesGoWithTheBooks) {
  CToolTestNoteRecord note;
  note.NoteKey = "N1";
  note.Qty = 2.5;
  source_->gw().Upsert(note);
  FullCopy(target_->gw(), source_->db());
  EXPECT_EQ(Rows(target_->db(), "ToolTestNote"), Rows(source_->db(), "ToolTestNote"));
  InToolTransaction(target_->gw(), [&] { ClearAllTables(target_->gw()); });
  EXPECT_EQ(Count(target_->db(), "ToolTestNote"), 0);
  // A source made before the table existed copies without it.
  source_->db().Execute("drop table ToolTestNote");
  FullCopy(target_->gw(), source_->db());
  EXPECT_EQ(Count(target_->db(), "Customer"), 2);
  EXPECT_EQ(Count(target_->db(), "ToolTestNote"), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, TransferTest, ::testing::ValuesIn(testdb::Engines(testdb::Kind::Postgres)),
                         [](const ::testing::TestParamInfo<Kind>& i) { return testdb::KindName(i.param); });

}  // namespace
