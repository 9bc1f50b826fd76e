#include "db/gateway.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "db/credentials.h"
#include "db/reader_pool.h"
#include "platform/password_hash.h"
#include "platform/text.h"
#include "tables/partners/Customer.h"
#include "tables/partners/DistrictCode.h"
#include "tables/schema.h"
#include "tables/system/SortBy.h"
#include "tables/system/UserInfo.h"
#include "tests/support/gateway_fixture.h"
#include "tests/support/table_template.h"

namespace {

using testdb::Kind;

// A gateway on a new, empty account set of each engine, collecting its change messages.
class GatewayTest : public testdb::GatewayTest {
 protected:
  GatewayTest() : testdb::GatewayTest(3) {}
};

CDistrictCodeRecord District(const std::string& code, const std::string& comp) {
  CDistrictCodeRecord r;
  r.DistCode = code;
  r.CompCode = comp;
  r.DistName = "East";
  r.PostCode = "200000";
  r.Grade = 2;
  r.EndFlag = 1;
  r.Memo = plat::Utf8ToGbk("华东区");
  return r;
}

TEST_P(GatewayTest, UpsertInsertsThenRewritesNonKeyColumns) {
  CDistrictCodeRecord r = District("01", "001");
  ASSERT_EQ(gw_->Upsert(r), 1);
  ASSERT_EQ(changes_.size(), 1u);

  CDistrictCodeRecord got;
  got.DistCode = "01";
  got.CompCode = "001";
  ASSERT_EQ(gw_->Get(got), 1);
  EXPECT_EQ(got.DistName, "East");
  EXPECT_EQ(got.PostCode, "200000");
  EXPECT_EQ(got.Grade, 2);
  EXPECT_EQ(got.EndFlag, 1);
  EXPECT_EQ(got.Memo, plat::Utf8ToGbk("华东区"));
  EXPECT_EQ(got.updatetime, r.updatetime);
  EXPECT_EQ(got.updatetime.size(), 17u);

  CDistrictCodeRecord second = District("01", "001");
  second.DistName = "West";
  second.Grade = -7;
  second.PostCode = "";
  ASSERT_EQ(gw_->Upsert(second), 1);
  EXPECT_EQ(CountRows("DistrictCode"), 1);
  CDistrictCodeRecord again;
  again.DistCode = "01";
  again.CompCode = "001";
  ASSERT_EQ(gw_->Get(again), 1);
  EXPECT_EQ(again.DistName, "West");
  EXPECT_EQ(again.Grade, -7);
  EXPECT_EQ(again.PostCode, " ");  // an empty text is stored as one blank
  EXPECT_EQ(changes_.size(), 2u);
}

// A write whose caller says whether the row is stored stores and announces as Upsert does;
// a row said to be stored that is not is stored all the same, and one said to be new that
// is stored is refused by its key where the engine writes it by an insert.
TEST_P(GatewayTest, UpsertKnownStoresAsUpsert) {
  using Known = CDbGateway::Known;
  const bool inserts = GetParam() == Kind::Sqlite;
  struct Case {
    const char* code;
    bool stored_before;
    Known known;
    bool refused;
  } cases[] = {
      {"11", true, Known::Stored, false},
      {"12", false, Known::New, false},
      {"13", false, Known::Stored, false},
      {"14", true, Known::New, inserts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    if (c.stored_before) {
      CDistrictCodeRecord before = District(c.code, "001");
      ASSERT_EQ(gw_->Upsert(before), 1);
    }
    changes_.clear();
    CDistrictCodeRecord r = District(c.code, "001");
    r.DistName = "West";
    if (c.refused) {
      EXPECT_THROW(gw_->UpsertKnown(r, c.known), plat::db::DbError);
      continue;
    }
    ASSERT_EQ(gw_->UpsertKnown(r, c.known), 1);
    EXPECT_EQ(changes_.size(), 1u);
    EXPECT_EQ(CountRows(std::string("DistrictCode where DistCode = '") + c.code + "'"), 1);
    CDistrictCodeRecord got;
    got.DistCode = c.code;
    got.CompCode = "001";
    ASSERT_EQ(gw_->Get(got), 1);
    EXPECT_EQ(got.DistName, "West");
    EXPECT_EQ(got.updatetime, r.updatetime);
  }
}

TEST_P(GatewayTest, ChangeMessageOfEverySave) {
  CDistrictCodeRecord r = District("05", "002");
  r.logtime = "T9";
  r.src = "Save";
  ASSERT_EQ(gw_->Upsert(r), 1);
  ASSERT_EQ(changes_.size(), 1u);
  const CMessageRecord& m = changes_[0];
  EXPECT_EQ(sets_[0], 3);
  EXPECT_EQ(m.msgtype, "10");
  EXPECT_EQ(m.msgcode, "TS");
  EXPECT_EQ(m.sendto, " ");
  EXPECT_EQ(m.sendroute, "FIRM");
  EXPECT_EQ(m.logtime, "0");
  EXPECT_EQ(m.src, "Save");
  CDistrictCodeRecord body;
  body.FromText(m);
  EXPECT_EQ(body.updatetime, r.updatetime);
  EXPECT_EQ(body.DistCode, "05");
}

TEST_P(GatewayTest, RefusedUpsertTouchesNothing) {
  CDistrictCodeRecord r = District("01", "001");
  ASSERT_EQ(gw_->Upsert(r), 1);
  changes_.clear();
  CDistrictCodeRecord too_long = District("01", "001");
  too_long.DistName = std::string(21, 'x');
  too_long.updatetime = "before";
  EXPECT_EQ(gw_->Upsert(too_long), 0);
  EXPECT_EQ(too_long.updatetime, "before");
  EXPECT_TRUE(changes_.empty());
  CDistrictCodeRecord got;
  got.DistCode = "01";
  got.CompCode = "001";
  ASSERT_EQ(gw_->Get(got), 1);
  EXPECT_EQ(got.DistName, "East");
}

TEST_P(GatewayTest, KeysWithQuotesBlanksAndEmptyTexts) {
  const std::string keys[] = {"O'Brien", "say \"hi\"", "", " ", "a*", "TRUE", "x%_y",
                              plat::Utf8ToGbk("表\\")};
  for (const std::string& key : keys) {
    CDistrictCodeRecord r = District(key, "001");
    r.DistName = "n";
    ASSERT_EQ(gw_->Upsert(r), 1) << key;
    ASSERT_EQ(gw_->Upsert(r), 1) << key;  // a second save stays one row
    CDistrictCodeRecord got;
    got.DistCode = key;
    got.CompCode = "001";
    ASSERT_EQ(gw_->Get(got), 1) << "[" << key << "]";
    EXPECT_EQ(got.DistName, "n");
  }
  // "" and " " are the same stored key.
  EXPECT_EQ(CountRows("DistrictCode"), static_cast<long>(std::size(keys)) - 1);
  CDistrictCodeRecord missing;
  missing.DistCode = "O'Brie";
  missing.CompCode = "001";
  missing.DistName = "unchanged";
  EXPECT_EQ(gw_->Get(missing), 0);
  EXPECT_EQ(missing.DistName, "unchanged");
}

TEST_P(GatewayTest, AlternateKeyRead) {
  CDistrictCodeRecord r = District("07", "001");
  r.DistName = "North";
  ASSERT_EQ(gw_->Upsert(r), 1);
  CDistrictCodeRecord byalt;
  byalt.CompCode = "001";
  byalt.DistName = "North";
  ASSERT_EQ(gw_->GetByAltKey(byalt), 1);
  EXPECT_EQ(byalt.DistCode, "07");
  CDistrictCodeRecord other;
  other.CompCode = "002";
  other.DistName = "North";
  EXPECT_EQ(gw_->GetByAltKey(other), 0);
  CSortByRecord sort;
  EXPECT_THROW(gw_->GetByAltKey(sort), plat::db::DbError);
}

TEST_P(GatewayTest, DoubleKeysFoundExactly) {
  const double nums[] = {1.5, 0.0, -2.25, 1.0 / 3.0, 123456.123456789012};
  for (double n : nums) {
    CSortByRecord r;
    r.key1 = "k";
    r.num1 = n;
    r.num3 = n * 2;
    r.content1 = "v";
    ASSERT_EQ(gw_->Upsert(r), 1);
    r.content1 = "w";
    ASSERT_EQ(gw_->Upsert(r), 1);
    CSortByRecord got;
    got.key1 = "k";
    got.num1 = n;
    got.num3 = n * 2;
    ASSERT_EQ(gw_->Get(got), 1) << n;
    EXPECT_EQ(got.content1, "w");
    EXPECT_EQ(gw_->DeleteByKey(got), 1) << n;
    EXPECT_EQ(gw_->Get(got), 0);
  }
}

TEST_P(GatewayTest, OpeningMarksEveryUserNotActive) {
  for (const char* id : {"u1", "u2"}) {
    CUserInfoRecord u;
    u.userid = id;
    u.CompCode = "001";
    u.active = "Y";
    ASSERT_EQ(gw_->Upsert(u), 1);
  }
  Reopen();
  for (const char* id : {"u1", "u2"}) {
    CUserInfoRecord u;
    u.userid = id;
    u.CompCode = "001";
    ASSERT_EQ(gw_->Get(u), 1);
    EXPECT_EQ(u.active, "N");
  }
}

// A user's password column says whether its password is kept aside as a hash: NULL once a
// save stored its hash, and once the set's conversion found a blank column beside a stored
// hash (as an earlier server left it); a user never given a password keeps a blank one, and a
// save with an empty password leaves the column as it is, a plain password too.
TEST_P(GatewayTest, APasswordKeptAsAHashMarksItsColumn) {
  auto save = [&](const char* id, const std::string& password) {
    CUserInfoRecord u;
    u.userid = id;
    u.CompCode = "001";
    u.userpassword = password;
    ASSERT_EQ(gw_->Upsert(u), 1);
  };
  auto column = [&](const char* id) {
    auto rs = gw_->database().QueryBound("select userpassword from UserInfo where userid = ?",
                                         {plat::db::Value::Text(id)}, plat::db::RecordsetType::ForwardOnly);
    const plat::db::Value v = rs->GetValue(0);
    return v.IsNull() ? std::string("<null>") : v.AsText();
  };
  save("hashed", "pw-hashed");
  save("never", "");
  save("older", "pw-older");
  save("plain", "");
  EXPECT_EQ(column("hashed"), "<null>");
  EXPECT_TRUE(PasswordKeptAside(gw_->database(), "hashed", "001"));
  EXPECT_EQ(column("never"), " ");
  EXPECT_FALSE(PasswordKeptAside(gw_->database(), "never", "001"));
  // An earlier server's forms: a blank column beside a hash, a plain password.
  gw_->database().ExecuteBound("update UserInfo set userpassword = ' ' where userid = 'older'", {});
  gw_->database().ExecuteBound("update UserInfo set userpassword = 'secret' where userid = 'plain'", {});
  save("hashed", "");
  save("plain", "");
  EXPECT_EQ(column("hashed"), "<null>");
  EXPECT_EQ(column("plain"), "secret");
  // A text written into the column of a user with a hash (as a client's statement may) is
  // no password: the conversion keeps the hash and marks the column.
  std::string hash;
  ASSERT_TRUE(ReadCredential(gw_->database(), "hashed", "001", &hash));
  gw_->database().ExecuteBound("update UserInfo set userpassword = 'written' where userid = 'hashed'", {});
  EXPECT_EQ(ConvertPlainPasswords(*gw_), 1);  // plain's
  for (const char* id : {"hashed", "older", "plain"}) EXPECT_EQ(column(id), "<null>") << id;
  EXPECT_EQ(column("never"), " ");
  std::string after;
  ASSERT_TRUE(ReadCredential(gw_->database(), "hashed", "001", &after));
  EXPECT_EQ(after, hash);
  EXPECT_TRUE(plat::VerifyPassword(after, "pw-hashed"));
  EXPECT_FALSE(plat::VerifyPassword(after, "written"));
}

// A statement answers the rows that the database says it changed.
TEST_P(GatewayTest, StatementsAndTheirFailures) {
  for (const char* code : {"21", "22"}) {
    CDistrictCodeRecord r = District(code, "001");
    ASSERT_EQ(gw_->Upsert(r), 1);
  }
  const struct {
    const char* sql;
    long changed;
  } statements[] = {
      {"delete * from DistrictCode where DistCode = \"none\"", 0},
      {"update DistrictCode set DistName = \"n\" where DistCode = \"21\" or DistCode = \"22\"", 2},
      {"select count(*) from DistrictCode", 0},
      {"delete * from DistrictCode where DistCode = \"21\"", 1},
  };
  for (const auto& s : statements) EXPECT_EQ(gw_->ExecuteSql(s.sql), s.changed) << s.sql;
  try {
    gw_->ExecuteSql("update NoSuchTable set x = 1");
    FAIL() << "no error raised";
  } catch (const plat::db::DbError& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
  }
  // The gateway is still usable after a refused statement.
  CDistrictCodeRecord r = District("09", "001");
  EXPECT_EQ(gw_->Upsert(r), 1);
}

// Whether the issue lines drawn on a stock-in line are found by an index, as the database
// plans their read.
bool FindsIssueLinesByIndex(plat::db::Database& db, bool sqlite) {
  if (!sqlite) db.ExecuteBound("SET enable_seqscan = off", {});
  auto rs = db.QueryBound(std::string(sqlite ? "EXPLAIN QUERY PLAN " : "EXPLAIN ") +
                              "SELECT sum(Qty) FROM RecordOuts WHERE RIKey = 'R9'",
                          {}, plat::db::RecordsetType::ForwardOnly);
  std::string plan;
  for (; !rs->IsEOF(); rs->MoveNext()) plan += rs->GetValue(sqlite ? 3 : 0).AsText() + "\n";
  return plan.find(sqlite ? "USING INDEX" : "Index") != std::string::npos;
}

// The issue lines drawn on a stock-in line, which its save sums, are found by an index, not
// by reading every issue line; a set made without the index gets it when it is opened.
TEST_P(GatewayTest, TheIssueLinesOfAStockInLineAreFoundByAnIndex) {
  const bool sqlite = GetParam() == Kind::Sqlite;
  // Each look on a connection of its own, which sees what the one before committed.
  EXPECT_TRUE(FindsIssueLinesByIndex(*place_->Connect(), sqlite));
  place_->Connect()->ExecuteBound(sqlite ? "DROP INDEX \"RecordOuts_RIKey\"" : "DROP INDEX \"recordouts_rikey\"", {});
  EXPECT_FALSE(FindsIssueLinesByIndex(*place_->Connect(), sqlite));
  EnsureDescribedTables(*place_->Connect());
  EXPECT_TRUE(FindsIssueLinesByIndex(*place_->Connect(), sqlite));
}

// A PostgreSQL role that may use the set's tables but does not own them cannot make the
// index: the set opens all the same, with the index there or not, and the owner's next
// open makes a missing one.
TEST_P(GatewayTest, ARoleThatDoesNotOwnTheTablesOpensTheSetWithOrWithoutTheIndex) {
  if (GetParam() != Kind::Postgres) GTEST_SKIP() << "roles are PostgreSQL's";
  const std::string role = "ledger_index_" + std::to_string(::getpid());
  const std::string password = "Pw" + role;
  auto direct = place_->Connect();
  std::string schema;
  {
    auto rs = direct->QueryBound("SELECT current_schema()", {}, plat::db::RecordsetType::ForwardOnly);
    schema = rs->GetValue(0).AsText();
  }
  struct RoleGone {
    plat::db::Database& direct;
    const std::string& role;
    ~RoleGone() {
      try {
        direct.Execute("DROP OWNED BY " + role);
        direct.Execute("DROP ROLE " + role);
      } catch (const plat::db::DbError&) {
      }
    }
  } gone{*direct, role};
  direct->Execute("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'");
  for (const std::string grant : {"ALL ON SCHEMA " + schema, "ALL ON ALL TABLES IN SCHEMA " + schema,
                                  "ALL ON ALL SEQUENCES IN SCHEMA " + schema}) {
    direct->Execute("GRANT " + grant + " TO " + role);
  }
  auto as_role = [&] { return plat::db::OpenOdbc("ODBC;DSN=" + place_->dsn() + ";UID=" + role + ";PWD=" + password); };
  EXPECT_NO_THROW(EnsureDescribedTables(*as_role()));
  direct->ExecuteBound("DROP INDEX \"recordouts_rikey\"", {});
  EXPECT_NO_THROW(EnsureDescribedTables(*as_role()));
  EXPECT_FALSE(FindsIssueLinesByIndex(*place_->Connect(), false));
  EnsureDescribedTables(*place_->Connect());
  EXPECT_TRUE(FindsIssueLinesByIndex(*place_->Connect(), false));
}

INSTANTIATE_TEST_SUITE_P(Engines, GatewayTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

TEST(GatewayUnopened, FailsEveryOperationClearly) {
  CDbGateway gw(20);
  CDistrictCodeRecord r = District("01", "001");
  EXPECT_THROW(gw.Get(r), plat::db::DbError);
  EXPECT_THROW(gw.Upsert(r), plat::db::DbError);
  EXPECT_THROW(gw.ExecuteSql("delete * from DistrictCode"), plat::db::DbError);
  EXPECT_THROW(gw.DeleteByKey(r), plat::db::DbError);
  try {
    gw.Get(r);
  } catch (const plat::db::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("20"), std::string::npos);
  }
  EXPECT_FALSE(gw.is_open());
}

}  // namespace

namespace {

// On a Jet account set a joined query names a column that both tables have with its
// table, so each table's record loads its own; the ODBC load knows only plain names.
TEST(JoinedQueries, EachRecordFindsItsOwnColumns) {
  auto place = testdb::Place::Make(testdb::Kind::Sqlite, nullptr);
  {
    auto db = place->Connect();
    EnsureDescribedTables(*db);
  }
  CDbGateway gw(1);
  gw.OpenDao(place->path());
  CDistrictCodeRecord d = District("D1", "001");
  d.DistName = "North";
  ASSERT_EQ(gw.Upsert(d), 1);
  ASSERT_EQ(gw.ExecuteSql("insert into Customer (CusCode, CompCode, DistCode) values (\"C1\", \"002\", \"D1\")"), 1);
  auto rs = gw.OpenQuery(
      "select * from Customer inner join DistrictCode on Customer.DistCode = DistrictCode.DistCode");
  ASSERT_FALSE(rs->IsEOF());
  CDistrictCodeRecord district;
  district.GetFieldsDao(*rs);
  EXPECT_EQ(district.CompCode, "001");
  EXPECT_EQ(district.DistName, "North");
  CDistrictCodeRecord plain;
  plain.GetFieldsOdbc(*rs);
  EXPECT_EQ(plain.CompCode, "");  // only the table-qualified form names it
  EXPECT_EQ(plain.DistName, "North");
}

}  // namespace

namespace {

// Change messages of a transaction wait for its end: sent after a commit, dropped after a
// rollback, so no client hears of a row that was never stored.
TEST_P(GatewayTest, HeldChangesWaitForTheTransaction) {
  gw_->HoldChanges();
  CDistrictCodeRecord r = District("H1", "001");
  ASSERT_EQ(gw_->Upsert(r), 1);
  EXPECT_TRUE(changes_.empty());
  gw_->DropHeldChanges();
  EXPECT_TRUE(changes_.empty());
  gw_->HoldChanges();
  ASSERT_EQ(gw_->Upsert(r), 1);
  gw_->SendHeldChanges();
  ASSERT_EQ(changes_.size(), 1u);
  ASSERT_EQ(gw_->Upsert(r), 1);  // no longer held
  EXPECT_EQ(changes_.size(), 2u);
}

// A unit undone takes back its rows and its change messages and nothing before it; a unit
// kept passes its messages on, in order, once the outermost unit ends.
TEST_P(GatewayTest, UnitsOfWorkUndoTheirOwnPartOnly) {
  plat::db::Transaction transaction(gw_->database());
  CDistrictCodeRecord before = District("U0", "001");
  ASSERT_EQ(gw_->Upsert(before), 1);
  changes_.clear();
  gw_->BeginUnit();
  CDistrictCodeRecord kept = District("U1", "001");
  ASSERT_EQ(gw_->Upsert(kept), 1);
  gw_->BeginUnit();
  CDistrictCodeRecord undone = District("U2", "001");
  ASSERT_EQ(gw_->Upsert(undone), 1);
  gw_->ExecuteSql("delete * from DistrictCode where DistCode = \"U0\"");
  gw_->EndUnit(false);
  EXPECT_TRUE(changes_.empty());
  gw_->EndUnit(true);
  transaction.Commit();
  ASSERT_EQ(changes_.size(), 1u);
  CDistrictCodeRecord announced;
  announced.FromText(changes_[0]);
  EXPECT_EQ(announced.DistCode, "U1");
  EXPECT_EQ(gw_->Get(before), 1);
  EXPECT_EQ(gw_->Get(kept), 1);
  EXPECT_EQ(gw_->Get(undone), 0);
}

}  // namespace

namespace {

TEST(OdbcConnectText, BracesValuesThatHoldSeparators) {
  EXPECT_EQ(OdbcConnectText("books", "u", "p"), "ODBC;DSN=books;UID=u;PWD=p");
  EXPECT_EQ(OdbcConnectText("books", "u", "a;b"), "ODBC;DSN=books;UID=u;PWD={a;b}");
  EXPECT_EQ(OdbcConnectText("books", "u", "x}y{"), "ODBC;DSN=books;UID=u;PWD={x}}y{}");
}

// A password with the separators of a connect text still logs in.
TEST(OdbcConnectText, APasswordWithSeparatorsConnects) {
  const char* dsn = std::getenv("LEDGER_TEST_PG_DSN");
  if (dsn == nullptr) GTEST_SKIP() << "LEDGER_TEST_PG_DSN is not set";
  const std::string role = "r_" + std::to_string(::getpid());
  const std::string password = "a;b}c{d=e";
  auto admin = plat::db::OpenOdbc(OdbcConnectText(dsn, std::getenv("LEDGER_TEST_PG_UID"),
                                                  std::getenv("LEDGER_TEST_PG_PWD")));
  admin->ExecuteBound("CREATE ROLE " + role + " LOGIN PASSWORD 'a;b}c{d=e'", {});
  try {
    auto db = plat::db::OpenOdbc(OdbcConnectText(dsn, role, password));
    auto rs = db->QueryBound("SELECT 1", {}, plat::db::RecordsetType::ForwardOnly);
    EXPECT_EQ(rs->GetValue(0).AsLong(), 1);
  } catch (const plat::db::DbError& e) {
    ADD_FAILURE() << e.what();
  }
  admin->ExecuteBound("DROP ROLE " + role, {});
}

}  // namespace

namespace {

// The engines keep statements prepared by their text: two open results of one text stay
// apart, and a statement that failed leaves the next use of its text sound.
TEST_P(GatewayTest, OneStatementTextUsedTwiceAtOnceAndAfterAFailure) {
  for (const char* code : {"P1", "P2"}) {
    CDistrictCodeRecord r = District(code, "001");
    r.DistName = std::string("n") + code;
    ASSERT_EQ(gw_->Upsert(r), 1);
  }
  plat::db::Database& db = gw_->database();
  const std::string select = "SELECT " + QuoteIdent("DistName", db.engine()) + " FROM " +
                             QuoteIdent("DistrictCode", db.engine()) + " WHERE " +
                             QuoteIdent("DistCode", db.engine()) + " = ?";
  auto first = db.QueryBound(select, {plat::db::Value::Text("P1")}, plat::db::RecordsetType::ForwardOnly);
  auto second = db.QueryBound(select, {plat::db::Value::Text("P2")}, plat::db::RecordsetType::ForwardOnly);
  EXPECT_EQ(first->GetValue(0).AsText(), "nP1");
  EXPECT_EQ(second->GetValue(0).AsText(), "nP2");
  first.reset();
  second.reset();
  const std::string insert = "INSERT INTO " + QuoteIdent("DistrictCode", db.engine()) + " (" +
                             QuoteIdent("DistCode", db.engine()) + ", " + QuoteIdent("CompCode", db.engine()) +
                             ") VALUES (?, ?)";
  EXPECT_THROW(db.ExecuteBound(insert, {plat::db::Value::Text("P1"), plat::db::Value::Text("001")}),
               plat::db::DbError);
  EXPECT_EQ(db.ExecuteBound(insert, {plat::db::Value::Text("P3"), plat::db::Value::Text("001")}), 1);
  auto third = db.QueryBound(select, {plat::db::Value::Text("P3")}, plat::db::RecordsetType::ForwardOnly);
  EXPECT_FALSE(third->IsEOF());
}

}  // namespace

namespace {

using plat::db::Value;

// A PostgreSQL account set that an older server made, its text columns VARCHAR: once it is
// opened its texts compare without trailing blanks, as in a new one, and each stays as
// written; a table whose key holds two texts that differ only in trailing blanks stays as
// it was, and says so again at every open.
TEST(OlderPostgresTables, CompareWithoutTrailingBlanksOnceOpened) {
  std::string why;
  auto place = testdb::Place::Make(Kind::Postgres, &why);
  if (!place) GTEST_SKIP() << why;
  {
    auto db = place->Connect();
    for (const TableDesc* desc : {&CDistrictCodeRecord::Desc(), &CUserInfoRecord::Desc(), &CCustomerRecord::Desc()}) {
      db->ExecuteBound(CreateTableSql(*desc, SchemaFlavour::OtherOdbc), {});
    }
    db->ExecuteBound("CREATE TABLE usercredential (userid VARCHAR(200) NOT NULL, compcode VARCHAR(200) NOT NULL, "
                     "pwhash VARCHAR(200), PRIMARY KEY (userid, compcode))",
                     {});
    const std::string district = "INSERT INTO districtcode (distcode, compcode, distname, memo) VALUES (?, '001', ?, ?)";
    db->ExecuteBound(district, {Value::Text("T1"), Value::Text("b"), Value::Text(" ")});
    db->ExecuteBound(district, {Value::Text("T2"), Value::Text("a  "), Value::Text("x")});
    for (const char* code : {"C1", "C1 "}) {
      db->ExecuteBound("INSERT INTO customer (cuscode, compcode) VALUES (?, '001')", {Value::Text(code)});
    }
    const std::vector<std::string> lines = CompareTextsWithoutTrailingBlanks(*db);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "the texts of 3 tables now compare without trailing blanks");
    EXPECT_EQ(lines[1].rfind("table customer keeps texts that compare with their trailing blanks: ", 0), 0u) << lines[1];
    const std::vector<std::string> again = CompareTextsWithoutTrailingBlanks(*db);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0], lines[1]);
  }
  CDbGateway gw(1);
  gw.OpenOdbc(place->dsn(), place->uid(), place->pwd());
  CDistrictCodeRecord save;
  save.DistCode = "T1 ";
  save.CompCode = "001";
  save.DistName = "c";
  ASSERT_EQ(gw.Upsert(save), 1);
  auto count = [&](const std::string& where) {
    return gw.OpenQuery("select count(*) from DistrictCode where " + where)->GetValue(0).AsLong();
  };
  EXPECT_EQ(count("1 = 1"), 2);
  EXPECT_EQ(count("DistCode = 'T1' and DistName = 'c'"), 1);
  EXPECT_EQ(count("Memo = ''"), 1);
  EXPECT_EQ(count("DistName = 'a'"), 1);
  CDistrictCodeRecord read;
  read.DistCode = "T2 ";
  read.CompCode = "001";
  ASSERT_EQ(gw.Get(read), 1);
  EXPECT_EQ(read.DistName, "a  ");
}

}  // namespace

