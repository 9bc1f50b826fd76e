// The posting rules on the real server over loopback, on an SQLite account set and on
// PostgreSQL through ODBC: documents written header first and then line by line move
// stock, cost layers, open-order quantities, payables, receivables and partner balances;
// deleting them gives every figure back; written again they replace their lines and post
// them once; a refused save leaves them as they were; an account still in use is not
// deleted; a rule that fails takes its request's whole unit of work back with it; the
// clients' office poll is answered and office items reach their readers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/db/db.h"
#include "platform/text.h"
#include "tables/accounting/ACSum.h"
#include "tables/accounting/ACVoucher.h"
#include "tables/accounting/ACVouchers.h"
#include "tables/accounting/Account.h"
#include "tables/sales/SaleDispatch.h"
#include "tables/sales/SaleDispatchs.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stock/CurrentStocks.h"
#include "tables/stock/FIFOCost.h"
#include "tables/stock/FILOCost.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordList.h"
#include "tables/stockdocs/RecordOut.h"
#include "tables/stockdocs/RecordOuts.h"
#include "tables/vouchers/TransVouch.h"
#include "tables/vouchers/TransVouchs.h"
#include "tables/workflow/OAEverything.h"
#include "tables/workflow/OAEverythingReader.h"
#include "tables/workflow/OAEvents.h"
#include "tables/workflow/OAListToDo.h"
#include "tests/support/e2e_helpers.h"

