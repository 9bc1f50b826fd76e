// Every described table on the real server over loopback, on an SQLite account set and on
// PostgreSQL through ODBC: saved with every text at its maximum length and holding both
// kinds of quote, read by key, by alternate key and by short name where the registry says,
// found in the synchronisation of a later login where it is synchronised, and deleted, the
// existence rule before delete where the rules have one. The cases come from the registry
// and the descriptions: a table joins the walk by being described. Each subsystem is one
// test with a server of its own, so the walk runs in parallel under ctest.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "message/text_utils.h"
#include "platform/text.h"
#include "rules/documents.h"
#include "rules/posting_kinds.h"
#include "rules/rule_runner.h"
#include "session/notify.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tests/support/e2e_helpers.h"

namespace {

using plat::db::Value;
using testdb::Kind;
using testsupport::AdminLogin;
using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;

// Tables whose requests do not follow the generic pattern, walked by suites of their own.
// The office tables whose change messages go by receiver are left out by the change
// filter's own test (IsOaNotifyCode), not by name.
struct LeftOut {
  const char* table;
  const char* reason;
};
const LeftOut kLeftOut[] = {
    {"Admin", "the login exchange, which never reaches the table dispatchers"},
    {"GenericConfig", "a read is the next-number service (system_tables_e2e_test)"},
    {"UserInfo", "the login's own row; its password is kept aside and never sent back"},
    {"InstantMessage", "a save is relayed to its receiver, not stored"},
};

bool IsOfficeNotified(const TableEntry& e) {
  CMessageRecord m;
  m.msgtype = e.code;
  return IsOaNotifyCode(m);
}

bool Walked(const TableEntry& e) {
  if (e.desc() == nullptr || IsOfficeNotified(e)) return false;
  for (const LeftOut& l : kLeftOut) {
    if (std::strcmp(l.table, e.name) == 0) return false;
  }
  return true;
}

// One test: the walked tables of one subsystem on one engine.
struct Group {
  Kind kind;
  int subsystem;
};

std::vector<Group> Groups() {
  std::vector<Group> groups;
  for (Kind kind : {Kind::Sqlite, Kind::Postgres}) {
    for (const TableEntry* e : DescribedTables()) {
      if (!Walked(*e)) continue;
      bool known = false;
      for (const Group& g : groups) known = known || (g.kind == kind && g.subsystem == e->subsystem);
      if (!known) groups.push_back({kind, e->subsystem});
    }
  }
  return groups;
}

std::vector<const TableEntry*> TablesOf(int subsystem) {
  std::vector<const TableEntry*> out;
  for (const TableEntry* e : DescribedTables()) {
    if (Walked(*e) && e->subsystem == subsystem) out.push_back(e);
  }
  return out;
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
// the server; `seed` tells rows of one table apart. Numbers are negative and have
// fractions, so that their text forms are tested too.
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
      case ColType::Long: r->SetValue(n, Value::Long(-40 - seed - n)); break;
      case ColType::Double: r->SetValue(n, Value::Double(-1234.125 - seed - n)); break;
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

bool HasCompany(const TableDesc& desc, const std::vector<int>& columns) {
  for (int c : columns) {
    if (IsCompany(desc.columns[static_cast<size_t>(c)])) return true;
  }
  return false;
}

// The short name of a customer or a vendor, the two tables that answer "ReadT".
std::vector<int> ShortKey(const TableDesc& desc) {
  return {desc.FindColumn("CompCode"), desc.FindColumn(desc.name == "Customer" ? "CusShort" : "VenShort")};
}

// The column whose text one byte over its maximum must refuse the save: the first
// limited text that is no key, else the first limited key text, else the stamp (whose
// length is checked before the server replaces it).
int OverLongTarget(const TableDesc& desc) {
  int key_text = -1;
  for (size_t i = 0; i < desc.columns.size(); ++i) {
    const ColumnDesc& col = desc.columns[i];
    if (col.type != ColType::Text || col.length == 0 || IsStamp(col)) continue;
    if (static_cast<int>(i) >= desc.key_count) return static_cast<int>(i);
    if (key_text < 0) key_text = static_cast<int>(i);
  }
  return key_text >= 0 ? key_text : desc.FindColumn("updatetime");
}

// A column of a document's line that only the postings count, whatever a save sends (a
// stock-in line's issued quantity, an order line's done quantities): nothing books on the
// walk's rows, so it holds 0.
bool CountedByPostings(const TableDesc& desc, const ColumnDesc& column) {
  const TableEntry* entry = FindTableByName(desc.name);
  if (entry == nullptr || DocumentOfLines(entry->code) == nullptr) return false;
  for (int posted : desc.posted) {
    if (std::strcmp(desc.columns[static_cast<size_t>(posted)].name, column.name) == 0) return true;
  }
  return false;
}

// Every column of the message's row but the stamp equals `want`'s; the stamp is a fresh one.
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
    if (CountedByPostings(desc, desc.columns[i])) {
      EXPECT_EQ(got->GetValue(n).AsDouble(), 0) << what << ": column " << desc.columns[i].name;
      continue;
    }
    EXPECT_EQ(got->ColumnText(n), want.ColumnText(n)) << what << ": column " << desc.columns[i].name;
  }
}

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