namespace {

// The client role's login named for a set that then cannot connect, named no more: the
// readers made in between, which took it, follow, their client statements run on their own
// connections rather than fail for a login that no connection could make.
TEST(ClientLogin, OneThatCannotConnectLeavesTheReadersTheirOwnConnections) {
  std::string why;
  auto place = testdb::Place::Make(Kind::Postgres, testdb::EveryTable(), &why);
  if (!place) GTEST_SKIP() << why;
  CDbGateway gw(1);
  gw.OpenOdbc(place->dsn(), place->uid(), place->pwd());
  gw.NameClientLogin(OdbcConnectText(place->dsn(), "ledger_no_such_client", "not-a-password"));
  CReaderPool readers(gw, 2);
  EXPECT_THROW(gw.OpenClientLogin(), plat::db::DbError);
  gw.NameClientLogin(std::string());
  EXPECT_FALSE(gw.has_client_login());
  EXPECT_EQ(&gw.ClientDatabase(), &gw.database());
  CReaderPool::Lease first = readers.Borrow(), second = readers.Borrow();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE((*first).has_client_login() && (*second).has_client_login());
  readers.FollowClientLogin();
  for (CDbGateway* reader : {&*first, &*second}) {
    EXPECT_FALSE(reader->has_client_login());
    EXPECT_EQ(&reader->ClientDatabase(), &reader->database());
  }
}

// A client connection's own reader connection, once its client has nothing more for it,
// gives back what its page caches took for a read (the read's pages, of both its SQLite
// connections: the server's reads' and the client statements') where its set holds more
// than half of its share of SQLite's memory, and keeps them for the next reads where the
// share has room or there is no bound.
TEST(OwnReaders, AnIdleOwnConnectionGivesBackWhatItsCachesHoldWhereItsShareIsTight) {
  constexpr int64_t kMiB = 1 << 20;
  std::string why;
  std::unique_ptr<testdb::Place> place = testdb::Place::Make(Kind::Sqlite, testdb::EveryTable(), &why);
  ASSERT_TRUE(place) << why;
  CDbGateway gw(1);
  gw.OpenDao(place->path());
  // Some 4 MiB of rows, twice what a page cache holds.
  gw.database().ExecuteBound(
      "INSERT INTO DistrictCode (DistCode, CompCode, DistName, Memo, updatetime) WITH RECURSIVE c(x) AS "
      "(SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4000) SELECT 'M' || x, '001', 'n', hex(zeroblob(500)), "
      "'20260101-00:00:00' FROM c",
      {});
  CReaderPool readers(gw, 1);
  const plat::db::SqliteMemoryOwner memory(1);
  std::unique_ptr<CReaderPool::Own> own = readers.OpenOwn();
  ASSERT_TRUE(own);
  CDbGateway& reader = own->Fresh();
  const std::function<void()> reads[] = {
      [&] {
        auto rs = reader.database().QueryBound("SELECT DistCode, Memo FROM DistrictCode", {},
                                               plat::db::RecordsetType::ForwardOnly);
        for (; !rs->IsEOF(); rs->MoveNext()) {
        }
      },
      [&] {
        plat::db::ClientSql scope(reader.ClientDatabase(), plat::db::Database::ClientAccess::Query);
        auto rs = reader.OpenClientStream("select DistCode, Memo from DistrictCode");
        for (; !rs->IsEOF(); rs->MoveNext()) {
        }
      },
  };
  const struct {
    const char* name;
    int64_t share_per_held;  // the share, in halves of what the set holds after the read; 0: no bound
    bool gives_back;
  } cases[] = {{"no bound", 0, false}, {"room in the share", 200, false}, {"past half of its share", 3, true}};
  for (const auto& c : cases) {
    for (size_t i = 0; i < std::size(reads); ++i) {
      SCOPED_TRACE(std::string(c.name) + (i == 0 ? ", the server's read" : ", a client's query"));
      plat::db::SetSqliteMemoryLimit(0);
      const int64_t before = plat::db::SqliteMemoryHeld(1);
      reads[i]();
      const int64_t read = plat::db::SqliteMemoryHeld(1);
      ASSERT_GT(read, before + kMiB);
      plat::db::SetSqliteMemoryLimit(c.share_per_held * read / 2);
      own->Idle();
      if (c.gives_back) {
        EXPECT_LT(plat::db::SqliteMemoryHeld(1), read - kMiB);
      } else {
        EXPECT_GT(plat::db::SqliteMemoryHeld(1), read - kMiB / 4);
      }
      own->ReleaseMemory();  // the next read fills the caches again
    }
  }
  plat::db::SetSqliteMemoryLimit(0);
}

// An account set whose open cannot make it ready (its database has no UserInfo) is left
// closed, on an SQLite file and on an ODBC source alike: a login to it is refused as to an
// account set that is not open, and nothing is read or written on it.
TEST(GatewayOpen, AnAccountSetThatCannotBeMadeReadyIsNotOpen) {
  std::string why;
  std::unique_ptr<testdb::SqliteOdbcSource> source = testdb::SqliteOdbcSource::Make(&why);
  std::unique_ptr<testdb::Place> file = testdb::Place::Make(Kind::Sqlite, &why);
  ASSERT_TRUE(file);
  file->Connect();  // an empty file
  struct Case {
    const char* name;
    std::function<void(CDbGateway&)> open;
  };
  std::vector<Case> cases = {{"file", [&](CDbGateway& gw) { gw.OpenDao(file->path()); }}};
  if (source) cases.push_back({"odbc", [&](CDbGateway& gw) { gw.OpenOdbc(source->dsn(), "", ""); }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDbGateway gw(1);
    EXPECT_THROW(c.open(gw), plat::db::DbError);
    EXPECT_FALSE(gw.is_open());
    EXPECT_THROW(gw.database(), plat::db::DbError);
  }
}

}  // namespace