namespace {

using testdb::Kind;
using testsupport::EngineServer;
using testsupport::Filled;
using testsupport::RecordMessage;
using testsupport::SessionClient;

double Number(const CTableRecord& r, const char* column) {
  return r.GetValue(r.desc().FindColumn(column)).AsDouble();
}
std::string Text(const CTableRecord& r, const char* column) {
  return r.GetValue(r.desc().FindColumn(column)).AsText();
}

// Gives both layers of a stock-in line the posting time `stamp`, as if posted then.
void SetEnterTime(SessionClient& client, const char* id, const char* stamp) {
  for (const char* table : {"FIFOCost", "FILOCost"}) {
    const std::string sql =
        std::string("update ") + table + " set EnterTime = \"" + stamp + "\" where IDKey = \"" + id + "\"";
    ASSERT_EQ(testsupport::Ask(client, testsupport::Statement(sql)).dest, "Y") << sql;
  }
}

// Every column of `got` as in `want` but the time of its last save.
template <typename R>
void ExpectSameColumns(const R& got, const R& want, const std::string& what) {
  const TableDesc& desc = R::Desc();
  for (size_t c = 0; c < desc.columns.size(); ++c) {
    const ColumnDesc& column = desc.columns[c];
    if (std::string(column.name) == "updatetime") continue;
    const int i = static_cast<int>(c);
    const std::string where = what + ": " + desc.name + "." + column.name + " of " + want.ColumnText(0);
    if (column.type == ColType::Double) {
      EXPECT_NEAR(got.GetValue(i).AsDouble(), want.GetValue(i).AsDouble(), 1e-6) << where;
    } else {
      EXPECT_EQ(got.ColumnText(i), want.ColumnText(i)) << where;
    }
  }
}

// The table holds exactly the expected rows (read by their keys as the clients read them),
// each column as expected but the time of its last save; the rows read.
template <typename R>
std::vector<R> ExpectRowsOn(SessionClient& client, const EngineServer& server, const std::vector<R>& expected,
                            const std::string& what = "expected") {
  const TableDesc& desc = R::Desc();
  EXPECT_EQ(server.Rows(desc.name), static_cast<long>(expected.size())) << what << ": " << desc.name;
  std::vector<R> read;
  for (const R& want : expected) {
    bool found = false;
    read.push_back(testsupport::Read(client, want, &found));
    EXPECT_TRUE(found) << what << ": " << desc.name << " " << want.ColumnText(0);
    ExpectSameColumns(read.back(), want, what);
  }
  return read;
}

// A server on one account set of the parameter's engine, its administrator logged in.
class PostingServer : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string why;
    if (!server_.Prepare(GetParam(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(server_.Start()) << server_.server().Output();
    client_ = testsupport::LoggedIn(server_.port(), testsupport::AdminLogin());
  }

  CMessageRecord Ask(const CMessageRecord& request) { return testsupport::Ask(*client_, request); }
  // "W1": the answer.
  std::string Write(const CTableRecord& r) { return testsupport::Save(*client_, r); }
  void MustWrite(const CTableRecord& r) { ASSERT_EQ(Write(r), "Y") << r.desc().name; }
  // "D3" by the record's key: the answer, and the reject text in `reject`.
  std::string Delete(const CTableRecord& r, std::string* reject = nullptr) {
    return testsupport::Delete(*client_, r, reject);
  }
  void MustDelete(const CTableRecord& r) { ASSERT_EQ(Delete(r), "Y") << r.desc().name; }
  // "R1" by the record's key: the stored row, or the key alone when there is none.
  template <typename R>
  R Read(const R& key, bool* found = nullptr) {
    return testsupport::Read(*client_, key, found);
  }
  template <typename R>
  bool Stored(const R& key) {
    bool found = false;
    Read(key, &found);
    return found;
  }
  // The stored row of a record of a table named at run time; the test fails without one.
  std::unique_ptr<CTableRecord> Row(const CTableRecord& key) {
    std::unique_ptr<CTableRecord> row = testsupport::ReadRow(*client_, key);
    EXPECT_NE(row, nullptr) << key.desc().name;
    return row ? std::move(row) : key.desc().make();
  }
  // A client statement ("E1"), in the Jet form.
  void Execute(const std::string& sql) { ASSERT_EQ(Ask(testsupport::Statement(sql)).dest, "Y") << sql; }
  // Rows of a table counted on the account set itself.
  long Rows(const std::string& table) { return server_.Rows(table); }

  CCurrentStockRecord Stock(const char* warehouse, const char* item = "I1") {
    CCurrentStockRecord key;
    key.CompCode = "001";
    key.WhCode = warehouse;
    key.InvCode = item;
    return Read(key);
  }
  // The variant stock of item I1 in red.
  CCurrentStocksRecord VariantStock(const char* warehouse) {
    CCurrentStocksRecord key;
    key.CompCode = "001";
    key.WhCode = warehouse;
    key.InvCode = "I1";
    key.Color = "red";
    return Read(key);
  }
  template <typename Layer>
  Layer LayerOf(const char* id) {
    Layer key;
    key.IDKey = id;
    return Read(key);
  }

  void SetEnterTime(const char* id, const char* stamp) { ::SetEnterTime(*client_, id, stamp); }
  template <typename R>
  void ExpectRows(const std::vector<R>& expected) {
    ExpectRowsOn(*client_, server_, expected);
  }
  // What a stock-out line's takes cost a unit, in one layer table, as the server noted them.
  double DrawnCost(const char* out_key, const char* table) {
    auto rs = server_.Direct()->Query(std::string("select Qty, Cost from CostLayerTake where OutKey = '") + out_key +
                                          "' and LayerTable = '" + table + "'",
                                      plat::db::RecordsetType::ForwardOnly);
    double qty = 0, amount = 0;
    for (; !rs->IsEOF(); rs->MoveNext()) {
      qty += rs->GetValue(0).AsDouble();
      amount += rs->GetValue(0).AsDouble() * rs->GetValue(1).AsDouble();
    }
    return qty == 0 ? 0 : amount / qty;
  }

  EngineServer server_;
  std::unique_ptr<SessionClient> client_;
};

CRecordInRecord Receipt(const char* code) {
  CRecordInRecord r;
  r.RICode = code;
  r.VouchType = "01";
  r.CompCode = "001";
  return r;
}
// A receipt or issue line of item I1 in red in warehouse W1; `bad` of its quantity defective.
CRecordInsRecord ReceiptLine(const char* id, const char* code, double qty, double cost, double bad = 0) {
  CRecordInsRecord l;
  l.IDKey = id;
  l.RICode = code;
  l.WhCode = "W1";
  l.InvCode = "I1";
  l.Qty = qty;
  l.BadQty = bad;
  l.UnitCost = cost;
  l.Color = "red";
  return l;
}
CRecordOutRecord Issue(const char* code) {
  CRecordOutRecord r;
  r.ROCode = code;
  r.CompCode = "001";
  return r;
}
CRecordOutsRecord IssueLine(const char* id, const char* code, double qty, const char* from, double bad = 0) {
  CRecordOutsRecord l;
  l.IDKey = id;
  l.ROCode = code;
  l.WhCode = "W1";
  l.InvCode = "I1";
  l.Qty = qty;
  l.BadQty = bad;
  l.RIKey = from;
  l.Color = "red";
  return l;
}

// Two receipts of one item at 10 and at 20, then an issue of 4 + 3 drawn on them; the
// defective quantities move with the stock and the variant stock.
TEST_P(PostingServer, StockInAndOutMoveStockAndCostLayersAndDeletingGivesThemBack) {
  MustWrite(Receipt("RK1"));
  MustWrite(ReceiptLine("A1", "RK1", 5, 10, 1));
  // The first receipt is the older one.
  Execute("update FIFOCost set EnterTime = \"20240101-08:00:00\" where IDKey = \"A1\"");
  Execute("update FILOCost set EnterTime = \"20240101-08:00:00\" where IDKey = \"A1\"");
  MustWrite(Receipt("RK2"));
  MustWrite(ReceiptLine("B1", "RK2", 5, 20, 2));

  CCurrentStockRecord stock = Stock("W1");
  EXPECT_EQ(stock.Qty, 10);
  EXPECT_EQ(stock.BadQty, 3);
  EXPECT_EQ(VariantStock("W1").Qty1, 10);
  EXPECT_EQ(VariantStock("W1").BadQty1, 3);
  EXPECT_EQ(stock.RefCost, 15);
  EXPECT_EQ(stock.FIFOCost, 10);  // kept once positive
  EXPECT_EQ(stock.FILOCost, 20);  // the newest layer's
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("B1").Qty, 5);
  EXPECT_EQ(LayerOf<CFILOCostRecord>("A1").Cost, 10);

  auto issue = [&] {
    MustWrite(Issue("CK1"));
    MustWrite(IssueLine("C1", "CK1", 4, "A1", 0.5));
    MustWrite(IssueLine("C2", "CK1", 3, "B1", 1));
  };
  auto expect_issued = [&] {
    CCurrentStockRecord s = Stock("W1");
    EXPECT_EQ(s.Qty, 3);
    EXPECT_EQ(s.BadQty, 1.5);
    EXPECT_EQ(s.RefCost, 15);
    EXPECT_EQ(s.FIFOCost, 20);
    EXPECT_EQ(s.FILOCost, 10);
    // FIFO took the older layer first, FILO the newer.
    EXPECT_EQ(LayerOf<CFIFOCostRecord>("A1").CompCode, "done");
    EXPECT_EQ(LayerOf<CFIFOCostRecord>("B1").Qty, 3);
    EXPECT_EQ(LayerOf<CFILOCostRecord>("B1").CompCode, "done");
    EXPECT_EQ(LayerOf<CFILOCostRecord>("A1").Qty, 3);
    CRecordInsRecord a1 = ReceiptLine("A1", "RK1", 0, 0);
    EXPECT_EQ(Read(a1).SumQty, 4);
    CRecordListRecord listed;
    listed.IDKey = "A1";
    listed = Read(listed);
    EXPECT_EQ(listed.Qty, 5);
    EXPECT_EQ(listed.SumQty, 4);
    CCurrentStocksRecord variant = VariantStock("W1");
    EXPECT_EQ(variant.Qty1, 3);
    EXPECT_EQ(variant.BadQty1, 1.5);
  };
  issue();
  expect_issued();
  EXPECT_EQ(Rows("CurrentStockMonth"), 0);  // postings never write the month-end rows

  // Deleting the issue gives the stock, the issued quantities and the layers back.
  MustDelete(Issue("CK1"));
  stock = Stock("W1");
  EXPECT_EQ(stock.Qty, 10);
  EXPECT_EQ(stock.BadQty, 3);
  EXPECT_EQ(VariantStock("W1").BadQty1, 3);
  for (const char* id : {"A1", "B1"}) {
    CFIFOCostRecord fifo = LayerOf<CFIFOCostRecord>(id);
    CFILOCostRecord filo = LayerOf<CFILOCostRecord>(id);
    EXPECT_EQ(fifo.CompCode, "001") << id;
    EXPECT_EQ(fifo.Qty, 5) << id;
    EXPECT_EQ(filo.CompCode, "001") << id;
    EXPECT_EQ(filo.Qty, 5) << id;
  }
  EXPECT_EQ(Read(ReceiptLine("A1", "RK1", 0, 0)).SumQty, 0);
  EXPECT_FALSE(Stored(IssueLine("C1", "CK1", 0, "")));
  EXPECT_EQ(Rows("CostLayerTake"), 0);

  // Written again, the issue consumes once, not twice.
  issue();
  expect_issued();
  MustDelete(Issue("CK1"));

  // Deleting the receipts takes their stock, their cost and their layers away.
  MustDelete(Receipt("RK2"));
  stock = Stock("W1");
  EXPECT_EQ(stock.Qty, 5);
  EXPECT_EQ(stock.BadQty, 1);
  EXPECT_EQ(VariantStock("W1").BadQty1, 1);
  EXPECT_EQ(stock.RefCost, 10);
  EXPECT_FALSE(Stored(LayerOf<CFIFOCostRecord>("B1")));
  CRecordListRecord listed_b;
  listed_b.IDKey = "B1";
  EXPECT_FALSE(Stored(listed_b));
  MustDelete(Receipt("RK1"));
  stock = Stock("W1");
  EXPECT_EQ(stock.Qty, 0);
  EXPECT_EQ(stock.BadQty, 0);
  EXPECT_EQ(VariantStock("W1").Qty1, 0);
  EXPECT_EQ(VariantStock("W1").BadQty1, 0);
  EXPECT_EQ(stock.RefCost, 0);
  EXPECT_EQ(Rows("FIFOCost") + Rows("FILOCost") + Rows("RecordIns") + Rows("RecordList"), 0);
  EXPECT_EQ(Rows("CurrentStockMonth"), 0);
}

// One side's chain of documents from an order to its settlement, and the columns in which
// its postings show.
struct Chain {
  const char* name;
  const char *partner, *partner_code, *balance;            // the partner and its balance
  const char *order, *order_lines, *order_code, *open_row;  // the order and its open-order row
  const char *delivery, *delivery_lines, *delivery_code;    // the arrival or dispatch
  const char *delivered, *delivered_money;                  // its line's quantity and money
  const char *done, *done_money;                            // what the order line counts of them
  const char *due, *due_code, *due_total, *billed, *settled;   // the payable or receivable
  const char *invoice, *invoice_lines, *invoice_code, *invoice_link;
  const char *settlement, *settlement_lines, *settlement_code;  // the payment or receipt
  const char* money;
  bool earns_points;  // the customer's turnover earns points; the dispatch's date is its last
};

const Chain kChains[] = {
    {"purchase", "Vendor", "VenCode", "APMoney", "PurOrder", "PurOrders", "POCode", "PurOrder", "PurArrival",
     "PurArrivals", "PACode", "RecvQty", "Price", "RecvQty", "RecvMoney", "PurPayable", "PPCode", "PPTotal", "PPBill",
     "PPSum", "PurBill", "PurBills", "PBCode", "Color", "PurMoney", "PurMoneys", "PMCode", "400", false},
    {"sales", "Customer", "CusCode", "ARMoney", "SaleOrder", "SaleOrders", "SOCode", "SaleOrder", "SaleDispatch",
     "SaleDispatchs", "SDCode", "Qty", "OrigDiscount", "DispQty", "DispMoney", "SaleReceivable", "SRCode", "SRTotal",
     "SRBill", "SRSum", "SaleBill", "SaleBills", "SBCode", "Batch2", "SaleMoney", "SaleMoneys", "SMCode", "250", true},
};

// An order, its arrival or dispatch, its invoice and its payment or receipt, then deleted
// one by one, on the purchase side and on the sales side.
TEST_P(PostingServer, OrderDeliveryInvoiceAndSettlementAndTheirDeletes) {
  // Points: one for every 100 of turnover.
  MustWrite(*Filled("GlobalConfig", {{"mainid", "Customer"}, {"subid", "earn"}, {"CompCode", "001"},
                                     {"content", "100"}, {"tt", "1"}}));
  for (const Chain& c : kChains) {
    SCOPED_TRACE(c.name);
    const double money = std::stod(c.money);
    const auto partner = Filled(c.partner, {{c.partner_code, "P1"}, {"CompCode", "001"}});
    MustWrite(*partner);
    const auto order = Filled(c.order, {{c.order_code, "O1"}, {"CompCode", "001"}});
    MustWrite(*order);
    const auto order_line =
        Filled(c.order_lines, {{"IDKey", "OL1"}, {c.order_code, "O1"}, {"InvCode", "I1"}, {"Qty", "10"}});
    MustWrite(*order_line);
    EXPECT_EQ(Stock(c.open_row).Qty, 10);

    const auto delivery = Filled(c.delivery, {{c.delivery_code, "D1"}, {c.order_code, "O1"}, {c.partner_code, "P1"},
                                              {"CompCode", "001"}, {"EnterDate", "2025-03-01"}});
    MustWrite(*delivery);
    MustWrite(*Filled(c.delivery_lines, {{"IDKey", "DL1"}, {c.delivery_code, "D1"}, {"InvCode", "I1"},
                                         {c.delivered, "4"}, {c.delivered_money, c.money}, {"FreeA", "OL1"}}));
    EXPECT_EQ(Number(*Row(*order_line), c.done), 4);
    EXPECT_EQ(Number(*Row(*order_line), c.done_money), money);
    EXPECT_EQ(Stock(c.open_row).Qty, 6);
    EXPECT_EQ(Number(*Row(*partner), c.balance), money);
    if (c.earns_points) {
      const auto customer = Row(*partner);
      EXPECT_EQ(Number(*customer, "LRMoney"), 50);
      EXPECT_EQ(Number(*customer, "LastMoney"), 2);
      EXPECT_EQ(Text(*customer, "LastDate"), "2025-03-01");
    }

    const auto due = Filled(c.due, {{c.due_code, "DU1"}, {c.due_total, c.money}});
    MustWrite(*due);
    const auto invoice = Filled(c.invoice, {{c.invoice_code, "B1"}});
    MustWrite(*invoice);
    MustWrite(*Filled(c.invoice_lines,
                      {{"IDKey", "BL1"}, {c.invoice_code, "B1"}, {c.invoice_link, "DU1"}, {"NatMoney", c.money}}));
    EXPECT_EQ(Number(*Row(*due), c.billed), money);
    EXPECT_EQ(Number(*Row(*partner), c.balance), money);  // invoices leave the balance alone

    const auto settlement =
        Filled(c.settlement, {{c.settlement_code, "M1"}, {c.partner_code, "P1"}, {"CompCode", "001"}});
    MustWrite(*settlement);
    MustWrite(*Filled(c.settlement_lines,
                      {{"IDKey", "ML1"}, {c.settlement_code, "M1"}, {c.due_code, "DU1"}, {"NatMoney", c.money}}));
    EXPECT_EQ(Number(*Row(*due), c.settled), money);
    EXPECT_EQ(Number(*Row(*due), "Status"), 5);
    EXPECT_EQ(Number(*Row(*partner), c.balance), 0);

    MustDelete(*settlement);
    EXPECT_EQ(Number(*Row(*due), c.settled), 0);
    EXPECT_EQ(Number(*Row(*partner), c.balance), money);
    MustDelete(*invoice);
    EXPECT_EQ(Number(*Row(*due), c.billed), 0);
    MustDelete(*delivery);
    EXPECT_EQ(Number(*Row(*order_line), c.done), 0);
    EXPECT_EQ(Number(*Row(*order_line), c.done_money), 0);
    EXPECT_EQ(Stock(c.open_row).Qty, 10);
    EXPECT_EQ(Number(*Row(*partner), c.balance), 0);
    if (c.earns_points) {
      const auto customer = Row(*partner);
      EXPECT_EQ(Number(*customer, "LRMoney"), 0);
      EXPECT_EQ(Number(*customer, "LastMoney"), 0);  // the points go with the turnover
      EXPECT_EQ(Text(*customer, "LastDate"), " ");     // as before the delivery
    }
    MustDelete(*order);
    EXPECT_EQ(Stock(c.open_row).Qty, 0);
    EXPECT_EQ(Rows(c.order_lines) + Rows(c.delivery_lines) + Rows(c.invoice_lines) + Rows(c.settlement_lines), 0);
  }
}

TEST_P(PostingServer, AnAccountThatBalancesOrVoucherLinesNameIsNotDeleted) {
  const std::string in_use = GBK_TEXT("此记录已在系统中引用，不能删除");
  auto account = [](const std::string& code) {
    CAccountRecord a;
    a.AccountCode = code;
    a.CompCode = "001";
    return a;
  };
  // Balances of the account in its company, of any year and amount.
  MustWrite(account("1001\"A"));
  CACSumRecord balance;
  balance.Year = "2019";
  balance.AccountCode = "1001\"A";
  balance.CompCode = "001";
  MustWrite(balance);
  std::string reject;
  EXPECT_EQ(Delete(account("1001\"A"), &reject), "N");
  EXPECT_EQ(reject, in_use);
  EXPECT_TRUE(Stored(account("1001\"A")));

  // A voucher line of a voucher of its company.
  MustWrite(account("1002"));
  CACVoucherRecord voucher;
  voucher.ACVCode = "V1";
  voucher.CompCode = "001";
  MustWrite(voucher);
  CACVouchersRecord voucher_line;
  voucher_line.IDKey = "V1-1";
  voucher_line.ACVCode = "V1";
  voucher_line.AccountCode = "1002";
  MustWrite(voucher_line);
  EXPECT_EQ(Delete(account("1002"), &reject), "N");
  EXPECT_EQ(reject, in_use);

  // Balances and vouchers of another company do not count.
  MustWrite(account("1003"));
  balance.AccountCode = "1003";
  balance.CompCode = "002";
  MustWrite(balance);
  voucher.ACVCode = "V2";
  voucher.CompCode = "002";
  MustWrite(voucher);
  voucher_line.IDKey = "V2-1";
  voucher_line.ACVCode = "V2";
  voucher_line.AccountCode = "1003";
  MustWrite(voucher_line);
  EXPECT_EQ(Delete(account("1003"), &reject), "Y");
  EXPECT_FALSE(Stored(account("1003")));
  EXPECT_EQ(Delete(account("1003"), &reject), "N");
  EXPECT_EQ(reject, GBK_TEXT("记录不存在"));
}

// A rule that fails ends its request's unit of work: the write (or delete) and everything
// its rules did so far are taken back, and the answer is "N".
TEST_P(PostingServer, AFailingRuleTakesItsWholeRequestBack) {
  MustWrite(Receipt("RK8"));
  MustWrite(ReceiptLine("R8", "RK8", 5, 10));
  // An administrator's drop beside the server: a client drops no table of the server's.
  server_.Direct()->ExecuteBound("drop table CurrentStocks", {});

  MustWrite(Receipt("RK9"));
  EXPECT_EQ(Write(ReceiptLine("R9", "RK9", 3, 10)), "N");
  EXPECT_FALSE(Stored(ReceiptLine("R9", "RK9", 0, 0)));
  EXPECT_EQ(Stock("W1").Qty, 5);  // the stock step before the failing one is gone too
  EXPECT_FALSE(Stored(LayerOf<CFIFOCostRecord>("R9")));

  EXPECT_EQ(Delete(Receipt("RK8")), "N");
  EXPECT_TRUE(Stored(Receipt("RK8")));
  EXPECT_TRUE(Stored(ReceiptLine("R8", "RK8", 0, 0)));
  EXPECT_EQ(Stock("W1").Qty, 5);
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("R8").Qty, 5);
}