class WalkBase {
 protected:
  // A client logged in as the administrator; `sync` receives the rows of the login.
  static std::unique_ptr<SessionClient> Admin(int port, const std::string& login = AdminLogin(),
                                              std::vector<CMessageRecord>* sync = nullptr) {
    return testsupport::LoggedIn(port, login, sync);
  }

  static CMessageRecord Ask(SessionClient& c, const CMessageRecord& request) { return testsupport::Ask(c, request); }

  static std::string Save(SessionClient& c, const CTableRecord& r, const std::string& code) {
    CMessageRecord reply = Ask(c, RecordMessage(r, code, "W1"));
    EXPECT_EQ(reply.msgcode, "W2");
    return reply.dest;
  }
  // A line of a document whose lines are kept only under their header gets its header
  // first, as clients write documents.
  static void SaveHeaderOf(SessionClient& c, const CTableRecord& line, const std::string& code) {
    const Document* doc = DocumentOfLines(code);
    if (doc == nullptr || doc->posting == nullptr || !doc->posting->NeedsHeader()) return;
    const TableEntry* header = FindTableByName(doc->header);
    std::unique_ptr<CTableRecord> row = FilledRecord(*header->desc(), 'H');
    for (int k = 0; k < row->desc().key_count; ++k) {
      const int column = line.desc().FindColumn(row->desc().columns[static_cast<size_t>(k)].name);
      row->SetValue(k, line.GetValue(column));
    }
    EXPECT_EQ(Save(c, *row, header->code), "Y") << doc->header;
  }
  static std::string ReadByKey(SessionClient& c, const CTableRecord& r, const std::string& code,
                               CMessageRecord* reply = nullptr) {
    CMessageRecord got = Ask(c, RecordMessage(*Only(r, KeyColumns(r.desc())), code, "R1"));
    if (reply != nullptr) *reply = got;
    return got.dest;
  }
  static std::string Delete(SessionClient& c, const CTableRecord& r, const std::string& code) {
    CMessageRecord reply = Ask(c, RecordMessage(*Only(r, KeyColumns(r.desc())), code, "D3"));
    EXPECT_EQ(reply.msgcode, "D4");
    return reply.dest;
  }
};

class TableWalk : public WalkBase, public ::testing::TestWithParam<Group> {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Prepare(GetParam().kind, &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(server_.Start()) << "the server did not start: " << server_.server().Output();
  }

  // Save, change message, reads by key, alternate key and short name of the filled row.
  void SaveAndRead(SessionClient& client, const TableEntry& entry, const CTableRecord& row);
  // Rows that differ from `row` in one key column alone are rows of their own.
  void KeyColumnsTellRowsApart(SessionClient& client, const TableEntry& entry, const CTableRecord& row);
  // An alternate key that holds the company finds the row of the requested company.
  void AltKeyByCompany(SessionClient& client, const TableEntry& entry);

  testsupport::EngineServer server_;
};

