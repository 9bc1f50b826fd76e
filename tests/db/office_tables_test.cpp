// The customer-relations, office-workflow and collaboration tables: log texts of any
// length kept whole on both engines, the routing tables told apart by their step, the
// action codes as the one synchronised master table of the area, the tables whose changes
// reach no client, and the office tables kept out of the local work database.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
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
#include "tables/record.h"
#include "tables/registry.h"
#include "tests/support/gateway_fixture.h"
#include "tests/support/record_message.h"

namespace {

using plat::db::Value;
using testdb::Kind;
using testsupport::RecordMessage;

const char* const kAreaTables[] = {
    "CRMContact",       "CRMContacts",        "CRMFeedback",     "CRMFeedbacks",     "CRMFeedbackt",
    "CRMSaleHistory",   "CRMSaleHistorys",    "CRMSaleOpp",      "CRMSaleOpps",      "CRMSaleOppt",
    "CRMServiceOpp",    "CRMServiceOpps",     "CRMServiceOppt",  "OAEverything",     "OAEverythings",
    "OAEverythingReader", "OAEverythingDone", "OAActionOpinion", "OAActionCode",     "OAListToDo",
    "OAListDone",       "Document",           "OAEvents",        "OAMeeting",        "OAMeetings",
    "OASchedule",       "OAWorkDiary",        "OADiscussion",    "OADiscussions",    "OAVoteCount",
    "OAInfoShare",      "OAContact",          "InstantMessage"};

// The log and content columns, which take a text of any length.
struct Memo {
  const char* table;
  const char* column;
};
const Memo kMemos[] = {
    {"CRMContacts", "ContLog"},       {"CRMFeedbacks", "FeedLog"},       {"CRMFeedbackt", "ExecuteLog"},
    {"CRMSaleOppt", "SaleLog"},       {"CRMServiceOpps", "ServiceLog"},  {"CRMServiceOppt", "ExecuteLog"},
    {"OAEverythings", "EveryLog"},    {"OAMeeting", "Content"},          {"OAMeetings", "MeetingLog"},
    {"OAWorkDiary", "Content"},       {"OAInfoShare", "Memo"},           {"OADiscussions", "MessageContent"},
    {"InstantMessage", "Content"},
};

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

std::unique_ptr<CTableRecord> Make(const std::string& table) { return Desc(table).make(); }

void Set(CTableRecord& r, const char* column, const Value& v) {
  const int i = r.desc().FindColumn(column);
  if (i < 0) throw std::runtime_error(std::string("no column ") + column);
  r.SetValue(i, v);
}
void Set(CTableRecord& r, const char* column, const std::string& text) { Set(r, column, Value::Text(text)); }

std::string Get(const CTableRecord& r, const char* column) {
  return r.GetValue(r.desc().FindColumn(column)).AsText();
}

std::string Code(const std::string& table) { return FindTableByName(table)->code; }

TEST(OfficeTables, KeysAlternateKeysAndWhereTheyAreServed) {
  struct Keys {
    const char* table;
    std::vector<std::string> key, alt;
  } keys[] = {
      {"CRMSaleHistorys", {"IDKey"}, {"HistCode", "InvCode"}},
      {"CRMSaleOpps", {"IDKey"}, {"OppCode", "InvCode"}},
      {"CRMServiceOpp", {"OppCode"}, {}},
      {"OAEverythingReader", {"EveryCode", "ReaderID", "Steps"}, {"EveryCode", "Steps"}},
      {"OAActionOpinion", {"EveryCode", "ReaderID", "Steps"}, {}},
      {"OAEverythingDone", {"EveryCode", "ReaderID"}, {}},
      {"OAActionCode", {"ActCode", "CompCode"}, {"ActName", "CompCode"}},
      {"OAListToDo", {"EveryCode", "ReaderID", "Steps"}, {"EveryCode", "Steps"}},
      {"OAListDone", {"EveryCode", "ReaderID", "Steps"}, {"EveryCode", "Steps"}},
      {"OAInfoShare", {"InfoShareCode"}, {}},
  };
  for (const Keys& k : keys) {
    SCOPED_TRACE(k.table);
    const TableDesc& d = Desc(k.table);
    std::vector<int> key(static_cast<size_t>(d.key_count));
    for (int i = 0; i < d.key_count; ++i) key[static_cast<size_t>(i)] = i;
    EXPECT_EQ(Names(d, key), k.key);
    EXPECT_EQ(Names(d, d.alt_key), k.alt);
    EXPECT_EQ(FindTableByName(k.table)->read_by_alt_key, !k.alt.empty());
  }
  std::set<std::string> memos;
  for (const Memo& m : kMemos) memos.insert(std::string(m.table) + "." + m.column);
  for (size_t n = 0; n < std::size(kAreaTables); ++n) {
    const char* table = kAreaTables[n];
    SCOPED_TRACE(table);
    const TableEntry* e = FindTableByName(table);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->desc(), &Desc(table));
    // Only the action codes are a synchronised master table; the office tables stay out
    // of the local work database, the customer tables and the documents are in it.
    EXPECT_EQ(e->synchronised, std::string(table) == "OAActionCode");
    EXPECT_EQ(e->in_local_db(), std::string(table).rfind("OA", 0) != 0 && std::string(table) != "InstantMessage");
    EXPECT_EQ(e->subsystem, n < 13 ? 27 : n < 23 ? 28 : 29);
    for (const ColumnDesc& c : e->desc()->columns) {
      const bool memo = c.type == ColType::Text && c.length == 0;
      EXPECT_EQ(memo, memos.count(std::string(table) + "." + c.name) == 1) << c.name;
    }
  }
  // The action codes are synchronised between the production types and the vehicles.
  const std::vector<const TableEntry*>& sync = SynchronisedTables();
  auto at = [&](const char* name) {
    return std::find_if(sync.begin(), sync.end(), [&](const TableEntry* e) { return e->name == std::string(name); }) -
           sync.begin();
  };
  EXPECT_EQ(at("OAActionCode"), at("ManuType") + 1);
  EXPECT_EQ(at("OAMotor"), at("OAActionCode") + 1);
}

