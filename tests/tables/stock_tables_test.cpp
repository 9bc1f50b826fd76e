// The stock tables' own facts: layouts that mirror each other, twin column names that a
// column map must tell apart, keys of many columns, and doubles in bodies and statements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tables/record.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stock/CurrentStocks.h"
#include "tables/stock/FIFOCost.h"
#include "tables/stock/InventoryProp.h"
#include "tables/vouchers/CheckVouchs.h"

namespace {

using plat::db::Value;

// Throws for a table without a description, so that the failure names the table instead of
// dereferencing a null pointer.
const TableDesc& Desc(const std::string& table) {
  const TableDesc* d = FindTableDesc(table);
  if (d == nullptr) throw std::runtime_error("not described: " + table);
  return *d;
}

// Keeps the order of the given indexes, so comparing two results compares the order of columns as
// well as their names.
std::vector<std::string> Names(const TableDesc& d, const std::vector<int>& columns) {
  std::vector<std::string> out;
  for (int i : columns) out.push_back(d.columns[static_cast<size_t>(i)].name);
  return out;
}

// The primary key is the first key_count columns, so its order is the column order; an alternate
// key is a list of indexes of its own.
std::vector<std::string> KeyNames(const TableDesc& d) {
  std::vector<int> key;
  for (int i = 0; i < d.key_count; ++i) key.push_back(i);
  return Names(d, key);
}

// `b` has `a`'s columns (name, type, length) in order, but for the renamed and the left-out
// ones, and the extra ones inserted after the named column of `a`.
void ExpectLayoutOf(const TableDesc& a, const TableDesc& b, const std::vector<std::pair<std::string, std::string>>& renamed,
                    const std::vector<std::string>& left_out,
                    const std::vector<std::pair<std::string, std::string>>& inserted_after) {
  std::vector<std::string> expected;
  for (const ColumnDesc& c : a.columns) {
    std::string name = c.name;
    bool skip = false;
    for (const std::string& l : left_out) skip = skip || l == name;
    // The pairs are applied in turn to the name as changed so far, so a pair's new name must not
    // be the old name of a later pair. The left-out check above still sees the name from `a`.
    for (const auto& [from, to] : renamed) {
      if (from == name) name = to;
    }
    if (!skip) expected.push_back(name);
    // Matches the name from `a`, not the renamed one, and also inserts when that column itself is
    // left out.
    for (const auto& [after, extra] : inserted_after) {
      if (after == c.name) expected.push_back(extra);
    }
  }
  // Stops this helper on a mismatch, since comparing types and lengths means little then; the
  // calling test goes on.
  ASSERT_EQ(Names(b, [&] {
              std::vector<int> all;
              for (size_t i = 0; i < b.columns.size(); ++i) all.push_back(static_cast<int>(i));
              return all;
            }()),
            expected);
  for (const ColumnDesc& c : b.columns) {
    int in_a = a.FindColumn(c.name);
    // A renamed column whose new name `a` lacks is passed over, so its type and length need a
    // check of their own, as RIKey's length has in the test below.
    if (in_a < 0) continue;
    EXPECT_EQ(a.columns[static_cast<size_t>(in_a)].type, c.type) << c.name;
    EXPECT_EQ(a.columns[static_cast<size_t>(in_a)].length, c.length) << c.name;
  }
}

TEST(StockTables, DocumentsAndLinesMirrorEachOther) {
  ExpectLayoutOf(Desc("RecordIn"), Desc("RecordOut"), {{"RICode", "ROCode"}}, {"Qualifier"}, {});
  ExpectLayoutOf(Desc("RecordIns"), Desc("RecordOuts"), {{"RICode", "ROCode"}, {"ROKey", "RIKey"}}, {},
                 {{"BadQty", "LostQty"}, {"Position", "GiftFlag"}});
  // RIKey names a stock-in line but is shorter than its key.
  EXPECT_EQ(Desc("RecordOuts").columns[static_cast<size_t>(Desc("RecordOuts").FindColumn("RIKey"))].length, 20);
  // Column 0 is IDKey, the whole key of RecordIns.
  EXPECT_EQ(Desc("RecordIns").columns[0].length, 26);
  ExpectLayoutOf(Desc("FIFOCost"), Desc("FILOCost"), {}, {}, {});
  EXPECT_EQ(Desc("RecordIn").columns.size(), 27u);
  // One fewer than RecordIn: the rename keeps the count and Qualifier is left out.
  EXPECT_EQ(Desc("RecordOut").columns.size(), 26u);
  EXPECT_EQ(Desc("InventoryProp").columns.size(), 65u);
  for (const char* table : {"RecordIn", "RecordOut", "TransVouch", "CheckVouch", "AssemVouch"}) {
    const TableDesc& d = Desc(table);
    EXPECT_EQ(d.columns[static_cast<size_t>(d.FindColumn("ChangeDate"))].length, 50) << table;
    EXPECT_EQ(d.columns[static_cast<size_t>(d.FindColumn("Verifier"))].length, 250) << table;
  }
}

TEST(StockTables, KeysAndAlternateKeysInTheirOwnOrder) {
  // An empty `alt` says that the table has no alternate key.
  struct Case {
    const char* table;
    std::vector<std::string> key, alt;
  } cases[] = {
      {"CurrentStock", {"CompCode", "WhCode", "InvCode"}, {}},
      {"CurrentStocks", {"CompCode", "WhCode", "InvCode", "Color", "Strength", "Sizes"}, {}},
      {"CurrentStockMonth", {"Month", "WhCode", "InvCode"}, {}},
      {"InventoryProp", {"InvCode", "CompCode"}, {}},
      {"FIFOCost", {"IDKey"}, {}},
      {"RecordIns", {"IDKey"}, {"RICode", "WhCode", "InvCode", "Color", "Strength", "Sizes"}},
      {"RecordOuts", {"IDKey"}, {"ROCode", "WhCode", "InvCode", "Color", "Strength", "Sizes"}},
      {"TransVouchs", {"IDKey"}, {"TVCode", "InvCode", "Color", "Strength", "Sizes"}},
      {"CheckVouchs", {"IDKey"}, {}},
      {"OverStockVouch", {"OSVCode"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyNames(Desc(c.table)), c.key) << c.table;
    EXPECT_EQ(Names(Desc(c.table), Desc(c.table).alt_key), c.alt) << c.table;
  }
  CCurrentStocksRecord r;
  r.CompCode = "001";
  r.WhCode = "W";
  r.InvCode = "I";
  r.Sizes = "XL";
  r.updatetime = "20260101-08:00:00";
  // Key columns go into the WHERE and the others into the SET. An empty text is written as ' ' in
  // the SET but as '' in the WHERE; the two still match where the column ignores trailing blanks,
  // as RTRIM collation and BPCHAR do. Numbers are padded to 20 characters with ten decimals, so 0
  // gets eight leading spaces.
  EXPECT_EQ(r.BuildUpdateSql("CurrentStocks"),
            "UPDATE CurrentStocks SET CurrentStocks.QTY1 =         0.0000000000, CurrentStocks.BADQTY1 =         "
            "0.0000000000, CurrentStocks.INITIALQTY1 =         0.0000000000, CurrentStocks.PRODUCERCODE = ' ', "
            "CurrentStocks.UPDATETIME = '20260101-08:00:00' WHERE  CurrentStocks.COMPCODE = '001' and "
            "CurrentStocks.WHCODE = 'W' and CurrentStocks.INVCODE = 'I' and CurrentStocks.COLOR = '' and "
            "CurrentStocks.STRENGTH = '' and CurrentStocks.SIZES = 'XL'");
}

// The leading comma of a column-map entry keeps ",QTY-" from matching ",CQTY-".
TEST(StockTables, TwinColumnNamesFoundByTheirOwnName) {
  CCheckVouchsRecord r;
  // Marker values that the first map must leave alone: if QTY were found inside CQTY-001, Qty
  // would turn from 7 into 1.5.
  r.Qty = 7;
  r.BadQty = 8;
  r.InitialQty = 9;
  // The three digits after a name are the index of its value: CQTY-001 takes the second one,
  // "1.5".
  r.GetFieldsFromMap(",IDKEY-000,CQTY-001,CBADQTY-002,CINITIALQTY-003,", {"K1", "1.5", "2.5", "3.5"});
  EXPECT_EQ(r.IDKey, "K1");
  EXPECT_EQ(r.CQty, 1.5);
  EXPECT_EQ(r.CBadQty, 2.5);
  EXPECT_EQ(r.CInitialQty, 3.5);
  EXPECT_EQ(r.Qty, 7);
  EXPECT_EQ(r.BadQty, 8);
  EXPECT_EQ(r.InitialQty, 9);
  // Now the other way round, on the same record: the plain columns are filled and the C ones keep
  // what the first map gave them.
  r.GetFieldsFromMap(",QTY-000,BADQTY-001,", {"4", "5"});
  EXPECT_EQ(r.Qty, 4);
  EXPECT_EQ(r.BadQty, 5);
  EXPECT_EQ(r.CQty, 1.5);
  EXPECT_EQ(r.CBadQty, 2.5);
  // The month-end sums fill only the columns they name.
  CFIFOCostRecord layer;
  layer.IDKey = "L";
  layer.Cost = 4.25;
  // IDKEY and COST are not in this map, so both fields must keep the values set above.
  layer.GetFieldsFromMap(",WHCODE-000,INVCODE-001,QTY-002,", {"W1", "I1", "12"});
  EXPECT_EQ(layer.IDKey, "L");
  EXPECT_EQ(layer.Qty, 12);
  EXPECT_EQ(layer.Cost, 4.25);
}

TEST(StockTables, DoublesInBodiesAndStatements) {
  CCurrentStockRecord r;
  r.CompCode = "001";
  r.WhCode = "O'W";
  r.InvCode = "I1";
  r.BadQty = 2.5;
  r.InitialQty = -3;
  // Too small for the eight decimals of a body but not for the ten of a statement: 0.00000000 in
  // the one, 0.0000000010 in the other.
  r.SalePrice = 0.000000001;
  // Negative zero is a plain 0 in the body, while the statement keeps its sign.
  r.RefCost = -0.0;
  r.RefPrice = 1.0 / 3.0;
  r.LeastPrice = 123456789.125;
  CMessageRecord m;
  r.ToText(m);
  // Each field ends with \x08, empty ones too. A plain zero is written as 0, but a nonzero value
  // that rounds to zero keeps its decimals. The literals are split after \x08 where a digit
  // follows, because a hex escape takes in every hex digit after it.
  EXPECT_EQ(m.socketmsg,
            "001\x08O'W\x08I1\x08" "0\x08" "2.50000000\x08-3.00000000\x08" "0.00000000\x08" "0\x08"
            "0.33333333\x08" "123456789.12500000\x08" "0\x08" "0\x08\x08\x08");
  // The quote in O'W is doubled here, while the body carries it as it is.
  EXPECT_EQ(r.BuildInsertSql("CurrentStock"),
            "INSERT INTO CurrentStock VALUES ( '001', 'O''W', 'I1',         0.0000000000,         2.5000000000, "
            "       -3.0000000000,         0.0000000010,        -0.0000000000,         0.3333333333, "
            "123456789.1250000000,         0.0000000000,         0.0000000000, ' ', ' ' )");
  CCurrentStockRecord back;
  back.FromText(m);
  // These three values are exact in binary and within eight decimals, so they come back equal.
  // RefPrice would not: a third returns as 0.33333333.
  EXPECT_EQ(back.BadQty, 2.5);
  EXPECT_EQ(back.InitialQty, -3);
  EXPECT_EQ(back.LeastPrice, 123456789.125);
}

// A yes/no token other than 0 reads as yes and is written back as 1.
TEST(StockTables, YesNoTokens) {
  const TableDesc& d = Desc("InventoryProp");
  const int flag = d.FindColumn("QualityFlag");
  // An empty token and one that is no number count as 0 and read as no; -1 reads as yes, just as 2
  // does.
  for (const auto& [token, yes] : std::vector<std::pair<std::string, bool>>{{"2", true}, {"-1", true}, {"0", false}, {"", false}, {"x", false}}) {
    CMessageRecord m;
    // One empty field for each column before the flag, so that the token lands at the flag's own
    // index. The body ends after it, and the later columns get no field.
    for (int i = 0; i < flag; ++i) m.socketmsg += '\x08';
    m.socketmsg += token + "\x08";
    CInventoryPropRecord r;
    r.FromText(m);
    EXPECT_EQ(r.ColumnText(flag), yes ? "1" : "0") << token;
  }
}

}  // namespace
