// The ledger, cash, bank and balance tables where they differ from the common walk: the
// block of 54 amounts that the seven balance tables share, in its column order on the
// wire, in the statements and in the databases, and the five-column key of the balances
// by check item and department, on each engine and in the local work database.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/gateway.h"
#include "db/local_db.h"
#include "message/text_utils.h"
#include "message/value_access.h"
#include "session/table_dispatch.h"
#include "tables/accounting/ACSumDeptCheck.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tests/support/gateway_fixture.h"
#include "tests/support/record_message.h"

namespace {

using plat::db::Value;
using testdb::Kind;
using testsupport::RecordMessage;

struct BalanceTable {
  const char* name;
  const char* code;
  std::vector<std::string> key;
};

const std::vector<BalanceTable>& BalanceTables() {
  static const std::vector<BalanceTable> tables = {
      {"ACSum", "102", {"Year", "AccountCode", "CompCode"}},
      {"ACSumCheck", "301", {"Year", "AccountCode", "CompCode", "CheckCode"}},
      {"ACSumCustomer", "307", {"Year", "AccountCode", "CompCode", "CusCode"}},
      {"ACSumDept", "302", {"Year", "AccountCode", "CompCode", "DepCode"}},
      {"ACSumDeptCheck", "303", {"Year", "AccountCode", "CompCode", "CheckCode", "DepCode"}},
      {"ACSumPerson", "308", {"Year", "AccountCode", "CompCode", "PersonCode"}},
      {"ACSumVendor", "306", {"Year", "AccountCode", "CompCode", "VenCode"}},
  };
  return tables;
}

// The 54 amounts as the balance tables order them, spelt out here independently of
// their description: four per period, periods 1 to 12, then the six totals.
std::vector<std::string> AmountNames() {
  std::vector<std::string> names;
  for (int n = 1; n <= 12; ++n) {
    const std::string p = std::to_string(n);
    for (const char* stem : {"DrBegin", "CrBegin", "Dr", "Cr"}) names.push_back(stem + p);
  }
  for (const char* total : {"DrSum", "CrSum", "DrInitial", "CrInitial", "DrYearSum", "CrYearSum"}) {
    names.push_back(total);
  }
  return names;
}

// A distinct amount for each place of the block, some negative, none integral.
double AmountAt(size_t i) { return (i % 3 == 0 ? -1.0 : 1.0) * (static_cast<double>(i) * 10.0 + 1.25); }

const TableDesc& Desc(const std::string& table) {
  const TableDesc* d = FindTableDesc(table);
  if (d == nullptr) throw std::runtime_error("not described: " + table);
  return *d;
}

void Set(CTableRecord& r, const std::string& column, const Value& v) {
  const int i = r.desc().FindColumn(column);
  ASSERT_GE(i, 0) << column;
  r.SetValue(i, v);
}

// A balance record of `table` with its key and every amount set by column name.
std::unique_ptr<CTableRecord> BalanceRecord(const BalanceTable& t, const std::string& last_key) {
  std::unique_ptr<CTableRecord> r = Desc(t.name).make();
  const std::vector<std::string> values = {"2026", "1002'01", "001"};
  for (size_t k = 0; k < t.key.size(); ++k) {
    r->SetValue(static_cast<int>(k), Value::Text(k < values.size() ? values[k] : last_key + std::to_string(k)));
  }
  Set(*r, "ExchName", Value::Text("RMB"));
  const std::vector<std::string> amounts = AmountNames();
  for (size_t i = 0; i < amounts.size(); ++i) Set(*r, amounts[i], Value::Double(AmountAt(i)));
  Set(*r, "Memo", Value::Text("m'1"));
  return r;
}

std::vector<std::string> BodyTokens(const std::string& body) {
  std::vector<std::string> tokens;
  std::string rest = body;
  while (!rest.empty()) tokens.push_back(NextToken(rest, std::string(1, kFieldSep)));
  return tokens;
}

TEST(AccountingTables, EveryTableOfTheLedgerCashAndBalanceAreasIsDescribed) {
  int described = 0;
  for (const TableEntry& e : AllTables()) {
    if (e.subsystem >= 23 && e.subsystem <= 26) {
      EXPECT_NE(e.desc(), nullptr) << e.name;
      ++described;
    }
  }
  EXPECT_EQ(described, 23);
}

// Every balance table holds its key and then the same 57 columns, under the same names
// and types in the same places; its body, its insert and its update follow that order.
TEST(BalanceBlock, SameColumnsInTheSameOrderInEveryBalanceTable) {
  const std::vector<std::string> amounts = AmountNames();
  ASSERT_EQ(amounts.size(), 54u);
  for (const BalanceTable& t : BalanceTables()) {
    SCOPED_TRACE(t.name);
    const TableDesc& d = Desc(t.name);
    const size_t keys = t.key.size();
    ASSERT_EQ(d.key_count, static_cast<int>(keys));
    ASSERT_EQ(d.columns.size(), keys + 57);
    EXPECT_TRUE(d.alt_key.empty());
    for (size_t k = 0; k < keys; ++k) {
      EXPECT_EQ(d.columns[k].name, t.key[k]);
      EXPECT_EQ(d.columns[k].type, ColType::Text);
    }
    EXPECT_STREQ(d.columns[keys].name, "ExchName");
    EXPECT_EQ(d.columns[keys].length, 8);
    for (size_t i = 0; i < amounts.size(); ++i) {
      EXPECT_EQ(d.columns[keys + 1 + i].name, amounts[i]);
      EXPECT_EQ(d.columns[keys + 1 + i].type, ColType::Double);
    }
    EXPECT_STREQ(d.columns[keys + 55].name, "Memo");
    EXPECT_EQ(d.columns[keys + 55].length, 30);
    EXPECT_STREQ(d.columns[keys + 56].name, "updatetime");

    // A new record: bare separators for the texts, "0" for each amount.
    std::unique_ptr<CTableRecord> fresh = d.make();
    CMessageRecord empty;
    fresh->ToText(empty);
    std::string zeros;
    for (int i = 0; i < 54; ++i) zeros += "0\x08";
    EXPECT_EQ(empty.socketmsg, std::string(keys + 1, '\x08') + zeros + "\x08\x08");
    EXPECT_EQ(empty.socketmsg.size(), 111 + keys);  // 115 bytes with four key columns

    // Amounts set by name travel in the block's order.
    std::unique_ptr<CTableRecord> r = BalanceRecord(t, "K");
    CMessageRecord m;
    r->ToText(m);
    const std::vector<std::string> tokens = BodyTokens(m.socketmsg);
    ASSERT_EQ(tokens.size(), keys + 57);
    for (size_t i = 0; i < amounts.size(); ++i) {
      EXPECT_EQ(tokens[keys + 1 + i], FormatFixed(AmountAt(i), 0, 8)) << amounts[i];
    }
    const std::string insert = r->BuildInsertSql(t.name);
    const std::string update = r->BuildUpdateSql(t.name);
    size_t at_insert = 0, at_update = 0;
    for (size_t i = 0; i < amounts.size(); ++i) {
      const std::string value = FormatFixed(AmountAt(i), 20, 10);
      at_insert = insert.find(", " + value, at_insert);
      EXPECT_NE(at_insert, std::string::npos) << amounts[i];
      at_update = update.find(std::string(t.name) + "." + UpperAscii(amounts[i]) + " = " + value, at_update);
      EXPECT_NE(at_update, std::string::npos) << amounts[i];
    }
  }
}

class AccountingTablesTest : public testdb::GatewayTest {
 protected:
  AccountingTablesTest() : testdb::GatewayTest(4) {}

