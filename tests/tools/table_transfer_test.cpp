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

// A value that its target's column cannot hold as it is (a text or bytes in a number
// column, a fraction or more than 32 bits in a whole number, bytes in a text) ends the
// copy naming the table, the row's key and the column, the target as it was; what the
// columns hold whole goes through, a yes/no of any whole number among it. From an SQLite
// source, whose columns hold any value, and from the target's engine back (on PostgreSQL,
// where every value comes as its text).
TEST_P(TransferTest, AValueIsCarriedWholeOrTheCopyEndsNamingIt) {
  FullCopy(target_->gw(), source_->db());
  const std::vector<std::string> before = Rows(target_->db(), "DistrictCode");
  const struct Case {
    const char* name;
    const char* values;  // DistName, Grade, EndFlag
    const char* says;    // after "its column "
  } cases[] = {
      {"a text in a whole number", "'n', 'abc', 0", "Grade holds the text 'abc', which a whole-number column of 32 bits"},
      {"a fraction", "'n', 1.5, 0", "Grade holds the number 1.5, which a whole-number column of 32 bits"},
      {"more than 32 bits", "'n', 1099511627776, 0",
       "Grade holds the number 1099511627776, which a whole-number column of 32 bits"},
      {"bytes in a whole number", "'n', x'00ff', 0",
       "Grade holds the bytes x'00FF', which a whole-number column of 32 bits"},
      {"bytes in a text", "x'4142', 1, 0", "DistName holds the bytes x'4142', which a text column"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    source_->db().Execute(std::string("insert into DistrictCode (DistCode, CompCode, DistName, Grade, EndFlag) values ('BAD', '001', ") +
                          c.values + ")");
    target_->changes.clear();
    try {
      FullCopy(target_->gw(), source_->db());
      ADD_FAILURE() << "copied";
    } catch (const plat::db::DbError& e) {
      EXPECT_EQ(std::string(e.what()), "the row of table DistrictCode whose key is (BAD, 001) cannot be copied whole: its column " +
                                           std::string(c.says) + " cannot hold as it is");
    }
    EXPECT_EQ(Rows(target_->db(), "DistrictCode"), before);
    EXPECT_TRUE(target_->changes.empty());
    source_->db().Execute("delete from DistrictCode where DistCode = 'BAD'");
  }
  // What the columns hold: the bounds of 32 bits, a whole number kept as a real, a yes, and
  // yes/no values other than 0 and 1.
  source_->db().Execute(
      "insert into DistrictCode (DistCode, CompCode, DistName, Grade, EndFlag) values ('MAX', '001', 'm', 2147483647, 1), "
      "('MIN', '001', 'm', -2147483648, 0), ('REAL', '001', 'r', CAST(12 AS REAL), 1), ('SEVEN', '001', 's', 1, 7), "
      "('MINUS', '001', 'n', 1, -1)");
  FullCopy(target_->gw(), source_->db());
  EXPECT_EQ(Rows(target_->db(), "DistrictCode"), Rows(source_->db(), "DistrictCode"));
  EXPECT_EQ(Count(target_->db(), "DistrictCode where EndFlag = 7 and DistCode = 'SEVEN'"), 1);
  EXPECT_EQ(Count(target_->db(), "DistrictCode where EndFlag = -1 and DistCode = 'MINUS'"), 1);
  EXPECT_EQ(Count(target_->db(), "DistrictCode where Grade = 2147483647"), 1);
  EXPECT_EQ(Count(target_->db(), "DistrictCode where Grade = -2147483648"), 1);

  if (GetParam() != Kind::Postgres) return;
  std::string why;
  auto back = Books::Make(Kind::Sqlite, 3, &why);
  const struct Back {
    const char* change;
    const char* says;
  } backs[] = {
      // A client's statement may have given a text column another type.
      {"alter table districtcode alter column memo drop default, alter column memo type bytea using case when distcode = 'MAX' then convert_to('ab', 'UTF8') end",
       "its column Memo holds the bytes x'6162', which a text column"},
  };
  for (const Back& b : backs) {
    SCOPED_TRACE(b.change);
    target_->db().ExecuteBound(b.change, {});
    try {
      FullCopy(back->gw(), target_->db());
      ADD_FAILURE() << "copied";
    } catch (const plat::db::DbError& e) {
      EXPECT_EQ(std::string(e.what()).find(std::string("the row of table DistrictCode whose key is (MAX, 001) cannot be copied whole: ") +
                                           b.says + " cannot hold as it is"),
                0u)
          << e.what();
    }
    EXPECT_EQ(Count(back->db(), "DistrictCode"), 0);
  }
  target_->db().Execute("alter table districtcode alter column memo type bpchar using ' '");
  FullCopy(back->gw(), target_->db());
  EXPECT_EQ(Count(back->db(), "DistrictCode where EndFlag = 7 and DistCode = 'SEVEN'"), 1);
  EXPECT_EQ(Count(back->db(), "DistrictCode where EndFlag = -1 and DistCode = 'MINUS'"), 1);
}

// On PostgreSQL a constraint of the target that waits for the commit (a deferred unique
// key, a constraint trigger) and refuses the copy is named with its table, the target as it
// was.
class DeferredTransferTest : public TransferTest {};

TEST_P(DeferredTransferTest, ARefusalAtTheCommitNamesItsConstraintAndTable) {
  // One that holds lets every copy through, also once its check is a statement prepared on
  // the connection (after three uses).
  target_->db().ExecuteBound("ALTER TABLE customer ADD CONSTRAINT names_differ UNIQUE (compcode, cusname) DEFERRABLE INITIALLY DEFERRED",
                             {});
  for (int i = 0; i < 4; ++i) FullCopy(target_->gw(), source_->db());
  EXPECT_EQ(Rows(target_->db(), "Customer"), Rows(source_->db(), "Customer"));
  target_->db().ExecuteBound("ALTER TABLE customer DROP CONSTRAINT names_differ", {});
  source_->db().Execute(
      "insert into Customer (CusCode, CompCode, CusName) values ('C88', '001', 'refused late'), ('C89', '001', 'refused late')");
  const struct Case {
    const char* name;
    std::vector<std::string> plant, unplant;
    const char* says;
  } cases[] = {
      {"a deferred unique key",
       {"ALTER TABLE customer ADD CONSTRAINT one_name UNIQUE (compcode, cusname) DEFERRABLE INITIALLY DEFERRED"},
       {"ALTER TABLE customer DROP CONSTRAINT one_name"},
       "the constraint one_name of table customer, checked at the commit, refused the rows: [23505] ERROR: duplicate key"},
      {"a constraint trigger",
       {"CREATE FUNCTION refuse_late() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.cusname = 'refused late' "
        "THEN RAISE EXCEPTION 'refused by the test'; END IF; RETURN NULL; END $$",
        "CREATE CONSTRAINT TRIGGER late AFTER INSERT ON customer DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE "
        "FUNCTION refuse_late()"},
       {"DROP TRIGGER late ON customer", "DROP FUNCTION refuse_late()"},
       "the constraint late of table customer, checked at the commit, refused the rows: [P0001] ERROR: refused by the test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& sql : c.plant) target_->db().ExecuteBound(sql, {});
    const std::vector<std::string> planted = Rows(target_->db(), "Customer");
    try {
      FullCopy(target_->gw(), source_->db());
      ADD_FAILURE() << "copied";
    } catch (const plat::db::DbError& e) {
      EXPECT_EQ(std::string(e.what()).find(c.says), 0u) << e.what();
    }
    EXPECT_EQ(Rows(target_->db(), "Customer"), planted);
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
// Deferred constraints are PostgreSQL's.
INSTANTIATE_TEST_SUITE_P(Engines, DeferredTransferTest, ::testing::Values(Kind::Postgres),
                         [](const ::testing::TestParamInfo<Kind>& i) { return testdb::KindName(i.param); });

}  // namespace
