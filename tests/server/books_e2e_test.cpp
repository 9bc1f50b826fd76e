// The books that the postings keep, on the real server over loopback, on an SQLite account
// set and on PostgreSQL through ODBC: a client's save of a stored row keeps what the
// postings booked on it; a line saved again or deleted by itself is taken back by what it
// booked; a header written again or deleted takes its lines back whatever type or return
// flag it carries by then; a stock-in line keeps what the issues took of its layers. After
// every step each kept row is judged against what the stored documents book
// (books_judge.h), beside the figures of each case.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "tests/server/books_judge.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/record_message.h"

namespace {

using testdb::Kind;
using testsupport::ColumnTexts;
using testsupport::SessionClient;

using Rec = std::shared_ptr<CTableRecord>;

Rec R(const std::string& table, const ColumnTexts& columns) { return testsupport::Filled(table, columns); }

// The documents of the cases, each of company 001 unless told.
Rec Receipt(const std::string& code, const std::string& ext_code = "") {
  return R("RecordIn", {{"RICode", code}, {"VouchType", "01"}, {"CompCode", "001"}, {"ExtCode", ext_code}});
}
Rec ReceiptLine(const std::string& id, const std::string& code, const std::string& item, double qty, double cost = 2) {
  return R("RecordIns", {{"IDKey", id},
                         {"RICode", code},
                         {"WhCode", "W1"},
                         {"InvCode", item},
                         {"Qty", std::to_string(qty)},
                         {"UnitCost", std::to_string(cost)}});
}
Rec Issue(const std::string& code) { return R("RecordOut", {{"ROCode", code}, {"CompCode", "001"}}); }
Rec IssueLine(const std::string& id, const std::string& code, const std::string& item, double qty,
              const std::string& from) {
  return R("RecordOuts", {{"IDKey", id},
                          {"ROCode", code},
                          {"WhCode", "W1"},
                          {"InvCode", item},
                          {"Qty", std::to_string(qty)},
                          {"RIKey", from}});
}
Rec SalesOrder(const std::string& code) { return R("SaleOrder", {{"SOCode", code}, {"CompCode", "001"}}); }
Rec SalesOrderLine(const std::string& id, const std::string& code, const std::string& item, double qty) {
  return R("SaleOrders", {{"IDKey", id}, {"SOCode", code}, {"InvCode", item}, {"Qty", std::to_string(qty)}});
}
Rec CashEntry(const std::string& code) {
  return R("ACLocalKeeping", {{"ALKCode", code}, {"CompCode", "001"}, {"EnterDate", "2026-06-10"}});
}
Rec CashLine(const std::string& id, const std::string& code, const std::string& account, double dr) {
  return R("ACLocalKeepings", {{"IDKey", id}, {"ALKCode", code}, {"LocalCode", account}, {"Dr", std::to_string(dr)}});
}
Rec Customer(const std::string& code, double owes = 0) {
  return R("Customer", {{"CusCode", code}, {"CompCode", "001"}, {"ARMoney", std::to_string(owes)}});
}
Rec Dispatch(const std::string& code, const std::string& customer, const std::string& date = "",
             const std::string& order = "") {
  return R("SaleDispatch",
           {{"SDCode", code}, {"SOCode", order}, {"CusCode", customer}, {"CompCode", "001"}, {"EnterDate", date}});
}
Rec DispatchLine(const std::string& id, const std::string& code, const std::string& order_line, const std::string& item,
                 double qty, double money) {
  return R("SaleDispatchs", {{"IDKey", id},
                             {"SDCode", code},
                             {"FreeA", order_line},
                             {"InvCode", item},
                             {"Qty", std::to_string(qty)},
                             {"OrigDiscount", std::to_string(money)}});
}

// Keys of the kept rows that the cases read.
Rec StockRow(const std::string& warehouse, const std::string& item, const std::string& company = "001") {
  return R("CurrentStock", {{"CompCode", company}, {"WhCode", warehouse}, {"InvCode", item}});
}
Rec CashRow(const std::string& account) {
  return R("ACLocalMoney", {{"LocalCode", account}, {"CompCode", "001"}, {"ExchName", "-"}});
}
Rec Keyed(const std::string& table, const std::string& id) {
  const TableDesc* desc = FindTableDesc(table);
  return R(table, {{desc->columns[0].name, id}});
}

// A figure a case expects: a column of a kept row, read as the clients read it (0 where
// the row is not stored).
struct Figure {
  std::string what;
  Rec row;
  const char* column;
  double expected;
};

// A server on one account set of the parameter's engine; its clients, each its own user.
class Books : public testsupport::OneSetTest {
 protected:
  static void MustWrite(SessionClient& client, const Rec& row) {
    ASSERT_EQ(testsupport::Save(client, *row), "Y") << row->desc().name << " " << row->ColumnText(0);
  }
  static void MustDelete(SessionClient& client, const Rec& row) {
    ASSERT_EQ(testsupport::Delete(client, *row), "Y") << row->desc().name << " " << row->ColumnText(0);
  }
  void MustWrite(const std::vector<Rec>& rows) {
    for (const Rec& row : rows) MustWrite(*admin_, row);
  }

