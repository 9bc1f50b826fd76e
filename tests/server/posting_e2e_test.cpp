// The posting rules on the real server over loopback, on an SQLite account set and on
// PostgreSQL through ODBC: documents written header first and then line by line move
// stock, cost layers, open-order quantities, payables, receivables and partner balances;
// deleting them gives every figure back; written again they replace their lines and post
// them once; a refused save leaves them as they were; an account still in use is not
// deleted; a rule that fails takes its request's whole unit of work back with it; the
// clients' office poll is answered and office items reach their readers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/db/db.h"
#include "platform/text.h"
#include "tables/accounting/ACSum.h"
#include "tables/accounting/ACVoucher.h"
#include "tables/accounting/ACVouchers.h"
#include "tables/accounting/Account.h"
#include "tables/partners/Customer.h"
#include "tables/partners/Vendor.h"
#include "tables/purchasing/PurArrival.h"
#include "tables/purchasing/PurArrivals.h"
#include "tables/purchasing/PurBill.h"
#include "tables/purchasing/PurBills.h"
#include "tables/purchasing/PurMoney.h"
#include "tables/purchasing/PurMoneys.h"
#include "tables/purchasing/PurOrder.h"
#include "tables/purchasing/PurOrders.h"
#include "tables/purchasing/PurPayable.h"
#include "tables/registry.h"
#include "tables/sales/SaleBill.h"
#include "tables/sales/SaleBills.h"
#include "tables/sales/SaleDispatch.h"
#include "tables/sales/SaleDispatchs.h"
#include "tables/sales/SaleMoney.h"
#include "tables/sales/SaleMoneys.h"
#include "tables/sales/SaleOrder.h"
#include "tables/sales/SaleOrders.h"
#include "tables/sales/SaleReceivable.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stock/CurrentStocks.h"
#include "tables/stock/FIFOCost.h"
#include "tables/stock/FILOCost.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordList.h"
#include "tables/stockdocs/RecordOut.h"
#include "tables/stockdocs/RecordOuts.h"
#include "tables/system/GlobalConfig.h"
#include "tables/system/SortBy.h"
#include "tables/vouchers/TransVouch.h"
#include "tables/vouchers/TransVouchs.h"
#include "tables/workflow/OAEverything.h"
#include "tables/workflow/OAEverythingReader.h"
#include "tables/workflow/OAEvents.h"
#include "tables/workflow/OAListToDo.h"
#include "tests/support/db_fixture.h"
#include "tests/support/server_process.h"

namespace {

using testdb::Kind;
using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;

const std::string kAdminLogin = std::string("admin.") + ServerProcess::kAdminPassword + ".1.0.001";

std::string CodeOf(const CTableRecord& r) { return FindTableByName(r.desc().name)->code; }

// A server on one account set of the parameter's engine, its administrator logged in.
class PostingServer : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    std::string config;
    if (GetParam() == Kind::Postgres) {
      std::string why;
      place_ = testdb::Place::Make(Kind::Postgres, &why);
      if (!place_) GTEST_SKIP() << why;
      config = ServerProcess::Config(1, "N", place_->dsn(), place_->uid(), place_->pwd());
    }
    ASSERT_TRUE(server_.Start(config)) << server_.Output();
    client_ = std::make_unique<SessionClient>();
    ASSERT_TRUE(client_->Connect(server_.port()));
    ASSERT_EQ(client_->Login(kAdminLogin).substr(0, 2), "Y:");
  }

  CMessageRecord Ask(const CMessageRecord& request) {
    CMessageRecord reply;
    EXPECT_TRUE(client_->Request(request, reply)) << request.msgtype << " " << request.msgcode;
    return reply;
  }
  // "W1": the answer.
  std::string Write(const CTableRecord& r) { return Ask(RecordMessage(r, CodeOf(r), "W1")).dest; }
  void MustWrite(const CTableRecord& r) { ASSERT_EQ(Write(r), "Y") << r.desc().name; }
  // "D3" by the record's key: the answer, and the reject text in `reject`.
  std::string Delete(const CTableRecord& r, std::string* reject = nullptr) {
    CMessageRecord reply = Ask(RecordMessage(r, CodeOf(r), "D3"));
    if (reject != nullptr) *reject = reply.reject;
    return reply.dest;
  }
  void MustDelete(const CTableRecord& r) { ASSERT_EQ(Delete(r), "Y") << r.desc().name; }
  // "R1" by the record's key: the stored row, or the key alone when there is none.
  template <typename R>
  R Read(const R& key, bool* found = nullptr) {
    CMessageRecord reply = Ask(RecordMessage(key, CodeOf(key), "R1"));
    R row = key;
    if (reply.dest == "Y") row.FromText(reply);
    if (found != nullptr) *found = reply.dest == "Y";
    return row;
  }
  template <typename R>
  bool Stored(const R& key) {
    bool found = false;
    Read(key, &found);
    return found;
  }
  // A client statement ("E1"), in the Jet form.
  void Execute(const std::string& sql) {
    CSortByRecord p;
    p.key1 = sql;
    ASSERT_EQ(Ask(RecordMessage(p, "SB", "E1", "ExecuteSQL")).dest, "Y") << sql;
  }
  // Rows of a table counted on the account set itself.
  long Rows(const std::string& table) {
    std::unique_ptr<plat::db::Database> db =
        place_ ? place_->Connect() : plat::db::OpenSqlite(server_.dir() + "/Data/data1.mdb", false);
    auto rs = db->Query("select count(*) from " + table, plat::db::RecordsetType::ForwardOnly);
    return rs->GetValue(0).AsLong();
  }

  CCurrentStockRecord Stock(const char* warehouse, const char* item = "I1") {
    CCurrentStockRecord key;
    key.CompCode = "001";
    key.WhCode = warehouse;
    key.InvCode = item;
    return Read(key);
  }
  template <typename Layer>
  Layer LayerOf(const char* id) {
    Layer key;
    key.IDKey = id;
    return Read(key);
  }

  std::unique_ptr<testdb::Place> place_;
  ServerProcess server_;
  std::unique_ptr<SessionClient> client_;
};