// A receipt written again takes back what its stored lines posted and loses them; the
// lines written after it then post once.
TEST_P(PostingServer, ADocumentWrittenAgainReplacesItsLinesAndPostsThemOnce) {
  MustWrite(Receipt("RK1"));
  MustWrite(ReceiptLine("A1", "RK1", 5, 10));
  MustWrite(ReceiptLine("A2", "RK1", 3, 10));
  EXPECT_EQ(Stock("W1").Qty, 8);
  MustWrite(Receipt("RK1"));
  EXPECT_EQ(Stock("W1").Qty, 0);
  EXPECT_EQ(Rows("RecordIns") + Rows("FIFOCost") + Rows("FILOCost"), 0);
  MustWrite(ReceiptLine("A3", "RK1", 4, 10));
  EXPECT_EQ(Stock("W1").Qty, 4);
  EXPECT_EQ(Rows("RecordIns"), 1);
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("A3").Qty, 4);
  EXPECT_EQ(Rows("FIFOCost"), 1);

  // A voucher with plain lines keeps the ones written after its header.
  CTransVouchRecord voucher;
  voucher.TVCode = "TV1";
  voucher.CompCode = "001";
  MustWrite(voucher);
  auto line = [](const char* id) {
    CTransVouchsRecord l;
    l.IDKey = id;
    l.TVCode = "TV1";
    return l;
  };
  for (const char* id : {"T1", "T2", "T3"}) MustWrite(line(id));
  MustWrite(voucher);
  for (const char* id : {"T1", "T3"}) MustWrite(line(id));
  EXPECT_EQ(Rows("TransVouchs"), 2);
  EXPECT_FALSE(Stored(line("T2")));
}

