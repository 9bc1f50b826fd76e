// Documents that several clients write, rewrite and delete at once, on the real server over
// loopback, on an SQLite account set and on PostgreSQL through ODBC: a line saved while its
// header is not stored, or one that its posting skips, posts nothing and its document's
// un-posting takes nothing back for it; a renumbering never hands out again a number that
// a client drew; a stock-in line written again counts the issues drawn on it, whatever the
// client sent. A header written again with another company, customer, vendor or order takes
// its lines back from what they posted to; a line written after its document is gone is
// stored and posts nothing; a receipt or payment makes no receivable or payable. After a
// randomised load of many clients every balance equals its documents, and a line stands
// without its header only as one that posted nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/db.h"
#include "tables/accounting/ACBankKeeping.h"
#include "tables/accounting/ACBankKeepings.h"
#include "tables/accounting/ACBankMoney.h"
#include "tables/accounting/ACLocalKeeping.h"
#include "tables/accounting/ACLocalKeepings.h"
#include "tables/accounting/ACLocalMoney.h"
#include "tables/partners/Customer.h"
#include "tables/partners/Vendor.h"
#include "tables/production/ManuOrder.h"
#include "tables/production/ManuOrders.h"
#include "tables/production/ManuStore.h"
#include "tables/production/ManuStores.h"
#include "tables/purchasing/PurArrival.h"
#include "tables/purchasing/PurArrivals.h"
#include "tables/purchasing/PurMoney.h"
#include "tables/purchasing/PurMoneys.h"
#include "tables/purchasing/PurOrder.h"
#include "tables/purchasing/PurOrders.h"
#include "tables/purchasing/PurPayable.h"
#include "tables/sales/SaleDispatch.h"
#include "tables/sales/SaleDispatchs.h"
#include "tables/sales/SaleMoney.h"
#include "tables/sales/SaleMoneys.h"
#include "tables/sales/SaleOrder.h"
#include "tables/sales/SaleOrders.h"
#include "tables/sales/SalePost.h"
#include "tables/sales/SalePosts.h"
#include "tables/sales/SaleReceivable.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordList.h"
#include "tables/stockdocs/RecordOut.h"
#include "tables/stockdocs/RecordOuts.h"
#include "tests/server/books_judge.h"
#include "tests/support/document_rows.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/record_message.h"

namespace {

using testdb::Kind;
using testsupport::SessionClient;

using Row = std::unique_ptr<CTableRecord>;

template <typename R>
Row Boxed(const R& r) {
  return std::make_unique<R>(r);
}

using testdocs::CashEntry;
using testdocs::CashLine;
using testdocs::Issue;
using testdocs::IssueLine;
using testdocs::kCashCounter;
using testdocs::Receipt;
using testdocs::ReceiptLine;
using testdocs::SalesOrder;
using testdocs::SalesOrderLine;

CACBankKeepingRecord BankEntry(const std::string& code) {
  CACBankKeepingRecord r;
  r.ABKCode = code;
  r.CompCode = "001";
  r.EnterDate = "2026-06-10";
  return r;
}
CACBankKeepingsRecord BankLine(const std::string& id, const std::string& code, double dr) {
  CACBankKeepingsRecord l;
  l.IDKey = id;
  l.ABKCode = code;
  l.BankCode = "B1";
  l.BankAccount = "A1";
  l.Dr = dr;
  return l;
}

// A receipt of money from customer C1 paying receivable SR1, and one of its lines.
CSaleMoneyRecord MoneyReceipt(const std::string& code) {
  CSaleMoneyRecord r;
  r.SMCode = code;
  r.CusCode = "C1";
  r.CompCode = "001";
  return r;
}
CSaleMoneysRecord MoneyReceiptLine(const std::string& id, const std::string& code, double amount) {
  CSaleMoneysRecord l;
  l.IDKey = id;
  l.SMCode = code;
  l.SRCode = "SR1";
  l.NatMoney = amount;
  return l;
}

// A server on one account set of the parameter's engine; its clients, each its own user.
class PostingInterleavings : public testsupport::OneSetTest {
 protected:

  static void MustWrite(SessionClient& client, const CTableRecord& row) {
    ASSERT_EQ(testsupport::Save(client, row), "Y") << row.desc().name << " " << row.ColumnText(0);
  }
  static void MustDelete(SessionClient& client, const CTableRecord& row) {
    ASSERT_EQ(testsupport::Delete(client, row), "Y") << row.desc().name << " " << row.ColumnText(0);
  }

 public:
  template <typename R>
  R Read(const R& key) {
    return testsupport::Read(*admin_, key);
  }
  template <typename R>
  bool Stored(const R& key) {
    bool found = false;
    testsupport::Read(*admin_, key, &found);
    return found;
  }

  // The balances, read as the clients read them.
  double Stock(const std::string& warehouse, const std::string& item = "I1") {
    CCurrentStockRecord key;
    key.CompCode = "001";
    key.WhCode = warehouse;
    key.InvCode = item;
    return Read(key).Qty;
  }
  double Cash(const std::string& account = "1001", const std::string& company = "001") {
    CACLocalMoneyRecord key;
    key.LocalCode = account;
    key.CompCode = company;
    key.ExchName = "-";
    return Read(key).Money;
  }
  double Bank(const std::string& company = "001") {
    CACBankMoneyRecord key;
    key.BankCode = "B1";
    key.CompCode = company;
    key.ExchName = "-";
    key.BankAccount = "A1";
    return Read(key).Money;
  }
  double IssuedOn(const std::string& receipt_line) { return Read(ReceiptLine(receipt_line, "", 0)).SumQty; }
  double Receivable(const std::string& customer = "C1", const std::string& company = "001") {
    return CustomerRow(customer, company).ARMoney;
  }
  CCustomerRecord CustomerRow(const std::string& customer, const std::string& company = "001") {
    CCustomerRecord key;
    key.CusCode = customer;
    key.CompCode = company;
    return Read(key);
  }
  double Payable(const std::string& vendor, const std::string& company = "001") {
    CVendorRecord key;
    key.VenCode = vendor;
    key.CompCode = company;
    return Read(key).APMoney;
  }
  // The stock row (a warehouse's, or an open-order row) of an item in a company.
  double StockOf(const std::string& row, const std::string& item, const std::string& company) {
    CCurrentStockRecord key;
    key.CompCode = company;
    key.WhCode = row;
    key.InvCode = item;
    return Read(key).Qty;
  }
  double Received() {
    CSaleReceivableRecord key;
    key.SRCode = "SR1";
    return Read(key).SRSum;
  }

 protected:
  // One number read on the account set itself (0 for none).
  double Scalar(const std::string& sql) {
    if (!direct_) direct_ = server_.Direct();
    auto rs = direct_->Query(sql, plat::db::RecordsetType::ForwardOnly);
    if (rs->IsEOF() || rs->GetValue(0).IsNull()) return 0;
    return rs->GetValue(0).AsDouble();
  }
  void Execute(const std::string& sql) {
    if (!direct_) direct_ = server_.Direct();
    direct_->Execute(sql);
  }
  // The rows of a selection on the account set itself.
  std::vector<std::vector<plat::db::Value>> Rows(const std::string& sql) {
    if (!direct_) direct_ = server_.Direct();
    std::vector<std::vector<plat::db::Value>> rows;
    auto rs = direct_->Query(sql, plat::db::RecordsetType::ForwardOnly);
    for (; !rs->IsEOF(); rs->MoveNext()) {
      std::vector<plat::db::Value>& row = rows.emplace_back();
      for (int i = 0; i < rs->FieldCount(); ++i) row.push_back(rs->GetValue(i));
    }
    return rows;
  }
  // Dr - Cr of the cash lines whose entry is stored, of one account.
  double CashEntries(const std::string& account = "1001") {
    return Scalar(
        "select sum(l.Dr - l.Cr) from ACLocalKeepings l where l.LocalCode = '" + account +
        "' and exists (select 1 from ACLocalKeeping h where h.ALKCode = l.ALKCode)");
  }
  // The renumbering of June 2026's cash entries, as the reckoning user sends it.
  std::string RenumberCash(SessionClient& client, const std::string& id) {
    return testsupport::Ask(client, testsupport::PeriodCommand(id, "ReorderALKCode", "2026-06", "", "")).dest;
  }