CRecordInRecord Receipt(const char* code) {
  CRecordInRecord r;
  r.RICode = code;
  r.VouchType = "01";
  r.CompCode = "001";
  return r;
}
CRecordInsRecord ReceiptLine(const char* id, const char* code, double qty, double cost) {
  CRecordInsRecord l;
  l.IDKey = id;
  l.RICode = code;
  l.WhCode = "W1";
  l.InvCode = "I1";
  l.Qty = qty;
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
CRecordOutsRecord IssueLine(const char* id, const char* code, double qty, const char* from) {
  CRecordOutsRecord l;
  l.IDKey = id;
  l.ROCode = code;
  l.WhCode = "W1";
  l.InvCode = "I1";
  l.Qty = qty;
  l.RIKey = from;
  l.Color = "red";
  return l;
}

// Two receipts of one item at 10 and at 20, then an issue of 4 + 3 drawn on them.
TEST_P(PostingServer, StockInAndOutMoveStockAndCostLayersAndDeletingGivesThemBack) {
  MustWrite(Receipt("RK1"));
  MustWrite(ReceiptLine("A1", "RK1", 5, 10));
  // The first receipt is the older one.
  Execute("update FIFOCost set EnterTime = \"20240101-08:00:00\" where IDKey = \"A1\"");
  Execute("update FILOCost set EnterTime = \"20240101-08:00:00\" where IDKey = \"A1\"");
  MustWrite(Receipt("RK2"));
  MustWrite(ReceiptLine("B1", "RK2", 5, 20));

  CCurrentStockRecord stock = Stock("W1");
  EXPECT_EQ(stock.Qty, 10);
  EXPECT_EQ(stock.RefCost, 15);
  EXPECT_EQ(stock.FIFOCost, 10);  // kept once positive
  EXPECT_EQ(stock.FILOCost, 20);  // the newest layer's
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("B1").Qty, 5);
  EXPECT_EQ(LayerOf<CFILOCostRecord>("A1").Cost, 10);

  auto issue = [&] {
    MustWrite(Issue("CK1"));
    MustWrite(IssueLine("C1", "CK1", 4, "A1"));
    MustWrite(IssueLine("C2", "CK1", 3, "B1"));
  };
  auto expect_issued = [&] {
    CCurrentStockRecord s = Stock("W1");
    EXPECT_EQ(s.Qty, 3);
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
    CCurrentStocksRecord variant;
    variant.CompCode = "001";
    variant.WhCode = "W1";
    variant.InvCode = "I1";
    variant.Color = "red";
    EXPECT_EQ(Read(variant).Qty1, 3);
  };
  issue();
  expect_issued();
  EXPECT_EQ(Rows("CurrentStockMonth"), 0);  // postings never write the month-end rows

  // Deleting the issue gives the stock, the issued quantities and the layers back.
  MustDelete(Issue("CK1"));
  stock = Stock("W1");
  EXPECT_EQ(stock.Qty, 10);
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
  EXPECT_EQ(stock.RefCost, 10);
  EXPECT_FALSE(Stored(LayerOf<CFIFOCostRecord>("B1")));
  CRecordListRecord listed_b;
  listed_b.IDKey = "B1";
  EXPECT_FALSE(Stored(listed_b));
  MustDelete(Receipt("RK1"));
  stock = Stock("W1");
  EXPECT_EQ(stock.Qty, 0);
  EXPECT_EQ(stock.RefCost, 0);
  EXPECT_EQ(Rows("FIFOCost") + Rows("FILOCost") + Rows("RecordIns") + Rows("RecordList"), 0);
  EXPECT_EQ(Rows("CurrentStockMonth"), 0);
}

