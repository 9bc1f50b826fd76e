// The before-write rules on each engine, through the whole write: a header written again
// loses its stored lines (a posted one its postings first), a master row written again
// replaces the stored one, a refused save leaves everything as it was, and a dispatch line
// is saved with the cost that the layers quote.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rules/before_write.h"
#include "tables/partners/Customer.h"
#include "tables/sales/SaleDispatchs.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stock/FIFOCost.h"
#include "tables/stock/FILOCost.h"
#include "tests/rules/write_fixture.h"

namespace {

using rulestest::Make;
using testdb::Kind;
using testsupport::ColumnTexts;
using testsupport::Filled;
using Columns = ColumnTexts;

class WriteRules : public rulestest::WriteTest {
 protected:
  // A row of `table` whose text key columns hold `tag`, with `column` set to `code` and
  // CompCode, where the table has one, to `company`.
  std::unique_ptr<CTableRecord> Row(const char* table, const char* column, const std::string& code,
                                    const std::string& tag, const std::string& company = "001") {
    std::unique_ptr<CTableRecord> r = Make(table);
    const TableDesc& desc = r->desc();
    for (int i = 0; i < desc.key_count; ++i) {
      if (desc.columns[static_cast<size_t>(i)].type == ColType::Text) r->SetValue(i, plat::db::Value::Text(tag));
    }
    if (desc.FindColumn("CompCode") >= 0) TextAt(*r, "CompCode") = company;
    TextAt(*r, column) = code;
    return r;
  }
  // Makes the record's first limited text column after its key one byte too long, so that
  // its save refuses it.
  static void MakeTooLong(CTableRecord& r) {
    const TableDesc& desc = r.desc();
    for (size_t i = static_cast<size_t>(desc.key_count); i < desc.columns.size(); ++i) {
      const ColumnDesc& c = desc.columns[i];
      if (c.type == ColType::Text && c.length > 0 && std::string(c.name) != "updatetime") {
        r.*c.text = std::string(static_cast<size_t>(c.length) + 1, 'x');
        return;
      }
    }
    FAIL() << desc.name << " has no limited text column";
  }
  long Lines(const char* table, const char* column, const std::string& code) {
    return CountRows(std::string(table) + " where " + column + " = '" + code + "'");
  }
};

// A header and the tables of its lines, joined by the code column named.
struct Family {
  const char* header;
  const char* code;
  std::vector<const char*> lines;
};

const Family kLineFamilies[] = {
    {"TransVouch", "TVCode", {"TransVouchs"}},
    {"CheckVouch", "CVCode", {"CheckVouchs"}},
    {"AssemVouch", "ASVCode", {"AssemVouchs"}},
    {"OverStockVouch", "OSVCode", {"OverStockVouchs"}},
    {"RebateSale", "RSCode", {"RebateSales"}},
    {"SaleReceivable", "SRCode", {"SaleReceivables"}},
    {"SalePlan", "SPCode", {"SalePlans"}},
    {"PriceChange", "PCCode", {"PriceChanges"}},
    {"SaleQuote", "SQCode", {"SaleQuotes"}},
    {"MovingFee", "MFCode", {"MovingFees"}},
    {"ShippingInfo", "ShipInfoCode", {"ShippingInfos"}},
    {"PurPlan", "PPCode", {"PurPlans"}},
    {"PurQuote", "PQCode", {"PurQuotes"}},
    {"RebatePur", "RPCode", {"RebatePurs"}},
    {"PurPayable", "PPCode", {"PurPayables"}},
    {"WTMaterial", "WMCode", {"WTMaterials"}},
    {"ManuReport", "MRCode", {"ManuReports"}},
    {"ManuCall", "MCCode", {"ManuCalls"}},
    {"ManuIMR", "MICode", {"ManuIMRs"}},
    {"ManuPlan", "MPCode", {"ManuPlans"}},
    {"ManuRMR", "MRCode", {"ManuRMRs"}},
    {"Material", "MatCode", {"Materials"}},
    {"ManuTotal", "MTCode", {"ManuTotals"}},
    {"ACVoucher", "ACVCode", {"ACVouchers"}},
    {"CRMContact", "ContCode", {"CRMContacts"}},
    {"CRMSaleHistory", "HistCode", {"CRMSaleHistorys"}},
    {"CRMSaleOpp", "OppCode", {"CRMSaleOpps", "CRMSaleOppt"}},
    {"CRMServiceOpp", "OppCode", {"CRMServiceOpps", "CRMServiceOppt"}},
    {"CRMFeedback", "FeedCode", {"CRMFeedbacks", "CRMFeedbackt"}},
    {"OAMeeting", "MeetingCode", {"OAMeetings"}},
    {"OAEverything", "EveryCode", {"OAEverythings"}},
};

TEST_P(WriteRules, AHeaderWrittenAgainLosesItsStoredLinesOnly) {
  const std::string code = "H\"1'x";
  for (const Family& f : kLineFamilies) {
    SCOPED_TRACE(f.header);
    std::vector<std::unique_ptr<CTableRecord>> mine, others;
    for (const char* table : f.lines) {
      for (const char* tag : {"a", "b"}) {
        mine.push_back(Row(table, f.code, code, tag));
        ASSERT_EQ(gw_->Upsert(*mine.back()), 1);
      }
      others.push_back(Row(table, f.code, "H\"2'x", "c"));
      ASSERT_EQ(gw_->Upsert(*others.back()), 1);
    }
    const rulestest::Written w = Send(*Row(f.header, f.code, code, "h"), "client text");
    EXPECT_EQ(w.saved, 1);
    EXPECT_EQ(w.reject, "client text");
    for (const auto& r : mine) EXPECT_FALSE(Stored(*r)) << r->desc().name;
    for (const auto& r : others) EXPECT_TRUE(Stored(*r)) << r->desc().name;
  }
}

// Written again with fewer lines, a document keeps exactly the lines written after its
// header; writing a line deletes no other.
TEST_P(WriteRules, ADocumentWrittenAgainKeepsTheLinesWrittenAfterItsHeader) {
  auto header = Row("TransVouch", "TVCode", "TV1", "h");
  ASSERT_EQ(Save(*header), 1);
  for (const char* id : {"L1", "L2", "L3"}) ASSERT_EQ(Save(*Row("TransVouchs", "TVCode", "TV1", id)), 1);
  EXPECT_EQ(Lines("TransVouchs", "TVCode", "TV1"), 3);
  ASSERT_EQ(Save(*header), 1);
  EXPECT_EQ(Lines("TransVouchs", "TVCode", "TV1"), 0);
  for (const char* id : {"L1", "L3"}) ASSERT_EQ(Save(*Row("TransVouchs", "TVCode", "TV1", id)), 1);
  EXPECT_EQ(Lines("TransVouchs", "TVCode", "TV1"), 2);
  EXPECT_FALSE(Stored(*Row("TransVouchs", "TVCode", "TV1", "L2")));

  // A write whose rexmit is "0" passes no rule.
  CMessageRecord forced = testsupport::RecordMessage(*header, "35", "W1");
  forced.rexmit = "0";
  EXPECT_EQ(RunBeforeWriteHooks(forced, Rules()), 1);
  EXPECT_EQ(Lines("TransVouchs", "TVCode", "TV1"), 2);
  // Codes are compared exactly.
  forced.rexmit = " ";
  forced.msgtype = "35 ";
  EXPECT_EQ(RunBeforeWriteHooks(forced, Rules()), 1);
  EXPECT_EQ(Lines("TransVouchs", "TVCode", "TV1"), 2);
}

// A product structure written again loses the components of its own company only.
TEST_P(WriteRules, AProductStructureLosesItsOwnCompanysComponentsOnly) {
  auto own = Row("ProductStructures", "PSPCode", "P\"1", "c", "001");
  auto theirs = Row("ProductStructures", "PSPCode", "P\"1", "c", "002");
  ASSERT_EQ(gw_->Upsert(*own), 1);
  ASSERT_EQ(gw_->Upsert(*theirs), 1);
  EXPECT_EQ(Save(*Row("ProductStructure", "PSPCode", "P\"1", "p", "001")), 1);
  EXPECT_FALSE(Stored(*own));
  EXPECT_TRUE(Stored(*theirs));
}

// A master row written again replaces the stored row of exactly its key.
TEST_P(WriteRules, AMasterRowWrittenAgainReplacesTheRowOfItsKey) {
  for (const char* table : {"ACBankMoney", "ACLocalMoney", "ACBank", "ACLocal", "Account", "AccountLink", "ACCheck",
                            "ACVoucherType"}) {
    SCOPED_TRACE(table);
    const TableDesc& desc = *FindTableDesc(table);
    auto row = Row(table, "CompCode", "001", "k\"1");
    const bool has_money = desc.FindColumn("Money") >= 0;
    if (has_money) NumberAt(*row, "Money") = 5;
    ASSERT_EQ(gw_->Upsert(*row), 1);
    // One twin per key column, differing in that column only.
    std::vector<std::unique_ptr<CTableRecord>> twins;
    for (int i = 0; i < desc.key_count; ++i) {
      twins.push_back(Row(table, "CompCode", "001", "k\"1"));
      twins.back()->SetValue(i, plat::db::Value::Text("other"));
      ASSERT_EQ(gw_->Upsert(*twins.back()), 1);
    }
    if (has_money) NumberAt(*row, "Money") = 7;
    EXPECT_EQ(Save(*row), 1);
    EXPECT_EQ(CountRows(table), desc.key_count + 1);
    // The balance is the postings': a client's save keeps what it holds.
    if (has_money) {
      EXPECT_EQ(NumberAt(*Reload(*row), "Money"), 5);
    }
    for (const auto& t : twins) EXPECT_TRUE(Stored(*t));
  }
}

// A posted document of each kind, one line: written again, the line's postings are taken
// back and the line goes; written again with its line, the line posts once.
struct Probe {
  const char* table;  // nullptr: nothing but the lines
  Columns key;
  const char* column;
  double posted;
};
struct Posted {
  const char* header;
  const char* code;  // the code column of header and lines
  Columns header_columns;
  const char* lines;
  Columns line_columns;
  std::vector<std::pair<const char*, Columns>> before;  // rows stored first
  Probe probe;
};

Columns StockKey(const char* warehouse, const char* item) {
  return {{"CompCode", "001"}, {"WhCode", warehouse}, {"InvCode", item}};
}

const Posted kPosted[] = {
    {"SaleOrder", "SOCode", {}, "SaleOrders", {{"InvCode", "I-SO"}, {"Qty", "10"}}, {},
     {"CurrentStock", StockKey("SaleOrder", "I-SO"), "Qty", 10}},
    {"PurOrder", "POCode", {}, "PurOrders", {{"InvCode", "I-PO"}, {"Qty", "10"}}, {},
     {"CurrentStock", StockKey("PurOrder", "I-PO"), "Qty", 10}},
    {"WTOrder", "WOCode", {}, "WTOrders", {{"InvCode", "I-WO"}, {"Qty", "10"}}, {},
     {"CurrentStock", StockKey("PurOrder", "I-WO"), "Qty", 10}},
    {"ManuOrder", "MOCode", {}, "ManuOrders", {{"InvCode", "I-MO"}, {"Qty", "10"}}, {},
     {"CurrentStock", StockKey("ManuOrder", "I-MO"), "Qty", 10}},
    {"RecordIn", "RICode", {}, "RecordIns", {{"WhCode", "W1"}, {"InvCode", "I-RI"}, {"Qty", "5"}, {"UnitCost", "10"}},
     {}, {"CurrentStock", StockKey("W1", "I-RI"), "Qty", 5}},
    {"RecordOut", "ROCode", {}, "RecordOuts", {{"WhCode", "W1"}, {"InvCode", "I-RO"}, {"Qty", "3"}}, {},
     {"CurrentStock", StockKey("W1", "I-RO"), "Qty", -3}},
    {"PurArrival", "PACode", {{"VenCode", "V-PA"}}, "PurArrivals",
     {{"InvCode", "I-PA"}, {"RecvQty", "4"}, {"Price", "100"}}, {{"Vendor", {{"VenCode", "V-PA"}, {"CompCode", "001"}}}},
     {"Vendor", {{"VenCode", "V-PA"}, {"CompCode", "001"}}, "APMoney", 100}},
    {"WTArrival", "WACode", {{"VenCode", "V-WA"}}, "WTArrivals",
     {{"InvCode", "I-WA"}, {"RecvQty", "4"}, {"Price", "100"}}, {{"Vendor", {{"VenCode", "V-WA"}, {"CompCode", "001"}}}},
     {"Vendor", {{"VenCode", "V-WA"}, {"CompCode", "001"}}, "APMoney", 100}},
    {"SaleDispatch", "SDCode", {{"CusCode", "C-SD"}}, "SaleDispatchs",
     {{"InvCode", "I-SD"}, {"Qty", "4"}, {"OrigDiscount", "250"}},
     {{"Customer", {{"CusCode", "C-SD"}, {"CompCode", "001"}}}},
     {"Customer", {{"CusCode", "C-SD"}, {"CompCode", "001"}}, "ARMoney", 250}},
    {"SalePost", "SPCode", {{"CusCode", "C-SP"}}, "SalePosts", {{"NatMoney", "80"}},
     {{"Customer", {{"CusCode", "C-SP"}, {"CompCode", "001"}}}},
     {"Customer", {{"CusCode", "C-SP"}, {"CompCode", "001"}}, "LRMoney", 80}},
    {"ACLocalKeeping", "ALKCode", {}, "ACLocalKeepings", {{"LocalCode", "K-L"}, {"ExchName", "-"}, {"Dr", "100"}}, {},
     {"ACLocalMoney", {{"LocalCode", "K-L"}, {"CompCode", "001"}, {"ExchName", "-"}}, "Money", 100}},
    {"ACBankKeeping", "ABKCode", {}, "ACBankKeepings",
     {{"BankCode", "K-B"}, {"BankAccount", "A1"}, {"ExchName", "-"}, {"Dr", "100"}}, {},
     {"ACBankMoney", {{"BankCode", "K-B"}, {"CompCode", "001"}, {"ExchName", "-"}, {"BankAccount", "A1"}}, "Money",
      100}},
    {"PurMoney", "PMCode", {{"VenCode", "V-PM"}}, "PurMoneys", {{"PPCode", "PP-PM"}, {"NatMoney", "400"}},
     {{"Vendor", {{"VenCode", "V-PM"}, {"CompCode", "001"}}}, {"PurPayable", {{"PPCode", "PP-PM"}, {"PPTotal", "1000"}}}},
     {"PurPayable", {{"PPCode", "PP-PM"}}, "PPSum", 400}},
    {"SaleMoney", "SMCode", {{"CusCode", "C-SM"}}, "SaleMoneys", {{"SRCode", "SR-SM"}, {"NatMoney", "400"}},
     {{"Customer", {{"CusCode", "C-SM"}, {"CompCode", "001"}}},
      {"SaleReceivable", {{"SRCode", "SR-SM"}, {"SRTotal", "1000"}}}},
     {"SaleReceivable", {{"SRCode", "SR-SM"}}, "SRSum", 400}},
    {"SaleBill", "SBCode", {}, "SaleBills", {{"Batch2", "SR-SB"}, {"NatMoney", "300"}},
     {{"SaleReceivable", {{"SRCode", "SR-SB"}}}}, {"SaleReceivable", {{"SRCode", "SR-SB"}}, "SRBill", 300}},
    {"PurBill", "PBCode", {}, "PurBills", {{"Color", "PP-PB"}, {"NatMoney", "300"}},
     {{"PurPayable", {{"PPCode", "PP-PB"}}}}, {"PurPayable", {{"PPCode", "PP-PB"}}, "PPBill", 300}},
    {"ManuStore", "MSCode", {{"MOCode", "MO-MS"}}, "ManuStores", {{"InvCode", "I-MS"}, {"Qty", "40"}},
     {{"ManuOrder", {{"MOCode", "MO-MS"}, {"CompCode", "001"}}},
      {"ManuOrders", {{"IDKey", "OL-MS"}, {"MOCode", "MO-MS"}, {"InvCode", "I-MS"}, {"Qty", "200"}}}},
     {"ManuOrders", {{"IDKey", "OL-MS"}}, "RecvQty", 40}},
    {"QualityCheck", "QCCode", {}, "QualityChecks", {{"InvCode", "I-QC"}}, {}, {nullptr, {}, nullptr, 0}},
};

TEST_P(WriteRules, APostedDocumentWrittenAgainIsUnpostedAndPostsItsLinesOnce) {
  for (const Posted& p : kPosted) {
    SCOPED_TRACE(p.header);
    for (const auto& [table, columns] : p.before) ASSERT_EQ(gw_->Upsert(*Filled(table, columns)), 1);
    const std::string code = std::string(p.header) + "\"1";
    Columns header_columns = p.header_columns;
    header_columns.push_back({p.code, code});
    header_columns.push_back({"CompCode", "001"});
    auto header = Filled(p.header, header_columns);
    Columns line_columns = p.line_columns;
    line_columns.push_back({"IDKey", code + "-1"});
    line_columns.push_back({p.code, code});
    auto line = Filled(p.lines, line_columns);
    auto probe = [&]() -> double {
      if (p.probe.table == nullptr) return 0;
      return NumberAt(*Reload(*Filled(p.probe.table, p.probe.key)), p.probe.column);
    };

    ASSERT_EQ(Save(*header), 1);  // a new document: nothing to take back
    ASSERT_EQ(Save(*line), 1);
    EXPECT_EQ(probe(), p.probe.posted);
    EXPECT_EQ(Save(*header), 1);
    EXPECT_EQ(probe(), 0);
    EXPECT_FALSE(Stored(*line));
    ASSERT_EQ(Save(*line), 1);
    EXPECT_EQ(probe(), p.probe.posted);
    EXPECT_TRUE(Stored(*header));
  }
}

// The three documents whose rule tests the header first.
TEST_P(WriteRules, IssuesReceiptsSalesPostsAndPurchaseInvoicesTestTheirHeader) {
  // An issue's code is trimmed; shorter than two bytes it is refused and nothing moves.
  auto issue_line = Filled("RecordOuts", {{"IDKey", "O1"}, {"ROCode", "7"}, {"WhCode", "W1"}, {"InvCode", "I1"}});
  ASSERT_EQ(gw_->Upsert(*issue_line), 1);
  for (const char* code : {"", " ", "7", " 7\t"}) {
    SCOPED_TRACE(std::string("issue '") + code + "'");
    const rulestest::Written w = Send(*Filled("RecordOut", {{"ROCode", code}}), "client text");
    EXPECT_EQ(w.saved, 0);
    EXPECT_EQ(w.reject, "client text");
    EXPECT_TRUE(Stored(*issue_line));
  }
  EXPECT_EQ(CountRows("RecordOut"), 0);
  auto header = Filled("RecordOut", {{"ROCode", "CK1"}, {"CompCode", "001"}});
  ASSERT_EQ(Save(*header), 1);
  ASSERT_EQ(Save(*Filled("RecordOuts", {{"IDKey", "O2"}, {"ROCode", "CK1"}, {"WhCode", "W1"}, {"InvCode", "I1"},
                                        {"Qty", "3"}})),
            1);
  CCurrentStockRecord stock;
  stock.CompCode = "001";
  stock.WhCode = "W1";
  stock.InvCode = "I1";
  EXPECT_EQ(Load(stock).Qty, -3);
  EXPECT_EQ(Save(*Filled("RecordOut", {{"ROCode", " CK1\r\n"}, {"CompCode", "001"}})), 1);
  EXPECT_EQ(Load(stock).Qty, 0);
  EXPECT_EQ(Lines("RecordOuts", "ROCode", "CK1"), 0);

  // A receipt's code likewise; a poll keyword in other letters is a receipt code.
  for (const char* code : {"", "\t", "R"}) {
    EXPECT_EQ(Send(*Filled("RecordIn", {{"RICode", code}}), "client text").reject, "client text");
  }
  EXPECT_EQ(CountRows("RecordIn"), 0);
  for (const char* code : {"find_email", " RK1 "}) {
    SCOPED_TRACE(code);
    const std::string trimmed = code[0] == ' ' ? "RK1" : code;
    // A line stored under the code (a save would not keep it without its header).
    ASSERT_EQ(gw_->Upsert(*Filled("RecordIns", {{"IDKey", trimmed + "-1"}, {"RICode", trimmed}})), 1);
    EXPECT_EQ(Save(*Filled("RecordIn", {{"RICode", code}, {"CompCode", "001"}})), 1);
    EXPECT_EQ(Lines("RecordIns", "RICode", trimmed), 0);
  }

  // A returned sales post keeps its lines and their postings.
  CCustomerRecord customer;
  customer.CusCode = "C1";
  customer.CompCode = "001";
  ASSERT_EQ(gw_->Upsert(customer), 1);
  auto post = Filled("SalePost", {{"SPCode", "SP1"}, {"CusCode", "C1"}, {"CompCode", "001"}});
  ASSERT_EQ(Save(*post), 1);
  ASSERT_EQ(Save(*Filled("SalePosts", {{"IDKey", "P1"}, {"SPCode", "SP1"}, {"NatMoney", "80"}})), 1);
  TextAt(*post, "Memo") = "returned";
  post->SetValue(post->desc().FindColumn("RetFlag"), plat::db::Value::Bool(true));
  EXPECT_EQ(Save(*post), 1);
  EXPECT_EQ(Lines("SalePosts", "SPCode", "SP1"), 1);
  EXPECT_EQ(Load(customer).LRMoney, 80);

  // A purchase invoice written again loses its lines, taken back as they posted, whatever
  // its type ("03" and "06" among them).
  int n = 0;
  for (const char* type : {"03", "06", "3", "03 ", ""}) {
    SCOPED_TRACE(std::string("invoice type '") + type + "'");
    const std::string payable = "PP" + std::to_string(++n);
    const std::string code = "PB" + std::to_string(n);
    ASSERT_EQ(gw_->Upsert(*Filled("PurPayable", {{"PPCode", payable}})), 1);
    auto bill = Filled("PurBill", {{"PBCode", code}, {"VouchType", type}});
    ASSERT_EQ(Save(*bill), 1);
    ASSERT_EQ(Save(*Filled("PurBills", {{"IDKey", code + "-1"}, {"PBCode", code}, {"Color", payable},
                                        {"NatMoney", "300"}})),
              1);
    EXPECT_EQ(NumberAt(*Reload(*Filled("PurPayable", {{"PPCode", payable}})), "PPBill"), 300);
    EXPECT_EQ(Save(*bill), 1);
    EXPECT_EQ(Lines("PurBills", "PBCode", code), 0);
    EXPECT_EQ(NumberAt(*Reload(*Filled("PurPayable", {{"PPCode", payable}})), "PPBill"), 0);
  }
}

// The reversal takes a line back from the company it posted to: an order moved to another
// company takes its open quantity off the row it stood on. A line whose note keeps nothing
// of what it posted to (noted before that was kept) follows the header as it is written now.
TEST_P(WriteRules, TheReversalFollowsWhatTheLinePostedTo) {
  struct Case {
    const char* item;
    bool noted_before;  // its note keeps nothing of what it posted to
    double first, second;
  };
  for (const Case& c : {Case{"I1", false, 0, 0}, Case{"I2", true, 10, -10}}) {
    SCOPED_TRACE(c.item);
    const std::string code = std::string("SO-") + c.item;
    auto order = Filled("SaleOrder", {{"SOCode", code}, {"CompCode", "001"}});
    ASSERT_EQ(Save(*order), 1);
    ASSERT_EQ(Save(*Filled("SaleOrders", {{"IDKey", code + "L"}, {"SOCode", code}, {"InvCode", c.item}, {"Qty", "10"}})),
              1);
    if (c.noted_before) gw_->ExecuteSql("update LinePosting set Posted = 1 where IDKey = " + Quoted(code + "L"));
    TextAt(*order, "CompCode") = "002";
    ASSERT_EQ(Save(*order), 1);
    CCurrentStockRecord first;
    first.CompCode = "001";
    first.WhCode = "SaleOrder";
    first.InvCode = c.item;
    CCurrentStockRecord second = first;
    second.CompCode = "002";
    EXPECT_EQ(Load(first).Qty, c.first);
    EXPECT_EQ(Load(second).Qty, c.second);
  }
}

// A save refused after the rules let it go ahead takes back what the rules did: the lines
// they deleted, the row they replaced, the postings they reversed, and the change messages
// of all that; the answer is 0 and the stored header stays as it was.
TEST_P(WriteRules, ARefusedSaveLeavesTheStoredDocumentAsItWas) {
  auto voucher = Row("TransVouch", "TVCode", "TV1", "h");
  ASSERT_EQ(Save(*voucher), 1);
  for (const char* id : {"L1", "L2"}) ASSERT_EQ(Save(*Row("TransVouchs", "TVCode", "TV1", id)), 1);
  auto refused = Row("TransVouch", "TVCode", "TV1", "h");
  TextAt(*refused, "Memo") = "new";
  MakeTooLong(*refused);
  EXPECT_EQ(Save(*refused), 0);
  EXPECT_EQ(Lines("TransVouchs", "TVCode", "TV1"), 2);
  EXPECT_NE(TextAt(*Reload(*voucher), "Memo"), "new");

  auto bank = Row("ACBank", "CompCode", "001", "B1");
  ASSERT_EQ(gw_->Upsert(*bank), 1);
  auto bank_refused = Row("ACBank", "CompCode", "001", "B1");
  MakeTooLong(*bank_refused);
  EXPECT_EQ(Save(*bank_refused), 0);
  EXPECT_TRUE(Stored(*bank));

  auto order = Filled("SaleOrder", {{"SOCode", "SO1"}, {"CompCode", "001"}});
  ASSERT_EQ(Save(*order), 1);
  auto line = Filled("SaleOrders", {{"IDKey", "L1"}, {"SOCode", "SO1"}, {"InvCode", "I1"}, {"Qty", "10"}});
  ASSERT_EQ(Save(*line), 1);
  changes_.clear();
  auto order_refused = Filled("SaleOrder", {{"SOCode", "SO1"}, {"CompCode", "001"}});
  MakeTooLong(*order_refused);
  EXPECT_EQ(Save(*order_refused), 0);
  EXPECT_TRUE(Stored(*line));
  CCurrentStockRecord open;
  open.CompCode = "001";
  open.WhCode = "SaleOrder";
  open.InvCode = "I1";
  EXPECT_EQ(Load(open).Qty, 10);
  EXPECT_TRUE(changes_.empty()) << changes_.front().msgtype;
  // Once the save succeeds the same write goes through, and its changes are announced.
  EXPECT_EQ(Save(*order), 1);
  EXPECT_EQ(Load(open).Qty, 0);
  EXPECT_FALSE(Stored(*line));
  EXPECT_FALSE(changes_.empty());
}

// A dispatch line whose Batch1 names a costing method is saved with the cost that the
// layers quote for its quantity; any other keeps the client's cost and its text.
TEST_P(WriteRules, DispatchLinesAreSavedWithTheCostTheLayersQuote) {
  // Item I1 in warehouse W1: 5 at 10, then 5 at 20 (of another company).
  struct Layer {
    const char* id;
    const char* company;
    const char* time;
    double qty, cost;
  };
  for (const Layer& l : {Layer{"A", "001", "20240101-08:00:00", 5, 10}, Layer{"B", "002", "20240102-08:00:00", 5, 20}}) {
    CFIFOCostRecord fifo;
    fifo.IDKey = l.id;
    fifo.CompCode = l.company;
    fifo.WhCode = "W1";
    fifo.InvCode = "I1";
    fifo.EnterTime = l.time;
    fifo.Qty = l.qty;
    fifo.Cost = l.cost;
    ASSERT_EQ(gw_->Upsert(fifo), 1);
    CFILOCostRecord filo;
    filo.IDKey = fifo.IDKey;
    filo.CompCode = fifo.CompCode;
    filo.WhCode = fifo.WhCode;
    filo.InvCode = fifo.InvCode;
    filo.EnterTime = fifo.EnterTime;
    filo.Qty = fifo.Qty;
    filo.Cost = fifo.Cost;
    ASSERT_EQ(gw_->Upsert(filo), 1);
  }
  struct Case {
    const char* method;
    const char* item;
    double qty;
    double saved_cost;  // 1.5 sent
    bool quoted;        // the used-up layers are purged first
  };
  const Case cases[] = {
      {"FIFO", "I1", 7, 12.85714286, true},  // (50 + 2 x 20) / 7, eight decimals
      {"FILO", "I1", 7, 17.14285714, true},  // (100 + 2 x 10) / 7
      {"FIFO", "I1", 11, 1.5, true},         // beyond the layers
      {"FILO", "I9", 1, 1.5, true},          // no layer
      {"fifo", "I1", 7, 1.5, false},
      {"FIFO ", "I1", 7, 1.5, false},
      {"", "I1", 7, 1.5, false},
  };
  CFIFOCostRecord used_fifo;
  used_fifo.IDKey = "U";
  used_fifo.CompCode = "done";
  CFILOCostRecord used_filo;
  used_filo.IDKey = "U";
  used_filo.CompCode = "done";
  // The dispatch's header first, as clients write documents.
  ASSERT_EQ(Save(*Filled("SaleDispatch", {{"SDCode", "SD1"}, {"CompCode", "001"}})), 1);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.method + "' " + std::to_string(c.qty));
    CSaleDispatchsRecord line;
    line.IDKey = "D" + std::to_string(++n);
    line.SDCode = "SD1";
    line.WhCode = "W1";
    line.InvCode = c.item;
    line.Qty = c.qty;
    line.RefCost = 1.5;
    line.Batch1 = c.method;
    line.Memo1 = "m";
    ASSERT_EQ(gw_->Upsert(used_fifo), 1);
    ASSERT_EQ(gw_->Upsert(used_filo), 1);
    ASSERT_EQ(Save(line), 1);
    EXPECT_EQ(Load(line).RefCost, c.saved_cost);
    EXPECT_EQ(Load(line).Memo1, "m");
    const bool fifo_purged = c.quoted && std::string(c.method) == "FIFO";
    const bool filo_purged = c.quoted && std::string(c.method) == "FILO";
    EXPECT_EQ(Stored(used_fifo), !fifo_purged);
    EXPECT_EQ(Stored(used_filo), !filo_purged);
  }
  // No layer was consumed.
  CFIFOCostRecord a;
  a.IDKey = "A";
  EXPECT_EQ(Load(a).Qty, 5);
  EXPECT_EQ(Load(a).CompCode, "001");
  CFILOCostRecord b;
  b.IDKey = "B";
  EXPECT_EQ(Load(b).Qty, 5);
}

INSTANTIATE_TEST_SUITE_P(Engines, WriteRules, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
