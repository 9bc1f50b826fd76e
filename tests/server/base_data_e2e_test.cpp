// The organisation, partner and item tables on the real server over loopback: every table
// is saved, read by key, by alternate key and by short name where it has them, found in the
// synchronisation of a later login, and deleted. Records are filled from the table
// descriptions, so one walk covers every table of the three areas.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "message/text_utils.h"
#include "platform/text.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::RecordMessage;

using plat::db::Value;
using testsupport::ServerProcess;
using testsupport::SessionClient;

const std::string kAdminLogin = std::string("admin.") + ServerProcess::kAdminPassword + ".1.0.001";

// One table of the base-data areas as its users see it.
struct Case {
  const char* table;
  const char* alt_key;  // the alternate key's columns in their own order; "" for none
  bool exists_rule;     // a delete of a missing row is refused with "记录不存在"
};

const Case kCases[] = {
    {"Company", "CompName", true},
    {"Warehouse", "CompCode,WhName", true},
    {"Department", "CompCode,DepName", true},
    {"Person", "CompCode,PersonName", true},
    {"Warehouses", "", false},
    {"BusType", "BusName,CompCode", true},
    {"Expense", "ExpName,CompCode", true},
    {"GenericDefine", "", false},
    {"Customer", "CompCode,CusName", true},
    {"Vendor", "CompCode,VenName", true},
    {"CustomerClass", "CCName,CompCode", true},
    {"VendorClass", "VCName,CompCode", true},
    {"DistrictCode", "CompCode,DistName", true},
    {"PayCondition", "PayName,CompCode", true},
    {"Shipping", "ShipName,CompCode", true},
    {"TradeCode", "TradeName,CompCode", false},
    {"CustomerContact", "", false},
    {"VendorContact", "", false},
    {"VendorProducts", "", false},
    {"Inventory", "InvName,CompCode", true},
    {"InventoryClass", "InvCName,CompCode", true},
    {"InventoryUnit", "", false},
    {"InventoryCustomer", "InvCusName,CompCode", false},
    {"InventoryVendor", "InvVenName,CompCode", false},
    {"DefineColor", "", false},
    {"DefineSize", "", false},
    {"DefineStrength", "", false},
    {"Producer", "CompCode,ProducerName", false},
    {"ProducerClass", "PCName,CompCode", false},
};

const TableEntry& EntryOf(const Case& c) {
  const TableEntry* e = FindTableByName(c.table);
  if (e == nullptr || e->desc() == nullptr) throw std::runtime_error(std::string("undescribed ") + c.table);
  return *e;
}

bool IsStamp(const ColumnDesc& col) { return col.upper == "UPDATETIME"; }
bool IsCompany(const ColumnDesc& col) { return col.upper == "COMPCODE"; }

// A text of exactly `length` bytes: the tag, then a quote of each kind where there is
// room, then two-byte characters, and one letter when a byte is left over.
std::string Filled(int length, const std::string& tag) {
  if (length == 0) length = 64;
  std::string v = tag.substr(0, static_cast<size_t>(length));
  if (v.size() + 2 <= static_cast<size_t>(length)) v += "'\"";
  const std::string wide = GBK_TEXT("货");
  while (v.size() + wide.size() <= static_cast<size_t>(length)) v += wide;
  if (v.size() < static_cast<size_t>(length)) v += 'x';
  return v;
}

// Every column filled to its maximum, `CompCode` set to `company`, `updatetime` left to
// the server; `seed` tells rows of one test apart.
std::unique_ptr<CTableRecord> FilledRecord(const TableDesc& desc, char seed, const std::string& company = "001") {
  std::unique_ptr<CTableRecord> r = desc.make();
  for (size_t i = 0; i < desc.columns.size(); ++i) {
    const ColumnDesc& col = desc.columns[i];
    const int n = static_cast<int>(i);
    if (IsStamp(col)) continue;
    if (IsCompany(col)) {
      r->SetValue(n, Value::Text(company));
      continue;
    }
    switch (col.type) {
      case ColType::Text: r->SetValue(n, Value::Text(Filled(col.length, std::string(1, seed) + std::to_string(i)))); break;
      case ColType::Long: r->SetValue(n, Value::Long(40 + seed)); break;
      case ColType::Double: r->SetValue(n, Value::Double(2.5 + seed)); break;
      case ColType::Bool: r->SetValue(n, Value::Bool(true)); break;
    }
  }
  return r;
}