// A purchase order, its arrival, its invoice and its payment, then deleted one by one.
TEST_P(PostingServer, PurchaseOrderArrivalInvoiceAndPaymentAndTheirDeletes) {
  CVendorRecord vendor;
  vendor.VenCode = "V1";
  vendor.CompCode = "001";
  MustWrite(vendor);
  CPurOrderRecord order;
  order.POCode = "PO1";
  order.CompCode = "001";
  MustWrite(order);
  CPurOrdersRecord order_line;
  order_line.IDKey = "POL1";
  order_line.POCode = "PO1";
  order_line.InvCode = "I1";
  order_line.Qty = 10;
  MustWrite(order_line);
  EXPECT_EQ(Stock("PurOrder").Qty, 10);

  CPurArrivalRecord arrival;
  arrival.PACode = "PA1";
  arrival.POCode = "PO1";
  arrival.VenCode = "V1";
  arrival.CompCode = "001";
  MustWrite(arrival);
  CPurArrivalsRecord arrival_line;
  arrival_line.IDKey = "PAL1";
  arrival_line.PACode = "PA1";
  arrival_line.InvCode = "I1";
  arrival_line.RecvQty = 4;
  arrival_line.Price = 400;
  arrival_line.FreeA = "POL1";
  MustWrite(arrival_line);
  CPurOrdersRecord booked = Read(order_line);
  EXPECT_EQ(booked.RecvQty, 4);
  EXPECT_EQ(booked.RecvMoney, 400);
  EXPECT_EQ(Stock("PurOrder").Qty, 6);
  EXPECT_EQ(Read(vendor).APMoney, 400);

  CPurPayableRecord payable;
  payable.PPCode = "PP1";
  payable.PPTotal = 400;
  MustWrite(payable);
  CPurBillRecord bill;
  bill.PBCode = "PB1";
  MustWrite(bill);
  CPurBillsRecord bill_line;
  bill_line.IDKey = "PBL1";
  bill_line.PBCode = "PB1";
  bill_line.Color = "PP1";
  bill_line.NatMoney = 400;
  MustWrite(bill_line);
  EXPECT_EQ(Read(payable).PPBill, 400);
  EXPECT_EQ(Read(vendor).APMoney, 400);  // invoices leave the balance alone

  CPurMoneyRecord payment;
  payment.PMCode = "PM1";
  payment.VenCode = "V1";
  payment.CompCode = "001";
  MustWrite(payment);
  CPurMoneysRecord payment_line;
  payment_line.IDKey = "PML1";
  payment_line.PMCode = "PM1";
  payment_line.PPCode = "PP1";
  payment_line.NatMoney = 400;
  MustWrite(payment_line);
  CPurPayableRecord paid = Read(payable);
  EXPECT_EQ(paid.PPSum, 400);
  EXPECT_EQ(paid.Status, 5);
  EXPECT_EQ(Read(vendor).APMoney, 0);

  MustDelete(payment);
  EXPECT_EQ(Read(payable).PPSum, 0);
  EXPECT_EQ(Read(vendor).APMoney, 400);
  MustDelete(bill);
  EXPECT_EQ(Read(payable).PPBill, 0);
  MustDelete(arrival);
  booked = Read(order_line);
  EXPECT_EQ(booked.RecvQty, 0);
  EXPECT_EQ(booked.RecvMoney, 0);
  EXPECT_EQ(Stock("PurOrder").Qty, 10);
  EXPECT_EQ(Read(vendor).APMoney, 0);
  MustDelete(order);
  EXPECT_EQ(Stock("PurOrder").Qty, 0);
  EXPECT_FALSE(Stored(order_line));
  EXPECT_EQ(Rows("PurArrivals") + Rows("PurBills") + Rows("PurMoneys"), 0);
}