void TableWalk::SaveAndRead(SessionClient& client, const TableEntry& entry, const CTableRecord& row) {
  const TableDesc& desc = *entry.desc();
  const std::string code = entry.code;

  // A text one byte over its maximum is refused and writes nothing.
  {
    std::unique_ptr<CTableRecord> over = FilledRecord(desc, 'A');
    const int target = OverLongTarget(desc);
    over->SetValue(target, Value::Text(Filled(desc.columns[static_cast<size_t>(target)].length + 1, "A")));
    client.changes.clear();
    EXPECT_EQ(Save(client, *over, code), "N") << desc.columns[static_cast<size_t>(target)].name;
    EXPECT_TRUE(ChangesOf(client, code).empty());
    EXPECT_EQ(ReadByKey(client, row, code), "N");
  }

  // Save: one change message to the connections only for synchronised tables.
  client.changes.clear();
  ASSERT_EQ(Save(client, row, code), "Y");
  std::vector<CMessageRecord> changes = ChangesOf(client, code);
  if (entry.synchronised) {
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].msgcode, "TS");
    EXPECT_EQ(changes[0].sendroute, "FIRM");
    ExpectSameRow(row, changes[0], "change");
  } else {
    EXPECT_TRUE(changes.empty());
  }

  // Read by key.
  CMessageRecord read = RecordMessage(*Only(row, KeyColumns(desc)), code, "R1");
  read.logtime = "L1";
  CMessageRecord reply = Ask(client, read);
  EXPECT_EQ(reply.msgtype, "WT2");
  EXPECT_EQ(reply.msgcode, "R2");
  ASSERT_EQ(reply.dest, "Y");
  EXPECT_EQ(reply.logtime, "L1");
  ExpectSameRow(row, reply, "read");

  // Read by alternate key; a table without one answers with no verb and no answer.
  EXPECT_EQ(entry.read_by_alt_key, !desc.alt_key.empty());
  reply = Ask(client, RecordMessage(*Only(row, desc.alt_key), code, "R1", "ReadS"));
  if (entry.read_by_alt_key) {
    EXPECT_EQ(reply.msgtype, "WT2");
    ASSERT_EQ(reply.dest, "Y");
    ExpectSameRow(row, reply, "read by alternate key");
  } else {
    EXPECT_NE(reply.msgcode, "R2");
    EXPECT_NE(reply.dest, "Y");
  }

  // Read by short name: Customer and Vendor only.
  if (entry.read_by_short) {
    reply = Ask(client, RecordMessage(*Only(row, ShortKey(desc)), code, "R1", "ReadT"));
    ASSERT_EQ(reply.dest, "Y");
    ExpectSameRow(row, reply, "read by short name");
  } else {
    reply = Ask(client, RecordMessage(*Only(row, KeyColumns(desc)), code, "R1", "ReadT"));
    EXPECT_NE(reply.dest, "Y");
  }
}

void TableWalk::KeyColumnsTellRowsApart(SessionClient& client, const TableEntry& entry, const CTableRecord& row) {
  const TableDesc& desc = *entry.desc();
  const std::string code = entry.code;
  for (int k = 0; k < desc.key_count; ++k) {
    const ColumnDesc& col = desc.columns[static_cast<size_t>(k)];
    SCOPED_TRACE(std::string("key column ") + col.name);
    // The twin differs in this key column alone: an empty text, or the next number.
    std::unique_ptr<CTableRecord> twin = FilledRecord(desc, 'A');
    switch (col.type) {
      case ColType::Text: twin->SetValue(k, Value::Text("")); break;
      case ColType::Long: twin->SetValue(k, Value::Long(row.GetValue(k).AsLong() + 1)); break;
      case ColType::Double: twin->SetValue(k, Value::Double(row.GetValue(k).AsDouble() + 0.5)); break;
      case ColType::Bool: twin->SetValue(k, Value::Bool(false)); break;
    }
    ASSERT_EQ(Save(client, *twin, code), "Y");
    CMessageRecord reply;
    ASSERT_EQ(ReadByKey(client, *twin, code, &reply), "Y");
    ExpectSameRow(*twin, reply, "twin");
    // A second save of the row renews it; for a synchronised table it is announced again.
    client.changes.clear();
    ASSERT_EQ(Save(client, row, code), "Y");
    EXPECT_EQ(ChangesOf(client, code).size(), entry.synchronised ? 1u : 0u);
    // Deleting the twin leaves the row.
    EXPECT_EQ(Delete(client, *twin, code), "Y");
    EXPECT_EQ(ReadByKey(client, *twin, code), "N");
    ASSERT_EQ(ReadByKey(client, row, code, &reply), "Y");
    ExpectSameRow(row, reply, "row beside the twin");
  }
}

void TableWalk::AltKeyByCompany(SessionClient& client, const TableEntry& entry) {
  const TableDesc& desc = *entry.desc();
  const std::string code = entry.code;
  std::unique_ptr<CTableRecord> first = FilledRecord(desc, 'B', "001");
  std::unique_ptr<CTableRecord> second = FilledRecord(desc, 'B', "002");
  SaveHeaderOf(client, *first, code);
  SaveHeaderOf(client, *second, code);
  ASSERT_EQ(Save(client, *first, code), "Y");
  ASSERT_EQ(Save(client, *second, code), "Y");
  for (const CTableRecord* r : {first.get(), second.get()}) {
    CMessageRecord reply = Ask(client, RecordMessage(*Only(*r, desc.alt_key), code, "R1", "ReadS"));
    ASSERT_EQ(reply.dest, "Y");
    ExpectSameRow(*r, reply, "by alternate key of its company");
  }
  // Deleting one company's row leaves the other's.
  EXPECT_EQ(Delete(client, *first, code), "Y");
  EXPECT_EQ(ReadByKey(client, *second, code), "Y");
  if (entry.read_by_short) {
    std::unique_ptr<CTableRecord> short_read = Only(*second, ShortKey(desc));
    CMessageRecord reply = Ask(client, RecordMessage(*short_read, code, "R1", "ReadT"));
    ASSERT_EQ(reply.dest, "Y");
    ExpectSameRow(*second, reply, "by short name of its company");
    short_read->SetValue(desc.FindColumn("CompCode"), Value::Text("001"));
    EXPECT_EQ(Ask(client, RecordMessage(*short_read, code, "R1", "ReadT")).dest, "N");
  }
  EXPECT_EQ(Delete(client, *second, code), "Y");
}

