// Columns of one name whose type differs between the sales tables: Batch1 is a whole
// number on the invoice and receivable lines but a text on the dispatch and post lines;
// TaxRate is a whole number on the receipt header but a double on the other headers and on
// the rebate lines. Each table keeps its own type on both engines: in the body text, the
// statements, the account set, the local work database and joined queries.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/local_db.h"
#include "message/text_utils.h"
#include "session/table_dispatch.h"
#include "tables/registry.h"
#include "tables/sales/SaleBills.h"
#include "tables/sales/SaleDispatch.h"
#include "tables/sales/SaleMoney.h"
#include "tables/sales/SalePosts.h"
#include "tests/support/gateway_fixture.h"
#include "tests/support/record_message.h"

namespace {

using testdb::Kind;
using testsupport::RecordMessage;

struct TypedColumn {
  const char* table;
  const char* column;
  const char* sent;     // the column's piece in the saved body
  const char* read;     // its piece in the body read back
  const char* assigns;  // its assignment in the record's UPDATE statement
};

const TypedColumn kTypedColumns[] = {
    {"SaleBills", "Batch1", "12abc", "12", "SaleBills.BATCH1 = 12, "},
    {"SaleBills", "Batch1", "-7", "-7", "SaleBills.BATCH1 = -7, "},
    {"SaleReceivables", "Batch1", "3.9", "3", "SaleReceivables.BATCH1 = 3, "},
    {"SalePosts", "Batch1", "12abc", "12abc", "SalePosts.BATCH1 = '12abc', "},
    {"SaleDispatchs", "Batch1", "FIFO", "FIFO", "SaleDispatchs.BATCH1 = 'FIFO', "},
    {"SaleMoney", "TaxRate", "17.5", "17", "SaleMoney.TAXRATE = 17, "},
    {"SaleReceivable", "TaxRate", "17.5", "17.50000000", "SaleReceivable.TAXRATE =        17.5000000000, "},
    {"SaleBill", "TaxRate", "17.5", "17.50000000", "SaleBill.TAXRATE =        17.5000000000, "},
    {"SaleDispatch", "TaxRate", "6.5", "6.50000000", "SaleDispatch.TAXRATE =         6.5000000000, "},
    {"RebateSales", "TaxRate", "0.17", "0.17000000", "RebateSales.TAXRATE =         0.1700000000, "},
};

std::vector<std::string> Pieces(std::string body) {
  std::vector<std::string> out;
  const std::string sep(1, kFieldSep);
  while (!body.empty()) out.push_back(NextToken(body, sep));
  return out;
}

std::string Body(const std::vector<std::string>& pieces) {
  std::string body;
  for (const std::string& p : pieces) body += p + kFieldSep;
  return body;
}

// A request of the table whose key is "K'1" and whose `column` piece is `piece`.
CMessageRecord Request(const TableEntry& entry, int column, const std::string& piece, const char* msgcode) {
  std::unique_ptr<CTableRecord> r = entry.desc()->make();
  r->SetValue(0, plat::db::Value::Text("K'1"));
  CMessageRecord m = RecordMessage(*r, entry.code, msgcode);
  std::vector<std::string> pieces = Pieces(m.socketmsg);
  pieces[static_cast<size_t>(column)] = piece;
  m.socketmsg = Body(pieces);
  return m;
}

TEST(SalesTableList, EveryOrderDeliveryAndBillingTableIsDescribed) {
  int described = 0;
  for (const TableEntry& e : AllTables()) {
    if (e.subsystem != 13 && e.subsystem != 14) continue;
    EXPECT_NE(e.desc(), nullptr) << e.name;
    ++described;
  }
  EXPECT_EQ(described, 15);
}

class SalesTables : public testdb::GatewayTest {};

TEST_P(SalesTables, EachTableKeepsItsOwnTypeOfATwinColumn) {
  for (const TypedColumn& c : kTypedColumns) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column + " " + c.sent);
    const TableEntry* entry = FindTableByName(c.table);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->desc(), nullptr);
    const int column = entry->desc()->FindColumn(c.column);
    ASSERT_GE(column, 0);

    CMessageRecord save = Request(*entry, column, c.sent, "W1");
    std::unique_ptr<CTableRecord> saved = entry->desc()->make();
    saved->FromText(save);
    EXPECT_NE(saved->BuildUpdateSql(c.table).find(c.assigns), std::string::npos) << saved->BuildUpdateSql(c.table);
    ASSERT_EQ(DispatchSave(save, *gw_), 1);

    CMessageRecord read = Request(*entry, column, "", "R1");
    CMessageRecord reply;
    ASSERT_EQ(DispatchRead(read, *gw_, reply), 1);
    EXPECT_EQ(Pieces(reply.socketmsg)[static_cast<size_t>(column)], c.read);
  }
}