SessionContext Session(const std::string& right = GBK_TEXT("一级")) {
  SessionContext s;
  s.accountSet = 1;
  s.userId = "u1";
  s.compCode = "001";
  s.depCode = "D1";
  s.userRight = right;
  return s;
}

using OfficeTablesTest = testdb::GatewayTest;

// A log far longer than every other column, with line breaks, both quotes and double-byte
// characters, is saved and read back byte for byte: the engines hold it as long text.
TEST_P(OfficeTablesTest, LogTextsOfAnyLengthAreKeptWhole) {
  std::string log;
  while (log.size() < 10000) log += "a'b\"c\r\n" + plat::Utf8ToGbk("记录") + "\n";
  for (const Memo& m : kMemos) {
    SCOPED_TRACE(m.table);
    std::unique_ptr<CTableRecord> r = Make(m.table);
    r->SetValue(0, Value::Text("k'1"));
    Set(*r, m.column, log);
    EXPECT_EQ(r->CheckLengths(), 1);
    ASSERT_EQ(DispatchSave(RecordMessage(*r, Code(m.table), "W1"), *gw_), 1);
    std::unique_ptr<CTableRecord> key = Make(m.table);
    key->SetValue(0, Value::Text("k'1"));
    CMessageRecord reply;
    ASSERT_EQ(DispatchRead(RecordMessage(*key, Code(m.table), "R1"), *gw_, reply), 1);
    std::unique_ptr<CTableRecord> back = Make(m.table);
    back->FromText(reply);
    EXPECT_EQ(Get(*back, m.column), log);
  }
}