TEST_P(TableWalk, EveryTableOfTheSubsystem) {
  const std::vector<const TableEntry*> tables = TablesOf(GetParam().subsystem);
  ASSERT_FALSE(tables.empty());
  auto client = Admin(server_.port());
  std::vector<std::unique_ptr<CTableRecord>> rows;
  for (const TableEntry* e : tables) {
    SCOPED_TRACE(e->name);
    const TableDesc& desc = *e->desc();
    rows.push_back(FilledRecord(desc, 'A'));
    const CTableRecord& row = *rows.back();
    ASSERT_EQ(row.CheckLengths(), 1);
    SaveHeaderOf(*client, row, e->code);
    SaveAndRead(*client, *e, row);
    if (HasFatalFailure()) return;
    if (desc.key_count >= 3) KeyColumnsTellRowsApart(*client, *e, row);
    if (HasCompany(desc, desc.alt_key) && HasCompany(desc, KeyColumns(desc))) AltKeyByCompany(*client, *e);
    if (HasFatalFailure()) return;
  }

  // A later login of today sends the saved rows of the synchronised tables.
  std::vector<CMessageRecord> sync;
  const std::string today = NowStamp().substr(0, 8);
  client = Admin(server_.port(), AdminLogin(1, today), &sync);
  for (size_t t = 0; t < tables.size(); ++t) {
    const TableEntry& e = *tables[t];
    SCOPED_TRACE(e.name);
    int found = 0;
    for (const CMessageRecord& m : sync) {
      if (m.msgtype != e.code || !SameKey(*rows[t], m)) continue;
      ++found;
      EXPECT_EQ(m.sendto, "admin");
      ExpectSameRow(*rows[t], m, "synchronisation");
    }
    EXPECT_EQ(found, e.synchronised ? 1 : 0);
  }

  // Delete; a second delete of the now missing row is refused where a rule checks it.
  for (size_t t = 0; t < tables.size(); ++t) {
    const TableEntry& e = *tables[t];
    SCOPED_TRACE(e.name);
    client->changes.clear();
    EXPECT_EQ(Delete(*client, *rows[t], e.code), "Y");
    EXPECT_TRUE(ChangesOf(*client, e.code).empty());  // deletes announce nothing
    EXPECT_EQ(ReadByKey(*client, *rows[t], e.code), "N");
    CMessageRecord reply = Ask(*client, RecordMessage(*Only(*rows[t], KeyColumns(*e.desc())), e.code, "D3"));
    if (RefusesDeleteOfMissingRow(e.name)) {
      EXPECT_EQ(reply.dest, "N");
      EXPECT_EQ(reply.reject, GBK_TEXT("记录不存在"));
    } else {
      EXPECT_EQ(reply.dest, "Y");
    }
  }
}

std::string GroupName(const ::testing::TestParamInfo<Group>& info) {
  return std::string(testdb::KindName(info.param.kind)) + "_Subsystem" + std::to_string(info.param.subsystem);
}

INSTANTIATE_TEST_SUITE_P(Described, TableWalk, ::testing::ValuesIn(Groups()), GroupName);

// The tables left out are real tables, and every other described table is walked.
TEST(TableWalkCases, LeaveOutOnlyNamedTables) {
  for (const LeftOut& l : kLeftOut) EXPECT_NE(FindTableByName(l.table), nullptr) << l.table;
  EXPECT_TRUE(Walked(*FindTableByName("Customer")));
  EXPECT_FALSE(Walked(*FindTableByName("OAEvents")));
}

// A company is read by name alone, across the companies of the account set.
class BaseDataServer : public WalkBase, public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.Output();
  }
  ServerProcess server_;
};

TEST_F(BaseDataServer, CompanyIsReadByNameAcrossCompanies) {
  auto client = Admin(server_.port());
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
  auto client = Admin(server_.port());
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
  CMessageRecord reply;
  ASSERT_EQ(ReadByKey(*client, *r, "05", &reply), "Y");
  ExpectSameRow(*r, reply, "customer");
}

}  // namespace