// A record holding only the given columns of `from`.
std::unique_ptr<CTableRecord> Only(const CTableRecord& from, const std::vector<int>& columns) {
  std::unique_ptr<CTableRecord> r = from.desc().make();
  for (int c : columns) r->SetValue(c, from.GetValue(c));
  return r;
}

std::vector<int> KeyColumns(const TableDesc& desc) {
  std::vector<int> key;
  for (int i = 0; i < desc.key_count; ++i) key.push_back(i);
  return key;
}

std::string ColumnNames(const TableDesc& desc, const std::vector<int>& columns) {
  std::string names;
  for (int c : columns) {
    if (!names.empty()) names += ",";
    names += desc.columns[static_cast<size_t>(c)].name;
  }
  return names;
}


// Every column of `got` but the stamp equals `want`'s; the stamp is a fresh one.
void ExpectSameRow(const CTableRecord& want, const CMessageRecord& message, const std::string& what) {
  std::unique_ptr<CTableRecord> got = want.desc().make();
  got->FromText(message);
  const TableDesc& desc = want.desc();
  for (size_t i = 0; i < desc.columns.size(); ++i) {
    const int n = static_cast<int>(i);
    if (IsStamp(desc.columns[i])) {
      EXPECT_EQ(got->ColumnText(n).size(), 17u) << what << ": " << got->ColumnText(n);
      continue;
    }
    EXPECT_EQ(got->ColumnText(n), want.ColumnText(n)) << what << ": column " << desc.columns[i].name;
  }
}

// The short name of a customer or a vendor.
int ShortColumn(const TableDesc& desc) { return desc.FindColumn(desc.name == "Customer" ? "CusShort" : "VenShort"); }

// The change messages of one table that a client received (a login's own change of its
// user row may arrive among them).
std::vector<CMessageRecord> ChangesOf(const SessionClient& c, const std::string& code) {
  std::vector<CMessageRecord> out;
  for (const CMessageRecord& m : c.changes) {
    if (m.msgtype == code) out.push_back(m);
  }
  return out;
}

bool SameKey(const CTableRecord& a, const CMessageRecord& message) {
  std::unique_ptr<CTableRecord> b = a.desc().make();
  b->FromText(message);
  return b->KeyValues() == a.KeyValues();
}

class BaseDataServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new ServerProcess();
    ASSERT_TRUE(server_->Start()) << server_->Output();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // A client logged in as the administrator; `sync` receives the rows of the login.
  static std::unique_ptr<SessionClient> Admin(const std::string& login = kAdminLogin,
                                              std::vector<CMessageRecord>* sync = nullptr) {
    auto c = std::make_unique<SessionClient>();
    EXPECT_TRUE(c->Connect(server_->port()));
    std::string answer = c->Login(login, "1.03", sync);
    EXPECT_EQ(answer.substr(0, 2), "Y:") << answer;
    return c;
  }

  static CMessageRecord Ask(SessionClient& c, const CMessageRecord& request) {
    CMessageRecord reply;
    EXPECT_TRUE(c.Request(request, reply));
    return reply;
  }

  static std::string Save(SessionClient& c, const CTableRecord& r, const std::string& code) {
    CMessageRecord reply = Ask(c, RecordMessage(r, code, "W1"));
    EXPECT_EQ(reply.msgcode, "W2");
    return reply.dest;
  }

  static ServerProcess* server_;
};

ServerProcess* BaseDataServer::server_ = nullptr;

class TableWalk : public BaseDataServer, public ::testing::WithParamInterface<Case> {};