// The routing and list tables are keyed by item, reader and step: the same reader at two
// steps is two rows, a read by item and step takes one of the readers of that step, and the
// done items, keyed without a step, keep one row per item and reader.
TEST_P(OfficeTablesTest, StepsTellRoutingRowsApart) {
  struct Row {
    const char* reader;
    int steps;
  };
  const Row rows[] = {{"R'1", 1}, {"R'1", -2}, {"R2", 1}};
  for (const char* table : {"OAEverythingReader", "OAActionOpinion", "OAListToDo", "OAListDone"}) {
    SCOPED_TRACE(table);
    // A column outside the key that tells the saved rows apart.
    const char* marked = std::string(table) == "OAActionOpinion" ? "Opinion" : "CompCode";
    for (const Row& row : rows) {
      std::unique_ptr<CTableRecord> r = Make(table);
      Set(*r, "EveryCode", "E'1");
      Set(*r, "ReaderID", row.reader);
      Set(*r, "Steps", Value::Long(row.steps));
      Set(*r, marked, std::string(row.reader) + "@" + std::to_string(row.steps));
      ASSERT_EQ(DispatchSave(RecordMessage(*r, Code(table), "W1"), *gw_), 1);
    }
    EXPECT_EQ(CountRows(std::string(table)), 3);
    for (const Row& row : rows) {
      std::unique_ptr<CTableRecord> key = Make(table);
      Set(*key, "EveryCode", "E'1");
      Set(*key, "ReaderID", row.reader);
      Set(*key, "Steps", Value::Long(row.steps));
      CMessageRecord reply;
      ASSERT_EQ(DispatchRead(RecordMessage(*key, Code(table), "R1"), *gw_, reply), 1);
      std::unique_ptr<CTableRecord> back = Make(table);
      back->FromText(reply);
      EXPECT_EQ(Get(*back, marked), std::string(row.reader) + "@" + std::to_string(row.steps));
    }
    if (FindTableByName(table)->read_by_alt_key) {
      struct Alt {
        int steps;
        std::set<std::string> readers;  // any of them; empty: none
      } alts[] = {{1, {"R'1", "R2"}}, {-2, {"R'1"}}, {3, {}}};
      for (const Alt& a : alts) {
        std::unique_ptr<CTableRecord> key = Make(table);
        Set(*key, "EveryCode", "E'1");
        Set(*key, "ReaderID", "nobody");
        Set(*key, "Steps", Value::Long(a.steps));
        CMessageRecord reply;
        const int found = DispatchReadByAltKey(RecordMessage(*key, Code(table), "R1", "ReadS"), *gw_, reply);
        EXPECT_EQ(found, a.readers.empty() ? 0 : 1) << a.steps;
        EXPECT_EQ(reply.dest, a.readers.empty() ? "N" : "Y");
        std::unique_ptr<CTableRecord> back = Make(table);
        back->FromText(reply);
        if (found) {
          EXPECT_EQ(a.readers.count(Get(*back, "ReaderID")), 1u) << a.steps;
        }
      }
    }
    std::unique_ptr<CTableRecord> gone = Make(table);
    Set(*gone, "EveryCode", "E'1");
    Set(*gone, "ReaderID", "R'1");
    Set(*gone, "Steps", Value::Long(-2));
    ASSERT_EQ(DispatchDelete(RecordMessage(*gone, Code(table), "D3"), *gw_), 1);
    EXPECT_EQ(CountRows(std::string(table) + " where Steps = -2"), 0);
    EXPECT_EQ(CountRows(std::string(table)), 2);
  }
  for (const char* subject : {"first", "second"}) {
    std::unique_ptr<CTableRecord> done = Make("OAEverythingDone");
    Set(*done, "EveryCode", "E'1");
    Set(*done, "ReaderID", "R'1");
    Set(*done, "Subject", subject);
    ASSERT_EQ(DispatchSave(RecordMessage(*done, "127", "W1"), *gw_), 1);
  }
  EXPECT_EQ(CountRows("OAEverythingDone"), 1);
  EXPECT_EQ(CountRows("OAEverythingDone where Subject = 'second'"), 1);
}

