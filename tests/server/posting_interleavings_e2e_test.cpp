// Documents that several clients write, rewrite and delete at once, on the real server over
// loopback, on an SQLite account set and on PostgreSQL through ODBC: a line saved while its
// header is not stored, or one that its posting skips, posts nothing and its document's
// un-posting takes nothing back for it; a renumbering never hands out again a number that
// a client drew; a stock-in line written again counts the issues drawn on it, whatever the
// client sent. After a randomised load of many clients every balance equals its documents.
#include <gtest/gtest.h>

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
#include "tables/purchasing/PurArrival.h"
#include "tables/purchasing/PurArrivals.h"
#include "tables/purchasing/PurOrder.h"
#include "tables/purchasing/PurOrders.h"
#include "tables/sales/SaleDispatch.h"
#include "tables/sales/SaleDispatchs.h"
#include "tables/sales/SaleMoney.h"
#include "tables/sales/SaleMoneys.h"
#include "tables/sales/SaleOrder.h"
#include "tables/sales/SaleOrders.h"
#include "tables/sales/SaleReceivable.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordList.h"
#include "tables/stockdocs/RecordOut.h"
#include "tables/stockdocs/RecordOuts.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/record_message.h"

namespace {

using testdb::Kind;
using testsupport::EngineServer;
using testsupport::SessionClient;

using Row = std::unique_ptr<CTableRecord>;

template <typename R>
Row Boxed(const R& r) {
  return std::make_unique<R>(r);
}

CRecordInRecord Receipt(const std::string& code) {
  CRecordInRecord r;
  r.RICode = code;
  r.VouchType = "01";
  r.CompCode = "001";
  return r;
}
CRecordInsRecord ReceiptLine(const std::string& id, const std::string& code, double qty,
                             const std::string& item = "I1") {
  CRecordInsRecord l;
  l.IDKey = id;
  l.RICode = code;
  l.WhCode = "W1";
  l.InvCode = item;
  l.Qty = qty;
  l.UnitCost = 2;
  return l;
}
CRecordOutRecord Issue(const std::string& code) {
  CRecordOutRecord r;
  r.ROCode = code;
  r.CompCode = "001";
  return r;
}
CRecordOutsRecord IssueLine(const std::string& id, const std::string& code, double qty, const std::string& from,
                            const std::string& item = "I1") {
  CRecordOutsRecord l;
  l.IDKey = id;
  l.ROCode = code;
  l.WhCode = "W1";
  l.InvCode = item;
  l.Qty = qty;
  l.RIKey = from;
  return l;
}
CSaleOrderRecord SalesOrder(const std::string& code) {
  CSaleOrderRecord r;
  r.SOCode = code;
  r.CompCode = "001";
  return r;
}
CSaleOrdersRecord SalesOrderLine(const std::string& id, const std::string& code, double qty,
                                 const std::string& item = "I1") {
  CSaleOrdersRecord l;
  l.IDKey = id;
  l.SOCode = code;
  l.InvCode = item;
  l.Qty = qty;
  return l;
}
// Cash entries of June 2026, numbered from the counter XJRJ2606 as the clients do.
const char kCashCounter[] = "XJRJ2606";
CACLocalKeepingRecord CashEntry(const std::string& code) {
  CACLocalKeepingRecord r;
  r.ALKCode = code;
  r.CompCode = "001";
  r.EnterDate = "2026-06-10";
  return r;
}
CACLocalKeepingsRecord CashLine(const std::string& id, const std::string& code, double dr, double cr = 0,
                                const std::string& account = "1001") {
  CACLocalKeepingsRecord l;
  l.IDKey = id;
  l.ALKCode = code;
  l.LocalCode = account;
  l.Dr = dr;
  l.Cr = cr;
  return l;
}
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
class PostingInterleavings : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Prepare(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(server_.Start()) << server_.server().Output();
    admin_ = testsupport::LoggedIn(server_.port(), testsupport::AdminLogin());
    ASSERT_NE(admin_, nullptr);
  }

  std::unique_ptr<SessionClient> Client(const std::string& user) {
    testsupport::SaveUser(*admin_, user);
    return testsupport::LoggedIn(server_.port(), testsupport::UserLogin(user));
  }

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