// The un-posting of an invoice or a post on an ODBC account set copies its lines into the
// local work database and walks them there: the copy keeps each table's own Batch1.
TEST_P(SalesTables, LinesCopiedIntoTheWorkDatabaseKeepTheirTypes) {
  CSaleBillsRecord bill;
  bill.IDKey = "B1";
  bill.SBCode = "SB'1";
  bill.Batch1 = -7;
  bill.Batch2 = "SR1";
  bill.NatMoney = 12.5;
  ASSERT_EQ(gw_->Upsert(bill), 1);
  CSalePostsRecord post;
  post.IDKey = "P1";
  post.SPCode = "SP1";
  post.Batch1 = "12abc";
  post.NatMoney = 3.25;
  ASSERT_EQ(gw_->Upsert(post), 1);

  CLocalDb local;
  ASSERT_EQ(local.Open(place_->dir() + "/Data/SampleData.mdb", ""), 1);
  auto copy = [&](CTableRecord& line, const std::string& select) {
    auto rs = gw_->OpenQuery(select);
    ASSERT_FALSE(rs->IsEOF()) << select;
    if (gw_->is_odbc()) {
      line.GetFieldsOdbc(*rs);
    } else {
      line.GetFields(*rs);
    }
    ASSERT_EQ(local.UpsertAndNotify(line), 1);
  };
  CSaleBillsRecord bill_line;
  copy(bill_line, "select * from SaleBills where SBCode = \"SB'1\" ");
  CSalePostsRecord post_line;
  copy(post_line, "select * from SalePosts where SPCode = \"SP1\" ");

  auto bills = local.database().Query("select * from SaleBills ", plat::db::RecordsetType::Snapshot);
  ASSERT_FALSE(bills->IsEOF());
  CSaleBillsRecord bill_back;
  bill_back.GetFields(*bills);
  EXPECT_EQ(bill_back.Batch1, -7);
  EXPECT_EQ(bill_back.Batch2, "SR1");
  EXPECT_EQ(bill_back.NatMoney, 12.5);
  auto posts = local.database().Query("select * from SalePosts ", plat::db::RecordsetType::Snapshot);
  ASSERT_FALSE(posts->IsEOF());
  CSalePostsRecord post_back;
  post_back.GetFields(*posts);
  EXPECT_EQ(post_back.Batch1, "12abc");
  EXPECT_EQ(post_back.NatMoney, 3.25);

  // A receipt header applied from its message keeps its whole-number tax rate.
  CSaleMoneyRecord receipt;
  receipt.SMCode = "SM1";
  receipt.TaxRate = 17;
  ASSERT_EQ(local.ApplyMessage(RecordMessage(receipt, "78", "TS")), 1);
  plat::db::Recordset* money = local.TableRecordset("SaleMoney");
  ASSERT_NE(money, nullptr);
  ASSERT_EQ(SeekKey(*money, std::string("SM1")), 1);
  CSaleMoneyRecord receipt_back;
  receipt_back.GetFields(*money);
  EXPECT_EQ(receipt_back.TaxRate, 17);
}

INSTANTIATE_TEST_SUITE_P(Engines, SalesTables, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

// A dispatch note joined with its receipt on a Jet account set: the row holds both tables'
// TaxRate, and each record takes its own, in its own type.
TEST(SalesJoinedQuery, EachHeaderTakesItsOwnTaxRate) {
  auto place = testdb::Place::Make(Kind::Sqlite, nullptr);
  {
    auto db = place->Connect();
    EnsureDescribedTables(*db);
  }
  CDbGateway gw(1);
  gw.OpenDao(place->path());
  CSaleDispatchRecord note;
  note.SDCode = "SD1";
  note.SMCode = "SM1";
  note.TaxRate = 6.5;
  ASSERT_EQ(gw.Upsert(note), 1);
  CSaleMoneyRecord receipt;
  receipt.SMCode = "SM1";
  receipt.TaxRate = 17;
  ASSERT_EQ(gw.Upsert(receipt), 1);

  auto rs = gw.OpenQuery("select * from SaleDispatch inner join SaleMoney on SaleDispatch.SMCode = SaleMoney.SMCode");
  ASSERT_FALSE(rs->IsEOF());
  CSaleDispatchRecord note_back;
  note_back.GetFieldsDao(*rs);
  CSaleMoneyRecord receipt_back;
  receipt_back.GetFieldsDao(*rs);
  EXPECT_EQ(note_back.TaxRate, 6.5);
  EXPECT_EQ(receipt_back.TaxRate, 17);
}

}  // namespace