TEST_P(TableWalk, SaveReadSynchroniseDelete) {
  const Case& c = GetParam();
  const TableEntry& entry = EntryOf(c);
  const TableDesc& desc = *entry.desc();
  const std::string code = entry.code;
  // The description keeps the alternate key in its own order.
  EXPECT_EQ(ColumnNames(desc, desc.alt_key), c.alt_key);
  EXPECT_EQ(entry.read_by_alt_key, !desc.alt_key.empty());

  auto client = Admin();
  std::unique_ptr<CTableRecord> row = FilledRecord(desc, 'A');
  ASSERT_EQ(row->CheckLengths(), 1);

  // A text one byte over its maximum is refused and writes nothing.
  {
    // The first text that is no key, or the first key column where every column is key.
    std::unique_ptr<CTableRecord> over = FilledRecord(desc, 'A');
    int target = 0;
    for (size_t i = static_cast<size_t>(desc.key_count); i < desc.columns.size(); ++i) {
      const ColumnDesc& col = desc.columns[i];
      if (col.type == ColType::Text && col.length > 0 && !IsStamp(col)) {
        target = static_cast<int>(i);
        break;
      }
    }
    over->SetValue(target, Value::Text(Filled(desc.columns[static_cast<size_t>(target)].length + 1, "A")));
    client->changes.clear();
    EXPECT_EQ(Save(*client, *over, code), "N");
    EXPECT_TRUE(ChangesOf(*client, code).empty());
    EXPECT_EQ(Ask(*client, RecordMessage(*Only(*row, KeyColumns(desc)), code, "R1")).dest, "N");
  }

  // Save: one change message to the connections only for synchronised tables.
  client->changes.clear();
  ASSERT_EQ(Save(*client, *row, code), "Y");
  std::vector<CMessageRecord> changes = ChangesOf(*client, code);
  if (entry.synchronised) {
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].msgcode, "TS");
    EXPECT_EQ(changes[0].sendroute, "FIRM");
    ExpectSameRow(*row, changes[0], "change");
  } else {
    EXPECT_TRUE(changes.empty());
  }

  // Read by key.
  CMessageRecord read = RecordMessage(*Only(*row, KeyColumns(desc)), code, "R1");
  read.logtime = "L1";
  CMessageRecord reply = Ask(*client, read);
  EXPECT_EQ(reply.msgtype, "WT2");
  EXPECT_EQ(reply.msgcode, "R2");
  ASSERT_EQ(reply.dest, "Y");
  EXPECT_EQ(reply.logtime, "L1");
  ExpectSameRow(*row, reply, "read");

  // Read by alternate key; a table without one answers with no verb and no answer.
  reply = Ask(*client, RecordMessage(*Only(*row, desc.alt_key), code, "R1", "ReadS"));
  if (desc.alt_key.empty()) {
    EXPECT_NE(reply.msgcode, "R2");
    EXPECT_NE(reply.dest, "Y");
  } else {
    EXPECT_EQ(reply.msgtype, "WT2");
    ASSERT_EQ(reply.dest, "Y");
    ExpectSameRow(*row, reply, "read by alternate key");
  }

  // Read by short name: Customer and Vendor only.
  if (entry.read_by_short) {
    std::vector<int> short_key = {desc.FindColumn("CompCode"), ShortColumn(desc)};
    reply = Ask(*client, RecordMessage(*Only(*row, short_key), code, "R1", "ReadT"));
    ASSERT_EQ(reply.dest, "Y");
    ExpectSameRow(*row, reply, "read by short name");
  } else {
    reply = Ask(*client, RecordMessage(*Only(*row, KeyColumns(desc)), code, "R1", "ReadT"));
    EXPECT_NE(reply.dest, "Y");
  }

  // A later login of today sends the saved row with the synchronisation.
  std::vector<CMessageRecord> sync;
  const std::string today = NowStamp().substr(0, 8);
  client = Admin(std::string("admin.") + ServerProcess::kAdminPassword + ".1." + today + ".001", &sync);
  int found = 0;
  for (const CMessageRecord& m : sync) {
    if (m.msgtype != code || !SameKey(*row, m)) continue;
    ++found;
    EXPECT_EQ(m.sendto, "admin");
    ExpectSameRow(*row, m, "synchronisation");
  }
  EXPECT_EQ(found, entry.synchronised ? 1 : 0);

  // Delete; a second delete of the now missing row is refused where a rule checks it.
  client->changes.clear();
  reply = Ask(*client, RecordMessage(*Only(*row, KeyColumns(desc)), code, "D3"));
  EXPECT_EQ(reply.msgcode, "D4");
  EXPECT_EQ(reply.dest, "Y") << reply.reject;
  EXPECT_TRUE(ChangesOf(*client, code).empty());  // deletes announce nothing
  EXPECT_EQ(Ask(*client, read).dest, "N");
  reply = Ask(*client, RecordMessage(*Only(*row, KeyColumns(desc)), code, "D3"));
  if (c.exists_rule) {
    EXPECT_EQ(reply.dest, "N");
    EXPECT_EQ(reply.reject, GBK_TEXT("记录不存在"));
  } else {
    EXPECT_EQ(reply.dest, "Y");
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.table; }