  // The balances, read as the clients read them.
  double Stock(const std::string& warehouse, const std::string& item = "I1") {
    CCurrentStockRecord key;
    key.CompCode = "001";
    key.WhCode = warehouse;
    key.InvCode = item;
    return Read(key).Qty;
  }
  double Cash(const std::string& account = "1001") {
    CACLocalMoneyRecord key;
    key.LocalCode = account;
    key.CompCode = "001";
    key.ExchName = "-";
    return Read(key).Money;
  }
  double Bank() {
    CACBankMoneyRecord key;
    key.BankCode = "B1";
    key.CompCode = "001";
    key.ExchName = "-";
    key.BankAccount = "A1";
    return Read(key).Money;
  }
  double IssuedOn(const std::string& receipt_line) { return Read(ReceiptLine(receipt_line, "", 0)).SumQty; }
  double Receivable() {
    CCustomerRecord key;
    key.CusCode = "C1";
    key.CompCode = "001";
    return Read(key).ARMoney;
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

  EngineServer server_;
  std::unique_ptr<SessionClient> admin_;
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
          {"received on SR1", [](PostingInterleavings& t) { return t.Received(); }, 0}}},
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

// A line that posted is deleted by itself (its posting stays, as such a delete takes
// nothing back); B deletes the document; A writes the line again under the same key, which
// finds no header and posts nothing; A writes the header again, whose un-posting must not
// take that line back on the strength of what the deleted one posted.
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

  // A line that posted is taken back once its document goes, though it was saved again
  // marked "cv" since.
  MustWrite(*a, Receipt("RK1"));
  in.ValidDate = " ";
  MustWrite(*a, in);
  in.ValidDate = "cv";
  MustWrite(*a, in);
  MustWrite(*a, Issue("CK1"));
  out.ValidDate = " ";
  MustWrite(*a, out);
  out.ValidDate = "cv";
  MustWrite(*a, out);
  EXPECT_EQ(Stock("W1"), 101);
  EXPECT_EQ(IssuedOn("R9"), 4);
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
         CCustomerRecord customer;
         customer.CusCode = "C1";
         customer.CompCode = "001";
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