// A header whose save is refused, by its length check or by the database, leaves the
// stored document with its lines and their postings.
TEST_P(PostingServer, ARefusedSaveLeavesTheStoredDocumentAsItWas) {
  MustWrite(Receipt("RK1"));
  MustWrite(ReceiptLine("A1", "RK1", 5, 10));
  CRecordInRecord refused = Receipt("RK1");
  refused.Memo = std::string(31, 'm');  // Memo holds 30 bytes
  EXPECT_EQ(Write(refused), "N");
  EXPECT_TRUE(Stored(ReceiptLine("A1", "RK1", 0, 0)));
  EXPECT_EQ(Stock("W1").Qty, 5);
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("A1").Qty, 5);
  EXPECT_EQ(LayerOf<CFILOCostRecord>("A1").Qty, 5);

  CTransVouchRecord voucher;
  voucher.TVCode = "TV1";
  MustWrite(voucher);
  CTransVouchsRecord line;
  line.IDKey = "T1";
  line.TVCode = "TV1";
  MustWrite(line);
  // An administrator's drop beside the server: a client drops no table of the server's.
  server_.Direct()->ExecuteBound("drop table TransVouch", {});
  EXPECT_EQ(Write(voucher), "N");
  EXPECT_TRUE(Stored(line));
}