INSTANTIATE_TEST_SUITE_P(BaseData, TableWalk, ::testing::ValuesIn(kCases), CaseName);

// Every described table of the three areas is in the walk.
TEST(BaseDataCases, CoverEveryTableOfTheAreas) {
  for (const TableEntry* e : DescribedTables()) {
    if (e->subsystem < 7 || e->subsystem > 9) continue;
    bool listed = false;
    for (const Case& c : kCases) listed = listed || e->name == std::string(c.table);
    EXPECT_TRUE(listed) << e->name;
  }
}

// The alternate key finds the row of the requested company when two companies share the
// name; a second company's row with the same key is a row of its own.
class AltKeyByCompany : public BaseDataServer, public ::testing::WithParamInterface<Case> {};

TEST_P(AltKeyByCompany, FindsTheRowOfTheRequestedCompany) {
  const TableEntry& entry = EntryOf(GetParam());
  const TableDesc& desc = *entry.desc();
  auto client = Admin();
  std::unique_ptr<CTableRecord> first = FilledRecord(desc, 'B', "001");
  std::unique_ptr<CTableRecord> second = FilledRecord(desc, 'B', "002");
  ASSERT_EQ(Save(*client, *first, entry.code), "Y");
  ASSERT_EQ(Save(*client, *second, entry.code), "Y");
  for (const CTableRecord* r : {first.get(), second.get()}) {
    CMessageRecord reply = Ask(*client, RecordMessage(*Only(*r, desc.alt_key), entry.code, "R1", "ReadS"));
    ASSERT_EQ(reply.dest, "Y");
    ExpectSameRow(*r, reply, "by alternate key");
    reply = Ask(*client, RecordMessage(*Only(*r, KeyColumns(desc)), entry.code, "R1"));
    ASSERT_EQ(reply.dest, "Y");
    ExpectSameRow(*r, reply, "by key");
  }
  // Deleting one company's row leaves the other's.
  EXPECT_EQ(Ask(*client, RecordMessage(*Only(*first, KeyColumns(desc)), entry.code, "D3")).dest, "Y");
  EXPECT_EQ(Ask(*client, RecordMessage(*Only(*second, KeyColumns(desc)), entry.code, "R1")).dest, "Y");
  if (entry.read_by_short) {
    std::unique_ptr<CTableRecord> short_read = Only(*second, {desc.FindColumn("CompCode"), ShortColumn(desc)});
    CMessageRecord reply = Ask(*client, RecordMessage(*short_read, entry.code, "R1", "ReadT"));
    ASSERT_EQ(reply.dest, "Y");
    ExpectSameRow(*second, reply, "by short name");
    short_read->SetValue(desc.FindColumn("CompCode"), Value::Text("001"));
    EXPECT_EQ(Ask(*client, RecordMessage(*short_read, entry.code, "R1", "ReadT")).dest, "N");
  }
}