  double Kept(const Rec& key, const char* column) {
    const std::unique_ptr<CTableRecord> row = testsupport::ReadRow(*admin_, *key);
    return row == nullptr ? 0 : row->GetValue(row->desc().FindColumn(column)).AsDouble();
  }
  bool Stored(const Rec& key) { return testsupport::ReadRow(*admin_, *key) != nullptr; }
  void ExpectFigures(const std::vector<Figure>& figures) {
    for (const Figure& f : figures) EXPECT_NEAR(Kept(f.row, f.column), f.expected, 1e-6) << f.what;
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
  // Every kept row against what the stored documents book, at the step named.
  void Judge(const std::string& step, const books::Openings& openings = {}) {
    SCOPED_TRACE("judged " + step);
    books::ExpectBooksEqualDocuments([this](const std::string& sql) { return Rows(sql); }, openings);
  }

  std::unique_ptr<plat::db::Database> direct_;
};

// A reads a stored row; B's document books on it; A saves the row back as it read it. The
// columns that the postings keep keep what B's document booked.
TEST_P(Books, AClientsSaveOfAStoredRowKeepsWhatThePostingsBooked) {
  struct Case {
    const char* name;
    std::vector<Rec> prepare;  // written first, the row A reads among them
    Rec read;                  // the key of the row A reads and saves back
    std::vector<Rec> booking;  // B's document: its header, then its line
    std::vector<Figure> figures;
  };
  const std::vector<Case> cases = {
      {"sales order line",
       {SalesOrder("SO1"), SalesOrderLine("S1", "SO1", "I1", 10)},
       Keyed("SaleOrders", "S1"),
       {Dispatch("SD1", "C0", "", "SO1"), DispatchLine("SD1L", "SD1", "S1", "I1", 3, 30)},
       {{"dispatched on S1", Keyed("SaleOrders", "S1"), "DispQty", 3},
        {"open sales-order quantity", StockRow("SaleOrder", "I1"), "Qty", 7}}},
      {"purchase order line",
       {R("PurOrder", {{"POCode", "PO1"}, {"CompCode", "001"}}),
        R("PurOrders", {{"IDKey", "P1"}, {"POCode", "PO1"}, {"InvCode", "I2"}, {"Qty", "10"}})},
       Keyed("PurOrders", "P1"),
       {R("PurArrival", {{"PACode", "PA1"}, {"POCode", "PO1"}, {"CompCode", "001"}}),
        R("PurArrivals", {{"IDKey", "PA1L"}, {"PACode", "PA1"}, {"FreeA", "P1"}, {"InvCode", "I2"}, {"RecvQty", "3"}})},
       {{"received on P1", Keyed("PurOrders", "P1"), "RecvQty", 3},
        {"open purchase-order quantity", StockRow("PurOrder", "I2"), "Qty", 7}}},
      {"production order line",
       {R("ManuOrder", {{"MOCode", "MO1"}, {"CompCode", "001"}}),
        R("ManuOrders", {{"IDKey", "MO1L"}, {"MOCode", "MO1"}, {"InvCode", "I3"}, {"Qty", "10"}})},
       Keyed("ManuOrders", "MO1L"),
       {R("ManuStore", {{"MSCode", "MS1"}, {"MOCode", "MO1"}, {"CompCode", "001"}}),
        R("ManuStores", {{"IDKey", "MS1L"}, {"MSCode", "MS1"}, {"InvCode", "I3"}, {"Qty", "3"}})},
       {{"received on MO1L", Keyed("ManuOrders", "MO1L"), "RecvQty", 3},
        {"open production quantity", StockRow("ManuOrder", "I3"), "Qty", 7}}},
      {"customer",
       {Customer("C1")},
       R("Customer", {{"CusCode", "C1"}, {"CompCode", "001"}}),
       {Dispatch("SD2", "C1", "2031-01-05"), DispatchLine("SD2L", "SD2", "", "I4", 1, 40)},
       {{"customer's balance", R("Customer", {{"CusCode", "C1"}, {"CompCode", "001"}}), "ARMoney", 40}}},
      {"vendor",
       {R("Vendor", {{"VenCode", "V1"}, {"CompCode", "001"}})},
       R("Vendor", {{"VenCode", "V1"}, {"CompCode", "001"}}),
       {R("PurArrival", {{"PACode", "PA2"}, {"VenCode", "V1"}, {"CompCode", "001"}}),
        R("PurArrivals", {{"IDKey", "PA2L"}, {"PACode", "PA2"}, {"InvCode", "I5"}, {"RecvQty", "1"}, {"Price", "50"}})},
       {{"vendor's balance", R("Vendor", {{"VenCode", "V1"}, {"CompCode", "001"}}), "APMoney", 50}}},
      {"receivable",
       {R("SaleReceivable", {{"SRCode", "SR01"}, {"SRTotal", "1000"}})},
       Keyed("SaleReceivable", "SR01"),
       {R("SaleMoney", {{"SMCode", "SM1"}, {"CompCode", "001"}}),
        R("SaleMoneys", {{"IDKey", "SM1L"}, {"SMCode", "SM1"}, {"SRCode", "SR01"}, {"NatMoney", "100"}})},
       {{"received on SR01", Keyed("SaleReceivable", "SR01"), "SRSum", 100}}},
  };
  auto a = Client("clerk-a");
  auto b = Client("clerk-b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Rec& row : c.prepare) MustWrite(*a, row);
    const std::unique_ptr<CTableRecord> read = testsupport::ReadRow(*a, *c.read);
    ASSERT_NE(read, nullptr);
    for (const Rec& row : c.booking) MustWrite(*b, row);
    ExpectFigures(c.figures);
    ASSERT_EQ(testsupport::Save(*a, *read), "Y");
    ExpectFigures(c.figures);
    Judge(std::string("once A saved the ") + c.name + " back");
  }
}

// A stock-in line of 10, an issue of 3 drawn on it: the line saved again keeps 7 in each of
// its layers; saved below the 3 taken, it is refused naming the issue, and nothing changes.
TEST_P(Books, AStockInLineKeepsWhatTheIssuesTookOfItsLayers) {
  MustWrite({Receipt("RK1"), ReceiptLine("L1", "RK1", "I1", 10), Issue("CK1"), IssueLine("O1", "CK1", "I1", 3, "L1")});
  const std::vector<Figure> figures = {{"stock", StockRow("W1", "I1"), "Qty", 7},
                                       {"FIFO layer", Keyed("FIFOCost", "L1"), "Qty", 7},
                                       {"FILO layer", Keyed("FILOCost", "L1"), "Qty", 7},
                                       {"issued on L1", Keyed("RecordIns", "L1"), "SumQty", 3},
                                       {"the line's quantity", Keyed("RecordIns", "L1"), "Qty", 10}};
  MustWrite(*admin_, ReceiptLine("L1", "RK1", "I1", 10));
  ExpectFigures(figures);
  Judge("the line saved again");

  const Rec below = ReceiptLine("L1", "RK1", "I1", 2);
  const CMessageRecord reply =
      testsupport::Ask(*admin_, testsupport::RecordMessage(*below, testsupport::CodeOf(*below), "W1"));
  EXPECT_EQ(reply.dest, "N");
  EXPECT_NE(reply.reject.find("CK1"), std::string::npos) << reply.reject;
  ExpectFigures(figures);
  Judge("the line refused below its issues");
}

// A saves a line of a stored document; B saves the line of the same key again, with
// another quantity: the line is taken back by what A's save booked, and books B's.
TEST_P(Books, ALineSavedAgainByAnotherClientBooksItsLastQuantity) {
  struct Case {
    const char* name;
    Rec header;
    std::function<Rec(double)> line;
    Figure figure;  // once B has saved it
  };
  const std::vector<Case> cases = {
      {"receipt line",
       Receipt("RK1"),
       [](double q) { return ReceiptLine("L1", "RK1", "I1", q); },
       {"stock", StockRow("W1", "I1"), "Qty", 15}},
      {"sales order line",
       SalesOrder("SO1"),
       [](double q) { return SalesOrderLine("S1", "SO1", "I2", q); },
       {"open sales-order quantity", StockRow("SaleOrder", "I2"), "Qty", 15}},
      {"cash entry line",
       CashEntry("XJRJ2606000001"),
       [](double q) { return CashLine("X1", "XJRJ2606000001", "1001", q); },
       {"cash", CashRow("1001"), "Money", 15}},
  };
  auto a = Client("clerk-a");
  auto b = Client("clerk-b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MustWrite(*a, c.header);
    MustWrite(*a, c.line(10));
    MustWrite(*b, c.line(15));
    ExpectFigures({c.figure});
    Judge(std::string("the ") + c.name + " saved by both");
  }
}

// A line of a two-line document deleted by itself is taken back; the document written
// again (its header, then the line left) takes back only that line and books it once.
TEST_P(Books, ALineDeletedByItselfStaysTakenBackWhenItsDocumentIsWrittenAgain) {
  struct Case {
    const char* name;
    Rec header;
    Rec kept_line, deleted_line;
    Figure kept, deleted;  // what each line's row holds
  };
  const std::vector<Case> cases = {
      {"receipt",
       Receipt("RK1"),
       ReceiptLine("L1", "RK1", "I1", 10),
       ReceiptLine("L2", "RK1", "I2", 5),
       {"stock of the line kept", StockRow("W1", "I1"), "Qty", 10},
       {"stock of the line deleted", StockRow("W1", "I2"), "Qty", 0}},
      {"sales order",
       SalesOrder("SO1"),
       SalesOrderLine("S1", "SO1", "I3", 10),
       SalesOrderLine("S2", "SO1", "I4", 5),
       {"open quantity of the line kept", StockRow("SaleOrder", "I3"), "Qty", 10},
       {"open quantity of the line deleted", StockRow("SaleOrder", "I4"), "Qty", 0}},
      {"cash entry",
       CashEntry("XJRJ2606000001"),
       CashLine("X1", "XJRJ2606000001", "1001", 10),
       CashLine("X2", "XJRJ2606000001", "1002", 5),
       {"cash of the line kept", CashRow("1001"), "Money", 10},
       {"cash of the line deleted", CashRow("1002"), "Money", 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MustWrite({c.header, c.kept_line, c.deleted_line});
    MustDelete(*admin_, c.deleted_line);
    ExpectFigures({c.kept, c.deleted});
    Judge(std::string("a line of the ") + c.name + " deleted");
    MustWrite({c.header, c.kept_line});
    ExpectFigures({c.kept, c.deleted});
    Judge(std::string("the ") + c.name + " written again");
  }
}

// A document written again under a header of another type or return flag, then deleted:
// its lines are taken back by what they booked, whatever the header carries.
TEST_P(Books, AHeaderOfAnotherTypeOrReturnFlagTakesItsLinesBack) {
  struct Case {
    const char* name;
    Rec prepare;
    Rec header, rewritten;
    Rec line;
    Figure figure;  // while the document stands
  };
  const std::vector<Case> cases = {
      {"sales post written again as a return",
       Customer("C1"),
       R("SalePost", {{"SPCode", "SP1"}, {"CusCode", "C1"}, {"CompCode", "001"}}),
       R("SalePost", {{"SPCode", "SP1"}, {"CusCode", "C1"}, {"CompCode", "001"}, {"RetFlag", "1"}}),
       R("SalePosts", {{"IDKey", "SP1L"}, {"SPCode", "SP1"}, {"NatMoney", "100"}}),
       {"customer's turnover", R("Customer", {{"CusCode", "C1"}, {"CompCode", "001"}}), "LRMoney", 100}},
      {"purchase invoice written again of type 03",
       R("PurPayable", {{"PPCode", "PP01"}, {"PPTotal", "1000"}}),
       R("PurBill", {{"PBCode", "PB1"}, {"CompCode", "001"}}),
       R("PurBill", {{"PBCode", "PB1"}, {"CompCode", "001"}, {"VouchType", "03"}}),
       R("PurBills", {{"IDKey", "PB1L"}, {"PBCode", "PB1"}, {"Color", "PP01"}, {"NatMoney", "80"}}),
       {"billed on PP01", Keyed("PurPayable", "PP01"), "PPBill", 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MustWrite({c.prepare, c.header, c.line});
    MustWrite({c.rewritten, c.line});
    ExpectFigures({c.figure});
    Judge("written again");
    MustDelete(*admin_, c.rewritten);
    ExpectFigures({{c.figure.what, c.figure.row, c.figure.column, 0}});
    Judge("deleted");
  }
}

// A receivable of 100 settled by a receipt of money of 100; the receipt written again with
// 40 leaves it unsettled; deleted, it leaves nothing received.
TEST_P(Books, ASettlementWrittenAgainForLessUnsettlesItsReceivable) {
  const books::Openings opening = {{"Customer.ARMoney C1/001", 100}};
  const Rec customer = R("Customer", {{"CusCode", "C1"}, {"CompCode", "001"}});
  const Rec due = Keyed("SaleReceivable", "SR01");
  const Rec receipt = R("SaleMoney", {{"SMCode", "SM1"}, {"CusCode", "C1"}, {"CompCode", "001"}});
  auto line = [](double amount) {
    return R("SaleMoneys",
             {{"IDKey", "SM1L"}, {"SMCode", "SM1"}, {"SRCode", "SR01"}, {"NatMoney", std::to_string(amount)}});
  };
  MustWrite({Customer("C1", 100), R("SaleReceivable", {{"SRCode", "SR01"}, {"CusCode", "C1"}, {"SRTotal", "100"}})});
  MustWrite({receipt, line(100)});
  ExpectFigures({{"received", due, "SRSum", 100}, {"settled", due, "Status", 5}, {"balance", customer, "ARMoney", 0}});
  Judge("settled", opening);
  MustWrite({receipt, line(40)});
  ExpectFigures({{"received", due, "SRSum", 40}, {"balance", customer, "ARMoney", 60}});
  EXPECT_NE(Kept(due, "Status"), 5);
  Judge("written again with 40", opening);
  MustDelete(*admin_, receipt);
  ExpectFigures({{"received", due, "SRSum", 0}, {"balance", customer, "ARMoney", 100}});
  EXPECT_NE(Kept(due, "Status"), 5);
  Judge("deleted", opening);
}

// A sales invoice of 250 on a receivable of a two-byte code: its header written again takes
// the bill back, its line written again bills it, its delete takes it back.
TEST_P(Books, AnInvoiceOnAShortCodeIsTakenBackAsItBilled) {
  const Rec due = Keyed("SaleReceivable", "R7");
  const Rec invoice = R("SaleBill", {{"SBCode", "SB1"}, {"CompCode", "001"}});
  const Rec line = R("SaleBills", {{"IDKey", "SB1L"}, {"SBCode", "SB1"}, {"Batch2", "R7"}, {"NatMoney", "250"}});
  MustWrite({R("SaleReceivable", {{"SRCode", "R7"}, {"SRTotal", "1000"}}), invoice, line});
  ExpectFigures({{"billed", due, "SRBill", 250}});
  struct Step {
    const char* name;
    std::function<void()> take;
    double billed;
  };
  const std::vector<Step> steps = {
      {"header written again", [&] { MustWrite(*admin_, invoice); }, 0},
      {"line written again", [&] { MustWrite(*admin_, line); }, 250},
      {"invoice deleted", [&] { MustDelete(*admin_, invoice); }, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.take();
    ExpectFigures({{"billed", due, "SRBill", s.billed}});
    Judge(s.name);
  }
}

// A stock-in line has its batch-list row while some of it, but not all, is issued, also
// once an issue drawn on it is deleted.
TEST_P(Books, TheBatchListFollowsTheIssuesStanding) {
  struct Case {
    const char* name;
    std::vector<double> issues;  // each an issue of its own drawn on the line of 10
    bool listed;                 // once the last issue is deleted
    double issued;
  };
  const std::vector<Case> cases = {
      {"issues of 4 and 6, the 6 deleted", {4, 6}, true, 4},
      {"an issue of 4, deleted", {4}, false, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = "L" + std::to_string(++n), item = "I" + std::to_string(n);
    MustWrite({Receipt("RK" + std::to_string(n)), ReceiptLine(in, "RK" + std::to_string(n), item, 10)});
    std::vector<Rec> issues;
    for (double qty : c.issues) {
      const std::string code = "CK" + std::to_string(n) + "-" + std::to_string(issues.size());
      issues.push_back(Issue(code));
      MustWrite({issues.back(), IssueLine(code + "L", code, item, qty, in)});
    }
    Judge("issued");
    MustDelete(*admin_, issues.back());
    ASSERT_EQ(Stored(Keyed("RecordList", in)), c.listed);
    if (c.listed) {
      ExpectFigures({{"listed quantity", Keyed("RecordList", in), "Qty", 10},
                     {"listed as issued", Keyed("RecordList", in), "SumQty", c.issued}});
    }
    ExpectFigures({{"issued on the line", Keyed("RecordIns", in), "SumQty", c.issued}});
    Judge("the last issue deleted");
  }
}

// Stock of 10 at a cost of 5; a return of sales (ExtCode XSTH...) keeps the moving-average
// cost, a receipt averages it. Two receipts of 10 at 7 written again with the other kind
// move it so, and once both are deleted the cost is 5 again.
TEST_P(Books, TheMovingAverageCostFollowsTheReceiptsStanding) {
  struct Step {
    const char* name;
    std::vector<Rec> write;
    Rec remove;
    double qty, cost;
  };
  const std::vector<Step> steps = {
      {"stock of 10 at 5", {Receipt("RKA"), ReceiptLine("LA", "RKA", "I1", 10, 5)}, nullptr, 10, 5},
      {"a return of sales", {Receipt("RKB", "XSTH01"), ReceiptLine("LB", "RKB", "I1", 10, 7)}, nullptr, 20, 5},
      {"written again as a receipt", {Receipt("RKB"), ReceiptLine("LB", "RKB", "I1", 10, 7)}, nullptr, 20, 6},
      {"a receipt", {Receipt("RKC"), ReceiptLine("LC", "RKC", "I1", 10, 7)}, nullptr, 30, 190.0 / 30},
      {"written again as a return", {Receipt("RKC", "XSTH02"), ReceiptLine("LC", "RKC", "I1", 10, 7)}, nullptr, 30, 6},
      {"the first deleted", {}, Receipt("RKB"), 20, 5},
      {"the second deleted", {}, Receipt("RKC"), 10, 5},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    MustWrite(s.write);
    if (s.remove) MustDelete(*admin_, s.remove);
    ExpectFigures({{"stock", StockRow("W1", "I1"), "Qty", s.qty}, {"cost", StockRow("W1", "I1"), "RefCost", s.cost}});
    Judge(s.name);
  }
}

// One point a 100 of turnover. Dispatches of 60 and 60, the first deleted: the points go
// with it. A dispatch dated after the other written again with an earlier date, then
// deleted: the customer's last date follows the dispatches standing.
TEST_P(Books, PointsAndTheLastDateFollowTheDispatchesStanding) {
  MustWrite({R("GlobalConfig",
               {{"mainid", "Customer"}, {"subid", "earn"}, {"CompCode", "001"}, {"content", "100"}, {"tt", "1"}}),
             Customer("C1")});
  const Rec customer = R("Customer", {{"CusCode", "C1"}, {"CompCode", "001"}});
  auto dispatch = [](const std::string& code, const std::string& date, double money) {
    return std::vector<Rec>{Dispatch(code, "C1", date), DispatchLine(code + "L", code, "", "I1", 1, money)};
  };
  auto last_date = [&] {
    const std::unique_ptr<CTableRecord> row = testsupport::ReadRow(*admin_, *customer);
    return row == nullptr ? std::string() : row->ColumnText(row->desc().FindColumn("LastDate"));
  };
  MustWrite(dispatch("SD1", "2031-03-10", 60));
  MustWrite(dispatch("SD2", "2031-04-01", 60));
  ExpectFigures({{"balance", customer, "ARMoney", 120},
                 {"turnover", customer, "LRMoney", 20},
                 {"points", customer, "LastMoney", 1}});
  Judge("two dispatches");
  MustDelete(*admin_, Dispatch("SD1", "C1"));
  ExpectFigures({{"balance", customer, "ARMoney", 60},
                 {"turnover", customer, "LRMoney", 60},
                 {"points", customer, "LastMoney", 0}});
  EXPECT_EQ(last_date(), "2031-04-01");
  Judge("the first deleted");

  struct Step {
    const char* name;
    std::vector<Rec> write;
    Rec remove;
    const char* last_date;
  };
  const std::vector<Step> steps = {
      {"a dispatch of the 20th", dispatch("SD3", "2031-04-20", 30), nullptr, "2031-04-20"},
      {"written again of the 5th", dispatch("SD3", "2031-04-05", 30), nullptr, "2031-04-05"},
      {"deleted", {}, Dispatch("SD3", "C1"), "2031-04-01"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    MustWrite(s.write);
    if (s.remove) MustDelete(*admin_, s.remove);
    EXPECT_EQ(last_date(), s.last_date);
    Judge(s.name);
  }
  ExpectFigures({{"balance", customer, "ARMoney", 60},
                 {"turnover", customer, "LRMoney", 60},
                 {"points", customer, "LastMoney", 0}});
}

// A production order of 10 with a store of 4; the order deleted and entered again, the
// store standing, counts it; the store deleted leaves the order open by all of its 10.
TEST_P(Books, AStoreOutlivingItsOrderIsTakenBackFromTheOrderEnteredAgain) {
  const Rec order = R("ManuOrder", {{"MOCode", "MO1"}, {"CompCode", "001"}});
  const Rec order_line = R("ManuOrders", {{"IDKey", "MO1L"}, {"MOCode", "MO1"}, {"InvCode", "I1"}, {"Qty", "10"}});
  const Rec store = R("ManuStore", {{"MSCode", "MS1"}, {"MOCode", "MO1"}, {"CompCode", "001"}});
  struct Step {
    const char* name;
    std::vector<Rec> write;
    Rec remove;
    double received, open;
  };
  const std::vector<Step> steps = {
      {"the order and its store",
       {order, order_line, store,
        R("ManuStores", {{"IDKey", "MS1L"}, {"MSCode", "MS1"}, {"InvCode", "I1"}, {"Qty", "4"}})},
       nullptr,
       4,
       6},
      {"the order deleted", {}, order, 0, 0},
      {"the order entered again", {order, order_line}, nullptr, 4, 6},
      {"the store deleted", {}, store, 0, 10},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    MustWrite(s.write);
    if (s.remove) MustDelete(*admin_, s.remove);
    ExpectFigures({{"open production quantity", StockRow("ManuOrder", "I1"), "Qty", s.open}});
    if (Stored(order_line)) ExpectFigures({{"received on the order line", order_line, "RecvQty", s.received}});
    Judge(s.name);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Books, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::Sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