CCurrentStockRecord StockRow(double qty, double ref_cost, double fifo_cost, double filo_cost) {
  CCurrentStockRecord r;
  r.CompCode = "001";
  r.WhCode = "W1";
  r.InvCode = "I1";
  r.Qty = qty;
  r.RefCost = ref_cost;
  r.FIFOCost = fifo_cost;
  r.FILOCost = filo_cost;
  return r;
}
template <typename Layer>
Layer LayerRow(const char* id, const char* receipt, const char* company, const char* stamp, double qty,
               double cost) {
  Layer r;
  r.IDKey = id;
  r.RICode = receipt;
  r.CompCode = company;
  r.WhCode = "W1";
  r.InvCode = "I1";
  r.EnterTime = stamp;
  r.Qty = qty;
  r.Cost = cost;
  return r;
}
CRecordInsRecord StoredReceiptLine(const char* id, const char* code, double qty, double cost, double issued) {
  CRecordInsRecord r = ReceiptLine(id, code, qty, cost);
  r.SumQty = issued;
  return r;
}

// A receipt line written again after an issue drew on it has a layer made anew, which
// deleting the issue leaves as it is, also when both layers carry the same posting time
// (as two postings within one second do: the times are set so here, whatever the clock).
// Issuing the whole stock then draws what was received, at the cost it was received at.
TEST_P(PostingServer, ALayerMadeAnewGetsNothingBackAlsoWithinTheSameSecond) {
  const char* kFirst = "20240101-08:00:00";
  const char* kLater = "20240101-09:00:00";
  MustWrite(Receipt("RI02"));
  MustWrite(ReceiptLine("K1", "RI02", 2, 1.25));
  SetEnterTime("K1", kFirst);
  MustWrite(Issue("RO01"));
  MustWrite(IssueLine("O1", "RO01", 2, "K1"));
  MustWrite(Receipt("RI02"));
  MustWrite(ReceiptLine("K1", "RI02", 2, 1.25));
  SetEnterTime("K1", kFirst);
  MustDelete(Issue("RO01"));
  // What the receipt alone books: 2 at its cost.
  ExpectRows(std::vector{StockRow(2, 1.25, 1.25, 1.25)});
  ExpectRows(std::vector{LayerRow<CFIFOCostRecord>("K1", "RI02", "001", kFirst, 2, 1.25)});
  ExpectRows(std::vector{LayerRow<CFILOCostRecord>("K1", "RI02", "001", kFirst, 2, 1.25)});
  // The line written again counted the issue drawn on it, whatever the client sent; the
  // delete takes it off again.
  ExpectRows(std::vector{StoredReceiptLine("K1", "RI02", 2, 1.25, 0)});
  EXPECT_EQ(Rows("CostLayerTake"), 0);

  MustWrite(Receipt("RI04"));
  MustWrite(ReceiptLine("S1", "RI04", 2, 5));
  SetEnterTime("S1", kLater);
  MustWrite(Issue("RO03"));
  MustWrite(IssueLine("Y1", "RO03", 4, "S1"));
  EXPECT_NEAR(DrawnCost("Y1", "FIFOCost"), 3.125, 1e-9);
  EXPECT_NEAR(DrawnCost("Y1", "FILOCost"), 3.125, 1e-9);
  // Both layers are used up in both tables; neither stock cost moved, as no walk stopped
  // inside a layer.
  ExpectRows(std::vector{StockRow(0, 3.125, 1.25, 5)});
  ExpectRows(std::vector{LayerRow<CFIFOCostRecord>("K1", "RI02", "done", kFirst, 2, 1.25),
                         LayerRow<CFIFOCostRecord>("S1", "RI04", "done", kLater, 2, 5)});
  ExpectRows(std::vector{LayerRow<CFILOCostRecord>("K1", "RI02", "done", kFirst, 2, 1.25),
                         LayerRow<CFILOCostRecord>("S1", "RI04", "done", kLater, 2, 5)});
  ExpectRows(std::vector{StoredReceiptLine("K1", "RI02", 2, 1.25, 0), StoredReceiptLine("S1", "RI04", 2, 5, 4)});
}

