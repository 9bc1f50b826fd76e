// The vehicle, personnel, payroll and fixed-asset tables where they differ from the common
// walk: keys and alternate keys in their own order, the misspelt column names, the column
// blocks that tables share, the whole-number keys of the salary suites and their items,
// the four-text key of the results, the texts kept at any length, which of the tables
// reach other clients and the login's synchronisation, and which live in the local work
// database.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/gateway.h"
#include "db/local_db.h"
#include "net/session_context.h"
#include "platform/text.h"
#include "session/notify.h"
#include "session/sync.h"
#include "session/table_dispatch.h"
#include "tables/assets/FAAssetCard.h"
#include "tables/payroll/HRsSuit.h"
#include "tables/payroll/HRsSuitItem.h"
#include "tables/personnel/HRResult.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tests/support/gateway_fixture.h"
#include "tests/support/record_message.h"

namespace {

using plat::db::Value;
using testdb::Kind;
using testsupport::RecordMessage;

const TableDesc& Desc(const std::string& table) {
  const TableDesc* d = FindTableDesc(table);
  if (d == nullptr) throw std::runtime_error("not described: " + table);
  return *d;
}

std::vector<std::string> Names(const TableDesc& d, const std::vector<int>& columns) {
  std::vector<std::string> out;
  for (int i : columns) out.push_back(d.columns[static_cast<size_t>(i)].name);
  return out;
}

std::vector<std::string> KeyNames(const TableDesc& d) {
  std::vector<int> key;
  for (int i = 0; i < d.key_count; ++i) key.push_back(i);
  return Names(d, key);
}

void Set(CTableRecord& r, const char* column, const Value& v) {
  const int i = r.desc().FindColumn(column);
  if (i < 0) throw std::runtime_error(std::string("no column ") + column);
  r.SetValue(i, v);
}

// The tables of the four areas: vehicles, personnel files, payroll, fixed assets.
std::vector<const TableEntry*> AreaTables() {
  std::vector<const TableEntry*> out;
  for (const TableEntry& e : AllTables()) {
    if (e.subsystem >= 33 && e.subsystem <= 36) out.push_back(&e);
  }
  return out;
}

TEST(PersonnelTables, EveryTableOfTheFourAreasIsDescribed) {
  const std::vector<const TableEntry*> tables = AreaTables();
  EXPECT_EQ(tables.size(), 39u);
  for (const TableEntry* e : tables) EXPECT_NE(e->desc(), nullptr) << e->name;
}

TEST(PersonnelTables, KeysAndAlternateKeysInTheirOwnOrder) {
  struct Case {
    const char* table;
    std::vector<std::string> key, alt;
  } cases[] = {
      {"OAMotor", {"MotorCode", "CompCode"}, {"MotorName", "CompCode"}},
      {"OAMotorUnit", {"MotorUnitCode", "CompCode"}, {"MotorUnitName", "CompCode"}},
      {"OAMotorDriver", {"DriverCode", "CompCode"}, {"CompCode", "DriverName"}},
      {"OAMotorWorkReport", {"MWRCode"}, {}},
      {"OAMotorSchedule", {"IDKey"}, {}},
      {"HRBaseInfo", {"IDKey", "CompCode"}, {}},
      {"HREmplyTrain", {"TrainCode", "PersonCode", "CompCode"}, {}},
      {"HRTrain", {"TrainCode"}, {}},
      {"HRRewPun", {"IDKey"}, {}},
      {"HRResult", {"PersonCode", "CompCode", "sYear", "sMonth"}, {}},
      {"HRsSuit", {"CompCode", "sSuitNo"}, {"CompCode", "sSuitName"}},
      {"HRsSuitItem", {"CompCode", "sSuitNo", "sItemNo"}, {}},
      {"HRsSalaryDetail", {"PersonCode", "CompCode", "sDate"}, {}},
      {"HRsTimeSalary", {"IDKey"}, {}},
      {"FAAddCode", {"AddCode", "CompCode"}, {"CompCode", "AddName"}},
      {"FAAssetClass", {"AssetCCode", "CompCode"}, {"AssetCName", "CompCode"}},
      {"FADepartment", {"DepCode", "CompCode"}, {"CompCode", "DepName"}},
      {"FADeprMethod", {"DeprCode", "CompCode"}, {}},
      {"FAStatusCode", {"StatusCode", "CompCode"}, {}},
      {"FAAssetCard", {"AssetCode"}, {}},
      {"FADeprRecord", {"AssetCode"}, {}},
      {"FADeprAct", {"Period", "CompCode"}, {}},
  };
  for (const Case& c : cases) {
    const TableDesc& d = Desc(c.table);
    EXPECT_EQ(KeyNames(d), c.key) << c.table;
    EXPECT_EQ(Names(d, d.alt_key), c.alt) << c.table;
  }
  // The salary suite and item numbers are whole numbers, also as key columns.
  EXPECT_EQ(Desc("HRsSuitItem").columns[1].type, ColType::Long);
  EXPECT_EQ(Desc("HRsSuitItem").columns[2].type, ColType::Long);
}

// Misspelt names stay as the tables spell them; the unit column is spelt two ways.
TEST(PersonnelTables, ColumnNamesAsTheTablesSpellThem) {
  struct Case {
    const char* table;
    const char* column;
  } present[] = {{"OAMotor", "MoterUnitCode"},     {"OAMotorDriver", "MoterUnitCode"},
                 {"OAMotorUnit", "MotorUnitCode"},  {"OAMotorTrain", "MotorUnitCode"},
                 {"OAMotorAccident", "SaftyRating"}, {"HRWorkReport", "WorkSummery1"},
                 {"HRsAbsense", "sRemark"},         {"HRsSuit", "sflag"}},
    absent[] = {{"OAMotor", "MotorUnitCode"}, {"OAMotorDriver", "MotorUnitCode"},
                {"OAMotorTrain", "MoterUnitCode"}, {"OAMotorAccident", "SafetyRating"}};
  for (const Case& c : present) {
    const int i = Desc(c.table).FindColumn(c.column);
    ASSERT_GE(i, 0) << c.table << "." << c.column;
    EXPECT_STREQ(Desc(c.table).columns[static_cast<size_t>(i)].name, c.column);
  }
  for (const Case& c : absent) EXPECT_EQ(Desc(c.table).FindColumn(c.column), -1) << c.table << "." << c.column;
}

// The course columns stand alike in the courses and in the employees' training, but the
// trainer of a course has no maximum; the rows kept per employee begin alike.
TEST(PersonnelTables, SharedBlocksOfColumns) {
  const TableDesc& course = Desc("HRTrain");
  const TableDesc& attended = Desc("HREmplyTrain");
  const std::vector<std::string> block = {"sTrainTitle", "sTrainContent", "sBeginDate", "sEndDate",
                                          "sMoney",      "sTrainer",      "sResult"};
  for (size_t i = 0; i < block.size(); ++i) {
    SCOPED_TRACE(block[i]);
    const ColumnDesc& a = course.columns[1 + i];
    const ColumnDesc& b = attended.columns[3 + i];
    EXPECT_EQ(a.name, block[i]);
    EXPECT_EQ(b.name, block[i]);
    EXPECT_EQ(a.type, b.type);
    if (block[i] != "sTrainer") {
      EXPECT_EQ(a.length, b.length);
    }
  }
  EXPECT_EQ(course.columns[6].length, 0);
  EXPECT_EQ(attended.columns[8].length, 60);

  for (const char* table : {"HRRelationShip", "HRWorkExp", "HREvaluate", "HRPostChange", "HRRewPun",
                            "HRWorkReport", "HRsCountSalary", "HRsSalaryPayOut"}) {
    const TableDesc& d = Desc(table);
    EXPECT_EQ(Names(d, {0, 1, 2}), (std::vector<std::string>{"IDKey", "PersonCode", "CompCode"})) << table;
    EXPECT_EQ(d.columns[0].length, 26) << table;
    EXPECT_EQ(d.columns[1].length, 16) << table;
    EXPECT_EQ(d.key_count, 1) << table;
  }
}

// Texts of any length: the two driver lists of a training and the trainer of a course; every
// other text of the four areas has its maximum.
TEST(PersonnelTables, TheOnlyTextsWithoutAMaximum) {
  std::set<std::string> unbounded;
  for (const TableEntry* e : AreaTables()) {
    for (const ColumnDesc& c : e->desc()->columns) {
      if (c.type == ColType::Text && c.length == 0) unbounded.insert(std::string(e->name) + "." + c.name);
    }
  }
  EXPECT_EQ(unbounded, (std::set<std::string>{"HRTrain.sTrainer", "OAMotorTrain.DriverList1",
                                               "OAMotorTrain.DriverList2"}));
}

// A new asset card has a number before 18 of its 47 separators; the depreciation record
// holds twelve groups of a count and six amounts.
TEST(PersonnelTables, NumberColumnsInTheirPlaces) {
  CFAAssetCardRecord card;
  CMessageRecord m;
  card.ToText(m);
  const std::set<int> numbers = {23, 24, 25, 27, 28, 29, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 43};
  std::string body;
  for (int pos = 1; pos <= 47; ++pos) body += (numbers.count(pos) ? "0" : "") + std::string(1, '\x08');
  EXPECT_EQ(m.socketmsg, body);

  const TableDesc& d = Desc("FADeprRecord");
  ASSERT_EQ(d.columns.size(), 88u);
  for (int n = 1; n <= 12; ++n) {
    const std::string g = std::to_string(n);
    const std::vector<std::string> names = {"Count" + g,     "Value" + g,      "Depr" + g,     "Work" + g,
                                            "TotalDepr" + g, "TotalMonth" + g, "TotalWork" + g};
    for (size_t k = 0; k < names.size(); ++k) {
      const ColumnDesc& c = d.columns[static_cast<size_t>(7 * n - 6) + k];
      EXPECT_EQ(c.name, names[k]);
      EXPECT_EQ(c.type, k == 0 ? ColType::Long : ColType::Double) << c.name;
    }
  }
  EXPECT_STREQ(d.columns[85].name, "Changer");
}

SessionContext Session(const std::string& comp, const std::string& right = "user") {
  SessionContext s;
  s.accountSet = 1;
  s.userId = "u1";
  s.compCode = comp;
  s.depCode = "D1";
  s.userRight = right;
  return s;
}

using PersonnelTablesTest = testdb::GatewayTest;

// Salary suites and their items are keyed by whole numbers, never quoted: the same numbers
// under another company or suite are other rows, and a delete, through the handler or as
// the Jet statement the server writes, removes the one row named.
TEST_P(PersonnelTablesTest, SuitesAndItemsByWholeNumbers) {
  struct Item {
    const char* comp;
    int suit, item;
  } items[] = {{"001", 1, 1}, {"001", 1, 2}, {"001", 2, 1}, {"002", 1, 1}, {"001", -3, 0}};
  for (const Item& i : items) {
    CHRsSuitItemRecord r;
    r.CompCode = i.comp;
    r.sSuitNo = i.suit;
    r.sItemNo = i.item;
    r.sItemName = "Base pay";
    r.sFormula = "[a]*'b'";
    r.sItemValue = i.suit * 10 + i.item + 0.5;
    ASSERT_EQ(DispatchSave(RecordMessage(r, "245", "W1"), *gw_), 1);
  }
  EXPECT_EQ(CountRows("HRsSuitItem"), 5);
  for (const Item& i : items) {
    CHRsSuitItemRecord q;
    q.CompCode = i.comp;
    q.sSuitNo = i.suit;
    q.sItemNo = i.item;
    CMessageRecord reply;
    ASSERT_EQ(DispatchRead(RecordMessage(q, "245", "R1"), *gw_, reply), 1) << i.suit << "/" << i.item;
    CHRsSuitItemRecord got;
    got.FromText(reply);
    EXPECT_EQ(got.sItemValue, i.suit * 10 + i.item + 0.5);
    EXPECT_EQ(got.sFormula, "[a]*'b'");
  }

  CHRsSuitItemRecord one;
  one.CompCode = "001";
  one.sSuitNo = 1;
  one.sItemNo = 1;
  EXPECT_EQ(DispatchDelete(RecordMessage(one, "245", "D3"), *gw_), 1);
  one.sSuitNo = 2;
  EXPECT_EQ(gw_->ExecuteSql(DeleteStatementText(RecordMessage(one, "245", "D3"))), 1);
  EXPECT_EQ(CountRows("HRsSuitItem"), 3);
  EXPECT_EQ(CountRows("HRsSuitItem where CompCode = '001' and sSuitNo = 1 and sItemNo = 2"), 1);
  EXPECT_EQ(CountRows("HRsSuitItem where CompCode = '002' and sSuitNo = 1 and sItemNo = 1"), 1);
  EXPECT_EQ(CountRows("HRsSuitItem where sSuitNo = -3"), 1);

  // A suite number that is no number is read as 0 and saved under suite 0.
  CMessageRecord odd;
  odd.msgtype = "243";
  odd.msgcode = "W1";
  odd.socketmsg = "001\x08x1\x08Odd\x08" "7\x08\x08";
  ASSERT_EQ(DispatchSave(odd, *gw_), 1);
  CHRsSuitRecord zero;
  zero.CompCode = "001";
  ASSERT_EQ(gw_->Get(zero), 1);
  EXPECT_EQ(zero.sSuitName, "Odd");
  EXPECT_EQ(zero.sflag, 7);
}

// "ReadS" of a salary suite finds it by company and name and answers the whole row with
// its number; a read by key ignores the name, and the same number of another company is
// another suite.
TEST_P(PersonnelTablesTest, SuitesReadByName) {
  const std::string name = plat::Utf8ToGbk("月薪'套账");
  struct Suite {
    const char* comp;
    int no;
    std::string name;
  } suites[] = {{"001", 4, name}, {"002", 4, "Other"}, {"001", 9, "Weekly"}};
  for (const Suite& s : suites) {
    CHRsSuitRecord r;
    r.CompCode = s.comp;
    r.sSuitNo = s.no;
    r.sSuitName = s.name;
    r.sflag = s.no;
    ASSERT_EQ(gw_->Upsert(r), 1);
  }
  CHRsSuitRecord q;
  q.CompCode = "001";
  q.sSuitName = name;
  CMessageRecord reply;
  ASSERT_EQ(DispatchReadByAltKey(RecordMessage(q, "243", "R1", "ReadS"), *gw_, reply), 1);
  EXPECT_EQ(reply.dest, "Y");
  CHRsSuitRecord got;
  got.FromText(reply);
  EXPECT_EQ(got.sSuitNo, 4);
  EXPECT_EQ(got.sflag, 4);

  q.CompCode = "002";
  CMessageRecord none;
  EXPECT_EQ(DispatchReadByAltKey(RecordMessage(q, "243", "R1", "ReadS"), *gw_, none), 0);
  EXPECT_EQ(none.dest, "N");

  CHRsSuitRecord by_key;
  by_key.CompCode = "002";
  by_key.sSuitNo = 4;
  by_key.sSuitName = name;
  CMessageRecord other;
  ASSERT_EQ(DispatchRead(RecordMessage(by_key, "243", "R1"), *gw_, other), 1);
  got.FromText(other);
  EXPECT_EQ(got.sSuitName, "Other");

  // The item table has no read by name.
  CHRsSuitItemRecord item;
  CMessageRecord untouched;
  EXPECT_EQ(DispatchReadByAltKey(RecordMessage(item, "245", "R1", "ReadS"), *gw_, untouched), 0);
  EXPECT_EQ(untouched.dest, " ");
}

// The results are keyed by four texts: rows that differ in one of them only, a month with
// or without its leading zero among them, are rows of their own.
TEST_P(PersonnelTablesTest, ResultsByFourTexts) {
  struct Row {
    const char* comp;
    const char* year;
    const char* month;
  } rows[] = {{"001", "2011", "05"}, {"001", "2011", "5"}, {"001", "2012", "05"}, {"002", "2011", "05"}};
  double score = 1;
  for (const Row& r : rows) {
    CHRResultRecord x;
    x.PersonCode = "0007";
    x.CompCode = r.comp;
    x.sYear = r.year;
    x.sMonth = r.month;
    x.ScoreA = score;
    x.ScoreTotal = -1.5;  // stored as sent, not the sum of the scores
    score += 1;
    ASSERT_EQ(DispatchSave(RecordMessage(x, "234", "W1"), *gw_), 1);
  }
  EXPECT_EQ(CountRows("HRResult"), 4);
  CHRResultRecord again;
  again.PersonCode = "0007";
  again.CompCode = "001";
  again.sYear = "2011";
  again.sMonth = "5";
  again.ScoreA = 9;
  ASSERT_EQ(gw_->Upsert(again), 1);
  EXPECT_EQ(CountRows("HRResult"), 4);
  EXPECT_EQ(DispatchDelete(RecordMessage(again, "234", "D3"), *gw_), 1);
  EXPECT_EQ(CountRows("HRResult"), 3);
  for (const Row& r : {rows[0], rows[2], rows[3]}) {
    CHRResultRecord q;
    q.PersonCode = "0007";
    q.CompCode = r.comp;
    q.sYear = r.year;
    q.sMonth = r.month;
    ASSERT_EQ(gw_->Get(q), 1) << r.comp << r.year << r.month;
    EXPECT_EQ(q.ScoreTotal, -1.5);
  }
  CHRResultRecord row1;
  row1.PersonCode = "0007";
  row1.CompCode = "001";
  row1.sYear = "2011";
  row1.sMonth = "05";
  ASSERT_EQ(gw_->Get(row1), 1);
  EXPECT_EQ(row1.ScoreA, 1);
}

// The driver lists of a training and the trainer of a course are kept whole at any length;
// the trainer of an employee's training has its maximum.
TEST_P(PersonnelTablesTest, TextsOfAnyLength) {
  const std::string piece = plat::Utf8ToGbk("张三'李四\"");
  std::string list;
  while (list.size() < 6000) list += piece;
  std::unique_ptr<CTableRecord> train = Desc("OAMotorTrain").make();
  Set(*train, "IDKey", Value::Text("T1"));
  Set(*train, "DriverList1", Value::Text(list));
  Set(*train, "DriverList2", Value::Text(list + "x"));
  ASSERT_EQ(DispatchSave(RecordMessage(*train, "145", "W1"), *gw_), 1);

  std::unique_ptr<CTableRecord> course = Desc("HRTrain").make();
  Set(*course, "TrainCode", Value::Text("C1"));
  Set(*course, "sTrainer", Value::Text(std::string(300, 'a')));
  ASSERT_EQ(DispatchSave(RecordMessage(*course, "246", "W1"), *gw_), 1);

  for (const auto& [saved, code] : {std::pair<CTableRecord*, const char*>{train.get(), "145"},
                                    std::pair<CTableRecord*, const char*>{course.get(), "246"}}) {
    std::unique_ptr<CTableRecord> q = saved->desc().make();
    q->SetValue(0, saved->GetValue(0));
    CMessageRecord reply;
    ASSERT_EQ(DispatchRead(RecordMessage(*q, code, "R1"), *gw_, reply), 1) << code;
    std::unique_ptr<CTableRecord> got = saved->desc().make();
    got->FromText(reply);
    for (size_t i = 0; i + 1 < saved->desc().columns.size(); ++i) {
      EXPECT_EQ(got->ColumnText(static_cast<int>(i)), saved->ColumnText(static_cast<int>(i)))
          << code << " " << saved->desc().columns[i].name;
    }
  }

  std::unique_ptr<CTableRecord> attended = Desc("HREmplyTrain").make();
  Set(*attended, "TrainCode", Value::Text("C1"));
  Set(*attended, "sTrainer", Value::Text(std::string(60, 'a')));
  EXPECT_EQ(gw_->Upsert(*attended), 1);
  Set(*attended, "sTrainer", Value::Text(std::string(61, 'a')));
  EXPECT_EQ(gw_->Upsert(*attended), 0);
}

// Of the four areas only the vehicles, drivers and units, the personnel parameters and the
// six asset code tables reach other clients and are sent after login.
TEST_P(PersonnelTablesTest, OnlyTheSynchronisedTablesReachOtherClients) {
  const std::string top = plat::Utf8ToGbk("一级");
  std::set<std::string> synchronised;
  for (const TableEntry* e : AreaTables()) {
    std::unique_ptr<CTableRecord> r = e->desc()->make();
    for (int k = 0; k < r->desc().key_count; ++k) {
      if (r->desc().columns[static_cast<size_t>(k)].type == ColType::Text) r->SetValue(k, Value::Text("K1"));
    }
    if (r->desc().FindColumn("CompCode") >= 0) Set(*r, "CompCode", Value::Text("001"));
    changes_.clear();
    ASSERT_EQ(DispatchSave(RecordMessage(*r, e->code, "W1"), *gw_), 1) << e->name;
    ASSERT_EQ(changes_.size(), 1u) << e->name;
    EXPECT_EQ(changes_[0].msgtype, e->code);
    const bool told = WantsNotification(Session("001", top), changes_[0], 1, false) == 1;
    EXPECT_EQ(told, e->synchronised) << e->name;
    if (e->synchronised) synchronised.insert(e->code);
  }
  EXPECT_EQ(synchronised, (std::set<std::string>{"140", "143", "146", "236", "170", "171", "175", "177",
                                                  "178", "179"}));

  std::set<std::string> sent;
  std::vector<std::string> errors;
  SessionContext s = Session("002");
  auto on_error = [&](const std::string& table, const std::string& error) { errors.push_back(table + ": " + error); };
  ASSERT_EQ(SyncAll(s, *gw_, [&](CMessageRecord& m) { sent.insert(m.msgtype); }, on_error), 1);
  EXPECT_TRUE(errors.empty()) << errors.front();
  std::set<std::string> area_sent;
  for (const TableEntry* e : AreaTables()) {
    if (sent.count(e->code)) area_sent.insert(e->code);
  }
  EXPECT_EQ(area_sent, synchronised);
}

INSTANTIATE_TEST_SUITE_P(Engines, PersonnelTablesTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

// The personnel, payroll and asset tables live in the local work database, sought on their
// keys, whole numbers and four texts included; the vehicle tables do not.
TEST(PersonnelLocalDb, TablesAndTheirSeeks) {
  std::unique_ptr<testdb::Place> place = testdb::Place::Make(Kind::Sqlite, nullptr);
  ASSERT_NE(place, nullptr);
  CLocalDb local;
  ASSERT_EQ(local.Open(place->dir() + "/Data/SampleData.mdb", ""), 1);
  for (const TableEntry* e : AreaTables()) {
    EXPECT_EQ(local.TableRecordset(e->name) != nullptr, e->subsystem != 33) << e->name;
  }

  CHRsSuitItemRecord item;
  item.CompCode = "001";
  item.sSuitNo = 2;
  item.sItemNo = 3;
  item.sItemName = "first";
  item.updatetime = "20260101-00:00:00";
  ASSERT_EQ(local.ApplyMessage(RecordMessage(item, "245", "TS")), 1);
  item.sItemName = "second";
  ASSERT_EQ(local.ApplyMessage(RecordMessage(item, "245", "TS")), 1);
  item.sItemNo = 4;
  ASSERT_EQ(local.ApplyMessage(RecordMessage(item, "245", "TS")), 1);
  plat::db::Recordset* rs = local.TableRecordset("HRsSuitItem");
  ASSERT_NE(rs, nullptr);
  ASSERT_EQ(SeekKey(*rs, "001", 2, 3), 1);
  CHRsSuitItemRecord got;
  got.GetFields(*rs);
  EXPECT_EQ(got.sItemName, "second");
  EXPECT_EQ(got.updatetime, "20260101-00:00:00");  // the local database keeps the record's stamp
  EXPECT_EQ(SeekKey(*rs, "001", 2, 4), 1);
  EXPECT_EQ(SeekKey(*rs, "001", 3, 2), 0);

  CHRResultRecord a;
  a.PersonCode = "0007";
  a.CompCode = "001";
  a.sYear = "2011";
  a.sMonth = "05";
  a.Sale = 1;
  CHRResultRecord b = a;
  b.sMonth = "5";
  b.Sale = 2;
  ASSERT_EQ(local.UpsertQuiet(a), 1);
  ASSERT_EQ(local.UpsertQuiet(b), 1);
  a.Sale = 3;
  ASSERT_EQ(local.UpsertQuiet(a), 1);
  plat::db::Recordset* results = local.TableRecordset("HRResult");
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(SeekKey(*results, "0007", "001", "2011", "05"), 1);
  CHRResultRecord r;
  r.GetFields(*results);
  EXPECT_EQ(r.Sale, 3);
  ASSERT_EQ(SeekKey(*results, "0007", "001", "2011", "5"), 1);
  r.GetFields(*results);
  EXPECT_EQ(r.Sale, 2);

  // A vehicle row that reaches the local database is not written there.
  std::unique_ptr<CTableRecord> motor = Desc("OAMotor").make();
  motor->SetValue(0, Value::Text("M1"));
  EXPECT_EQ(local.ApplyMessage(RecordMessage(*motor, "140", "TS")), 1);
  auto rows = local.database().Query("select count(*) from OAMotor", plat::db::RecordsetType::Snapshot);
  EXPECT_EQ(rows->GetValue(0).AsLong(), 0);
}

}  // namespace