  std::unique_ptr<plat::db::Database> direct_;
};

// A document kind of the first interleaving: its header, a line of it, and the balances
// its lines move with what they must hold once the interleaving is over.
struct Balance {
  const char* name;
  std::function<double(PostingInterleavings&)> read;
  double expected;
};
struct DocumentKind {
  const char* name;
  std::function<void(PostingInterleavings&, SessionClient&)> prepare;
  std::function<Row()> header;
  std::function<Row(const std::string& id, double qty)> line;
  std::vector<Balance> balances;
  bool posts_without_header = false;  // its lines post, and are kept, without their header
};

class FirstInterleaving : public PostingInterleavings {
 protected:
  static std::vector<DocumentKind> Kinds() {
    auto none = [](PostingInterleavings&, SessionClient&) {};
    return {
        {"receipt", none, [] { return Boxed(Receipt("RK1")); },
         [](const std::string& id, double q) { return Boxed(ReceiptLine(id, "RK1", q)); },
         {{"stock", [](PostingInterleavings& t) { return t.Stock("W1"); }, 0}}},
        {"issue",
         [](PostingInterleavings&, SessionClient& c) {
           MustWrite(c, Receipt("RK9"));
           MustWrite(c, ReceiptLine("R9", "RK9", 100));
         },
         [] { return Boxed(Issue("CK1")); },
         [](const std::string& id, double q) { return Boxed(IssueLine(id, "CK1", q, "R9")); },
         {{"stock", [](PostingInterleavings& t) { return t.Stock("W1"); }, 100},
          {"issued on R9", [](PostingInterleavings& t) { return t.IssuedOn("R9"); }, 0}}},
        {"sales order", none, [] { return Boxed(SalesOrder("SO1")); },
         [](const std::string& id, double q) { return Boxed(SalesOrderLine(id, "SO1", q)); },
         {{"open sales-order quantity", [](PostingInterleavings& t) { return t.Stock("SaleOrder"); }, 0}}},
        {"cash entry", none, [] { return Boxed(CashEntry("XJRJ2606000001")); },
         [](const std::string& id, double q) { return Boxed(CashLine(id, "XJRJ2606000001", q)); },
         {{"cash balance", [](PostingInterleavings& t) { return t.Cash(); }, 0}}},
        // A line of a receipt of money posts without its header too, and is taken back as
        // it posted: the receivable's received sum, not the customer's balance.
        {"receipt of money",
         [](PostingInterleavings&, SessionClient& c) {
           CCustomerRecord customer;
           customer.CusCode = "C1";
           customer.CompCode = "001";
           customer.ARMoney = 100;
           MustWrite(c, customer);
           CSaleReceivableRecord due;
           due.SRCode = "SR1";
           due.SRTotal = 1000;
           MustWrite(c, due);
         },
         [] { return Boxed(MoneyReceipt("SM1")); },
         [](const std::string& id, double q) { return Boxed(MoneyReceiptLine(id, "SM1", q)); },
         {{"customer's receivable balance", [](PostingInterleavings& t) { return t.Receivable(); }, 100},
          {"received on SR1", [](PostingInterleavings& t) { return t.Received(); }, 0}},
         true},
        {"bank entry", none, [] { return Boxed(BankEntry("YHRJ2606000001")); },
         [](const std::string& id, double q) { return Boxed(BankLine(id, "YHRJ2606000001", q)); },
         {{"bank balance", [](PostingInterleavings& t) { return t.Bank(); }, 0}}},
    };
  }
};

// A writes the header and a line; B deletes the document; A writes a second line, which
// finds no header and posts nothing; A writes the header again, whose un-posting must not
// take back that line.
TEST_P(FirstInterleaving, ALineSavedWithoutItsHeaderIsNotTakenBack) {
  auto a = Client("clerk-a");
  auto b = Client("clerk-b");
  for (const DocumentKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    kind.prepare(*this, *a);
    MustWrite(*a, *kind.header());
    MustWrite(*a, *kind.line("L1", 5));
    MustDelete(*b, *kind.header());
    MustWrite(*a, *kind.line("L2", 7));
    MustWrite(*a, *kind.header());
    for (const Balance& balance : kind.balances) EXPECT_EQ(balance.read(*this), balance.expected) << balance.name;
    // The header written again took the stored line away with it.
    EXPECT_EQ(server_.Rows(kind.line("L2", 0)->desc().name), 0);
  }
}

// A writes the header and a line; B deletes the document; A writes a second line, which is
// answered as saved and is stored: a line of a family that posts only under its header
// books nothing and is noted so, one that posts without its header posts as it does.
TEST_P(FirstInterleaving, ALineWrittenAfterItsDocumentIsGoneIsStored) {
  auto a = Client("clerk-a");
  auto b = Client("clerk-b");
  for (const DocumentKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    kind.prepare(*this, *a);
    MustWrite(*a, *kind.header());
    MustWrite(*a, *kind.line("L1", 5));
    MustDelete(*b, *kind.header());
    std::vector<double> before;
    for (const Balance& balance : kind.balances) before.push_back(balance.read(*this));
    const Row late = kind.line("L2", 7);
    MustWrite(*a, *late);
    EXPECT_NE(testsupport::ReadRow(*admin_, *late), nullptr);
    // One that its save refuses is refused as before.
    EXPECT_EQ(testsupport::Save(*a, *kind.line(std::string(27, 'X'), 1)), "N");
    if (!kind.posts_without_header) {
      for (size_t i = 0; i < kind.balances.size(); ++i) {
        EXPECT_EQ(kind.balances[i].read(*this), before[i]) << kind.balances[i].name;
      }
      EXPECT_EQ(Scalar("select count(*) from LinePosting where IDKey = 'L2' and Posted in (0, 128)"), 1);
    }
    MustWrite(*a, *kind.header());  // takes the stored line away with it
    EXPECT_EQ(testsupport::ReadRow(*admin_, *late), nullptr);
  }
}

// A line that posted is deleted by itself (taken back by what it booked); B deletes the
// document; A writes the line again under the same key, which finds no header and posts
// nothing; A writes the header again, whose un-posting must not take that line back on the
// strength of what the deleted one posted.
TEST_P(FirstInterleaving, ALineDeletedByItselfLeavesNothingPostedToItsKey) {
  auto a = Client("clerk-a");
  auto b = Client("clerk-b");
  for (const DocumentKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    kind.prepare(*this, *a);
    MustWrite(*a, *kind.header());
    MustWrite(*a, *kind.line("L1", 5));
    MustDelete(*a, *kind.line("L1", 5));
    MustDelete(*b, *kind.header());
    std::vector<double> before;
    for (const Balance& balance : kind.balances) before.push_back(balance.read(*this));
    MustWrite(*a, *kind.line("L1", 7));
    MustWrite(*a, *kind.header());
    for (size_t i = 0; i < kind.balances.size(); ++i) {
      EXPECT_EQ(kind.balances[i].read(*this), before[i]) << kind.balances[i].name;
    }
  }
}

// A line that its posting skips ("cv") moves nothing, and its document written again takes
// nothing back for it.
TEST_P(FirstInterleaving, ALineThePostingSkipsIsNotTakenBack) {
  auto a = Client("clerk-a");
  MustWrite(*a, Receipt("RK9"));
  MustWrite(*a, ReceiptLine("R9", "RK9", 100));
  CRecordInsRecord in = ReceiptLine("C1", "RK1", 5);
  in.ValidDate = "cv";
  CRecordOutsRecord out = IssueLine("C2", "CK1", 4, "R9");
  out.ValidDate = "cv";
  MustWrite(*a, Receipt("RK1"));
  MustWrite(*a, in);
  MustWrite(*a, Issue("CK1"));
  MustWrite(*a, out);
  EXPECT_EQ(Stock("W1"), 100);
  MustWrite(*a, Receipt("RK1"));
  MustWrite(*a, Issue("CK1"));
  EXPECT_EQ(Stock("W1"), 100);
  EXPECT_EQ(IssuedOn("R9"), 0);
  MustWrite(*a, in);
  MustWrite(*a, out);
  MustDelete(*a, Receipt("RK1"));
  MustDelete(*a, Issue("CK1"));
  EXPECT_EQ(Stock("W1"), 100);
  EXPECT_EQ(IssuedOn("R9"), 0);

  // A line that posted and is saved again marked "cv" is taken back then, and its
  // document deleted takes nothing more back.
  MustWrite(*a, Receipt("RK1"));
  in.ValidDate = " ";
  MustWrite(*a, in);
  MustWrite(*a, Issue("CK1"));
  out.ValidDate = " ";
  MustWrite(*a, out);
  EXPECT_EQ(Stock("W1"), 101);
  EXPECT_EQ(IssuedOn("R9"), 4);
  in.ValidDate = "cv";
  MustWrite(*a, in);
  out.ValidDate = "cv";
  MustWrite(*a, out);
  EXPECT_EQ(Stock("W1"), 100);
  EXPECT_EQ(IssuedOn("R9"), 0);
  MustDelete(*a, Receipt("RK1"));
  MustDelete(*a, Issue("CK1"));
  EXPECT_EQ(Stock("W1"), 100);
  EXPECT_EQ(IssuedOn("R9"), 0);
}

// A line that books on an order line (or a receivable) and on a partner, saved while the
// one is deleted, books the other alone; the deleted one is written again; the document
// written again must take back only what its line booked, nothing off what never counted it.
struct PartlyBooked {
  const char* name;
  std::function<void(SessionClient&)> prepare;  // the partner
  std::function<std::vector<Row>()> order;      // its header, then its line
  std::function<std::vector<Row>()> booking;    // the document booking on it: header, then line
  std::vector<Balance> balances;                // once the document is written again
};

TEST_P(PostingInterleavings, ALinePartlyBookedTakesBackOnlyWhatItBooked) {
  auto a = Client("clerk-a");
  auto b = Client("clerk-b");
  const std::vector<PartlyBooked> cases = {
      {"dispatch on a sales order",
       [](SessionClient& c) {
         CCustomerRecord customer;
         customer.CusCode = "C1";
         customer.CompCode = "001";
         MustWrite(c, customer);
       },
       [] {
         std::vector<Row> rows;
         rows.push_back(Boxed(SalesOrder("SO1")));
         rows.push_back(Boxed(SalesOrderLine("S1", "SO1", 10, "I1")));
         return rows;
       },
       [] {
         CSaleDispatchRecord header;
         header.SDCode = "SD1";
         header.SOCode = "SO1";
         header.CusCode = "C1";
         header.CompCode = "001";
         CSaleDispatchsRecord line;
         line.IDKey = "D1";
         line.SDCode = "SD1";
         line.FreeA = "S1";
         line.InvCode = "I1";
         line.Qty = 4;
         line.OrigDiscount = 40;
         std::vector<Row> rows;
         rows.push_back(Boxed(header));
         rows.push_back(Boxed(line));
         return rows;
       },
       {{"dispatched on S1", [](PostingInterleavings& t) { return t.Read(SalesOrderLine("S1", "", 0)).DispQty; }, 0},
        {"open sales-order quantity", [](PostingInterleavings& t) { return t.Stock("SaleOrder", "I1"); }, 10},
        {"customer's receivable balance", [](PostingInterleavings& t) { return t.Receivable(); }, 0}}},
      {"arrival on a purchase order",
       [](SessionClient& c) {
         CVendorRecord vendor;
         vendor.VenCode = "V1";
         vendor.CompCode = "001";
         MustWrite(c, vendor);
       },
       [] {
         CPurOrderRecord header;
         header.POCode = "PO1";
         header.VenCode = "V1";
         header.CompCode = "001";
         CPurOrdersRecord line;
         line.IDKey = "P1";
         line.POCode = "PO1";
         line.InvCode = "I2";
         line.Qty = 10;
         std::vector<Row> rows;
         rows.push_back(Boxed(header));
         rows.push_back(Boxed(line));
         return rows;
       },
       [] {
         CPurArrivalRecord header;
         header.PACode = "PA1";
         header.POCode = "PO1";
         header.VenCode = "V1";
         header.CompCode = "001";
         CPurArrivalsRecord line;
         line.IDKey = "A1";
         line.PACode = "PA1";
         line.FreeA = "P1";
         line.InvCode = "I2";
         line.RecvQty = 4;
         line.Price = 40;
         std::vector<Row> rows;
         rows.push_back(Boxed(header));
         rows.push_back(Boxed(line));
         return rows;
       },
       {{"received on P1",
         [](PostingInterleavings& t) {
           CPurOrdersRecord key;
           key.IDKey = "P1";
           return t.Read(key).RecvQty;
         },
         0},
        {"open purchase-order quantity", [](PostingInterleavings& t) { return t.Stock("PurOrder", "I2"); }, 10},
        {"vendor's payable balance",
         [](PostingInterleavings& t) {
           CVendorRecord key;
           key.VenCode = "V1";
           key.CompCode = "001";
           return t.Read(key).APMoney;
         },
         0}}},
      {"purchase order for a sales order",
       [](SessionClient&) {},
       [] {
         std::vector<Row> rows;
         rows.push_back(Boxed(SalesOrder("SO3")));
         rows.push_back(Boxed(SalesOrderLine("S3", "SO3", 10, "I3")));
         return rows;
       },
       [] {
         CPurOrderRecord header;
         header.POCode = "PO3";
         header.ExtCode = "SO3";
         header.CompCode = "001";
         CPurOrdersRecord line;
         line.IDKey = "P3";
         line.POCode = "PO3";
         line.InvCode = "I3";
         line.Qty = 4;
         std::vector<Row> rows;
         rows.push_back(Boxed(header));
         rows.push_back(Boxed(line));
         return rows;
       },
       {{"ordered from vendors on S3",
         [](PostingInterleavings& t) { return t.Read(SalesOrderLine("S3", "", 0)).PurOrderQty; }, 0},
        {"open purchase-order quantity", [](PostingInterleavings& t) { return t.Stock("PurOrder", "I3"); }, 0}}},
      // A receipt of money books on the receivable it names and on the customer's balance.
      {"receipt of money, its receivable deleted",
       [](SessionClient& c) {
         // A balance is the postings' once the row is stored: a new row takes the
         // client's opening balance.
         CCustomerRecord customer;
         customer.CusCode = "C1";
         customer.CompCode = "001";
         MustDelete(c, customer);
         customer.ARMoney = 100;
         MustWrite(c, customer);
       },
       [] {
         CSaleReceivableRecord due;
         due.SRCode = "SR1";
         due.SRTotal = 1000;
         due.SRSum = 50;
         std::vector<Row> rows;
         rows.push_back(Boxed(due));
         return rows;
       },
       [] {
         std::vector<Row> rows;
         rows.push_back(Boxed(MoneyReceipt("SM1")));
         rows.push_back(Boxed(MoneyReceiptLine("M1", "SM1", 30)));
         return rows;
       },
       {{"received on SR1", [](PostingInterleavings& t) { return t.Received(); }, 50},
        {"customer's receivable balance", [](PostingInterleavings& t) { return t.Receivable(); }, 100}}},
      {"receipt of money, its customer deleted",
       [](SessionClient&) {},
       [] {
         CCustomerRecord customer;
         customer.CusCode = "C1";
         customer.CompCode = "001";
         customer.ARMoney = 100;
         std::vector<Row> rows;
         rows.push_back(Boxed(customer));
         return rows;
       },
       [] {
         CSaleMoneysRecord line = MoneyReceiptLine("M2", "SM2", 30);
         line.SRCode = " ";
         std::vector<Row> rows;
         rows.push_back(Boxed(MoneyReceipt("SM2")));
         rows.push_back(Boxed(line));
         return rows;
       },
       {{"customer's receivable balance", [](PostingInterleavings& t) { return t.Receivable(); }, 100}}},
  };
  for (const PartlyBooked& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(*a);
    for (const Row& row : c.order()) MustWrite(*a, *row);
    MustDelete(*b, *c.order()[0]);
    for (const Row& row : c.booking()) MustWrite(*a, *row);
    for (const Row& row : c.order()) MustWrite(*a, *row);
    MustWrite(*a, *c.booking()[0]);
    for (const Balance& balance : c.balances) EXPECT_EQ(balance.read(*this), balance.expected) << balance.name;
  }
}

// A document written, then its header written again with another company, customer,
// vendor, order or direction (as a client does before it sends the lines again): the
// un-posting takes each line back from what it posted to, whatever the new header names.
struct Rewrite {
  const char* name;
  std::function<void(SessionClient&)> prepare;  // partners, orders, receivables
  std::function<std::vector<Row>()> document;   // its header, then its lines
  std::function<Row()> rewritten;               // the header written again
  std::vector<Balance> balances;                // once it is written again
};

CCustomerRecord Customer(const std::string& code, const std::string& company = "001", double owes = 0) {
  CCustomerRecord r;
  r.CusCode = code;
  r.CompCode = company;
  r.ARMoney = owes;
  return r;
}
CVendorRecord Vendor(const std::string& code, const std::string& company = "001", double owed = 0) {
  CVendorRecord r;
  r.VenCode = code;
  r.CompCode = company;
  r.APMoney = owed;
  return r;
}
template <typename H, typename L>
std::vector<Row> Document(const H& header, const L& line) {
  std::vector<Row> rows;
  rows.push_back(Boxed(header));
  rows.push_back(Boxed(line));
  return rows;
}

TEST_P(PostingInterleavings, AHeaderWrittenAgainTakesItsLinesBackFromWhatTheyPostedTo) {
  auto a = Client("clerk-a");
  using T = PostingInterleavings;
  auto receipt = [](const std::string& code, const std::string& customer, const std::string& company) {
    CSaleMoneyRecord h = MoneyReceipt(code);
    h.CusCode = customer;
    h.CompCode = company;
    return h;
  };
  auto receipt_line = [](const std::string& code) {
    CSaleMoneysRecord l = MoneyReceiptLine(code + "L", code, 30);
    l.SRCode = "SR21";
    return l;
  };
  auto payment = [](const std::string& vendor) {
    CPurMoneyRecord h;
    h.PMCode = "PM21";
    h.VenCode = vendor;
    h.CompCode = "001";
    return h;
  };
  auto dispatch = [](const std::string& code, const std::string& order, const std::string& customer,
                     const std::string& company) {
    CSaleDispatchRecord h;
    h.SDCode = code;
    h.SOCode = order;
    h.CusCode = customer;
    h.CompCode = company;
    return h;
  };
  auto dispatch_line = [](const std::string& code, const std::string& order_line, const std::string& item) {
    CSaleDispatchsRecord l;
    l.IDKey = code + "L";
    l.SDCode = code;
    l.FreeA = order_line;
    l.InvCode = item;
    l.Qty = 4;
    l.OrigDiscount = 40;
    return l;
  };
  auto sales_order = [](SessionClient& c, const std::string& code, const std::string& item) {
    MustWrite(c, SalesOrder(code));
    MustWrite(c, SalesOrderLine(code + "L", code, 10, item));
  };
  auto purchase_order = [](SessionClient& c, const std::string& code, const std::string& item) {
    CPurOrderRecord h;
    h.POCode = code;
    h.CompCode = "001";
    MustWrite(c, h);
    CPurOrdersRecord l;
    l.IDKey = code + "L";
    l.POCode = code;
    l.InvCode = item;
    l.Qty = 10;
    MustWrite(c, l);
  };
  auto arrival = [](const std::string& code, const std::string& order, const std::string& vendor,
                    const std::string& type) {
    CPurArrivalRecord h;
    h.PACode = code;
    h.VouchType = type;
    h.POCode = order;
    h.PBCode = order;
    h.VenCode = vendor;
    h.CompCode = "001";
    return h;
  };
  auto arrival_line = [](const std::string& code, const std::string& order_line, const std::string& item) {
    CPurArrivalsRecord l;
    l.IDKey = code + "L";
    l.PACode = code;
    l.FreeA = order_line;
    l.InvCode = item;
    l.RecvQty = 4;
    l.Price = 40;
    return l;
  };
  auto order_line = [](const std::string& id) {
    CSaleOrdersRecord key;
    key.IDKey = id;
    return key;
  };
  auto purchase_line = [](const std::string& id) {
    CPurOrdersRecord key;
    key.IDKey = id;
    return key;
  };
  auto production_order = [](SessionClient& c, const std::string& code) {
    CManuOrderRecord h;
    h.MOCode = code;
    h.CompCode = "001";
    MustWrite(c, h);
    CManuOrdersRecord l;
    l.IDKey = code + "L";
    l.MOCode = code;
    l.InvCode = "I29";
    l.Qty = 10;
    MustWrite(c, l);
  };
  auto production_line = [](const std::string& id) {
    CManuOrdersRecord key;
    key.IDKey = id;
    return key;
  };
  auto store = [](const std::string& order) {
    CManuStoreRecord h;
    h.MSCode = "MS21";
    h.MOCode = order;
    h.CompCode = "001";
    return h;
  };
  auto sale_post = [](const std::string& customer) {
    CSalePostRecord h;
    h.SPCode = "SP21";
    h.CusCode = customer;
    h.CompCode = "001";
    return h;
  };
  auto with_company = [](auto row, const std::string& company) {
    row.CompCode = company;
    return Boxed(row);
  };
  const std::vector<Rewrite> cases = {
      {"receipt of money from another customer",
       [](SessionClient& c) {
         MustWrite(c, Customer("RC1", "001", 100));
         MustWrite(c, Customer("RC2", "001", 100));
         CSaleReceivableRecord due;
         due.SRCode = "SR21";
         due.SRTotal = 1000;
         MustWrite(c, due);
       },
       [&] { return Document(receipt("SM21", "RC1", "001"), receipt_line("SM21")); },
       [&] { return Boxed(receipt("SM21", "RC2", "001")); },
       {{"first customer's balance", [](T& t) { return t.Receivable("RC1"); }, 100},
        {"second customer's balance", [](T& t) { return t.Receivable("RC2"); }, 100},
        {"received on SR21",
         [](T& t) {
           CSaleReceivableRecord key;
           key.SRCode = "SR21";
           return t.Read(key).SRSum;
         },
         0}}},
      {"receipt of money in another company",
       [](SessionClient& c) {
         MustWrite(c, Customer("RC3", "001", 100));
         MustWrite(c, Customer("RC3", "002", 100));
       },
       [&] { return Document(receipt("SM22", "RC3", "001"), receipt_line("SM22")); },
       [&] { return Boxed(receipt("SM22", "RC3", "002")); },
       {{"balance in the first company", [](T& t) { return t.Receivable("RC3", "001"); }, 100},
        {"balance in the second company", [](T& t) { return t.Receivable("RC3", "002"); }, 100}}},
      {"payment to another vendor",
       [](SessionClient& c) {
         MustWrite(c, Vendor("PV1", "001", 100));
         MustWrite(c, Vendor("PV2", "001", 100));
         CPurPayableRecord due;
         due.PPCode = "PP21";
         due.PPTotal = 1000;
         MustWrite(c, due);
       },
       [&] {
         CPurMoneysRecord l;
         l.IDKey = "PM21L";
         l.PMCode = "PM21";
         l.PPCode = "PP21";
         l.NatMoney = 30;
         return Document(payment("PV1"), l);
       },
       [&] { return Boxed(payment("PV2")); },
       {{"first vendor's balance", [](T& t) { return t.Payable("PV1"); }, 100},
        {"second vendor's balance", [](T& t) { return t.Payable("PV2"); }, 100},
        {"paid on PP21",
         [](T& t) {
           CPurPayableRecord key;
           key.PPCode = "PP21";
           return t.Read(key).PPSum;
         },
         0}}},
      {"dispatch to another customer",
       [&](SessionClient& c) {
         MustWrite(c, Customer("DC1"));
         MustWrite(c, Customer("DC2"));
         sales_order(c, "SO21", "I21");
       },
       [&] { return Document(dispatch("SD21", "SO21", "DC1", "001"), dispatch_line("SD21", "SO21L", "I21")); },
       [&] { return Boxed(dispatch("SD21", "SO21", "DC2", "001")); },
       {{"first customer's balance", [](T& t) { return t.Receivable("DC1"); }, 0},
        {"second customer's balance", [](T& t) { return t.Receivable("DC2"); }, 0},
        {"dispatched on SO21L", [&](T& t) { return t.Read(order_line("SO21L")).DispQty; }, 0},
        {"open sales-order quantity", [](T& t) { return t.StockOf("SaleOrder", "I21", "001"); }, 10}}},
      {"dispatch in another company",
       [&](SessionClient& c) {
         MustWrite(c, Customer("DC3", "001"));
         MustWrite(c, Customer("DC3", "002"));
         sales_order(c, "SO22", "I22");
       },
       [&] { return Document(dispatch("SD22", "SO22", "DC3", "001"), dispatch_line("SD22", "SO22L", "I22")); },
       [&] { return Boxed(dispatch("SD22", "SO22", "DC3", "002")); },
       {{"balance in the first company", [](T& t) { return t.Receivable("DC3", "001"); }, 0},
        {"balance in the second company", [](T& t) { return t.Receivable("DC3", "002"); }, 0},
        {"open quantity in the first company", [](T& t) { return t.StockOf("SaleOrder", "I22", "001"); }, 10},
        {"open quantity in the second company", [](T& t) { return t.StockOf("SaleOrder", "I22", "002"); }, 0}}},
      {"arrival from another vendor",
       [&](SessionClient& c) {
         MustWrite(c, Vendor("AV1"));
         MustWrite(c, Vendor("AV2"));
         purchase_order(c, "PO22", "I23");
       },
       [&] { return Document(arrival("PA22", "PO22", "AV1", "01"), arrival_line("PA22", "PO22L", "I23")); },
       [&] { return Boxed(arrival("PA22", "PO22", "AV2", "01")); },
       {{"first vendor's balance", [](T& t) { return t.Payable("AV1"); }, 0},
        {"second vendor's balance", [](T& t) { return t.Payable("AV2"); }, 0},
        {"received on PO22L", [&](T& t) { return t.Read(purchase_line("PO22L")).RecvQty; }, 0},
        {"open purchase-order quantity", [](T& t) { return t.StockOf("PurOrder", "I23", "001"); }, 10}}},
      {"arrival written again as a return",
       [&](SessionClient& c) {
         MustWrite(c, Vendor("AV3"));
         purchase_order(c, "PO24", "I24");
       },
       [&] { return Document(arrival("PA24", "PO24", "AV3", "01"), arrival_line("PA24", "PO24L", "I24")); },
       [&] { return Boxed(arrival("PA24", "PO24", "AV3", "return")); },
       {{"vendor's balance", [](T& t) { return t.Payable("AV3"); }, 0},
        {"received on PO24L", [&](T& t) { return t.Read(purchase_line("PO24L")).RecvQty; }, 0},
        {"open purchase-order quantity", [](T& t) { return t.StockOf("PurOrder", "I24", "001"); }, 10}}},
      {"sales order in another company", [](SessionClient&) {},
       [] { return Document(SalesOrder("SO23"), SalesOrderLine("SO23L", "SO23", 4, "I25")); },
       [&] { return with_company(SalesOrder("SO23"), "002"); },
       {{"open quantity in the first company", [](T& t) { return t.StockOf("SaleOrder", "I25", "001"); }, 0},
        {"open quantity in the second company", [](T& t) { return t.StockOf("SaleOrder", "I25", "002"); }, 0}}},
      {"purchase order for another sales order",
       [&](SessionClient& c) {
         sales_order(c, "SO24", "I26");
         sales_order(c, "SO25", "I26");
       },
       [] {
         CPurOrderRecord h;
         h.POCode = "PO23";
         h.ExtCode = "SO24";
         h.CompCode = "001";
         CPurOrdersRecord l;
         l.IDKey = "PO23L";
         l.POCode = "PO23";
         l.InvCode = "I26";
         l.Qty = 4;
         return Document(h, l);
       },
       [] {
         CPurOrderRecord h;
         h.POCode = "PO23";
         h.ExtCode = "SO25";
         h.CompCode = "001";
         return Boxed(h);
       },
       {{"ordered from vendors on SO24L", [&](T& t) { return t.Read(order_line("SO24L")).PurOrderQty; }, 0},
        {"ordered from vendors on SO25L", [&](T& t) { return t.Read(order_line("SO25L")).PurOrderQty; }, 0},
        {"open purchase-order quantity", [](T& t) { return t.StockOf("PurOrder", "I26", "001"); }, 0}}},
      {"cash entry in another company", [](SessionClient&) {},
       [] { return Document(CashEntry("XJRJ2606000021"), CashLine("XJRJ2606000021L", "XJRJ2606000021", 30)); },
       [&] { return with_company(CashEntry("XJRJ2606000021"), "002"); },
       {{"cash in the first company", [](T& t) { return t.Cash("1001", "001"); }, 0},
        {"cash in the second company", [](T& t) { return t.Cash("1001", "002"); }, 0}}},
      {"bank entry in another company", [](SessionClient&) {},
       [] { return Document(BankEntry("YHRJ2606000021"), BankLine("YHRJ2606000021L", "YHRJ2606000021", 30)); },
       [&] { return with_company(BankEntry("YHRJ2606000021"), "002"); },
       {{"bank in the first company", [](T& t) { return t.Bank("001"); }, 0},
        {"bank in the second company", [](T& t) { return t.Bank("002"); }, 0}}},
      {"stock receipt in another company", [](SessionClient&) {},
       [] { return Document(Receipt("RK21"), ReceiptLine("RK21L", "RK21", 5, "I27")); },
       [&] { return with_company(Receipt("RK21"), "002"); },
       {{"stock in the first company", [](T& t) { return t.StockOf("W1", "I27", "001"); }, 0},
        {"stock in the second company", [](T& t) { return t.StockOf("W1", "I27", "002"); }, 0}}},
      {"stock issue in another company",
       [](SessionClient& c) {
         MustWrite(c, Receipt("RK22"));
         MustWrite(c, ReceiptLine("RK22L", "RK22", 100, "I28"));
       },
       [] { return Document(Issue("CK21"), IssueLine("CK21L", "CK21", 4, "RK22L", "I28")); },
       [&] { return with_company(Issue("CK21"), "002"); },
       {{"stock in the first company", [](T& t) { return t.StockOf("W1", "I28", "001"); }, 100},
        {"stock in the second company", [](T& t) { return t.StockOf("W1", "I28", "002"); }, 0},
        {"issued on RK22L", [](T& t) { return t.IssuedOn("RK22L"); }, 0}}},
      {"sales post to another customer",
       [](SessionClient& c) {
         MustWrite(c, Customer("PC1"));
         MustWrite(c, Customer("PC2"));
       },
       [&] {
         CSalePostsRecord l;
         l.IDKey = "SP21L";
         l.SPCode = "SP21";
         l.NatMoney = 50;
         return Document(sale_post("PC1"), l);
       },
       [&] { return Boxed(sale_post("PC2")); },
       {{"first customer's turnover", [](T& t) { return t.CustomerRow("PC1").LRMoney; }, 0},
        {"second customer's turnover", [](T& t) { return t.CustomerRow("PC2").LRMoney; }, 0}}},
      {"production store on another production order",
       [&](SessionClient& c) {
         production_order(c, "MO21");
         production_order(c, "MO22");
       },
       [&] {
         CManuStoresRecord l;
         l.IDKey = "MS21L";
         l.MSCode = "MS21";
         l.InvCode = "I29";
         l.Qty = 4;
         return Document(store("MO21"), l);
       },
       [&] { return Boxed(store("MO22")); },
       {{"received on MO21L", [&](T& t) { return t.Read(production_line("MO21L")).RecvQty; }, 0},
        {"received on MO22L", [&](T& t) { return t.Read(production_line("MO22L")).RecvQty; }, 0},
        {"open production quantity", [](T& t) { return t.StockOf("ManuOrder", "I29", "001"); }, 20}}},
  };
  for (const Rewrite& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare(*a);
    for (const Row& row : c.document()) MustWrite(*a, *row);
    MustWrite(*a, *c.rewritten());
    for (const Balance& balance : c.balances) EXPECT_EQ(balance.read(*this), balance.expected) << balance.name;
  }
}

// A production order written again with another company takes its lines' open quantity
// there (they are sent again as read); a production store that posted before is then
// taken back where that quantity now stands, so that each company's open quantity is
// what its production orders leave open.
TEST_P(PostingInterleavings, AStoreTakenBackAfterItsOrderMovedLeavesEachCompanyItsOpenQuantity) {
  auto a = Client("clerk-a");
  CManuOrderRecord order;
  order.MOCode = "MO31";
  order.CompCode = "001";
  CManuOrdersRecord order_line;
  order_line.IDKey = "MO31L";
  order_line.MOCode = "MO31";
  order_line.InvCode = "I31";
  order_line.Qty = 10;
  MustWrite(*a, order);
  MustWrite(*a, order_line);
  CManuStoreRecord store;
  store.MSCode = "MS31";
  store.MOCode = "MO31";
  store.CompCode = "001";
  CManuStoresRecord store_line;
  store_line.IDKey = "MS31L";
  store_line.MSCode = "MS31";
  store_line.InvCode = "I31";
  store_line.Qty = 4;
  MustWrite(*a, store);
  MustWrite(*a, store_line);
  ASSERT_EQ(StockOf("ManuOrder", "I31", "001"), 6);
  // A writes the order again with the other company, and its line as read.
  const CManuOrdersRecord as_read = testsupport::Read(*a, order_line);
  ASSERT_EQ(as_read.RecvQty, 4);
  order.CompCode = "002";
  MustWrite(*a, order);
  MustWrite(*a, as_read);
  EXPECT_EQ(StockOf("ManuOrder", "I31", "001"), 0);
  EXPECT_EQ(StockOf("ManuOrder", "I31", "002"), 6);
  MustDelete(*a, store);
  EXPECT_EQ(Read(order_line).RecvQty, 0);
  EXPECT_EQ(StockOf("ManuOrder", "I31", "001"), 0);
  EXPECT_EQ(StockOf("ManuOrder", "I31", "002"), 10);
}

// A receipt or payment line naming a receivable or payable that is not stored books the
// partner alone: no settled document is made under the code, by the posting or by the
// un-posting.
TEST_P(PostingInterleavings, ASettlementOfAMissingDocumentMakesNone) {
  auto a = Client("clerk-a");
  struct Case {
    const char* name;
    std::function<std::vector<Row>()> document;  // header, then its line
    std::function<bool(PostingInterleavings&)> made;
    std::function<double(PostingInterleavings&)> partner;
    double before;  // the partner's balance before, and once the document is deleted
  };
  MustWrite(*a, Customer("SC1", "001", 100));
  MustWrite(*a, Vendor("SV1", "001", 100));
  const std::vector<Case> cases = {
      {"receipt of money",
       [] {
         CSaleMoneyRecord h = MoneyReceipt("SM41");
         h.CusCode = "SC1";
         CSaleMoneysRecord l = MoneyReceiptLine("SM41L", "SM41", 30);
         l.SRCode = "SR41";
         return Document(h, l);
       },
       [](PostingInterleavings& t) {
         CSaleReceivableRecord key;
         key.SRCode = "SR41";
         return t.Stored(key);
       },
       [](PostingInterleavings& t) { return t.Receivable("SC1"); }, 100},
      {"payment",
       [] {
         CPurMoneyRecord h;
         h.PMCode = "PM41";
         h.VenCode = "SV1";
         h.CompCode = "001";
         CPurMoneysRecord l;
         l.IDKey = "PM41L";
         l.PMCode = "PM41";
         l.PPCode = "PP41";
         l.NatMoney = 30;
         return Document(h, l);
       },
       [](PostingInterleavings& t) {
         CPurPayableRecord key;
         key.PPCode = "PP41";
         return t.Stored(key);
       },
       [](PostingInterleavings& t) { return t.Payable("SV1"); }, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Row> rows = c.document();
    for (const Row& row : rows) MustWrite(*a, *row);
    EXPECT_FALSE(c.made(*this));
    EXPECT_EQ(c.partner(*this), c.before - 30);
    MustDelete(*a, *rows[0]);
    EXPECT_FALSE(c.made(*this));
    EXPECT_EQ(c.partner(*this), c.before);
  }
}

// A draws two numbers and writes the entry of the second; the renumbering leaves both
// numbers to A, who holds them: the entry stays, and a line A writes under it joins it. B
// draws a number above both, and the cash balance is what the entries hold. Once A has
// logged out, the next renumbering numbers the entries from 1.
TEST_P(PostingInterleavings, ARenumberingNeverHandsOutANumberTwice) {
  auto a = Client("clerk-a");
  auto b = Client("clerk-b");
  auto reckoner = Client("reckoner");
  const std::string a1 = testsupport::NextNumber(*a, kCashCounter);
  const std::string a2 = testsupport::NextNumber(*a, kCashCounter);
  ASSERT_EQ(a1, "000001");
  ASSERT_EQ(a2, "000002");
  const std::string entry = std::string(kCashCounter) + a2;
  MustWrite(*a, CashEntry(entry));
  MustWrite(*a, CashLine(entry + "A1", entry, 30));
  ASSERT_EQ(RenumberCash(*reckoner, "renumber"), "Y");
  MustWrite(*a, CashLine(entry + "A2", entry, 20));
  const std::string drawn = testsupport::NextNumber(*b, kCashCounter);
  EXPECT_EQ(drawn, "000003");
  const std::string other = std::string(kCashCounter) + drawn;
  MustWrite(*b, CashEntry(other));
  MustWrite(*b, CashLine(other + "B1", other, 20));
  EXPECT_EQ(CashEntries(), 70);
  EXPECT_EQ(Cash(), 70);
  EXPECT_EQ(Scalar("select sum(Dr) from ACLocalKeepings where ALKCode = '" + entry + "'"), 50);
  // Deleting A's entry takes its lines back.
  MustDelete(*reckoner, CashEntry(entry));
  EXPECT_EQ(Cash(), 20);

  // A and B log out (their logouts carried out, as the server's log says); B's entry is
  // moved onto 000001 and the counter set to the count.
  a.reset();
  b.reset();
  for (const char* user : {"clerk-a", "clerk-b"}) {
    ASSERT_TRUE(server_.server().WaitForOutput("    " + std::string(user) + "    离线"))
        << server_.server().Output();
  }
  auto c = Client("clerk-c");
  ASSERT_EQ(RenumberCash(*reckoner, "renumber-again"), "Y");
  EXPECT_EQ(Scalar("select count(*) from ACLocalKeeping where ALKCode = '" + std::string(kCashCounter) + "000001'"), 1);
  EXPECT_EQ(testsupport::NextNumber(*c, kCashCounter), "000002");
}

// A draws a number, B draws the next and writes its entry; a renumbering leaves B's entry
// on its number, as both are held; A then writes the entry of its own number. Each entry
// is stored, with its lines, under the number its client drew.
TEST_P(PostingInterleavings, AnEntryWrittenAfterARenumberingReplacesNone) {
  auto a = Client("clerk-a");
  auto b = Client("clerk-b");
  auto reckoner = Client("reckoner");
  const std::string drawn_a = testsupport::NextNumber(*a, kCashCounter);
  const std::string drawn_b = testsupport::NextNumber(*b, kCashCounter);
  const std::string entry_a = std::string(kCashCounter) + drawn_a;
  const std::string entry_b = std::string(kCashCounter) + drawn_b;
  MustWrite(*b, CashEntry(entry_b));
  MustWrite(*b, CashLine(entry_b + "01", entry_b, 40));
  ASSERT_EQ(RenumberCash(*reckoner, "renumber"), "Y");
  MustWrite(*a, CashEntry(entry_a));
  MustWrite(*a, CashLine(entry_a + "01", entry_a, 10));
  EXPECT_EQ(Scalar("select count(*) from ACLocalKeeping"), 2);
  EXPECT_EQ(Scalar("select sum(Dr) from ACLocalKeepings where ALKCode = '" + entry_a + "'"), 10);
  EXPECT_EQ(Scalar("select sum(Dr) from ACLocalKeepings where ALKCode = '" + entry_b + "'"), 40);
  EXPECT_EQ(Cash(), 50);
  EXPECT_EQ(testsupport::NextNumber(*reckoner, kCashCounter), "000003");
}

// Eight clients draw numbers and write their entries a line at a time, each line its own
// request, while a reckoner renumbers the month's entries between them. No entry takes
// another's place: every entry is stored under the number its client drew, with the lines
// its client wrote, and no number was drawn twice.
TEST_P(PostingInterleavings, EntriesWrittenSlowlyBesideRenumberingsKeepTheirNumbers) {
  constexpr unsigned kSeed = 20261231;
  constexpr int kClients = 8;
  constexpr int kEntries = 4;
  std::printf("numbers load: seed %u, %d clients of %d entries\n", kSeed, kClients, kEntries);
  std::vector<std::unique_ptr<SessionClient>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(Client("slow-" + std::to_string(i)));
  auto reckoner = Client("reckoner");
  struct Written {
    std::string code;
    double dr = 0;
  };
  std::vector<std::vector<Written>> written(kClients);
  std::vector<int> refused(kClients, 0);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      std::mt19937 rng(kSeed + static_cast<unsigned>(i));
      SessionClient& client = *clients[static_cast<size_t>(i)];
      for (int e = 0; e < kEntries; ++e) {
        const std::string code = std::string(kCashCounter) + testsupport::NextNumber(client, kCashCounter);
        Written w{code, 0};
        if (testsupport::Save(client, CashEntry(code)) != "Y") ++refused[static_cast<size_t>(i)];
        for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
          const double dr = 1 + static_cast<double>(rng() % 50);
          if (testsupport::Save(client, CashLine(code + "L" + std::to_string(k), code, dr)) != "Y") {
            ++refused[static_cast<size_t>(i)];
          }
          w.dr += dr;
        }
        written[static_cast<size_t>(i)].push_back(w);
      }
    });
  }
  std::vector<std::string> renumbered;
  std::thread renumbering([&] {
    for (int k = 0; !done.load(); ++k) renumbered.push_back(RenumberCash(*reckoner, "slow-renumber-" + std::to_string(k)));
  });
  for (std::thread& t : threads) t.join();
  done = true;
  renumbering.join();

  for (int r : refused) EXPECT_EQ(r, 0);
  for (const std::string& answer : renumbered) EXPECT_EQ(answer, "Y");
  std::set<std::string> codes;
  double total = 0;
  for (const std::vector<Written>& own : written) {
    for (const Written& w : own) {
      EXPECT_TRUE(codes.insert(w.code).second) << w.code << " drawn twice";
      EXPECT_EQ(Scalar("select count(*) from ACLocalKeeping where ALKCode = '" + w.code + "'"), 1) << w.code;
      EXPECT_EQ(Scalar("select sum(Dr) from ACLocalKeepings where ALKCode = '" + w.code + "'"), w.dr) << w.code;
      total += w.dr;
    }
  }
  EXPECT_EQ(Scalar("select count(*) from ACLocalKeeping"), static_cast<double>(codes.size()));
  EXPECT_EQ(Cash(), total);
}