// Deleting a receipt takes its lines back on either engine, also after an issue has
// updated its first line: the stock is what the other receipt and the issue book, -1 at
// the other receipt's cost.
TEST_P(PostingServer, DeletingAReceiptUndoesItsLinesInTheOrderWritten) {
  MustWrite(Receipt("RI01"));
  MustWrite(ReceiptLine("Y1", "RI01", 2, 2));
  SetEnterTime("Y1", "20240101-08:00:00");
  MustWrite(ReceiptLine("X1", "RI01", 1, 5));
  SetEnterTime("X1", "20240101-09:00:00");
  MustWrite(Receipt("RI03"));
  MustWrite(ReceiptLine("C1", "RI03", 4, 7.75));
  SetEnterTime("C1", "20240101-10:00:00");
  MustWrite(Issue("RO02"));
  MustWrite(IssueLine("D1", "RO02", 5, "Y1"));
  // FIFO took Y1, X1 and 2 of C1; FILO took C1 and X1.
  ExpectRows(std::vector{StockRow(2, 40.0 / 7, 7.75, 2)});
  MustDelete(Receipt("RI01"));
  ExpectRows(std::vector{StockRow(-1, 7.75, 7.75, 2)});
  ExpectRows(std::vector{LayerRow<CFIFOCostRecord>("C1", "RI03", "001", "20240101-10:00:00", 2, 7.75)});
  ExpectRows(std::vector{LayerRow<CFILOCostRecord>("C1", "RI03", "done", "20240101-10:00:00", 4, 7.75)});
  ExpectRows(std::vector{StoredReceiptLine("C1", "RI03", 4, 7.75, 0)});
}

