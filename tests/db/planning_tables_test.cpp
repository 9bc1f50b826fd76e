// The production-planning, product-structure and process tables: keys and alternate keys
// in their own order, the two spellings of the verifier column, ManuCompute's whole-number
// first key through the handlers and its statements, the lines found by their five-column
// alternate key with empty variant columns, the existence check before a process is
// deleted, and the notifying local upsert of the quality-check lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/gateway.h"
#include "db/local_db.h"
#include "message/value_access.h"
#include "net/session_context.h"
#include "platform/text.h"
#include "rules/rule_runner.h"
#include "session/table_dispatch.h"
#include "tables/planning/ManuCompute.h"
#include "tables/planning/ProcessDef.h"
#include "tables/planning/ProcessDefs.h"
#include "tables/planning/QualityChecks.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tests/support/gateway_fixture.h"
#include "tests/support/record_message.h"

namespace {

using plat::db::Value;
using testdb::Kind;
using testsupport::RecordMessage;

// Tests table layouts at three levels: descriptors and generated SQL text without a database, the
// message handlers against a gateway on SQLite and Postgres, and the local work database on
// SQLite. The small helpers reach columns by name through the generic record interface, so one
// loop can drive several tables, while typed records serve where particular fields matter. In the
// handler tests a record is turned into a message, dispatched to gw_, and the reply is parsed back
// with FromText for comparison. An unknown table name throws, so a failed lookup ends the test
// instead of dereferencing null.
const TableDesc& Desc(const std::string& table) {
  const TableDesc* d = FindTableDesc(table);
  if (d == nullptr) throw std::runtime_error("not described: " + table);
  return *d;
}

// Keeps the order of the given indexes, so comparing the result checks the order of the columns as
// well as their presence, and a failure prints names instead of positions.
std::vector<std::string> Names(const TableDesc& d, const std::vector<int>& columns) {
  std::vector<std::string> out;
  for (int i : columns) out.push_back(d.columns[static_cast<size_t>(i)].name);
  return out;
}

// Returns void because ASSERT_GE leaves the function with a plain return. A missing column
// therefore fails the test and skips the write, but the caller carries on with the column unset.
void Set(CTableRecord& r, const char* column, const Value& v) {
  const int i = r.desc().FindColumn(column);
  ASSERT_GE(i, 0) << column;
  r.SetValue(i, v);
}

// A missing column yields a marker text, so it cannot pass for a column that is merely empty.
std::string TextOf(const CTableRecord& r, const char* column) {
  const int i = r.desc().FindColumn(column);
  return i < 0 ? std::string("<no column>") : r.GetValue(i).AsText();
}

TEST(PlanningTables, KeysAndAlternateKeysInTheirOwnOrder) {
  struct Case {
    const char* table;
    const char* code;
    // Both lists are order-sensitive. An empty alt also states that the table must not be marked
    // as read by alternate key.
    std::vector<std::string> key, alt;
    bool synchronised;
  } cases[] = {
      {"ManuCompute", "62", {"Levela", "InvCode"}, {}, false},
      {"ManuPlan", "46", {"MPCode"}, {"CompCode", "Period"}, false},
      {"ManuPlans", "47", {"IDKey"}, {"MPCode", "InvCode"}, false},
      {"ManuIMR", "48", {"MICode"}, {"CompCode", "Period"}, false},
      {"ManuIMRs", "49", {"IDKey"}, {}, false},
      {"ManuRMR", "50", {"MRCode"}, {"CompCode", "Period"}, false},
      {"ManuRMRs", "51", {"IDKey"}, {}, false},
      {"ManuTotal", "12S", {"MTCode"}, {}, false},
      {"ManuTotals", "12T", {"IDKey"}, {"MTCode", "InvCode1", "Color", "Strength", "Sizes"}, false},
      {"Material", "116", {"MatCode"}, {}, false},
      {"Materials", "117", {"IDKey"}, {}, false},
      {"QualityCheck", "12K", {"QCCode"}, {}, false},
      {"QualityChecks", "12M", {"IDKey"}, {"QCCode", "InvCode", "Color", "Strength", "Sizes"}, false},
      {"ProductStructure", "42", {"PSPCode", "CompCode"}, {}, true},
      {"ProductStructures", "43", {"PSPCode", "PSCode", "CompCode"}, {}, true},
      {"ProcessDef", "115", {"ProcessCode", "CompCode"}, {"CompCode", "ProcessName"}, true},
      {"ProcessDefs", "317", {"ProcessCode", "CompCode", "ProcedureCode"}, {}, true},
      {"ProcedureDef", "316", {"ProcedureCode", "CompCode"}, {"CompCode", "ProcedureName"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const TableDesc& d = Desc(c.table);
    // The primary key is the leading key_count columns, so its indexes are simply counted up:
    // three for ProductStructures gives 0, 1, 2. The alternate key is an explicit index list
    // because its columns may stand anywhere.
    std::vector<int> key;
    for (int i = 0; i < d.key_count; ++i) key.push_back(i);
    EXPECT_EQ(Names(d, key), c.key);
    EXPECT_EQ(Names(d, d.alt_key), c.alt);
    const TableEntry* e = FindTableByCode(c.code);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, c.table);
    EXPECT_EQ(e->read_by_alt_key, !c.alt.empty());
    EXPECT_EQ(e->synchronised, c.synchronised);
    EXPECT_TRUE(e->in_local_db());
  }
  // Walks the registry instead of the cases above, so a table registered in these subsystems
  // without a descriptor fails even if nobody added a case for it.
  for (const TableEntry& e : AllTables()) {
    if (e.subsystem == 21 || e.subsystem == 22) {
      EXPECT_NE(e.desc(), nullptr) << e.name;
    }
  }
  EXPECT_EQ(Desc("ManuCompute").columns[0].type, ColType::Long);
}

// The plans and requirement documents spell their verifier column Verifer, 20 bytes wide;
// the totals, material documents and quality checks spell it Verifier, 250 bytes wide.
TEST(PlanningTables, VerifierSpellingsAndWidths) {
  struct Case {
    const char* table;
    const char* column;
    // The spelling that must not exist in this table; FindColumn has to answer -1 for it, so the
    // two are not treated as aliases.
    const char* other;
    int bytes;
  } cases[] = {
      {"ManuPlan", "Verifer", "Verifier", 20},      {"ManuIMR", "Verifer", "Verifier", 20},
      {"ManuRMR", "Verifer", "Verifier", 20},       {"ManuTotal", "Verifier", "Verifer", 250},
      {"Material", "Verifier", "Verifer", 250},     {"QualityCheck", "Verifier", "Verifer", 250},
  };
  const std::string han = plat::Utf8ToGbk("审");  // two bytes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const TableDesc& d = Desc(c.table);
    const int column = d.FindColumn(c.column);
    ASSERT_GE(column, 0);
    EXPECT_STREQ(d.columns[static_cast<size_t>(column)].name, c.column);
    EXPECT_EQ(d.FindColumn(c.other), -1);
    EXPECT_EQ(d.columns[static_cast<size_t>(column)].length, c.bytes);

    std::unique_ptr<CTableRecord> r = d.make();
    std::string full;
    // Each round adds two bytes, so 20 bytes take 10 characters and 250 take 125. The widths in
    // the cases are even, which lets the text fill the column exactly.
    for (int i = 0; i < c.bytes / 2; ++i) full += han;
    r->SetValue(column, Value::Text(full));
    EXPECT_EQ(r->CheckLengths(), 1);
    // The statement keeps the table name as spelled but writes the column in upper case, for
    // example ManuPlan.VERIFER, so the expected text is folded the same way.
    const std::string assignment = std::string(c.table) + "." + UpperAscii(c.column) + " = '" + full + "'";
    EXPECT_NE(r->BuildUpdateSql(c.table).find(assignment), std::string::npos);
    // One byte past the limit, 21 or 251, must be refused. This shows that length is counted in
    // GBK bytes: 251 bytes here are only 126 characters.
    r->SetValue(column, Value::Text(full + "x"));
    EXPECT_EQ(r->CheckLengths(), 0);

    // A query row names the column in upper case.
    std::unique_ptr<CTableRecord> row = d.make();
    row->GetFieldsFromMap("," + UpperAscii(c.column) + "-000,", {"checked"});
    EXPECT_EQ(TextOf(*row, c.column), "checked");
  }
}

TEST(PlanningTables, ManuComputeStatementsOfItsWholeNumberKey) {
  CManuComputeRecord r;
  r.Levela = 2;
  r.InvCode = "A01";
  r.Qty = 5;
  // The whole-number level is written bare, while the quantity is padded to 20 places with 10
  // decimals, which explains the run of blanks. Unset texts go out as a single blank, not as an
  // empty literal.
  EXPECT_EQ(r.BuildInsertSql("ManuCompute"),
            "INSERT INTO ManuCompute VALUES ( 2, 'A01',         5.0000000000, ' ', ' ', ' ' )");
  // The two key columns appear only in the WHERE part and are never assigned.
  EXPECT_EQ(r.BuildUpdateSql("ManuCompute"),
            "UPDATE ManuCompute SET ManuCompute.QTY =         5.0000000000, ManuCompute.ENTERDATE = ' ', "
            "ManuCompute.COMPCODE = ' ', ManuCompute.UPDATETIME = ' ' WHERE  ManuCompute.LEVELA = 2 and "
            "ManuCompute.INVCODE = 'A01'");
  // This statement is built from the message text, not from the record, so it also checks that the
  // key survives the trip through the message. The doubled blanks are part of the compared text.
  EXPECT_EQ(DeleteStatementText(RecordMessage(r, "62", "D3")),
            "delete  from ManuCompute where  LEVELA =  2 and  INVCODE = 'A01'");
  r.Levela = -3;
  // The quote is doubled in the SQL literals but travels unchanged in the message text checked at
  // the end.
  r.InvCode = "O'1";
  r.Qty = 0;
  EXPECT_EQ(DeleteStatementText(RecordMessage(r, "62", "D3")),
            "delete  from ManuCompute where  LEVELA =  -3 and  INVCODE = 'O''1'");
  EXPECT_NE(r.BuildUpdateSql("ManuCompute").find("WHERE  ManuCompute.LEVELA = -3 and"), std::string::npos);
  CMessageRecord m;
  r.ToText(m);
  // Every field is closed by \x08, the last included, so the zero quantity is followed by four of
  // them: its own and those of three empty texts. The literal is split before the 0 because a hex
  // escape would otherwise swallow the digit.
  EXPECT_EQ(m.socketmsg, "-3\x08O'1\x08" "0\x08\x08\x08\x08");
}

class PlanningTablesTest : public testdb::GatewayTest {};

// The level travels as text; a field that does not begin with a number is level 0.
TEST_P(PlanningTablesTest, ManuComputeLevelsThroughTheHandlers) {
  struct Case {
    const char* name;
    std::string field;
    int32_t level;
    // The table is not cleared between cases, so the counts build on each other and the order of
    // the cases matters. Levels 0, 0, -3, 12, 2 and 1 leave five rows, because x7 falls on the row
    // of the empty field.
    long rows;  // rows of the table after the case
  } cases[] = {
      {"empty", "", 0, 1},
      {"not_a_number", "x7", 0, 1},  // level 0 again: the same row
      {"negative", "-3", -3, 2},
      {"leading_blank", " 12abc", 12, 3},
      {"plain", "2", 2, 4},
      {"thousands", "1,234.5", 1, 5},
  };
  auto request = [](const std::string& level_field, const std::string& qty, const char* verb) {
    CMessageRecord m;
    m.msgtype = "62";
    m.msgcode = verb;
    // The fields follow the column order: level, item, quantity, entry date, company and an empty
    // update time. The pieces are separate literals so that a digit or the A after \x08 is not
    // read as part of the escape.
    m.socketmsg = level_field + "\x08" "A'01\x08" + qty + "\x08" "2026-01-05\x08" "001\x08\x08";
    return m;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CManuComputeRecord key;
    key.Levela = c.level;
    key.InvCode = "A'01";
    // The same text is read differently by column type: as a quantity 1,234.5 becomes 1234.5, but
    // as a level in the last case it stops at the comma and gives 1.
    ASSERT_EQ(DispatchSave(request(c.field, "1,234.5", "W1"), *gw_), 1);
    ASSERT_EQ(gw_->Get(key), 1);
    EXPECT_EQ(key.Qty, 1234.5);
    // A second save under the same key must replace the row: the count stays put while the
    // quantity goes from 1234.5 to 7.
    ASSERT_EQ(DispatchSave(request(c.field, "7", "W1"), *gw_), 1);  // the same row again
    EXPECT_EQ(CountRows("ManuCompute"), c.rows);
    ASSERT_EQ(gw_->Get(key), 1);
    EXPECT_EQ(key.Qty, 7);
    EXPECT_EQ(key.CompCode, "001");

    CMessageRecord reply;
    // The quantity is left empty in the request, so the 7 in the reply can only come from the
    // stored row.
    ASSERT_EQ(DispatchRead(request(c.field, "", "R1"), *gw_, reply), 1);
    CManuComputeRecord got;
    got.FromText(reply);
    EXPECT_EQ(got.Levela, c.level);
    EXPECT_EQ(got.Qty, 7);
  }
  // Each delete takes its own level only.
  EXPECT_EQ(DispatchDelete(request("-3", "", "D3"), *gw_), 1);
  // Five rows stood at levels 0, -3, 12, 2 and 1; removing -3 leaves four.
  EXPECT_EQ(CountRows("ManuCompute"), 4);
  EXPECT_EQ(DispatchDelete(request("-3", "", "D3"), *gw_), 1);  // nothing left: still done
  // The text abc is read as level 0, so this removes the row shared by the first two cases and
  // leaves levels 12, 2 and 1.
  EXPECT_EQ(DispatchDelete(request("abc", "", "D3"), *gw_), 1);
  EXPECT_EQ(CountRows("ManuCompute"), 3);

  // The delete statement in its Jet form, negative level and quoted item, on either engine.
  ASSERT_EQ(DispatchSave(request("-3", "1", "W1"), *gw_), 1);
  // The built text is run directly here, bypassing the delete handler. The result 1 and the count
  // back at three show that it matched just the row saved on the line before.
  EXPECT_EQ(gw_->ExecuteSql(DeleteStatementText(request("-3", "", "D3"))), 1);
  EXPECT_EQ(CountRows("ManuCompute"), 3);
  for (const char* level : {"1", "2", "12"}) {
    EXPECT_EQ(CountRows(std::string("ManuCompute where Levela = ") + level), 1) << level;
  }
}

// A line is found by its document, item and variant, empty variants included, whatever
// IDKey the request carries; several lines of one alternate key answer with one of them.
TEST_P(PlanningTablesTest, LinesFoundByTheirFiveColumnAlternateKey) {
  struct Case {
    const char* table;
    const char* code;
    const char* doc;
    const char* item;
  } cases[] = {
      {"ManuTotals", "12T", "MTCode", "InvCode1"},
      {"QualityChecks", "12M", "QCCode", "InvCode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const TableDesc& d = Desc(c.table);
    // Strength is never set and stays empty. Position repeats the id, so a reply can later be
    // checked for carrying the fields of one and the same row.
    auto line = [&](const char* id, const char* color, const char* sizes) {
      std::unique_ptr<CTableRecord> r = d.make();
      Set(*r, "IDKey", Value::Text(id));
      Set(*r, c.doc, Value::Text("D'1"));
      Set(*r, c.item, Value::Text("A01"));
      Set(*r, "Color", Value::Text(color));
      Set(*r, "Sizes", Value::Text(sizes));
      Set(*r, "Position", Value::Text(id));
      return r;
    };
    // Both lines share all five alternate-key columns and differ only in IDKey; both must be
    // stored, so the alternate key is not unique.
    for (auto* id : {"L1", "L2"}) {
      ASSERT_EQ(DispatchSave(RecordMessage(*line(id, "", ""), c.code, "W1"), *gw_), 1);
    }
    ASSERT_EQ(DispatchSave(RecordMessage(*line("L3", "red", ""), c.code, "W1"), *gw_), 1);
    ASSERT_EQ(DispatchSave(RecordMessage(*line("L4", "red", " "), c.code, "W1"), *gw_), 1);

    struct Read {
      const char* color;
      const char* sizes;
      // The ids that are acceptable as an answer, not a list of rows expected back; the reply
      // holds a single line.
      std::vector<std::string> found;  // empty: answered "N"
    } reads[] = {
        {"", "", {"L1", "L2"}},
        {"red", "", {"L3", "L4"}},  // a single blank is an empty text
        {"red", "XL", {}},
        {"blue", "", {}},
    };
    for (const Read& rd : reads) {
      SCOPED_TRACE(std::string(rd.color) + "/" + rd.sizes);
      CMessageRecord reply;
      // The IDKey none is stored nowhere, so a handler that searched by it would find nothing.
      const CMessageRecord request = RecordMessage(*line("none", rd.color, rd.sizes), c.code, "R1", "ReadS");
      const int found = DispatchReadByAltKey(request, *gw_, reply);
      // The reply header is the same for a hit and a miss; only dest and the body tell them apart.
      EXPECT_EQ(reply.msgtype, "WT2");
      EXPECT_EQ(reply.msgcode, "R2");
      if (rd.found.empty()) {
        EXPECT_EQ(found, 0);
        EXPECT_EQ(reply.dest, "N");
        EXPECT_EQ(reply.socketmsg, "");
        continue;
      }
      ASSERT_EQ(found, 1);
      EXPECT_EQ(reply.dest, "Y");
      std::unique_ptr<CTableRecord> got = d.make();
      got->FromText(reply);
      // Tests membership because which of the duplicate lines is returned is left open.
      EXPECT_NE(std::find(rd.found.begin(), rd.found.end(), TextOf(*got, "IDKey")), rd.found.end())
          << TextOf(*got, "IDKey");
      EXPECT_EQ(TextOf(*got, "Position"), TextOf(*got, "IDKey"));
    }
    // By key the request's IDKey is all that counts.
    CMessageRecord reply;
    // The document and item of this request match L1 and L2, yet the plain read must miss because
    // no line has the IDKey none.
    EXPECT_EQ(DispatchRead(RecordMessage(*line("none", "", ""), c.code, "R1"), *gw_, reply), 0);
    EXPECT_EQ(reply.dest, "N");
  }
}

// A process is deleted only when it exists; its procedure lines stay.
TEST_P(PlanningTablesTest, ProcessDeleteNeedsTheProcessAndLeavesItsLines) {
  const SessionContext session;
  CProcessDefRecord p;
  p.ProcessCode = "P'1";
  p.CompCode = "001";
  p.ProcessName = plat::Utf8ToGbk("装配");
  CProcessDefsRecord line;
  line.ProcessCode = p.ProcessCode;
  line.CompCode = p.CompCode;
  line.ProcedureCode = "S1";

  // Nothing is saved yet, so the hook has to refuse and put its reason in the message's reject
  // field.
  CMessageRecord missing = RecordMessage(p, "115", "D3");
  EXPECT_EQ(RunBeforeDeleteHooks(missing, {*gw_, session, {}}), 0);
  EXPECT_EQ(missing.reject, GBK_TEXT("记录不存在"));
  CMessageRecord unchecked = RecordMessage(p, "115", "D3");
  // With rexmit set to 0 the existence check is skipped, and the same absent process passes.
  unchecked.rexmit = "0";
  EXPECT_EQ(RunBeforeDeleteHooks(unchecked, {*gw_, session, {}}), 1);

  ASSERT_EQ(DispatchSave(RecordMessage(p, "115", "W1"), *gw_), 1);
  ASSERT_EQ(DispatchSave(RecordMessage(line, "317", "W1"), *gw_), 1);
  CMessageRecord present = RecordMessage(p, "115", "D3");
  // The hook only gives permission; the row goes with the DispatchDelete that follows.
  EXPECT_EQ(RunBeforeDeleteHooks(present, {*gw_, session, {}}), 1);
  EXPECT_EQ(DispatchDelete(present, *gw_), 1);
  EXPECT_EQ(CountRows("ProcessDef"), 0);
  EXPECT_EQ(CountRows("ProcessDefs"), 1);

  // The lines have no rule of their own: a missing one is deleted all the same.
  CMessageRecord line_delete = RecordMessage(line, "317", "D3");
  line.ProcedureCode = "none";
  CMessageRecord none_delete = RecordMessage(line, "317", "D3");
  EXPECT_EQ(RunBeforeDeleteHooks(none_delete, {*gw_, session, {}}), 1);
  EXPECT_EQ(RunBeforeDeleteHooks(line_delete, {*gw_, session, {}}), 1);
  EXPECT_EQ(DispatchDelete(line_delete, *gw_), 1);
  EXPECT_EQ(CountRows("ProcessDefs"), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, PlanningTablesTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

class PlanningLocalDb : public ::testing::Test {
 protected:
  void SetUp() override { place_ = testdb::Place::Make(Kind::Sqlite, nullptr); }
  // Owns the directory in which the tests open their databases. As a fixture member it outlives
  // the CLocalDb objects declared in the test bodies, so they are gone before the place is
  // released.
  std::unique_ptr<testdb::Place> place_;
};

// The quality-check lines copied into the work database announce themselves with the
// line's own header and stamp; the quiet upsert announces nothing.
TEST_F(PlanningLocalDb, QualityChecksNotifyingAndQuietUpserts) {
  CLocalDb local;
  // The sink receives this number as its second argument with each change.
  local.accountSet = 3;
  std::vector<CMessageRecord> changes;
  std::vector<int> sets;
  local.SetChangeSink([&](const CMessageRecord& m, int set) {
    changes.push_back(m);
    sets.push_back(set);
  });
  ASSERT_EQ(local.Open(place_->dir() + "/Data/SampleData.mdb", ""), 1);

  CQualityChecksRecord r;
  r.IDKey = "L'1";
  r.QCCode = "QC1";
  r.Qty = 2.5;
  r.updatetime = "20250101-08:00:00";
  r.logtime = "09:15:00";
  r.rexmit = "1";
  ASSERT_EQ(local.UpsertAndNotify(r), 1);
  // The IDKey is unchanged, so this call updates the row just inserted. The checks below look at
  // the second message, which shows that an update is announced like an insert.
  r.BadQty = 1;
  ASSERT_EQ(local.UpsertAndNotify(r), 1);
  ASSERT_EQ(changes.size(), 2u);
  const CMessageRecord& m = changes[1];
  EXPECT_EQ(sets[1], 3);
  EXPECT_EQ(m.msgtype, "12M");
  EXPECT_EQ(m.msgcode, "TS");
  EXPECT_EQ(m.sendto, " ");
  EXPECT_EQ(m.sendroute, "FIRM");
  EXPECT_EQ(m.logtime, "09:15:00");  // not the gateway's "0"
  EXPECT_EQ(m.rexmit, "1");
  CQualityChecksRecord sent;
  sent.FromText(m);
  EXPECT_EQ(sent.updatetime, "20250101-08:00:00");  // not stamped
  EXPECT_EQ(sent.BadQty, 1);

  r.Qty = 4;
  ASSERT_EQ(local.UpsertQuiet(r), 1);
  EXPECT_EQ(changes.size(), 2u);
  auto rs = local.database().Query("select * from QualityChecks", plat::db::RecordsetType::Snapshot);
  // Three upserts of L'1, two notifying and one quiet, must leave one row, and its quantity of 4
  // proves that the quiet one was written too.
  ASSERT_EQ(rs->RecordCount(), 1);
  CQualityChecksRecord stored;
  stored.GetFieldsDao(*rs);
  EXPECT_EQ(stored.Qty, 4);
  EXPECT_EQ(stored.BadQty, 1);

  CQualityChecksRecord too_long = r;
  // A text of 101 bytes is too long for the column; the upsert must answer 0 and announce nothing,
  // so listeners hear only of rows that were stored.
  too_long.QVMemo = std::string(101, 'm');
  EXPECT_EQ(local.UpsertAndNotify(too_long), 0);
  EXPECT_EQ(changes.size(), 2u);

  // A work database made before the table was described gains it at open: the row is
  // written and announced, never silently dropped.
  {
    auto db = plat::db::OpenSqlite(place_->dir() + "/partial.mdb", true);
    db->ExecuteBound("CREATE TABLE Other (x TEXT PRIMARY KEY)", {});
  }
  CLocalDb partial;
  // Appends to the same vector as the first sink, so the count goes on from two to three.
  partial.SetChangeSink([&](const CMessageRecord& change, int) { changes.push_back(change); });
  ASSERT_EQ(partial.Open(place_->dir() + "/partial.mdb", ""), 1);
  EXPECT_EQ(partial.UpsertAndNotify(r), 1);
  EXPECT_EQ(changes.size(), 3u);
  auto in_partial = partial.database().Query("select * from QualityChecks", plat::db::RecordsetType::Snapshot);
  EXPECT_EQ(in_partial->RecordCount(), 1);
}

// ManuCompute is sought in the work database by its whole-number level and its item.
TEST_F(PlanningLocalDb, ManuComputeSoughtByLevelAndItem) {
  CLocalDb local;
  ASSERT_EQ(local.Open(place_->dir() + "/Data/SampleData.mdb", ""), 1);
  for (int32_t level : {-1, 0, 7}) {
    for (const char* qty : {"1", "2"}) {
      CManuComputeRecord r;
      r.Levela = level;
      r.InvCode = "A'01";
      // Makes the quantity depend on both loops: level -1 gets 0 and then 1, level 0 gets 1 and
      // then 2, level 7 gets 8 and then 9. Six upserts leave three rows if each level finds its
      // own.
      r.Qty = std::atof(qty) + level;
      ASSERT_EQ(local.UpsertQuiet(r), 1);
    }
  }
  auto rs = local.database().Query("select * from ManuCompute order by Levela",
                                   plat::db::RecordsetType::Snapshot);
  ASSERT_EQ(rs->RecordCount(), 3);
  CManuComputeRecord first;
  first.GetFieldsDao(*rs);
  EXPECT_EQ(first.Levela, -1);
  // The value 1 comes from the second upsert of level -1; a 0 would mean the first had not been
  // replaced.
  EXPECT_EQ(first.Qty, 1);
}

}  // namespace