// A dispatch line saved before its header (a client that has the line's cost quoted first)
// is stored, with its quoted cost, and posts nothing.
TEST_P(PostingInterleavings, ADispatchLineBeforeItsHeaderIsStored) {
  auto a = Client("clerk-a");
  MustWrite(*a, Receipt("RK1"));
  MustWrite(*a, ReceiptLine("R1", "RK1", 10));
  CSaleDispatchsRecord line;
  line.IDKey = "D1";
  line.SDCode = "SD1";
  line.WhCode = "W1";
  line.InvCode = "I1";
  line.Qty = 7;
  line.Batch1 = "FIFO";
  MustWrite(*a, line);
  bool found = false;
  const CSaleDispatchsRecord stored = testsupport::Read(*a, line, &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(stored.Qty, 7);
  EXPECT_EQ(Stock("W1"), 10);
  EXPECT_EQ(Scalar("select count(*) from LinePosting where IDKey = 'D1' and Posted in (0, 128)"), 1);
}

// A line saved under a number whose entry was renumbered away posts nothing; an entry that
// the next renumbering moves onto that number does not take it in.
TEST_P(PostingInterleavings, AnEntryRenumberedOntoALineWithoutOneDoesNotTakeItIn) {
  auto a = Client("clerk-a");
  auto reckoner = Client("reckoner");
  const std::string first = std::string(kCashCounter) + "000001";
  const std::string second = std::string(kCashCounter) + "000002";
  const std::string third = std::string(kCashCounter) + "000003";
  MustWrite(*a, CashEntry(second));
  MustWrite(*a, CashLine(second + "A1", second, 30));
  ASSERT_EQ(RenumberCash(*reckoner, "renumber-1"), "Y");  // second becomes first
  MustWrite(*a, CashLine(second + "A2", second, 20));     // no entry: posts nothing
  MustWrite(*a, CashEntry(third));
  MustWrite(*a, CashLine(third + "A3", third, 5));
  ASSERT_EQ(RenumberCash(*reckoner, "renumber-2"), "Y");  // third becomes second
  EXPECT_EQ(Cash(), 35);
  EXPECT_EQ(CashEntries(), 35);
  MustDelete(*a, CashEntry(second));
  MustDelete(*a, CashEntry(first));
  EXPECT_EQ(Cash(), 0);
  EXPECT_EQ(server_.Rows("ACLocalKeepings"), 0);
}

// A reads a receipt line; B issues 3 on it; A writes the receipt again as it read it. The
// line counts the issue, and so does its batch-list row; deleting the issue takes it off.
TEST_P(PostingInterleavings, AStockInLineWrittenAgainCountsTheIssuesDrawnOnIt) {
  auto a = Client("clerk-a");
  auto b = Client("clerk-b");
  MustWrite(*a, Receipt("RK1"));
  MustWrite(*a, ReceiptLine("LR", "RK1", 10));
  const CRecordInsRecord read = testsupport::Read(*a, ReceiptLine("LR", "", 0));
  ASSERT_EQ(read.SumQty, 0);
  MustWrite(*b, Issue("CK1"));
  MustWrite(*b, IssueLine("O1", "CK1", 3, "LR"));
  ASSERT_EQ(IssuedOn("LR"), 3);
  MustWrite(*a, Receipt("RK1"));
  MustWrite(*a, read);
  EXPECT_EQ(IssuedOn("LR"), 3);
  CRecordListRecord listed;
  listed.IDKey = "LR";
  listed = Read(listed);
  EXPECT_EQ(listed.Qty, 10);
  EXPECT_EQ(listed.SumQty, 3);
  EXPECT_EQ(Stock("W1"), 7);
  MustDelete(*b, Issue("CK1"));
  EXPECT_EQ(IssuedOn("LR"), 0);
  EXPECT_EQ(Stock("W1"), 10);
}

// A line stored while its header was there, whose header then went without its rules (a
// tool's or a statement's delete), is kept when written again: taken back by what it
// posted, it posts nothing without its header; a header written again under its code
// deletes it.
TEST_P(PostingInterleavings, ALineStoredBeforeItsHeaderWentIsKept) {
  auto a = Client("clerk-a");
  MustWrite(*a, Receipt("RK51"));
  MustWrite(*a, ReceiptLine("RK51L", "RK51", 5, "I51"));
  ASSERT_EQ(Stock("W1", "I51"), 5);
  Execute("DELETE FROM RecordIn WHERE RICode = 'RK51'");
  MustWrite(*a, ReceiptLine("RK51L", "RK51", 5, "I51"));
  EXPECT_TRUE(Stored(ReceiptLine("RK51L", "", 0)));
  EXPECT_EQ(Stock("W1", "I51"), 0);
  MustWrite(*a, Receipt("RK51"));
  EXPECT_EQ(Stock("W1", "I51"), 0);
  EXPECT_FALSE(Stored(ReceiptLine("RK51L", "", 0)));
}

// An account set that an older server made keeps no notes of what its lines posted: opened,
// it gets the table, and its stored lines count as posted, so deleting or writing again
// their documents takes them back as before.
TEST_P(PostingInterleavings, LinesOfASetMadeBeforeTheNotesCountAsPosted) {
  MustWrite(*admin_, Receipt("RK1"));
  MustWrite(*admin_, ReceiptLine("L1", "RK1", 5));
  MustWrite(*admin_, CashEntry("XJRJ2606000001"));
  MustWrite(*admin_, CashLine("XJRJ2606000001L1", "XJRJ2606000001", 30));
  MustWrite(*admin_, SalesOrder("SO1"));
  MustWrite(*admin_, SalesOrderLine("S1", "SO1", 4));
  EXPECT_GT(server_.Rows("LinePosting"), 0);
  admin_.reset();
  ASSERT_EQ(server_.server().Stop(), 0) << server_.server().Output();
  {
    auto db = server_.Direct();
    db->Execute("DROP TABLE LinePosting");
  }
  ASSERT_TRUE(server_.Start()) << server_.server().Output();
  admin_ = testsupport::LoggedIn(server_.port(), testsupport::AdminLogin());
  ASSERT_NE(admin_, nullptr);
  EXPECT_EQ(server_.Rows("LinePosting"), 0);
  EXPECT_EQ(Stock("W1"), 5);
  MustDelete(*admin_, Receipt("RK1"));
  MustWrite(*admin_, CashEntry("XJRJ2606000001"));
  MustWrite(*admin_, SalesOrder("SO1"));
  EXPECT_EQ(Stock("W1"), 0);
  EXPECT_EQ(Cash(), 0);
  EXPECT_EQ(Stock("SaleOrder"), 0);
}

// A set that the release before the journal made: its lines are noted as posted, without
// what they booked. Opened, their saves again, their documents written again and deleted
// take them back as they posted, and the books come back to nothing.
TEST_P(PostingInterleavings, LinesOfTheReleaseBeforeTheJournalAreTakenBackAsTheyPosted) {
  CSaleReceivableRecord due;
  due.SRCode = "SR1";
  due.SRTotal = 1000;
  MustWrite(*admin_, due);
  CCustomerRecord customer;
  customer.CusCode = "C1";
  customer.CompCode = "001";
  MustWrite(*admin_, customer);
  MustWrite(*admin_, Receipt("RK1"));
  MustWrite(*admin_, ReceiptLine("R1", "RK1", 10));
  MustWrite(*admin_, Issue("CK1"));
  MustWrite(*admin_, IssueLine("O1", "CK1", 3, "R1"));
  MustWrite(*admin_, SalesOrder("SO1"));
  MustWrite(*admin_, SalesOrderLine("S1", "SO1", 10));
  CSaleDispatchRecord dispatch;
  dispatch.SDCode = "SD1";
  dispatch.SOCode = "SO1";
  dispatch.CusCode = "C1";
  dispatch.CompCode = "001";
  MustWrite(*admin_, dispatch);
  CSaleDispatchsRecord dispatched;
  dispatched.IDKey = "D1";
  dispatched.SDCode = "SD1";
  dispatched.FreeA = "S1";
  dispatched.WhCode = "W1";
  dispatched.InvCode = "I1";
  dispatched.Qty = 4;
  dispatched.OrigDiscount = 40;
  MustWrite(*admin_, dispatched);
  MustWrite(*admin_, CashEntry("XJRJ2606000001"));
  MustWrite(*admin_, CashLine("XJRJ2606000001L1", "XJRJ2606000001", 30));
  MustWrite(*admin_, MoneyReceipt("SM1"));
  MustWrite(*admin_, MoneyReceiptLine("M1", "SM1", 30));
  const double stock = Stock("W1");
  const double open = Stock("SaleOrder");
  const double owed = Receivable();
  ASSERT_GT(Scalar("select count(*) from LineBooking"), 0);

  admin_.reset();
  ASSERT_EQ(server_.server().Stop(), 0) << server_.server().Output();
  {
    auto db = server_.Direct();
    db->Execute("DROP TABLE LineBooking");
    db->Execute("UPDATE LinePosting SET Posted = Posted - 128 WHERE Posted >= 128");
  }
  direct_.reset();
  ASSERT_TRUE(server_.Start()) << server_.server().Output();
  admin_ = testsupport::LoggedIn(server_.port(), testsupport::AdminLogin());
  ASSERT_NE(admin_, nullptr);
  EXPECT_EQ(Scalar("select count(*) from LineBooking"), 0);

  // Saved again as they are, the lines post once.
  MustWrite(*admin_, IssueLine("O1", "CK1", 3, "R1"));
  MustWrite(*admin_, dispatched);
  MustWrite(*admin_, CashLine("XJRJ2606000001L1", "XJRJ2606000001", 30));
  EXPECT_EQ(Stock("W1"), stock);
  EXPECT_EQ(Stock("SaleOrder"), open);
  EXPECT_EQ(Receivable(), owed);
  EXPECT_EQ(Cash(), 30);
  EXPECT_EQ(IssuedOn("R1"), 3);
  EXPECT_EQ(Received(), 30);

  MustWrite(*admin_, SalesOrder("SO1"));
  MustDelete(*admin_, dispatch);
  MustDelete(*admin_, Issue("CK1"));
  MustDelete(*admin_, Receipt("RK1"));
  MustDelete(*admin_, CashEntry("XJRJ2606000001"));
  MustDelete(*admin_, MoneyReceipt("SM1"));
  EXPECT_EQ(Stock("W1"), 0);
  EXPECT_EQ(Stock("SaleOrder"), 0);
  EXPECT_EQ(Receivable(), 0);
  EXPECT_EQ(Cash(), 0);
  EXPECT_EQ(Received(), 0);
  EXPECT_EQ(Scalar("select count(*) from FIFOCost") + Scalar("select count(*) from FILOCost"), 0);
}

// What the clients of the randomised load share: the receipt lines they wrote (their
// IDKeys and items), for the issues to draw on, and every number drawn.
struct LoadShared {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> receipt_lines;
  std::vector<std::string> numbers;
  int refused = 0;  // writes not answered "Y"
};

// One client's part of the load: `rounds` documents written, rewritten or deleted on three
// shared codes of each kind and on the cash entries of the numbers drawn, picked by `rng`.
// A receipt now and then is of the second company. The shared sales orders hold a line of
// each item (keyed by order and item), on which the dispatches book; a client reads such a
// line and saves it back as read some rounds later, and deletes single lines it wrote.
void RunLoad(SessionClient& client, int who, int rounds, std::mt19937& rng, LoadShared& shared) {
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto write = [&](const CTableRecord& row) {
    if (testsupport::Save(client, row) == "Y") return;
    std::lock_guard<std::mutex> lock(shared.mutex);
    ++shared.refused;
  };
  const std::string items[] = {"I1", "I2"};
  auto order_line_key = [](const std::string& order, const std::string& item) { return "S" + order + "-" + item; };
  std::vector<std::string> own_numbers;
  std::vector<Row> own_lines;  // for the deletes of single lines
  Row stale;                   // a sales-order line as read, to be saved back
  for (int round = 0; round < rounds; ++round) {
    const std::string tag = std::to_string(who) + "-" + std::to_string(round) + "-";
    const std::string shared_code = std::to_string(1 + pick(3));
    switch (pick(9)) {
      case 0: {
        const std::string code = "RK" + shared_code;
        CRecordInRecord receipt = Receipt(code);
        if (pick(4) == 0) receipt.CompCode = "002";
        write(receipt);
        for (int k = 0, n = 1 + pick(3); k < n; ++k) {
          CRecordInsRecord line = ReceiptLine("R" + tag + std::to_string(k), code, 1 + pick(9), items[pick(2)]);
          const bool skipped = pick(8) == 0;
          if (skipped) line.ValidDate = "cv";
          write(line);
          own_lines.push_back(Boxed(line));
          if (skipped) continue;
          std::lock_guard<std::mutex> lock(shared.mutex);
          shared.receipt_lines.emplace_back(line.IDKey, line.InvCode);
        }
        break;
      }
      case 1: {
        const std::string code = "CK" + shared_code;
        write(Issue(code));
        for (int k = 0, n = 1 + pick(2); k < n; ++k) {
          std::pair<std::string, std::string> from{"none", items[pick(2)]};
          {
            std::lock_guard<std::mutex> lock(shared.mutex);
            if (!shared.receipt_lines.empty()) {
              from = shared.receipt_lines[static_cast<size_t>(pick(static_cast<int>(shared.receipt_lines.size())))];
            }
          }
          const std::string item = pick(6) == 0 ? items[pick(2)] : from.second;
          CRecordOutsRecord line = IssueLine("O" + tag + std::to_string(k), code, 1 + pick(4), from.first, item);
          if (pick(8) == 0) line.ValidDate = "cv";
          write(line);
          own_lines.push_back(Boxed(line));
        }
        break;
      }
      case 2: {
        const std::string code = "SO" + shared_code;
        write(SalesOrder(code));
        for (int k = 0, n = 1 + pick(3); k < n; ++k) {
          const std::string item = items[pick(2)];
          const CSaleOrdersRecord line = SalesOrderLine(order_line_key(code, item), code, 1 + pick(9), item);
          write(line);
          own_lines.push_back(Boxed(line));
        }
        break;
      }
      case 3: {
        std::string number;
        if (!own_numbers.empty() && pick(3) == 0) {
          number = own_numbers[static_cast<size_t>(pick(static_cast<int>(own_numbers.size())))];
        } else {
          number = testsupport::NextNumber(client, kCashCounter);
          own_numbers.push_back(number);
          std::lock_guard<std::mutex> lock(shared.mutex);
          shared.numbers.push_back(number);
        }
        const std::string code = kCashCounter + number;
        write(CashEntry(code));
        for (int k = 0, n = 1 + pick(2); k < n; ++k) {
          const double amount = 0.25 * (1 + pick(400));
          const bool debit = pick(3) != 0;
          const CACLocalKeepingsRecord line = CashLine(code + "L" + tag + std::to_string(k), code, debit ? amount : 0,
                                                       debit ? 0 : amount, pick(2) == 0 ? "1001" : "1002");
          write(line);
          own_lines.push_back(Boxed(line));
        }
        break;
      }
      case 4: {
        // A dispatch to C1 on a shared sales order, its lines naming the order's lines.
        CSaleDispatchRecord header;
        header.SDCode = "SD" + shared_code;
        header.SOCode = "SO" + std::to_string(1 + pick(3));
        header.CusCode = "C1";
        header.CompCode = "001";
        header.EnterDate = "2026-06-" + std::to_string(10 + pick(19));
        write(header);
        for (int k = 0, n = 1 + pick(2); k < n; ++k) {
          CSaleDispatchsRecord line;
          line.IDKey = "D" + tag + std::to_string(k);
          line.SDCode = header.SDCode;
          line.InvCode = items[pick(2)];
          line.FreeA = order_line_key(header.SOCode, line.InvCode);
          line.Qty = 1 + pick(3);
          line.OrigDiscount = 0.5 * (1 + pick(200));
          write(line);
          own_lines.push_back(Boxed(line));
        }
        break;
      }
      case 5: {
        // A shared sales-order line read now, saved back as read at a later round.
        if (stale != nullptr && pick(2) == 0) {
          write(*stale);
          stale.reset();
          break;
        }
        CSaleOrdersRecord key;
        key.IDKey = order_line_key("SO" + shared_code, items[pick(2)]);
        stale = testsupport::ReadRow(client, key);
        break;
      }
      case 6: {
        // A line of its own deleted by itself: "N" when its document has gone with it.
        if (own_lines.empty()) break;
        const size_t i = static_cast<size_t>(pick(static_cast<int>(own_lines.size())));
        testsupport::Delete(client, *own_lines[i]);
        own_lines.erase(own_lines.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
      default: {
        // Deletes answer "N" when another client deleted the document first.
        switch (pick(5)) {
          case 0: testsupport::Delete(client, Receipt("RK" + shared_code)); break;
          case 1: testsupport::Delete(client, Issue("CK" + shared_code)); break;
          case 2: testsupport::Delete(client, SalesOrder("SO" + shared_code)); break;
          case 3: {
            CSaleDispatchRecord dispatch;
            dispatch.SDCode = "SD" + shared_code;
            testsupport::Delete(client, dispatch);
            break;
          }
          default: {
            std::string number;
            {
              std::lock_guard<std::mutex> lock(shared.mutex);
              if (!shared.numbers.empty()) {
                number = shared.numbers[static_cast<size_t>(pick(static_cast<int>(shared.numbers.size())))];
              }
            }
            if (!number.empty()) testsupport::Delete(client, CashEntry(kCashCounter + number));
          }
        }
      }
    }
  }
  if (stale != nullptr) write(*stale);
}

// Sixteen clients, each its own user, write, rewrite and delete receipts (some of another
// company), issues, sales orders, dispatches on them and cash entries on a few shared codes,
// items and accounts, delete single lines, and save sales-order lines back as they read
// them rounds before, while a reckoning user renumbers the cash entries and asks for sums.
// Every kept row then equals what the documents book (books_judge.h), and no number was
// handed out twice.
TEST_P(PostingInterleavings, ManyClientsLeaveEveryBalanceEqualToItsDocuments) {
  constexpr unsigned kSeed = 107271;
  constexpr int kClients = 16;
  constexpr int kRounds = 16;
  std::printf("randomised load: seed %u, %d clients of %d rounds\n", kSeed, kClients, kRounds);
  RecordProperty("seed", static_cast<int>(kSeed));
  std::vector<std::unique_ptr<SessionClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(Client("load-" + std::to_string(i)));
    ASSERT_NE(clients.back(), nullptr);
  }
  auto reckoner = Client("reckoner");
  ASSERT_NE(reckoner, nullptr);
  // The customer of the dispatches, whose turnover earns a point a 100.
  MustWrite(*admin_, Customer("C1"));
  MustWrite(*admin_, *testsupport::Filled("GlobalConfig", {{"mainid", "Customer"}, {"subid", "earn"},
                                                           {"CompCode", "001"}, {"content", "100"}, {"tt", "1"}}));

  LoadShared shared;
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      std::mt19937 rng(kSeed + static_cast<unsigned>(i));
      RunLoad(*clients[static_cast<size_t>(i)], i, kRounds, rng, shared);
    });
  }
  std::vector<std::string> renumbered;
  threads.emplace_back([&] {
    for (int k = 0; k < 6; ++k) {
      const std::string id = "load-renumber-" + std::to_string(k);
      renumbered.push_back(RenumberCash(*reckoner, id));
      testsupport::Ask(*reckoner, testsupport::PeriodCommand("load-sum-" + std::to_string(k), "sum",
                                                            "ACLocalKeepings", "Dr", "LocalCode", "1001"));
    }
  });
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(shared.refused, 0);
  for (const std::string& answer : renumbered) EXPECT_EQ(answer, "Y");
  const std::set<std::string> distinct(shared.numbers.begin(), shared.numbers.end());
  EXPECT_EQ(distinct.size(), shared.numbers.size()) << "a number was handed out twice";

  books::ExpectBooksEqualDocuments([this](const std::string& sql) { return Rows(sql); });
  const double without_entry = Scalar(
      "select count(*) from ACLocalKeepings l where not exists (select 1 from ACLocalKeeping h where h.ALKCode = "
      "l.ALKCode)");
  std::printf("randomised load: %zu numbers drawn, %.0f receipt lines and %.0f dispatch lines stored, %.0f cash "
              "lines without an entry\n",
              shared.numbers.size(), Scalar("select count(*) from RecordIns"),
              Scalar("select count(*) from SaleDispatchs"), without_entry);
  // A line stands without its header only as one that posted nothing.
  struct Lines {
    const char* lines;
    const char* header;
    const char* code;
  };
  for (const Lines& t : {Lines{"RecordIns", "RecordIn", "RICode"}, Lines{"RecordOuts", "RecordOut", "ROCode"},
                         Lines{"SaleOrders", "SaleOrder", "SOCode"},
                         Lines{"ACLocalKeepings", "ACLocalKeeping", "ALKCode"},
                         Lines{"SaleDispatchs", "SaleDispatch", "SDCode"}}) {
    const std::string code = t.code;
    EXPECT_EQ(Scalar(std::string("select count(*) from ") + t.lines + " l where not exists (select 1 from " +
                     t.header + " h where h." + code + " = l." + code +
                     ") and not exists (select 1 from LinePosting p where p.LineTable = '" + t.lines +
                     "' and p.IDKey = l.IDKey and p.Posted in (0, 128))"),
              0)
        << t.lines;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, PostingInterleavings, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::Sqlite ? "Sqlite" : "Postgres";
                         });
INSTANTIATE_TEST_SUITE_P(Engines, FirstInterleaving, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::Sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