  // The row of `record`'s key as the server answers a read, or "" when there is none.
  std::string ReadBody(const CTableRecord& record, const std::string& code) {
    std::unique_ptr<CTableRecord> key = record.desc().make();
    for (int k = 0; k < record.desc().key_count; ++k) key->SetValue(k, record.GetValue(k));
    CMessageRecord reply;
    if (DispatchRead(RecordMessage(*key, code, "R1"), *gw_, reply) != 1) return std::string();
    return reply.socketmsg;
  }
};

// Saved through the server and read back, every amount of every balance table comes back
// in its place, and the column of each name in the database holds that amount.
TEST_P(AccountingTablesTest, AmountsComeBackInTheirPlaces) {
  const std::vector<std::string> amounts = AmountNames();
  for (const BalanceTable& t : BalanceTables()) {
    SCOPED_TRACE(t.name);
    std::unique_ptr<CTableRecord> r = BalanceRecord(t, "K'");
    ASSERT_EQ(DispatchSave(RecordMessage(*r, t.code, "W1"), *gw_), 1);
    ASSERT_FALSE(changes_.empty());
    EXPECT_EQ(changes_.back().msgtype, t.code);
    EXPECT_EQ(ReadBody(*r, t.code), changes_.back().socketmsg);

    for (size_t i : {size_t{0}, size_t{6}, size_t{47}, size_t{53}}) {
      auto rs = gw_->OpenQuery("select " + amounts[i] + " from " + t.name + " where Year = \"2026\"");
      ASSERT_FALSE(rs->IsEOF()) << amounts[i];
      EXPECT_DOUBLE_EQ(rs->GetValue(0).AsDouble(), AmountAt(i)) << amounts[i];
    }
  }
}

// ACSumDeptCheck rows are told apart by all five key columns, check item before
// department: rows that differ in only one of the last two are saved, read, rewritten
// and deleted on their own.
TEST_P(AccountingTablesTest, FiveColumnKeyOfBalancesByCheckItemAndDepartment) {
  auto row = [](const std::string& check, const std::string& dep, double dr1) {
    CACSumDeptCheckRecord r;
    r.Year = "2026";
    r.AccountCode = "5001";
    r.CompCode = "001";
    r.CheckCode = check;
    r.DepCode = dep;
    r.Dr1 = dr1;
    r.CrYearSum = -dr1;
    return r;
  };
  std::vector<CACSumDeptCheckRecord> rows = {row("C'1", "D1", 1), row("C'1", "D2", 2), row("D1", "C'1", 3),
                                             row("C2", "D1", 4)};
  for (const CACSumDeptCheckRecord& r : rows) ASSERT_EQ(DispatchSave(RecordMessage(r, "303", "W1"), *gw_), 1);
  EXPECT_EQ(CountRows("ACSumDeptCheck"), 4);
  for (const CACSumDeptCheckRecord& r : rows) {
    CACSumDeptCheckRecord got;
    CMessageRecord reply;
    reply.socketmsg = ReadBody(r, "303");
    got.FromText(reply);
    EXPECT_EQ(got.CheckCode, r.CheckCode);
    EXPECT_EQ(got.DepCode, r.DepCode);
    EXPECT_EQ(got.Dr1, r.Dr1) << r.CheckCode << "/" << r.DepCode;
    EXPECT_EQ(got.CrYearSum, r.CrYearSum);
  }

  // A second save of the first key rewrites that row only.
  CACSumDeptCheckRecord again = rows[0];
  again.Dr1 = 10;
  ASSERT_EQ(DispatchSave(RecordMessage(again, "303", "W1"), *gw_), 1);
  EXPECT_EQ(CountRows("ACSumDeptCheck"), 4);
  EXPECT_EQ(CountRows("ACSumDeptCheck where Dr1 = 10"), 1);
  EXPECT_EQ(CountRows("ACSumDeptCheck where Dr1 = 2"), 1);

  // The delete names the five key columns in key order and removes that row alone.
  CMessageRecord del = RecordMessage(rows[1], "303", "D3");
  EXPECT_EQ(DeleteStatementText(del),
            "delete  from ACSumDeptCheck where  YEAR = '2026' and  ACCOUNTCODE = '5001' and  COMPCODE = '001'"
            " and  CHECKCODE = 'C''1' and  DEPCODE = 'D2'");
  EXPECT_EQ(DispatchDelete(del, *gw_), 1);
  EXPECT_EQ(CountRows("ACSumDeptCheck"), 3);
  EXPECT_EQ(ReadBody(rows[1], "303"), "");
  EXPECT_NE(ReadBody(rows[0], "303"), "");
  EXPECT_NE(ReadBody(rows[2], "303"), "");
  EXPECT_EQ(gw_->ExecuteSql(DeleteStatementText(RecordMessage(rows[3], "303", "D3"))), 1);
  EXPECT_EQ(CountRows("ACSumDeptCheck"), 2);
}

INSTANTIATE_TEST_SUITE_P(Engines, AccountingTablesTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

// The local work database seeks a balance row on all five key columns.
TEST(AccountingLocalDb, FiveColumnKeySeek) {
  std::unique_ptr<testdb::Place> place = testdb::Place::Make(Kind::Sqlite, nullptr);
  ASSERT_NE(place, nullptr);
  CLocalDb local;
  std::vector<CMessageRecord> changes;
  local.SetChangeSink([&](const CMessageRecord& m, int) { changes.push_back(m); });
  ASSERT_EQ(local.Open(place->dir() + "/Data/SampleData.mdb", ""), 1);

  CACSumDeptCheckRecord a;
  a.Year = "2026";
  a.AccountCode = "5001";
  a.CompCode = "001";
  a.CheckCode = "C1";
  a.DepCode = "D1";
  a.Dr12 = 1;
  a.updatetime = "20260101-00:00:00";
  CACSumDeptCheckRecord b = a;
  b.DepCode = "D2";
  b.Dr12 = 2;
  ASSERT_EQ(local.UpsertAndNotify(a), 1);
  ASSERT_EQ(local.UpsertQuiet(b), 1);
  a.Dr12 = 5;
  ASSERT_EQ(local.UpsertQuiet(a), 1);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].msgtype, "303");

  plat::db::Recordset* rs = local.TableRecordset("ACSumDeptCheck");
  ASSERT_NE(rs, nullptr);
  EXPECT_EQ(SeekKey(*rs, a.KeyValues()), 1);
  CACSumDeptCheckRecord got;
  got.GetFields(*rs);
  EXPECT_EQ(got.Dr12, 5);
  EXPECT_EQ(got.updatetime, "20260101-00:00:00");  // the local database keeps the record's stamp
  EXPECT_EQ(SeekKey(*rs, b.KeyValues()), 1);
  got.GetFields(*rs);
  EXPECT_EQ(got.Dr12, 2);
  EXPECT_EQ(SeekKey(*rs, "2026", "5001", "001", "C1", "D3"), 0);
  EXPECT_EQ(SeekKey(*rs, "2026", "5001", "001", "D1", "C1"), 0);
}

}  // namespace