// A draws two numbers and writes the entry of the second; the renumbering makes it the
// first; A writes a line under the number it holds; B draws a number and writes an entry.
// B gets a number nobody drew, and the cash balance is what the entries hold.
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
  EXPECT_NE(drawn, a1);
  EXPECT_NE(drawn, a2);
  const std::string other = std::string(kCashCounter) + drawn;
  MustWrite(*b, CashEntry(other));
  MustWrite(*b, CashLine(other + "B1", other, 20));
  EXPECT_EQ(CashEntries(), 50);
  EXPECT_EQ(Cash(), 50);
  // The entry renumbered keeps its line's posting: deleting it takes its 30 back.
  MustDelete(*reckoner, CashEntry(std::string(kCashCounter) + "000001"));
  EXPECT_EQ(Cash(), 20);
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
void RunLoad(SessionClient& client, int who, int rounds, std::mt19937& rng, LoadShared& shared) {
  auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto write = [&](const CTableRecord& row) {
    if (testsupport::Save(client, row) == "Y") return;
    std::lock_guard<std::mutex> lock(shared.mutex);
    ++shared.refused;
  };
  const std::string items[] = {"I1", "I2"};
  std::vector<std::string> own_numbers;
  for (int round = 0; round < rounds; ++round) {
    const std::string tag = std::to_string(who) + "-" + std::to_string(round) + "-";
    const std::string shared_code = std::to_string(1 + pick(3));
    switch (pick(5)) {
      case 0: {
        const std::string code = "RK" + shared_code;
        write(Receipt(code));
        for (int k = 0, n = 1 + pick(3); k < n; ++k) {
          CRecordInsRecord line = ReceiptLine("R" + tag + std::to_string(k), code, 1 + pick(9), items[pick(2)]);
          const bool skipped = pick(8) == 0;
          if (skipped) line.ValidDate = "cv";
          write(line);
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
        }
        break;
      }
      case 2: {
        const std::string code = "SO" + shared_code;
        write(SalesOrder(code));
        for (int k = 0, n = 1 + pick(3); k < n; ++k) {
          write(SalesOrderLine("S" + tag + std::to_string(k), code, 1 + pick(9), items[pick(2)]));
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
          write(CashLine(code + "L" + tag + std::to_string(k), code, debit ? amount : 0, debit ? 0 : amount,
                         pick(2) == 0 ? "1001" : "1002"));
        }
        break;
      }
      default: {
        // Deletes answer "N" when another client deleted the document first.
        switch (pick(4)) {
          case 0: testsupport::Delete(client, Receipt("RK" + shared_code)); break;
          case 1: testsupport::Delete(client, Issue("CK" + shared_code)); break;
          case 2: testsupport::Delete(client, SalesOrder("SO" + shared_code)); break;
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
}

// Sixteen clients, each its own user, write, rewrite and delete receipts, issues, sales
// orders and cash entries on a few shared codes, items and accounts, while a reckoning user
// renumbers the cash entries and asks for sums. Every balance then equals its documents,
// each receipt line counts the issues drawn on it, and no number was handed out twice.
TEST_P(PostingInterleavings, ManyClientsLeaveEveryBalanceEqualToItsDocuments) {
  constexpr unsigned kSeed = 107271;
  constexpr int kClients = 16;
  constexpr int kRounds = 12;
  std::printf("randomised load: seed %u, %d clients of %d rounds\n", kSeed, kClients, kRounds);
  RecordProperty("seed", static_cast<int>(kSeed));
  std::vector<std::unique_ptr<SessionClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(Client("load-" + std::to_string(i)));
    ASSERT_NE(clients.back(), nullptr);
  }
  auto reckoner = Client("reckoner");
  ASSERT_NE(reckoner, nullptr);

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

  // The stock lines that post: not marked "cv", their header stored.
  const std::string receipt_posted =
      " and l.ValidDate <> 'cv' and exists (select 1 from RecordIn h where h.RICode = l.RICode)";
  const std::string issue_posted =
      " and l.ValidDate <> 'cv' and exists (select 1 from RecordOut h where h.ROCode = l.ROCode)";
  for (const std::string item : {"I1", "I2"}) {
    const double in = Scalar("select sum(l.Qty) from RecordIns l where l.InvCode = '" + item + "'" + receipt_posted);
    const double out = Scalar("select sum(l.Qty) from RecordOuts l where l.InvCode = '" + item + "'" + issue_posted);
    EXPECT_NEAR(Stock("W1", item), in - out, 1e-6) << "stock of " << item;
    const double open = Scalar("select sum(l.Qty - l.DispQty) from SaleOrders l where l.InvCode = '" + item +
                               "' and exists (select 1 from SaleOrder h where h.SOCode = l.SOCode)");
    EXPECT_NEAR(Stock("SaleOrder", item), open, 1e-6) << "open sales-order quantity of " << item;
  }
  for (const std::string account : {"1001", "1002"}) {
    EXPECT_NEAR(Cash(account), CashEntries(account), 1e-6) << "cash balance of " << account;
  }
  std::vector<std::pair<std::string, double>> receipt_lines;
  {
    if (!direct_) direct_ = server_.Direct();
    auto rs = direct_->Query("select IDKey, SumQty from RecordIns", plat::db::RecordsetType::ForwardOnly);
    for (; !rs->IsEOF(); rs->MoveNext()) {
      receipt_lines.emplace_back(rs->GetValue(0).AsText(), rs->GetValue(1).AsDouble());
    }
  }
  for (auto& [id, issued] : receipt_lines) {
    std::string key = id;
    key.erase(key.find_last_not_of(' ') + 1);
    const double drawn = Scalar(
        "select sum(l.Qty) from RecordOuts l, RecordIns r where r.IDKey = '" + key +
        "' and l.RIKey = r.IDKey and l.WhCode = r.WhCode and l.InvCode = r.InvCode" + issue_posted);
    EXPECT_NEAR(issued, drawn, 1e-6) << "issued on " << key;
  }
  const double without_entry = Scalar(
      "select count(*) from ACLocalKeepings l where not exists (select 1 from ACLocalKeeping h where h.ALKCode = "
      "l.ALKCode)");
  std::printf("randomised load: %zu numbers drawn, %zu receipt lines stored, %.0f cash lines without an entry\n",
              shared.numbers.size(), receipt_lines.size(), without_entry);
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
