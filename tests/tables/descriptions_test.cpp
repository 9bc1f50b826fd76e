// The facts of single table descriptions that are easy to get wrong: keys and alternate
// keys in their own column order, the tables whose every column but the time stamp is
// key, byte lengths of double-byte names, and the layouts that look alike but are not.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "message/message.h"
#include "platform/text.h"
#include "tables/items/DefineSize.h"
#include "tables/items/Producer.h"
#include "tables/organisation/Warehouses.h"
#include "tables/record.h"
#include "tables/registry.h"

namespace {

using plat::db::Value;

// Throws instead of returning null, so that a table missing from the descriptions fails the
// running test with its name rather than crashing the whole program.
const TableDesc& Desc(const std::string& table) {
  const TableDesc* d = FindTableDesc(table);
  if (d == nullptr) throw std::runtime_error("not described: " + table);
  return *d;
}

// Turns column positions, as alt_key holds them, into names, keeping the order given; the
// positions must lie within d.columns.
std::vector<std::string> Names(const TableDesc& d, const std::vector<int>& columns) {
  std::vector<std::string> out;
  for (int i : columns) out.push_back(d.columns[static_cast<size_t>(i)].name);
  return out;
}

// A key has no list of its own: it is the first key_count columns, in column order. With a count
// of 2, Warehouse gives columns 0 and 1, WhCode and CompCode.
std::vector<std::string> KeyNames(const TableDesc& d) {
  std::vector<int> key;
  for (int i = 0; i < d.key_count; ++i) key.push_back(i);
  return Names(d, key);
}

// ASSERT_GE needs a function returning void and leaves only this one: after an unknown column the
// calling test is marked as failed but runs on without that value.
void Set(CTableRecord& r, const char* column, const Value& v) {
  int i = r.desc().FindColumn(column);
  ASSERT_GE(i, 0) << column;
  r.SetValue(i, v);
}

// The names are compared as lists, so the order counts: Producer has CompCode before the name,
// ProducerClass has the name before CompCode. Swapping the two in a description would fail here
// although the same columns are present.
TEST(TableDescs, AlternateKeysInTheirOwnOrder) {
  struct Case {
    const char* table;
    std::vector<std::string> alt;
  } cases[] = {
      {"Producer", {"CompCode", "ProducerName"}},
      {"ProducerClass", {"PCName", "CompCode"}},
      {"Person", {"CompCode", "PersonName"}},
      {"Expense", {"ExpName", "CompCode"}},
      {"BusType", {"BusName", "CompCode"}},
      {"Warehouse", {"CompCode", "WhName"}},
      {"Company", {"CompName"}},
      {"Customer", {"CompCode", "CusName"}},
      {"Vendor", {"CompCode", "VenName"}},
      {"PayCondition", {"PayName", "CompCode"}},
      {"TradeCode", {"TradeName", "CompCode"}},
      {"Inventory", {"InvName", "CompCode"}},
      {"PrintConfig", {"printname", "mainid", "text"}},
      {"Report2", {"text1", "text2", "text3", "text4", "text5"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Names(Desc(c.table), Desc(c.table).alt_key), c.alt) << c.table;
  }
  CProducerRecord p;
  p.ProducerCode = "P1";
  p.CompCode = "001";
  p.ProducerName = "Acme";
  // The values come in the order of alt_key, not in that of the assignments above, where
  // ProducerCode, no part of the alternate key, was set as well.
  EXPECT_EQ(p.AltKeyValues(), (std::vector<Value>{Value::Text("001"), Value::Text("Acme")}));
}

// The two sources must agree: a description without alternate key columns belongs to a registry
// entry whose read_by_alt_key is false.
TEST(TableDescs, KeysOfThreeColumnsAndNoAlternateKey) {
  struct Case {
    const char* table;
    std::vector<std::string> key;
  } cases[] = {
      {"Warehouses", {"WhCode", "CompCode", "Position"}},
      {"GenericDefine", {"DefineCode", "DefineType", "CompCode"}},
      {"InventoryUnit", {"InvCode", "CompCode", "Unit"}},
      {"FieldConfig", {"TableName", "TableIndex", "field"}},
      {"OAEvents", {"EveryCode", "ReceiverID", "Steps"}},
  };
  for (const Case& c : cases) {
    const TableDesc& d = Desc(c.table);
    EXPECT_EQ(KeyNames(d), c.key) << c.table;
    EXPECT_TRUE(d.alt_key.empty()) << c.table;
    EXPECT_FALSE(FindTableByName(c.table)->read_by_alt_key) << c.table;
  }
  // Warehouse, keyed by its first two columns, is read by name; its positions are not.
  EXPECT_EQ(KeyNames(Desc("Warehouse")), (std::vector<std::string>{"WhCode", "CompCode"}));

  CWarehousesRecord r;
  r.WhCode = "W1";
  r.CompCode = "001";
  r.Position = "A'1";
  // Key columns go to the WHERE clause and the others to SET. The unset memo and time stamp are
  // written as one blank, the apostrophe in the position is doubled, and the two blanks after
  // WHERE belong to the expected text.
  EXPECT_EQ(r.BuildUpdateSql("Warehouses"),
            "UPDATE Warehouses SET Warehouses.MEMO1 = ' ', Warehouses.UPDATETIME = ' ' WHERE  "
            "Warehouses.WHCODE = 'W1' and Warehouses.COMPCODE = '001' and Warehouses.POSITION = 'A''1'");
}

// Three key columns out of four leave one for SET, so an UPDATE of such a row can change nothing
// but its time stamp; another size is another row.
TEST(TableDescs, VariantTablesAreAllKeyButTheTimeStamp) {
  for (const char* table : {"DefineColor", "DefineSize", "DefineStrength"}) {
    const TableDesc& d = Desc(table);
    EXPECT_EQ(d.key_count, 3) << table;
    EXPECT_EQ(d.columns.size(), 4u) << table;
    EXPECT_TRUE(d.alt_key.empty()) << table;
  }
  CDefineSizeRecord r;
  r.InvCode = "A";
  r.CompCode = "001";
  r.Sizes = "XL";
  r.updatetime = "20260101-08:00:00";
  EXPECT_EQ(r.BuildUpdateSql("DefineSize"),
            "UPDATE DefineSize SET DefineSize.UPDATETIME = '20260101-08:00:00' WHERE  "
            "DefineSize.INVCODE = 'A' and DefineSize.COMPCODE = '001' and DefineSize.SIZES = 'XL'");
}

// Names of double-byte characters fill a column at exactly its maximum; one byte more fails.
TEST(TableDescs, DoubleByteNamesAtTheirMaximum) {
  // Lengths count bytes of GBK, not characters or UTF-8 bytes, so the sample is converted first;
  // in UTF-8 the same character would take three.
  const std::string han = plat::Utf8ToGbk("名");  // two bytes
  struct Case {
    const char* table;
    const char* column;
    int bytes;
  } cases[] = {
      {"Company", "CompName", 40},         {"Department", "DepName", 20},
      {"Warehouse", "WhName", 20},         {"Warehouses", "Position", 50},
      {"Customer", "CusName", 60},         {"Customer", "LegelPerson", 30},
      {"Vendor", "LegelPerson", 10},       {"Producer", "LegelPerson", 10},
      {"CustomerClass", "CCName", 20},     {"PayCondition", "PayName", 30},
      {"InventoryClass", "InvCName", 40},  {"Inventory", "InvName", 60},
      {"ProducerClass", "PCName", 20},     {"CustomerContact", "Sex", 2},
      {"PrintConfig", "printname", 30},    {"FieldConfig", "title", 100},
      {"Report1", "text4", 200},           {"Report2", "text5", 50},
      {"GenericDefine", "DefineType", 10}, {"VendorProducts", "Memo", 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    const TableDesc& d = Desc(c.table);
    int column = d.FindColumn(c.column);
    ASSERT_GE(column, 0);
    EXPECT_EQ(d.columns[static_cast<size_t>(column)].length, c.bytes);
    std::string full;
    // For a maximum of 40 bytes this makes 20 characters, which fit exactly; the "x" added below
    // makes 41. For Sex, with 2 bytes, a single character fills the column. The maxima in the
    // table are even, so no byte is left over.
    for (int i = 0; i < c.bytes / 2; ++i) full += han;
    std::unique_ptr<CTableRecord> r = d.make();
    r->SetValue(column, Value::Text(full));
    // CheckLengths looks at the whole record and gives 1 when everything fits, 0 otherwise. As the
    // record is new, the column set here alone decides the result.
    EXPECT_EQ(r->CheckLengths(), 1);
    r->SetValue(column, Value::Text(full + "x"));
    EXPECT_EQ(r->CheckLengths(), 0);
  }
}

// Customer and Vendor look alike but are two layouts; Producer follows Vendor's column for
// column under its own names and with its own maxima for the code and the memo.
TEST(TableDescs, PartnerLayouts) {
  const TableDesc& customer = Desc("Customer");
  const TableDesc& vendor = Desc("Vendor");
  const TableDesc& producer = Desc("Producer");
  // Assertions, not expectations, because the checks below index the columns by fixed positions up
  // to 45 and would read past the end of a shorter list.
  ASSERT_EQ(customer.columns.size(), 46u);
  ASSERT_EQ(vendor.columns.size(), 46u);
  ASSERT_EQ(producer.columns.size(), 46u);

  // cuspassword, which Vendor lacks, moves Customer's later columns on by one: ARMoney stands at
  // 33, APMoney at 32. Vendor's Tax at 40 evens the count out again, and both have 46 columns.
  EXPECT_STREQ(customer.columns[14].name, "cuspassword");
  EXPECT_EQ(customer.FindColumn("Tax"), -1);
  EXPECT_STREQ(vendor.columns[40].name, "Tax");
  EXPECT_EQ(vendor.columns[40].type, ColType::Bool);
  EXPECT_EQ(vendor.FindColumn("cuspassword"), -1);
  EXPECT_STREQ(customer.columns[33].name, "ARMoney");
  EXPECT_STREQ(vendor.columns[32].name, "APMoney");
  EXPECT_EQ(customer.columns[44].length, 100);
  EXPECT_EQ(vendor.columns[44].length, 200);
  // The short-name reads look up these columns.
  EXPECT_STREQ(customer.columns[3].name, "CusShort");
  EXPECT_STREQ(vendor.columns[3].name, "VenShort");
  EXPECT_EQ(customer.columns[3].length, 30);
  EXPECT_EQ(vendor.columns[3].length, 30);

  for (size_t i = 0; i < vendor.columns.size(); ++i) {
    const ColumnDesc& v = vendor.columns[i];
    const ColumnDesc& p = producer.columns[i];
    SCOPED_TRACE(v.name);
    EXPECT_EQ(p.type, v.type);
    // Columns 0, 2, 3 and 4 may differ in name, and 0 and 44 in length; the types must match
    // throughout. The two lengths exempted here are pinned after the loop.
    if (i != 0 && i != 2 && i != 3 && i != 4) {
      EXPECT_STREQ(p.name, v.name);
    }
    if (i != 0 && i != 44) {
      EXPECT_EQ(p.length, v.length);
    }
  }
  EXPECT_EQ(producer.columns[0].length, 16);
  EXPECT_EQ(producer.columns[44].length, 100);

  // Misspelt names stay as the tables spell them.
  for (const char* table : {"Customer", "Vendor", "Producer"}) {
    // FindColumn gives -1 for an unknown name, so it is asserted before the index is used.
    int i = Desc(table).FindColumn("LegelPerson");
    ASSERT_GE(i, 0) << table;
    EXPECT_STREQ(Desc(table).columns[static_cast<size_t>(i)].name, "LegelPerson");
  }
  const TableDesc& inventory = Desc("Inventory");
  EXPECT_STREQ(inventory.columns[20].name, "Comsume");
  EXPECT_STREQ(inventory.columns[23].name, "Accessary");
}

// Every column ends with the separator 0x08, the last one too, so an empty text leaves a separator
// alone. The literals are split because a hex escape takes in all hex digits that follow: "\x08"
// run together with "1" would be another character.
TEST(TableDescs, BodiesOfTheWorkedExamples) {
  const std::string stamp = "20260314-09:30:00";
  // An empty report row: 31 empty texts, every number as "0", the empty time stamp.
  auto empty_report = [](int numbers) {
    // One separator for each empty text, then "0" and a separator for each number, then the time
    // stamp's: Report1 with 18 numbers has 31 + 18 + 1 = 50 separators, Report2 with 30 has 62.
    std::string body(31, '\x08');
    for (int i = 0; i < numbers; ++i) body += "0\x08";
    return body + "\x08";
  };
  struct Case {
    const char* table;
    std::vector<std::pair<const char*, Value>> values;
    std::string body;
  } cases[] = {
      {"Company",
       {{"CompCode", Value::Text("001")}, {"Grade", Value::Long(1)}, {"updatetime", Value::Text(stamp)}},
       "001\x08\x08" "0\x08" "1\x08\x08\x08\x08\x08\x08" + stamp + "\x08"},
      {"Department",
       {{"DepCode", Value::Text("01")}, {"CompCode", Value::Text("001")}, {"Grade", Value::Long(1)},
        {"updatetime", Value::Text(stamp)}},
       "01\x08" "001\x08\x08" "0\x08" "1\x08\x08\x08\x08\x08\x08" + stamp + "\x08"},
      {"CustomerClass",
       {{"CCCode", Value::Text("01")}, {"CompCode", Value::Text("001")}, {"CCName", Value::Text("Retail")},
        {"Grade", Value::Long(2)}, {"EndFlag", Value::Bool(true)}},
       "01\x08" "001\x08" "Retail\x08" "2\x08" "1\x08\x08\x08"},
      {"Shipping",
       {{"ShipCode", Value::Text("01")}, {"CompCode", Value::Text("001")}, {"ShipName", Value::Text("Rail")}},
       "01\x08" "001\x08" "Rail\x08\x08"},
      {"Report1", {}, empty_report(18)},
      {"Report2", {}, empty_report(30)},
  };
  for (const Case& c : cases) {
    // A new record for each case, so that columns not named in `values` show their initial state:
    // nothing for a text, "0" for a number. Bool(true) comes out as "1".
    std::unique_ptr<CTableRecord> r = Desc(c.table).make();
    for (const auto& [column, value] : c.values) Set(*r, column, value);
    CMessageRecord m;
    r->ToText(m);
    EXPECT_EQ(m.socketmsg, c.body) << c.table;
  }
}

}  // namespace