std::vector<Case> CompanyScopedAltKeys() {
  std::vector<Case> cases;
  for (const Case& c : kCases) {
    if (std::string(c.alt_key).find("CompCode") != std::string::npos) cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(BaseData, AltKeyByCompany, ::testing::ValuesIn(CompanyScopedAltKeys()), CaseName);

// Tables keyed on three columns: rows that differ in the last key column alone are rows of
// their own; where every column but the stamp is key, a second save renews the stamp and
// announces the row again.
class ThreeColumnKey : public BaseDataServer, public ::testing::WithParamInterface<Case> {};

TEST_P(ThreeColumnKey, LastKeyColumnTellsRowsApart) {
  const TableEntry& entry = EntryOf(GetParam());
  const TableDesc& desc = *entry.desc();
  ASSERT_EQ(desc.key_count, 3);
  auto client = Admin();
  std::unique_ptr<CTableRecord> one = FilledRecord(desc, 'C');
  // The last key column that is not the company.
  int last = desc.key_count - 1;
  if (IsCompany(desc.columns[static_cast<size_t>(last)])) --last;
  std::unique_ptr<CTableRecord> two = FilledRecord(desc, 'C');
  two->SetValue(last, Value::Text(Filled(desc.columns[static_cast<size_t>(last)].length, "D")));
  ASSERT_EQ(Save(*client, *one, entry.code), "Y");
  ASSERT_EQ(Save(*client, *two, entry.code), "Y");
  client->changes.clear();
  ASSERT_EQ(Save(*client, *one, entry.code), "Y");
  std::vector<CMessageRecord> changes = ChangesOf(*client, entry.code);
  ASSERT_EQ(changes.size(), 1u);
  ExpectSameRow(*one, changes[0], "second save");

  EXPECT_EQ(Ask(*client, RecordMessage(*Only(*one, KeyColumns(desc)), entry.code, "D3")).dest, "Y");
  EXPECT_EQ(Ask(*client, RecordMessage(*Only(*one, KeyColumns(desc)), entry.code, "R1")).dest, "N");
  CMessageRecord reply = Ask(*client, RecordMessage(*Only(*two, KeyColumns(desc)), entry.code, "R1"));
  ASSERT_EQ(reply.dest, "Y");
  ExpectSameRow(*two, reply, "other row");
}

std::vector<Case> ThreeColumnKeys() {
  std::vector<Case> cases;
  for (const Case& c : kCases) {
    if (EntryOf(c).desc()->key_count == 3) cases.push_back(c);
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(BaseData, ThreeColumnKey, ::testing::ValuesIn(ThreeColumnKeys()), CaseName);

// A company is read by name alone, across the companies of the account set.
TEST_F(BaseDataServer, CompanyIsReadByNameAcrossCompanies) {
  auto client = Admin();
  std::unique_ptr<CTableRecord> company = FilledRecord(*FindTableDesc("Company"), 'E', "C9");
  ASSERT_EQ(Save(*client, *company, "72"), "Y");
  std::unique_ptr<CTableRecord> by_name = Only(*company, {1});
  by_name->SetValue(0, Value::Text("001"));
  CMessageRecord reply = Ask(*client, RecordMessage(*by_name, "72", "R1", "ReadS"));
  ASSERT_EQ(reply.dest, "Y");
  ExpectSameRow(*company, reply, "company by name");
}

// A customer's own password is a column like any other: saved, announced and read back.
TEST_F(BaseDataServer, CustomerPasswordIsAPlainColumn) {
  auto client = Admin();
  client->changes.clear();
  const TableDesc& desc = *FindTableDesc("Customer");
  std::unique_ptr<CTableRecord> r = FilledRecord(desc, 'F');
  const int password = desc.FindColumn("cuspassword");
  r->SetValue(password, Value::Text("secret1"));
  ASSERT_EQ(Save(*client, *r, "05"), "Y");
  std::vector<CMessageRecord> changes = ChangesOf(*client, "05");
  ASSERT_EQ(changes.size(), 1u);
  std::unique_ptr<CTableRecord> changed = desc.make();
  changed->FromText(changes[0]);
  EXPECT_EQ(changed->ColumnText(password), "secret1");
  CMessageRecord reply = Ask(*client, RecordMessage(*Only(*r, KeyColumns(desc)), "05", "R1"));
  ASSERT_EQ(reply.dest, "Y");
  ExpectSameRow(*r, reply, "customer");
}

}  // namespace