// A receipt line written again is taken back and posts once, on either engine, and keeps
// its layers. Receipt RI01 of one warehouse and item: line A (key L002) 5 at 10, then line B
// (key L001) 3 at 20, then A written again alone `rewrites` times; an issue of all of it;
// the receipt deleted, then the issue. Both engines take the same steps, and after each the
// stock row, the layers and the receipt's lines are compared whole with the figures by hand
// and between the engines. FIFOCost and FILOCost of the stock row stay 10 throughout: A's
// first posting set FIFOCost, A's last FILOCost, and the issue uses up every layer.
TEST(PostingOnBothEngines, AReceiptLineWrittenAgainPostsOnce) {
  struct Case {
    int rewrites;
    double issued;
    double written_qty, written_cost;  // the stock after the writes
    double remaining;                  // after the issue, at written_cost
    double unposted_qty, unposted_cost;  // after the receipt's delete
    double restored;                   // after the issue's delete, at unposted_cost
  } cases[] = {
      // Written: 5 + 3 = 8 at (50 + 60) / 8, however often A is written again. The
      // receipt's delete takes back its lines' postings: what the issue alone books, -8 at
      // no cost. The issue's delete gives 8 back: 0.
      {1, 8, 8, 13.75, 0, -8, 0, 0},
      {3, 8, 8, 13.75, 0, -8, 0, 0},
  };
  const char* kFirst = "20240101-08:00:00";   // A's first posting
  const char* kSecond = "20240101-09:00:00";  // B's
  const char* kAgain = "20240101-10:00:00";   // A's later ones
  for (const Case& c : cases) {
    SCOPED_TRACE("written again " + std::to_string(c.rewrites) + " times");
    struct Side {
      Kind kind;
      EngineServer server;
      std::unique_ptr<SessionClient> client;
    };
    std::vector<std::unique_ptr<Side>> sides;
    for (Kind kind : {Kind::Sqlite, Kind::Postgres}) {
      auto side = std::make_unique<Side>();
      side->kind = kind;
      std::string why;
      if (!side->server.Prepare(kind, &why)) continue;  // compared with the figures alone
      ASSERT_TRUE(side->server.Start()) << side->server.server().Output();
      side->client = testsupport::LoggedIn(side->server.port(), testsupport::AdminLogin());
      sides.push_back(std::move(side));
    }
    auto on_each = [&](const std::function<void(SessionClient&)>& step) {
      for (auto& side : sides) step(*side->client);
    };
    auto save = [](SessionClient& client, const CTableRecord& r) {
      ASSERT_EQ(testsupport::Save(client, r), "Y") << r.desc().name;
    };
    auto remove = [](SessionClient& client, const CTableRecord& r) {
      ASSERT_EQ(testsupport::Delete(client, r), "Y") << r.desc().name;
    };
    // Every side's table holds the expected rows, and the sides hold the same.
    auto expect = [&](const std::string& stage, const auto& expected) {
      SCOPED_TRACE(stage);
      std::vector<std::decay_t<decltype(expected)>> read;
      for (auto& side : sides) {
        read.push_back(ExpectRowsOn(*side->client, side->server, expected, testdb::KindName(side->kind)));
      }
      for (size_t s = 1; s < read.size(); ++s) {
        for (size_t i = 0; i < read[s].size(); ++i) ExpectSameColumns(read[s][i], read[0][i], "between the engines");
      }
    };
    using Fifo = CFIFOCostRecord;
    using Filo = CFILOCostRecord;

    on_each([&](SessionClient& client) {
      save(client, Receipt("RI01"));
      save(client, ReceiptLine("L002", "RI01", 5, 10));
      SetEnterTime(client, "L002", kFirst);
      save(client, ReceiptLine("L001", "RI01", 3, 20));
      SetEnterTime(client, "L001", kSecond);
      for (int i = 0; i < c.rewrites; ++i) {
        save(client, ReceiptLine("L002", "RI01", 5, 10));
        SetEnterTime(client, "L002", kAgain);
      }
    });
    expect("written", std::vector{StockRow(c.written_qty, c.written_cost, 10, 10)});
    expect("written", std::vector{LayerRow<Fifo>("L002", "RI01", "001", kAgain, 5, 10),
                                  LayerRow<Fifo>("L001", "RI01", "001", kSecond, 3, 20)});
    expect("written", std::vector{LayerRow<Filo>("L002", "RI01", "001", kAgain, 5, 10),
                                  LayerRow<Filo>("L001", "RI01", "001", kSecond, 3, 20)});
    expect("written", std::vector{StoredReceiptLine("L002", "RI01", 5, 10, 0),
                                  StoredReceiptLine("L001", "RI01", 3, 20, 0)});

    on_each([&](SessionClient& client) {
      save(client, Issue("RO01"));
      save(client, IssueLine("O1", "RO01", c.issued, "L002"));
    });
    // The layers hold 8 of the stock: both used up, their quantities kept.
    expect("issued", std::vector{StockRow(c.remaining, c.written_cost, 10, 10)});
    expect("issued", std::vector{LayerRow<Fifo>("L002", "RI01", "done", kAgain, 5, 10),
                                 LayerRow<Fifo>("L001", "RI01", "done", kSecond, 3, 20)});
    expect("issued", std::vector{LayerRow<Filo>("L002", "RI01", "done", kAgain, 5, 10),
                                 LayerRow<Filo>("L001", "RI01", "done", kSecond, 3, 20)});
    expect("issued", std::vector{StoredReceiptLine("L002", "RI01", 5, 10, c.issued),
                                 StoredReceiptLine("L001", "RI01", 3, 20, 0)});

    on_each([&](SessionClient& client) { remove(client, Receipt("RI01")); });
    expect("receipt deleted", std::vector{StockRow(c.unposted_qty, c.unposted_cost, 10, 10)});
    expect("receipt deleted", std::vector<Fifo>{});
    expect("receipt deleted", std::vector<Filo>{});
    expect("receipt deleted", std::vector<CRecordInsRecord>{});

    // The layers are gone with their lines: nothing comes back to them.
    on_each([&](SessionClient& client) { remove(client, Issue("RO01")); });
    expect("issue deleted", std::vector{StockRow(c.restored, c.unposted_cost, 10, 10)});
    expect("issue deleted", std::vector<Fifo>{});
    expect("issue deleted", std::vector<Filo>{});
    expect("issue deleted", std::vector<CRecordInsRecord>{});
  }
}