// Every save raises its change message, but of the area only the action codes (and the
// office notices, which their receivers decide) reach a client, even one who sees all.
TEST_P(OfficeTablesTest, OnlyActionCodesReachEveryClientOfTheCompany) {
  for (const char* table : kAreaTables) {
    const std::string code = Code(table);
    if (code == "148" || code == "149" || code == "150" || code == "IM") continue;
    SCOPED_TRACE(table);
    std::unique_ptr<CTableRecord> r = Make(table);
    r->SetValue(0, Value::Text("n1"));
    if (r->desc().FindColumn("CompCode") >= 0) Set(*r, "CompCode", "001");
    changes_.clear();
    ASSERT_EQ(DispatchSave(RecordMessage(*r, code, "W1"), *gw_), 1);
    ASSERT_EQ(changes_.size(), 1u);
    EXPECT_EQ(changes_[0].msgtype, code);
    EXPECT_EQ(WantsNotification(Session(), changes_[0], 1, false), code == "137" ? 1 : 0);
  }
}

// Action codes are kept per company, read by name within a company, and sent at login to
// a client of any company by its last synchronisation date.
TEST_P(OfficeTablesTest, ActionCodesArePerCompanyAndSynchronised) {
  for (const char* comp : {"001", "002"}) {
    std::unique_ptr<CTableRecord> a = Make("OAActionCode");
    Set(*a, "ActCode", "A'1");
    Set(*a, "CompCode", comp);
    Set(*a, "ActName", std::string("name-") + comp);
    ASSERT_EQ(DispatchSave(RecordMessage(*a, "137", "W1"), *gw_), 1);
  }
  EXPECT_EQ(CountRows("OAActionCode"), 2);
  std::unique_ptr<CTableRecord> key = Make("OAActionCode");
  Set(*key, "ActName", "name-002");
  Set(*key, "CompCode", "002");
  CMessageRecord reply;
  ASSERT_EQ(DispatchReadByAltKey(RecordMessage(*key, "137", "R1", "ReadS"), *gw_, reply), 1);
  std::unique_ptr<CTableRecord> back = Make("OAActionCode");
  back->FromText(reply);
  EXPECT_EQ(Get(*back, "ActCode"), "A'1");
  EXPECT_EQ(Get(*back, "CompCode"), "002");

  SessionContext s = Session("user");
  for (const char* date : {"0", "20000101"}) {
    s.syncDate = date;
    std::set<std::string> comps;
    ASSERT_EQ(SyncAll(s, *gw_,
                      [&](CMessageRecord& m) {
                        if (m.msgtype != "137") return;
                        EXPECT_EQ(m.sendto, "u1");
                        std::unique_ptr<CTableRecord> row = Make("OAActionCode");
                        row->FromText(m);
                        comps.insert(Get(*row, "CompCode"));
                      },
                      nullptr),
              1);
    EXPECT_EQ(comps, (std::set<std::string>{"001", "002"})) << date;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, OfficeTablesTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const ::testing::TestParamInfo<Kind>& i) { return testdb::KindName(i.param); });

// Records of the customer tables and of the documents arriving for the local work
// database land in it; those of the office tables are not kept there.
TEST(OfficeTablesLocal, OnlyCustomerTablesAndDocumentsAreKeptLocally) {
  std::unique_ptr<testdb::Place> place = testdb::Place::Make(Kind::Sqlite, nullptr);
  CLocalDb local;
  ASSERT_EQ(local.Open(place->dir() + "/Data/SampleData.mdb", ""), 1);
  for (const char* table : kAreaTables) {
    SCOPED_TRACE(table);
    std::unique_ptr<CTableRecord> r = Make(table);
    r->SetValue(0, Value::Text("L1"));
    ASSERT_EQ(local.ApplyMessage(RecordMessage(*r, Code(table), "TS")), 1);
    const bool kept = FindTableByName(table)->in_local_db();
    EXPECT_EQ(local.TableRecordset(table) != nullptr, kept);
    auto rs = local.database().Query(std::string("select count(*) from ") + table,
                                     plat::db::RecordsetType::Snapshot);
    EXPECT_EQ(rs->GetValue(0).AsLong(), kept ? 1 : 0);
  }
}

}  // namespace