// A sales order, its dispatch (earning points), its invoice and its receipt, then deleted.
TEST_P(PostingServer, SalesOrderDispatchInvoiceAndReceiptAndTheirDeletes) {
  CGlobalConfigRecord points;
  points.mainid = "Customer";
  points.subid = "earn";
  points.CompCode = "001";
  points.content = "100";
  points.tt = "1";
  MustWrite(points);
  CCustomerRecord customer;
  customer.CusCode = "C1";
  customer.CompCode = "001";
  MustWrite(customer);
  CSaleOrderRecord order;
  order.SOCode = "SO1";
  order.CompCode = "001";
  MustWrite(order);
  CSaleOrdersRecord order_line;
  order_line.IDKey = "SOL1";
  order_line.SOCode = "SO1";
  order_line.InvCode = "I1";
  order_line.Qty = 10;
  MustWrite(order_line);
  EXPECT_EQ(Stock("SaleOrder").Qty, 10);

  CSaleDispatchRecord dispatch;
  dispatch.SDCode = "SD1";
  dispatch.SOCode = "SO1";
  dispatch.CusCode = "C1";
  dispatch.CompCode = "001";
  dispatch.EnterDate = "2025-03-01";
  MustWrite(dispatch);
  CSaleDispatchsRecord dispatch_line;
  dispatch_line.IDKey = "SDL1";
  dispatch_line.SDCode = "SD1";
  dispatch_line.InvCode = "I1";
  dispatch_line.Qty = 4;
  dispatch_line.OrigDiscount = 250;
  dispatch_line.FreeA = "SOL1";
  MustWrite(dispatch_line);
  CSaleOrdersRecord booked = Read(order_line);
  EXPECT_EQ(booked.DispQty, 4);
  EXPECT_EQ(booked.DispMoney, 250);
  EXPECT_EQ(Stock("SaleOrder").Qty, 6);
  CCustomerRecord c = Read(customer);
  EXPECT_EQ(c.ARMoney, 250);
  EXPECT_EQ(c.LRMoney, 50);
  EXPECT_EQ(c.LastMoney, 2);
  EXPECT_EQ(c.LastDate, "2025-03-01");

  CSaleReceivableRecord receivable;
  receivable.SRCode = "SR1";
  receivable.SRTotal = 250;
  MustWrite(receivable);
  CSaleBillRecord bill;
  bill.SBCode = "SB1";
  MustWrite(bill);
  CSaleBillsRecord bill_line;
  bill_line.IDKey = "SBL1";
  bill_line.SBCode = "SB1";
  bill_line.Batch2 = "SR1";
  bill_line.NatMoney = 250;
  MustWrite(bill_line);
  EXPECT_EQ(Read(receivable).SRBill, 250);

  CSaleMoneyRecord receipt;
  receipt.SMCode = "SM1";
  receipt.CusCode = "C1";
  receipt.CompCode = "001";
  MustWrite(receipt);
  CSaleMoneysRecord receipt_line;
  receipt_line.IDKey = "SML1";
  receipt_line.SMCode = "SM1";
  receipt_line.SRCode = "SR1";
  receipt_line.NatMoney = 250;
  MustWrite(receipt_line);
  CSaleReceivableRecord settled = Read(receivable);
  EXPECT_EQ(settled.SRSum, 250);
  EXPECT_EQ(settled.Status, 5);
  EXPECT_EQ(Read(customer).ARMoney, 0);

  MustDelete(receipt);
  EXPECT_EQ(Read(receivable).SRSum, 0);
  EXPECT_EQ(Read(customer).ARMoney, 250);
  MustDelete(bill);
  EXPECT_EQ(Read(receivable).SRBill, 0);
  MustDelete(dispatch);
  booked = Read(order_line);
  EXPECT_EQ(booked.DispQty, 0);
  EXPECT_EQ(booked.DispMoney, 0);
  EXPECT_EQ(Stock("SaleOrder").Qty, 10);
  c = Read(customer);
  EXPECT_EQ(c.ARMoney, 0);
  EXPECT_EQ(c.LRMoney, 0);
  EXPECT_EQ(c.LastMoney, 0);  // the points go with the turnover
  EXPECT_EQ(c.LastDate, "2025-03-01");
  MustDelete(order);
  EXPECT_EQ(Stock("SaleOrder").Qty, 0);
  EXPECT_EQ(Rows("SaleOrders") + Rows("SaleDispatchs") + Rows("SaleBills") + Rows("SaleMoneys"), 0);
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
  Execute("drop table CurrentStocks");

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
  Execute("drop table TransVouch");
  EXPECT_EQ(Write(voucher), "N");
  EXPECT_TRUE(Stored(line));
}

// A dispatch line naming a costing method is saved with the cost its layers quote.
TEST_P(PostingServer, ADispatchLineIsSavedWithItsQuotedCost) {
  MustWrite(Receipt("RK1"));
  MustWrite(ReceiptLine("A1", "RK1", 5, 10));
  Execute("update FIFOCost set EnterTime = \"20240101-08:00:00\" where IDKey = \"A1\"");
  Execute("update FILOCost set EnterTime = \"20240101-08:00:00\" where IDKey = \"A1\"");
  MustWrite(ReceiptLine("B1", "RK1", 5, 20));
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