// A dispatch line naming a costing method is saved with the cost its layers quote.
TEST_P(PostingServer, ADispatchLineIsSavedWithItsQuotedCost) {
  MustWrite(Receipt("RK1"));
  MustWrite(ReceiptLine("A1", "RK1", 5, 10));
  Execute("update FIFOCost set EnterTime = \"20240101-08:00:00\" where IDKey = \"A1\"");
  Execute("update FILOCost set EnterTime = \"20240101-08:00:00\" where IDKey = \"A1\"");
  MustWrite(ReceiptLine("B1", "RK1", 5, 20));
  // The dispatch's header first, as clients write documents.
  CSaleDispatchRecord header;
  header.SDCode = "SD1";
  header.CompCode = "001";
  MustWrite(header);
  struct Case {
    const char* method;
    double cost;
  };
  for (const Case& c : {Case{"FIFO", 12.85714286}, Case{"FILO", 17.14285714}}) {
    CSaleDispatchsRecord line;
    line.IDKey = c.method;
    line.SDCode = "SD1";
    line.WhCode = "W1";
    line.InvCode = "I1";
    line.Qty = 7;
    line.RefCost = 1;
    line.Batch1 = c.method;
    MustWrite(line);
    EXPECT_EQ(Read(line).RefCost, c.cost) << c.method;
  }
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("A1").Qty, 5);  // quoting consumes nothing
}

// The office poll travels as a receipt and is answered in the refusal; an e-mail's
// routing row fans out to its readers and is itself refused.
TEST_P(PostingServer, TheOfficePollIsAnsweredAndAnEmailReachesItsReaders) {
  COAEverythingRecord item;
  item.EveryCode = "E1";
  item.Type = "Email";
  item.Title = "Hello";
  item.MakerID = "admin";
  item.CompCode = "001";
  MustWrite(item);
  COAEverythingReaderRecord routing;
  routing.EveryCode = "E1";
  routing.ReaderID = "x";
  routing.Steps = 1;
  routing.ReaderName = "U1,C1,Ann;U2,C2,Bob";
  routing.Type = "Email";
  routing.Status = "0";
  routing.CompCode = "001";
  CMessageRecord reply = Ask(RecordMessage(routing, "132", "W1"));
  EXPECT_EQ(reply.dest, "N");
  EXPECT_FALSE(Stored(routing));
  for (const char* reader : {"U1", "U2"}) {
    COAListToDoRecord todo;
    todo.EveryCode = "E1";
    todo.ReaderID = reader;
    todo.Steps = 1;
    EXPECT_EQ(Read(todo).Title, "Hello") << reader;
    COAEventsRecord event;
    event.EveryCode = "E1";
    event.ReceiverID = reader;
    event.Steps = 1;
    EXPECT_EQ(Read(event).SenderID, "admin") << reader;
  }

  auto poll = [&](const char* keyword, const char* reader) {
    CRecordInRecord r;
    r.RICode = keyword;
    r.Maker = reader;
    CMessageRecord answer = Ask(RecordMessage(r, "23", "W1"));
    EXPECT_EQ(answer.dest, "N");
    return answer.reject;
  };
  EXPECT_EQ(poll("Find_Email", "U1"), "have new Emails");
  EXPECT_EQ(poll("Find_Email", "U3"), "no Email");
  EXPECT_EQ(poll("Find_Doc", "U1"), "no document");
  EXPECT_EQ(Rows("RecordIn"), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, PostingServer, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
