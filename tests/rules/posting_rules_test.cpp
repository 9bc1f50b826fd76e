// The after-write postings and the un-posting of documents, on each engine: what a saved
// line moves, which lines post nothing, and what deleting the document gives back.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/text.h"
#include "rules/documents.h"
#include "rules/layer_takes.h"
#include "rules/line_postings.h"
#include "tables/accounting/ACBankKeeping.h"
#include "tables/accounting/ACBankKeepings.h"
#include "tables/accounting/ACBankMoney.h"
#include "tables/accounting/ACLocalKeeping.h"
#include "tables/accounting/ACLocalKeepings.h"
#include "tables/accounting/ACLocalMoney.h"
#include "tables/organisation/Warehouse.h"
#include "tables/partners/Customer.h"
#include "tables/partners/Vendor.h"
#include "tables/production/ManuOrder.h"
#include "tables/production/ManuOrders.h"
#include "tables/production/ManuStore.h"
#include "tables/production/ManuStores.h"
#include "tables/purchasing/PurBills.h"
#include "tables/purchasing/PurMoney.h"
#include "tables/purchasing/PurMoneys.h"
#include "tables/purchasing/PurPayable.h"
#include "tables/sales/SaleBill.h"
#include "tables/sales/SaleBills.h"
#include "tables/sales/SaleDispatch.h"
#include "tables/sales/SaleDispatchs.h"
#include "tables/sales/SaleMoney.h"
#include "tables/sales/SaleMoneys.h"
#include "tables/sales/SaleOrders.h"
#include "tables/sales/SalePost.h"
#include "tables/sales/SalePosts.h"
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
#include "tables/schema.h"
#include "tables/system/GlobalConfig.h"
#include "tests/rules/posting_fixture.h"

namespace {

using rulestest::Make;
using testdb::Kind;

class PostingRules : public rulestest::PostingTest {
 protected:
  CCurrentStockRecord Stock(const std::string& warehouse, const std::string& item, const std::string& comp = "001") {
    CCurrentStockRecord key;
    key.CompCode = comp;
    key.WhCode = warehouse;
    key.InvCode = item;
    return Load(key);
  }
  void SetOption(const char* mainid, const char* subid, const char* content, const char* tt = "") {
    CGlobalConfigRecord o;
    o.mainid = mainid;
    o.subid = subid;
    o.CompCode = "001";
    o.content = content;
    o.tt = tt;
    ASSERT_EQ(gw_->Upsert(o), 1);
  }
  // A receipt (an issue) of one line in warehouse W1; `bad` of its quantity defective.
  void Receive(const std::string& doc, const std::string& id, const std::string& item, double qty, double cost,
               const std::string& verifier = "", const std::string& ext = "", double bad = 0) {
    CRecordInRecord h;
    h.RICode = doc;
    h.CompCode = "001";
    h.Verifier = verifier;
    h.ExtCode = ext;
    ASSERT_EQ(Write(h), 1);  // a header has no rule
    CRecordInsRecord l;
    l.IDKey = id;
    l.RICode = doc;
    l.WhCode = "W1";
    l.InvCode = item;
    l.Qty = qty;
    l.BadQty = bad;
    l.UnitCost = cost;
    ASSERT_EQ(Write(l), 1);
  }
  void IssueFrom(const std::string& doc, const std::string& id, const std::string& item, double qty,
                 const std::string& from, const std::string& verifier = "", double bad = 0) {
    CRecordOutRecord h;
    h.ROCode = doc;
    h.CompCode = "001";
    h.Verifier = verifier;
    ASSERT_EQ(Write(h), 1);
    CRecordOutsRecord l;
    l.IDKey = id;
    l.ROCode = doc;
    l.WhCode = "W1";
    l.InvCode = item;
    l.Qty = qty;
    l.BadQty = bad;
    l.RIKey = from;
    ASSERT_EQ(Write(l), 1);
  }
  int RemoveReceipt(const std::string& doc) {
    CRecordInRecord h;
    h.RICode = doc;
    return Remove(h);
  }
  int RemoveIssue(const std::string& doc) {
    CRecordOutRecord h;
    h.ROCode = doc;
    return Remove(h);
  }
  // Makes the layers of a stock-in line older than those posted later in the same second.
  void Age(const std::string& id) {
    gw_->ExecuteSql("update FIFOCost set EnterTime = \"20240101-08:00:00\" where IDKey = \"" + id + "\"");
    gw_->ExecuteSql("update FILOCost set EnterTime = \"20240101-08:00:00\" where IDKey = \"" + id + "\"");
  }
  template <typename Layer>
  Layer LayerOf(const std::string& id) {
    Layer key;
    key.IDKey = id;
    return Load(key);
  }
  double SumQtyOf(const std::string& id) {
    CRecordInsRecord key;
    key.IDKey = id;
    return Load(key).SumQty;
  }
};

// Moving-average cost of a receipt and its un-posting: stored balance, line, document
// prefix, then the balance after the posting and the cost after the un-posting.
struct AverageCase {
  bool stored;
  double qty, cost;
  double line_qty, unit_cost;
  const char* ext;
  double want_qty, want_cost;
  double undone_cost;
};

TEST_P(PostingRules, ReceiptMovesStockAndAverageCostAndItsUnpostingTakesThemBack) {
  const AverageCase cases[] = {
      {true, 10, 5, 10, 7, "", 20, 6, 5},
      {true, 10, 2, 10, 5, "", 20, 3.5, 2},
      {true, 10, 5, 10, 7, "XSTH01", 20, 5, 5},  // a sales return keeps the cost
      {true, -4, 5, 4, 9, "", 0, 0, 5},  // reaching 0 clears it; taken back, it is as before
      {true, -4, 5, 4, 9, "XSTH01", 0, 0, 5},
      {false, 0, 0, 3, 8, "", 3, 8, 0},
  };
  int n = 0;
  for (const AverageCase& c : cases) {
    const std::string item = "I" + std::to_string(++n);
    SCOPED_TRACE(item);
    if (c.stored) {
      CCurrentStockRecord s = Stock("W1", item);
      s.Qty = c.qty;
      s.RefCost = c.cost;
      ASSERT_EQ(gw_->Upsert(s), 1);
    }
    Receive("RK" + item, "L" + item, item, c.line_qty, c.unit_cost, "", c.ext);
    CCurrentStockRecord after = Stock("W1", item);
    EXPECT_EQ(after.Qty, c.want_qty);
    EXPECT_DOUBLE_EQ(after.RefCost, c.want_cost);
    EXPECT_EQ(LayerOf<CFIFOCostRecord>("L" + item).Qty, c.line_qty);
    if (!c.stored) {
      EXPECT_EQ(after.FIFOCost, c.unit_cost);
      EXPECT_EQ(after.FILOCost, c.unit_cost);
    }
    ASSERT_EQ(RemoveReceipt("RK" + item), 1);
    CCurrentStockRecord undone = Stock("W1", item);
    EXPECT_EQ(undone.Qty, c.qty);
    EXPECT_DOUBLE_EQ(undone.RefCost, c.undone_cost);
    CFIFOCostRecord layer;
    layer.IDKey = "L" + item;
    EXPECT_FALSE(IsStored(layer));
  }
}

// With the option letter set, a receipt coded QTRK (an issue coded QTCK) moves stock only
// once it has a verifier of two bytes or more; its layers and issued quantities move in
// any case, and deleting it takes back exactly what it moved.
TEST_P(PostingRules, DocumentsAwaitingTheirVerifierMoveNoStock) {
  SetOption("CurrentStock", "Change", "EF");
  struct Case {
    const char* doc;
    std::string verifier;
    bool moves;
  };
  const Case cases[] = {
      {"QTRK0001", "", false},
      {"QTRK0002", "x", false},
      {"QTRK0003", GBK_TEXT("王"), true},
      {"RK0004", "", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string item = "I" + std::to_string(++n);
    SCOPED_TRACE(c.doc);
    Receive(c.doc, "L" + item, item, 2, 10, c.verifier);
    EXPECT_EQ(Stock("W1", item).Qty, c.moves ? 2 : 0);
    EXPECT_EQ(LayerOf<CFIFOCostRecord>("L" + item).Qty, 2);
    // The stored verifier, not Changer, decides the un-posting of a delete.
    ASSERT_EQ(RemoveReceipt(c.doc), 1);
    EXPECT_EQ(Stock("W1", item).Qty, 0);
    CFIFOCostRecord layer;
    layer.IDKey = "L" + item;
    EXPECT_FALSE(IsStored(layer));
  }
  Receive("RK9", "S9", "I9", 5, 10);
  IssueFrom("QTCK0001", "O9", "I9", 2, "S9");
  EXPECT_EQ(Stock("W1", "I9").Qty, 5);
  EXPECT_EQ(SumQtyOf("S9"), 2);
  ASSERT_EQ(RemoveIssue("QTCK0001"), 1);
  EXPECT_EQ(Stock("W1", "I9").Qty, 5);
  EXPECT_EQ(SumQtyOf("S9"), 0);
}

// The defective quantity of a stock line moves with it: a receipt raises BadQty of the
// stock and BadQty1 of the variant stock, an issue lowers them, and deleting either
// takes its move back.
TEST_P(PostingRules, DefectiveQuantitiesFollowReceiptsAndIssues) {
  struct Step {
    const char* what;
    std::function<void()> run;
    double qty, bad;  // of the stock and of the variant stock afterwards
  };
  const Step steps[] = {
      {"receipt of 5, 2 defective", [&] { Receive("RK1", "A", "I1", 5, 10, "", "", 2); }, 5, 2},
      {"receipt of 3, 1 defective", [&] { Receive("RK2", "B", "I1", 3, 10, "", "", 1); }, 8, 3},
      {"issue of 4, 1.5 defective", [&] { IssueFrom("CK1", "C", "I1", 4, "A", "", 1.5); }, 4, 1.5},
      {"issue deleted", [&] { ASSERT_EQ(RemoveIssue("CK1"), 1); }, 8, 3},
      {"second receipt deleted", [&] { ASSERT_EQ(RemoveReceipt("RK2"), 1); }, 5, 2},
      {"first receipt deleted", [&] { ASSERT_EQ(RemoveReceipt("RK1"), 1); }, 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    const CCurrentStockRecord stock = Stock("W1", "I1");
    EXPECT_EQ(stock.Qty, step.qty);
    EXPECT_EQ(stock.BadQty, step.bad);
    CCurrentStocksRecord variant;
    variant.CompCode = "001";
    variant.WhCode = "W1";
    variant.InvCode = "I1";
    variant = Load(variant);
    EXPECT_EQ(variant.Qty1, step.qty);
    EXPECT_EQ(variant.BadQty1, step.bad);
  }
}

TEST_P(PostingRules, LinesThatPostNothing) {
  // A line marked "cv", and a line whose header is not stored.
  CRecordInRecord h;
  h.RICode = "RK1";
  h.CompCode = "001";
  ASSERT_EQ(Write(h), 1);
  CRecordInsRecord l;
  l.IDKey = "L1";
  l.RICode = "RK1";
  l.WhCode = "W1";
  l.InvCode = "I1";
  l.Qty = 3;
  l.ValidDate = "cv";
  EXPECT_EQ(Write(l), 0);
  l.IDKey = "L2";
  l.RICode = "RK-none";
  l.ValidDate = "";
  EXPECT_EQ(Write(l), 0);
  CCurrentStockRecord key = Stock("W1", "I1");
  EXPECT_FALSE(IsStored(key));
  CFIFOCostRecord layer;
  layer.IDKey = "L1";
  EXPECT_FALSE(IsStored(layer));

  // A line saved with rexmit "0" is stored and posts nothing.
  l.IDKey = "L3";
  l.RICode = "RK1";
  ASSERT_EQ(gw_->Upsert(l), 1);
  CMessageRecord quiet = testsupport::RecordMessage(l, "24", "W1");
  quiet.rexmit = "0";
  EXPECT_EQ(RunAfterWriteHooks(quiet, Rules()), 1);
  EXPECT_FALSE(IsStored(key));
}

// What each saved line posted is noted: a line that posted, one marked "cv", and one never
// noted (stored before the notes were kept) read as posted, not, and posted; a line stored
// without its header (as no save through the server stores a new one) gets no note and
// reads as posted, and one noted as posting nothing keeps that note when saved again
// without its header. A line that posted and is saved again marked "cv" is taken back and
// noted as posting nothing. The
// notes follow a line to a new key, go with the lines of a document, and go with the
// lines that a renumbering drops for posting nothing.
TEST_P(PostingRules, WhatEachLinePostedIsNotedAndFollowsItsLine) {
  const Document& doc = *DocumentNamed("RecordIn");
  auto posted = [&](const std::vector<std::string>& keys) {
    std::vector<int> how;
    for (const LineNote& note : LinesPosted(*gw_, doc, keys)) how.push_back(note.posted & kPostedHow);
    return how;
  };
  CRecordInRecord h;
  h.RICode = "RK1";
  h.CompCode = "001";
  ASSERT_EQ(Write(h), 1);
  CRecordInsRecord l;
  l.RICode = "RK1";
  l.WhCode = "W1";
  l.InvCode = "I1";
  l.Qty = 3;
  l.IDKey = "P";
  EXPECT_EQ(Write(l), 1);
  l.IDKey = "C";
  l.ValidDate = "cv";
  EXPECT_EQ(Write(l), 0);
  l.IDKey = "N";
  EXPECT_EQ(Write(l), 0);
  l.RICode = "RK-none";
  l.ValidDate = " ";
  EXPECT_EQ(Write(l), 0);
  l.IDKey = "H";
  Put(l);
  EXPECT_EQ(posted({"P", "C", "N", "H", "X"}), (std::vector<int>{1, 0, 0, 1, 1}));

  l.IDKey = "P";
  l.RICode = "RK1";
  l.ValidDate = "cv";
  EXPECT_EQ(Write(l), 0);
  EXPECT_EQ(posted({"P"}), std::vector<int>{0});

  MoveLinePosting(*gw_, "RecordIns", "C", "C2");
  EXPECT_EQ(posted({"C", "C2"}), (std::vector<int>{1, 0}));
  MoveLinePosting(*gw_, "RecordIns", "C2", "C");

  DropUnpostedLines(*gw_, "RecordIns", "RICode", "RK-none");
  l.IDKey = "N";
  EXPECT_FALSE(IsStored(l));
  l.IDKey = "H";
  EXPECT_TRUE(IsStored(l));
  ForgetLinePostings(*gw_, doc, h);
  EXPECT_EQ(CountRows("LinePosting"), 0);
}

// A line's note is of its last posting: a line noted as posting nothing takes the note of a
// later save that posts, and a line saved again under a header of another company is taken
// back from the first and posts to the other.
TEST_P(PostingRules, ANoteIsOfItsLinesLastPosting) {
  const Document& doc = *DocumentNamed("RecordIn");
  CRecordInRecord h;
  h.RICode = "RK2";
  h.CompCode = "001";
  ASSERT_EQ(Write(h), 1);
  CRecordInsRecord l;
  l.IDKey = "Q";
  l.RICode = "RK2";
  l.WhCode = "W1";
  l.InvCode = "I1";
  l.Qty = 3;
  l.ValidDate = "cv";
  EXPECT_EQ(Write(l), 0);
  EXPECT_EQ(LinesPosted(*gw_, doc, {"Q"})[0].posted, kPostedNothing);
  l.ValidDate = " ";
  EXPECT_EQ(Write(l), 1);
  h.CompCode = "002";
  ASSERT_EQ(gw_->Upsert(h), 1);
  EXPECT_EQ(Write(l), 1);
  const LineNote note = LinesPosted(*gw_, doc, {"Q"})[0];
  EXPECT_EQ(note.posted & kPostedHow, kPosted);
  ASSERT_TRUE(note.kept());
  EXPECT_EQ(note.to.company, "002");
  EXPECT_EQ(CountRows("LinePosting"), 1);
  EXPECT_EQ(Stock("W1", "I1", "001").Qty, 0);
  EXPECT_EQ(Stock("W1", "I1", "002").Qty, 3);
}

// A receipt marks its warehouse in use (FundQuota 4 when below 1), unless it is of type 99.
TEST_P(PostingRules, ReceiptsMarkTheirWarehouse) {
  struct Case {
    const char* type;
    bool stored;
    double quota;
    double want;
  };
  const Case cases[] = {{"01", true, 0.5, 4.0}, {"01", true, 2.0, 2.0}, {"01", false, 0, 4.0}, {"99", true, 0.5, 0.5}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string wh = "W" + std::to_string(++n);
    SCOPED_TRACE(wh);
    CWarehouseRecord w;
    w.WhCode = wh;
    w.CompCode = "001";
    w.FundQuota = c.quota;
    if (c.stored) {
      ASSERT_EQ(gw_->Upsert(w), 1);
    }
    CRecordInRecord h;
    h.RICode = "RK" + wh;
    h.CompCode = "001";
    h.VouchType = c.type;
    Write(h);
    CRecordInsRecord l;
    l.IDKey = "L" + wh;
    l.RICode = h.RICode;
    l.WhCode = wh;
    l.InvCode = "I1";
    l.Qty = 1;
    ASSERT_EQ(Write(l), 1);
    EXPECT_EQ(Load(w).FundQuota, c.want);
  }
}

// The batch list holds a stock-in line while part of it is issued; its issued quantity
// goes back when an issue is deleted, the row made again while part of the line is still
// issued and gone once none of it is.
TEST_P(PostingRules, BatchListFollowsTheIssues) {
  Receive("RK1", "S1", "I1", 10, 4);
  CRecordListRecord listed;
  listed.IDKey = "S1";
  IssueFrom("CK1", "O1", "I1", 3, "S1");
  EXPECT_EQ(SumQtyOf("S1"), 3);
  listed = Load(listed);
  EXPECT_EQ(listed.Qty, 10);
  EXPECT_EQ(listed.SumQty, 3);
  EXPECT_EQ(listed.PlanUnitCost, 4);
  EXPECT_EQ(listed.CompCode, "001");
  IssueFrom("CK2", "O2", "I1", 7, "S1");
  EXPECT_EQ(SumQtyOf("S1"), 10);
  EXPECT_FALSE(IsStored(listed));
  ASSERT_EQ(RemoveIssue("CK2"), 1);
  EXPECT_EQ(SumQtyOf("S1"), 3);
  listed = Load(listed);
  EXPECT_EQ(listed.Qty, 10);
  EXPECT_EQ(listed.SumQty, 3);
  ASSERT_EQ(RemoveIssue("CK1"), 1);
  EXPECT_EQ(SumQtyOf("S1"), 0);
  EXPECT_FALSE(IsStored(listed));
  EXPECT_EQ(Stock("W1", "I1").Qty, 10);

  // An issue of a whole line at once lists nothing; one drawn on another item's line
  // leaves that line alone and still moves stock.
  Receive("RK2", "S2", "I2", 10, 4);
  IssueFrom("CK3", "O3", "I2", 10, "S2");
  listed.IDKey = "S2";
  EXPECT_FALSE(IsStored(listed));
  IssueFrom("CK4", "O4", "I3", 1, "S2");
  EXPECT_EQ(SumQtyOf("S2"), 10);
  EXPECT_EQ(Stock("W1", "I3").Qty, -1);
  // Deleting the receipt removes its batch-list rows with its lines.
  IssueFrom("CK5", "O5", "I1", 1, "S1");
  ASSERT_EQ(RemoveReceipt("RK1"), 1);
  listed.IDKey = "S1";
  EXPECT_FALSE(IsStored(listed));
}

// What an issue took is given back at the costs it was taken at, also to a used-up layer
// that a later issue has purged; a layer made anew (its receipt posted again) gets nothing.
TEST_P(PostingRules, TakesGoBackToTheLayersTheyCameFrom) {
  Receive("RK1", "A", "I1", 5, 10);
  Age("A");
  Receive("RK2", "B", "I1", 5, 20);
  IssueFrom("CK1", "X", "I1", 5, "A");  // FIFO uses A up exactly
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("A").CompCode, "done");
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("B").Qty, 5);
  EXPECT_EQ(Stock("W1", "I1").FIFOCost, 20);
  IssueFrom("CK2", "Y", "I1", 1, "B");  // purges A, takes 1 of B
  CFIFOCostRecord a;
  a.IDKey = "A";
  EXPECT_FALSE(IsStored(a));
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("B").Qty, 4);

  ASSERT_EQ(RemoveIssue("CK1"), 1);
  a = LayerOf<CFIFOCostRecord>("A");
  EXPECT_EQ(a.CompCode, "001");
  EXPECT_EQ(a.Qty, 5);
  EXPECT_EQ(a.Cost, 10);
  EXPECT_EQ(a.EnterTime, "20240101-08:00:00");
  EXPECT_EQ(a.RICode, "RK1");
  // FILO took B up for X (purged by Y, and made again now) and 1 of A for Y.
  EXPECT_EQ(LayerOf<CFILOCostRecord>("B").Qty, 5);
  EXPECT_EQ(LayerOf<CFILOCostRecord>("A").Qty, 4);
  ASSERT_EQ(RemoveIssue("CK2"), 1);
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("B").Qty, 5);
  EXPECT_EQ(LayerOf<CFILOCostRecord>("B").Qty, 5);
  EXPECT_EQ(LayerOf<CFILOCostRecord>("A").Qty, 5);

  // Issue from A, then post the receipt of A again: its new layer holds the whole line,
  // and deleting the issue does not add to it.
  IssueFrom("CK3", "Z", "I1", 2, "A");
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("A").Qty, 3);
  ASSERT_EQ(RemoveReceipt("RK1"), 1);
  Receive("RK1", "A", "I1", 5, 10);
  ASSERT_EQ(RemoveIssue("CK3"), 1);
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("A").Qty, 5);
  EXPECT_EQ(CountRows("CostLayerTake"), 0);
}

// A layer follows its stock-in line: a receipt deleted while an issue drew on it all and
// entered again makes its layers hold what the issue left (none), at the place of the first;
// what the issue took comes back to them when it is deleted, and the layers then hold the
// stock.
TEST_P(PostingRules, ALayerFollowsItsStockInLine) {
  Receive("RK1", "A", "I1", 2, 10);
  Age("A");
  IssueFrom("CK1", "X", "I1", 2, "A");  // uses A up in both tables
  ASSERT_EQ(RemoveReceipt("RK1"), 1);
  Receive("RK1", "A", "I1", 2, 10);
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("A").Qty, 0);
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("A").EnterTime, "20240101-08:00:00");
  Receive("RK2", "B", "I1", 3, 20);
  IssueFrom("CK2", "Y", "I1", 2, "B");  // both take 2 of B: A holds nothing
  IssueFrom("CK3", "Z", "I1", 1, "B");  // and use B up
  EXPECT_EQ(Stock("W1", "I1").Qty, 0);
  ASSERT_EQ(RemoveIssue("CK1"), 1);
  EXPECT_EQ(Stock("W1", "I1").Qty, 2);
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("A").Qty, 2);
  EXPECT_EQ(LayerOf<CFILOCostRecord>("A").Qty, 2);
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("B").CompCode, "done");
  EXPECT_EQ(LayerOf<CFILOCostRecord>("B").CompCode, "done");
  EXPECT_EQ(CountRows("CostLayerTake"), 4);  // those of Y and Z
}

// The marks are no longer raised: a stock-in line that an older server marked (here above
// today's, as after the clock stepped back) keeps its mark when posted again, so the takes
// noted with it go back to its layers; a line posted now gets none.
TEST_P(PostingRules, ALineKeepsTheMarkAnOlderServerGaveIt) {
  const std::string ahead = "00004102444800000000";  // 2100-01-01 in microseconds
  Receive("RK1", "A", "I1", 2, 10);
  Age("A");
  IssueFrom("CK1", "X", "I1", 2, "A");  // uses A up in both tables
  gw_->ExecuteSql("update CostLayerMade set Mark = \"" + ahead + "\" where IDKey = \"A\"");
  gw_->ExecuteSql("update CostLayerTake set Mark = \"" + ahead + "\" where IDKey = \"A\"");
  ASSERT_EQ(RemoveReceipt("RK1"), 1);
  Receive("RK1", "A", "I1", 2, 10);
  Age("A");
  Receive("RK2", "B", "I1", 1, 10);
  const std::vector<int64_t> marks = LayersMadeMarks(*gw_, {"A", "B"});
  EXPECT_EQ(marks[0], LayerMarkValue(ahead));
  EXPECT_EQ(marks[1], 0);

  ASSERT_EQ(RemoveIssue("CK1"), 1);
  EXPECT_EQ(Stock("W1", "I1").Qty, 3);
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("A").Qty, 2);
  EXPECT_EQ(LayerOf<CFILOCostRecord>("A").Qty, 2);
  EXPECT_EQ(CountRows("CostLayerTake"), 0);
}

// The place of a receipt's line among its lines, by which its un-post undoes them on an
// ODBC set: that of its first save since it was stored, kept when it is written again,
// also when it posts nothing; ended by its un-post; and for a line that an older server
// placed by its last posting's mark alone, that mark.
TEST_P(PostingRules, AReceiptLineKeepsThePlaceOfItsFirstSave) {
  auto line = [](const char* id, double qty, const char* valid = "") {
    CRecordInsRecord l;
    l.IDKey = id;
    l.RICode = "RK1";
    l.WhCode = "W1";
    l.InvCode = "I1";
    l.Qty = qty;
    l.UnitCost = 10;
    l.ValidDate = valid;
    return l;
  };
  auto header = [this] {
    CRecordInRecord h;
    h.RICode = "RK1";
    h.CompCode = "001";
    ASSERT_EQ(Write(h), 1);
  };
  const struct Case {
    const char* name;
    std::function<void()> steps;
    std::vector<std::string> order;  // the lines by their places
  } cases[] = {
      {"written again",
       [&] {
         Write(line("A", 5));
         Write(line("B", 3));
         Write(line("A", 5));
       },
       {"A", "B"}},
      {"posting nothing",
       [&] {
         Write(line("A", 5, "cv"));
         Write(line("B", 3));
         Write(line("A", 5, "cv"));
         Write(line("A", 5));
       },
       {"A", "B"}},
      {"un-posted, then saved anew",
       [&] {
         Write(line("A", 5));
         Write(line("B", 3));
         ASSERT_EQ(RemoveReceipt("RK1"), 1);
         header();
         Write(line("B", 3));
         Write(line("A", 5));
       },
       {"B", "A"}},
      {"placed by an older server",
       [&] {
         Write(line("A", 5));
         Write(line("B", 3));
         gw_->ExecuteSql("update CostLayerMade set FirstMark = \" \" ");
         Write(line("A", 5));
         Write(line("B", 3));
       },
       {"A", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw_->ExecuteSql("delete * from CostLayerMade ");
    header();
    c.steps();
    const std::vector<int64_t> places = LinePlaces(*gw_, c.order);
    EXPECT_GT(places[0], 0);
    EXPECT_LT(places[0], places[1]);
    ASSERT_EQ(RemoveReceipt("RK1"), 1);
    EXPECT_EQ(LinePlaces(*gw_, c.order), std::vector<int64_t>(2, 0));
  }
}

// An account set that an older server made: its CostLayerTake has no marks and there is no
// CostLayerMade. Opened, the table gets the column, its takes read as unmarked, and each
// is given back as before while its stock-in line is not posted again, and not once it is.
TEST_P(PostingRules, TakesNotedBeforeMarksWereKeptAreGivenBackAsBefore) {
  Receive("RK1", "A", "I1", 2, 10);
  Receive("RK2", "B", "I2", 2, 10);
  Age("A");
  Age("B");
  IssueFrom("CK1", "X", "I1", 1, "A");
  IssueFrom("CK2", "Y", "I2", 1, "B");
  gw_.reset();
  {
    auto db = place_->Connect();
    db->ExecuteBound("ALTER TABLE " + QuoteIdent("CostLayerTake", db->engine()) + " DROP COLUMN " +
                         QuoteIdent("Mark", db->engine()),
                     {});
    db->ExecuteBound("DROP TABLE " + QuoteIdent("CostLayerMade", db->engine()), {});
    EnsureDescribedTables(*db);
  }
  Reopen();
  CCostLayerTakeRecord take;
  take.OutKey = "X";
  take.LayerTable = "FIFOCost";
  take.IDKey = "A";
  ASSERT_EQ(gw_->Get(take), 1);
  EXPECT_EQ(take.Qty, 1);
  EXPECT_EQ(LayerMarkValue(take.Mark), 0);
  EXPECT_EQ(CountRows("CostLayerMade"), 0);

  ASSERT_EQ(RemoveReceipt("RK2"), 1);
  Receive("RK2", "B", "I2", 2, 10);
  Age("B");
  ASSERT_EQ(RemoveIssue("CK1"), 1);
  ASSERT_EQ(RemoveIssue("CK2"), 1);
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("A").Qty, 2);
  EXPECT_EQ(LayerOf<CFILOCostRecord>("A").Qty, 2);
  EXPECT_EQ(LayerOf<CFIFOCostRecord>("B").Qty, 2);
  EXPECT_EQ(LayerOf<CFILOCostRecord>("B").Qty, 2);
  EXPECT_EQ(CountRows("CostLayerTake"), 0);
}

// The four order lines raise their open-order row by Qty less what is done (nothing, for a
// new line, whatever the client sent: the done quantities are the postings'); deleting the
// order takes it off again.
TEST_P(PostingRules, OrderLinesRaiseTheirOpenOrderRow) {
  struct Case {
    const char* header;
    const char* lines;
    const char* code;
    const char* done;
    const char* warehouse;
  };
  const Case cases[] = {
      {"SaleOrder", "SaleOrders", "SOCode", "DispQty", "SaleOrder"},
      {"PurOrder", "PurOrders", "POCode", "RecvQty", "PurOrder"},
      {"WTOrder", "WTOrders", "WOCode", "RecvQty", "PurOrder"},
      {"ManuOrder", "ManuOrders", "MOCode", "RecvQty", "ManuOrder"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string item = "I" + std::to_string(++n);
    SCOPED_TRACE(c.header);
    auto header = Make(c.header);
    TextAt(*header, c.code) = "D\"1'" + item;
    TextAt(*header, "CompCode") = "001";
    EXPECT_EQ(Write(*header), 1);
    auto line = Make(c.lines);
    TextAt(*line, "IDKey") = "L" + item;
    TextAt(*line, c.code) = "D\"1'" + item;
    TextAt(*line, "InvCode") = item;
    NumberAt(*line, "Qty") = 10;
    NumberAt(*line, c.done) = 3;  // the postings': a new line has done nothing
    EXPECT_EQ(Write(*line), 1);
    EXPECT_EQ(Stock(c.warehouse, item).Qty, 10);
    auto stored = Make(c.lines);
    TextAt(*stored, "IDKey") = "L" + item;
    ASSERT_TRUE(IsStored(*stored));
    EXPECT_EQ(NumberAt(*stored, c.done), 0);
    ASSERT_EQ(Remove(*header), 1);
    EXPECT_EQ(Stock(c.warehouse, item).Qty, 0);
    EXPECT_FALSE(IsStored(*line));
  }
}

TEST_P(PostingRules, PurchaseOrderLineCountsOnItsSalesOrderLine) {
  CSaleOrdersRecord sales;
  sales.IDKey = "SL1";
  sales.SOCode = "SO1";
  sales.InvCode = "I1";
  sales.Color = "red";
  ASSERT_EQ(gw_->Upsert(sales), 1);
  auto order = Make("PurOrder");
  TextAt(*order, "POCode") = "PO1";
  TextAt(*order, "CompCode") = "001";
  TextAt(*order, "ExtCode") = "SO1";
  Write(*order);
  for (const char* color : {"red", "blue"}) {
    auto line = Make("PurOrders");
    TextAt(*line, "IDKey") = std::string("L-") + color;
    TextAt(*line, "POCode") = "PO1";
    TextAt(*line, "InvCode") = "I1";
    TextAt(*line, "Color") = color;
    NumberAt(*line, "Qty") = 6;
    Write(*line);
  }
  EXPECT_EQ(Load(sales).PurOrderQty, 6);  // the blue line names no sales order line
  EXPECT_EQ(Stock("PurOrder", "I1").Qty, 12);
  ASSERT_EQ(Remove(*order), 1);
  EXPECT_EQ(Load(sales).PurOrderQty, 0);
  EXPECT_EQ(Stock("PurOrder", "I1").Qty, 0);
}

// Arrival lines of both kinds, plain and returned, and their un-posting.
TEST_P(PostingRules, ArrivalsBookTheOrderLineTheOpenRowAndTheVendor) {
  struct Case {
    const char* header;
    const char* lines;
    const char* code;
    const char* orders;
    const char* order_code;
    bool is_return;
  };
  const Case cases[] = {
      {"PurArrival", "PurArrivals", "PACode", "PurOrders", "POCode", false},
      {"PurArrival", "PurArrivals", "PACode", "PurOrders", "POCode", true},
      {"WTArrival", "WTArrivals", "WACode", "WTOrders", "WOCode", false},
      {"WTArrival", "WTArrivals", "WACode", "WTOrders", "WOCode", true},
  };
  CVendorRecord vendor;
  vendor.VenCode = "V1";
  vendor.CompCode = "001";
  ASSERT_EQ(gw_->Upsert(vendor), 1);
  // The purchase order line of another item that FreeA names below.
  auto other = Make("PurOrders");
  TextAt(*other, "IDKey") = "OL-other";
  TextAt(*other, "POCode") = "OX";
  TextAt(*other, "InvCode") = "IX";
  ASSERT_EQ(gw_->Upsert(*other), 1);
  int n = 0;
  for (const Case& c : cases) {
    const std::string item = "I" + std::to_string(++n);
    SCOPED_TRACE(item);
    auto order_line = Make(c.orders);
    TextAt(*order_line, "IDKey") = "OL" + item;
    TextAt(*order_line, c.order_code) = "O" + item;
    TextAt(*order_line, "InvCode") = item;
    NumberAt(*order_line, "Qty") = 10;
    NumberAt(*order_line, "RecvQty") = 5;
    NumberAt(*order_line, "RecvMoney") = 500;
    ASSERT_EQ(gw_->Upsert(*order_line), 1);
    auto header = Make(c.header);
    TextAt(*header, c.code) = "A" + item;
    TextAt(*header, "VenCode") = "V1";
    TextAt(*header, "CompCode") = "001";
    // A return names its order in PBCode.
    TextAt(*header, c.is_return ? "PBCode" : c.order_code) = "O" + item;
    if (c.is_return) TextAt(*header, "VouchType") = "return";
    Write(*header);
    auto line = Make(c.lines);
    TextAt(*line, "IDKey") = "AL" + item;
    TextAt(*line, c.code) = "A" + item;
    TextAt(*line, "InvCode") = item;
    NumberAt(*line, "RecvQty") = 4;
    NumberAt(*line, "Price") = 100;
    // For a purchase arrival, FreeA naming another item's order line is not followed.
    if (std::string(c.lines) == "PurArrivals") TextAt(*line, "FreeA") = "OL-other";
    ASSERT_EQ(Write(*line), 1);
    const double s = c.is_return ? -1 : 1;
    auto stored = Make(c.orders);
    TextAt(*stored, "IDKey") = "OL" + item;
    ASSERT_TRUE(IsStored(*stored));
    EXPECT_EQ(NumberAt(*stored, "RecvQty"), 5 + s * 4);
    EXPECT_EQ(NumberAt(*stored, "RecvMoney"), 500 + s * 100);
    EXPECT_EQ(Stock("PurOrder", item).Qty, -s * 4);
    EXPECT_EQ(Load(vendor).APMoney, s * 100);
    ASSERT_EQ(Remove(*header), 1);
    ASSERT_TRUE(IsStored(*stored));
    EXPECT_EQ(NumberAt(*stored, "RecvQty"), 5);
    EXPECT_EQ(NumberAt(*stored, "RecvMoney"), 500);
    EXPECT_EQ(Stock("PurOrder", item).Qty, 0);
    EXPECT_EQ(Load(vendor).APMoney, 0);
  }
  ASSERT_TRUE(IsStored(*other));
  EXPECT_EQ(NumberAt(*other, "RecvQty"), 0);
}

TEST_P(PostingRules, DispatchesAndSalesPostsBookTheCustomerAndPoints) {
  SetOption("Customer", "earn", "100", "1");
  CCustomerRecord customer;
  customer.CusCode = "C1";
  customer.CompCode = "001";
  customer.LastDate = "2025-05-01";
  ASSERT_EQ(gw_->Upsert(customer), 1);
  CSaleOrdersRecord order_line;
  order_line.IDKey = "SL1";
  order_line.SOCode = "SO1";
  order_line.InvCode = "I1";
  order_line.Qty = 10;
  ASSERT_EQ(gw_->Upsert(order_line), 1);

  auto dispatch = [&](const char* code, bool is_return, const char* date, double qty, double money) {
    CSaleDispatchRecord h;
    h.SDCode = code;
    h.CusCode = "C1";
    h.CompCode = "001";
    h.EnterDate = date;
    h.RetFlag = is_return ? 1 : 0;
    (is_return ? h.SBCode : h.SOCode) = "SO1";
    Write(h);
    CSaleDispatchsRecord l;
    l.IDKey = std::string(code) + "-1";
    l.SDCode = code;
    l.InvCode = "I1";
    l.Qty = qty;
    l.OrigDiscount = money;
    ASSERT_EQ(Write(l), 1);
  };
  dispatch("SD1", false, "2025-04-01", 4, 250);  // dated before the last dispatch
  customer = Load(customer);
  EXPECT_EQ(customer.ARMoney, 250);
  EXPECT_EQ(customer.LRMoney, 50);
  EXPECT_EQ(customer.LastMoney, 2);
  EXPECT_EQ(customer.LastDate, "2025-05-01");
  EXPECT_EQ(Load(order_line).DispQty, 4);
  EXPECT_EQ(Stock("SaleOrder", "I1").Qty, -4);
  dispatch("SD2", true, "2025-06-01", 1, 100);  // a return
  customer = Load(customer);
  EXPECT_EQ(customer.ARMoney, 150);
  EXPECT_EQ(customer.LRMoney, -50);  // less than a step back: the points stay
  EXPECT_EQ(customer.LastMoney, 2);
  EXPECT_EQ(customer.LastDate, "2025-06-01");
  EXPECT_EQ(Load(order_line).DispQty, 3);
  EXPECT_EQ(Load(order_line).DispMoney, 150);
  EXPECT_EQ(Stock("SaleOrder", "I1").Qty, -3);

  CSalePostRecord post;
  post.SPCode = "SP1";
  post.CusCode = "C1";
  post.CompCode = "001";
  Write(post);
  CSalePostsRecord post_line;
  post_line.IDKey = "SP1-1";
  post_line.SPCode = "SP1";
  post_line.NatMoney = 80;
  ASSERT_EQ(Write(post_line), 1);
  customer = Load(customer);
  EXPECT_EQ(customer.LRMoney, 30);
  EXPECT_EQ(customer.LastMoney, 2);
  EXPECT_EQ(customer.ARMoney, 150);

  ASSERT_EQ(Remove(post), 1);
  CSaleDispatchRecord second;
  second.SDCode = "SD2";
  ASSERT_EQ(Remove(second), 1);
  CSaleDispatchRecord first;
  first.SDCode = "SD1";
  ASSERT_EQ(Remove(first), 1);
  customer = Load(customer);
  EXPECT_EQ(customer.ARMoney, 0);
  EXPECT_EQ(customer.LRMoney, 0);
  EXPECT_EQ(customer.LastMoney, 0);
  EXPECT_EQ(customer.LastDate, "2025-05-01");  // the date before the dispatches
  EXPECT_EQ(Load(order_line).DispQty, 0);
  EXPECT_EQ(Stock("SaleOrder", "I1").Qty, 0);
}

// Journal lines move the one "-" balance of their account by Dr - Cr; deleting the
// journal takes them off line by line.
TEST_P(PostingRules, JournalLinesMoveCashAndBankBalances) {
  CACLocalKeepingRecord cash;
  cash.ALKCode = "J1";
  cash.CompCode = "001";
  Write(cash);
  CACBankKeepingRecord bank;
  bank.ABKCode = "J2";
  bank.CompCode = "001";
  Write(bank);
  struct Line {
    const char* account;
    const char* bank_account;
    const char* currency;
    double dr, cr;
  };
  const Line lines[] = {{"K1", "A1", "USD", 500, 0}, {"K1", "A1", "-", 100, 80}, {"K1", "A2", "-", 0, 30}};
  int n = 0;
  for (const Line& l : lines) {
    CACLocalKeepingsRecord c;
    c.IDKey = "C" + std::to_string(++n);
    c.ALKCode = "J1";
    c.LocalCode = l.account;
    c.ExchName = l.currency;
    c.Dr = l.dr;
    c.Cr = l.cr;
    ASSERT_EQ(Write(c), 1);
    CACBankKeepingsRecord b;
    b.IDKey = "B" + std::to_string(n);
    b.ABKCode = "J2";
    b.BankCode = l.account;
    b.BankAccount = l.bank_account;
    b.ExchName = l.currency;
    b.Dr = l.dr;
    b.Cr = l.cr;
    ASSERT_EQ(Write(b), 1);
  }
  CACLocalMoneyRecord box;
  box.LocalCode = "K1";
  box.CompCode = "001";
  box.ExchName = "-";
  EXPECT_EQ(Load(box).Money, 490);
  CACBankMoneyRecord account;
  account.BankCode = "K1";
  account.CompCode = "001";
  account.ExchName = "-";
  account.BankAccount = "A1";
  EXPECT_EQ(Load(account).Money, 520);
  account.BankAccount = "A2";
  EXPECT_EQ(Load(account).Money, -30);
  ASSERT_EQ(Remove(cash), 1);
  ASSERT_EQ(Remove(bank), 1);
  EXPECT_EQ(Load(box).Money, 0);
  EXPECT_EQ(Load(account).Money, 0);
  account.BankAccount = "A1";
  EXPECT_EQ(Load(account).Money, 0);
}

TEST_P(PostingRules, ReceiptsSettleTheirReceivableAndInvoicesCountOnIt) {
  CCustomerRecord customer;
  customer.CusCode = "C1";
  customer.CompCode = "001";
  customer.ARMoney = 1000;
  ASSERT_EQ(gw_->Upsert(customer), 1);
  CSaleReceivableRecord receivable;
  receivable.SRCode = "SR1";
  receivable.SRTotal = 1000;
  receivable.SRDiscount = 50;
  ASSERT_EQ(gw_->Upsert(receivable), 1);
  CSaleMoneyRecord receipt;
  receipt.SMCode = "SM1";
  receipt.CusCode = "C1";
  receipt.CompCode = "001";
  Write(receipt);
  auto line = [&](const char* id, const char* receivable_code, double money) {
    CSaleMoneysRecord l;
    l.IDKey = id;
    l.SMCode = "SM1";
    l.SRCode = receivable_code;
    l.NatMoney = money;
    EXPECT_EQ(Write(l), 1);
  };
  line("M1", "SR1", 600);
  EXPECT_EQ(Load(receivable).Status, 0);
  line("M2", "SR1", 350);
  receivable = Load(receivable);
  EXPECT_EQ(receivable.SRSum, 950);
  EXPECT_EQ(receivable.Status, 5);
  line("M3", "AB", 10);   // too short a code: no receivable written
  line("M4", "SR9", 20);  // an unknown one is not made: nothing names what it settles
  CSaleReceivableRecord made;
  made.SRCode = "SR9";
  EXPECT_FALSE(IsStored(made));
  made.SRCode = "AB";
  EXPECT_FALSE(IsStored(made));
  EXPECT_EQ(Load(customer).ARMoney, 20);

  // An invoice line counts on the receivable it names, and not on a missing one.
  CSaleBillRecord bill;
  bill.SBCode = "SB1";
  Write(bill);
  CSaleBillsRecord bill_line;
  bill_line.IDKey = "B1";
  bill_line.SBCode = "SB1";
  bill_line.Batch2 = "SR1";
  bill_line.NatMoney = 300;
  EXPECT_EQ(Write(bill_line), 1);
  bill_line.IDKey = "B2";
  bill_line.Batch2 = "SR-none";
  EXPECT_EQ(Write(bill_line), 0);
  EXPECT_EQ(Load(receivable).SRBill, 300);
  EXPECT_EQ(Load(customer).ARMoney, 20);

  ASSERT_EQ(Remove(receipt), 1);
  receivable = Load(receivable);
  EXPECT_EQ(receivable.SRSum, 0);
  EXPECT_EQ(receivable.Status, 0);  // no longer covered: as before the receipt
  EXPECT_EQ(Load(customer).ARMoney, 1000);
  ASSERT_EQ(Remove(bill), 1);
  EXPECT_EQ(Load(receivable).SRBill, 0);
}

TEST_P(PostingRules, PaymentsTakeNothingOffAPaidSumOfZero) {
  CPurPayableRecord payable;
  payable.PPCode = "PP1";
  payable.PPSum = 100;
  ASSERT_EQ(gw_->Upsert(payable), 1);
  CVendorRecord vendor;
  vendor.VenCode = "V1";
  vendor.CompCode = "001";
  ASSERT_EQ(gw_->Upsert(vendor), 1);
  // Stored lines of 100 and 200 against the payable, as a document saved earlier.
  CPurMoneyRecord payment;
  payment.PMCode = "PM1";
  payment.VenCode = "V1";
  payment.CompCode = "001";
  ASSERT_EQ(gw_->Upsert(payment), 1);
  for (const char* id : {"M1", "M2"}) {
    CPurMoneysRecord l;
    l.IDKey = id;
    l.PMCode = "PM1";
    l.PPCode = "PP1";
    l.NatMoney = 100;
    ASSERT_EQ(gw_->Upsert(l), 1);
  }
  ASSERT_EQ(Remove(payment), 1);
  EXPECT_EQ(Load(payable).PPSum, 0);  // the second line found 0 and took nothing off
  EXPECT_EQ(Load(vendor).APMoney, 200);

  // A purchase invoice line posts without its header.
  CPurBillsRecord bill_line;
  bill_line.IDKey = "B1";
  bill_line.PBCode = "PB-none";
  bill_line.Color = "PP1";
  bill_line.NatMoney = 250;
  EXPECT_EQ(Write(bill_line), 1);
  EXPECT_EQ(Load(payable).PPBill, 250);
}

// A store line counts on its production order line and lowers the production order's
// open row; its un-posting raises that same row, whatever company the store names.
TEST_P(PostingRules, ProductionStoresCountOnTheirOrderLine) {
  CManuOrderRecord order;
  order.MOCode = "MO1";
  order.CompCode = "001";
  ASSERT_EQ(gw_->Upsert(order), 1);
  CManuOrdersRecord order_line;
  order_line.IDKey = "OL1";
  order_line.MOCode = "MO1";
  order_line.InvCode = "I1";
  order_line.Qty = 200;
  order_line.RecvQty = 100;
  order_line.BadQty = 5;
  ASSERT_EQ(gw_->Upsert(order_line), 1);
  CManuStoreRecord store;
  store.MSCode = "MS1";
  store.MOCode = "MO1";
  store.CompCode = "002";
  Write(store);
  CManuStoresRecord line;
  line.IDKey = "SL1";
  line.MSCode = "MS1";
  line.InvCode = "I1";
  line.Qty = 40;
  line.BadQty = 2;
  line.LaborHour = 3;
  line.LaborCost = 90;
  ASSERT_EQ(Write(line), 1);
  order_line = Load(order_line);
  EXPECT_EQ(order_line.RecvQty, 140);
  EXPECT_EQ(order_line.BadQty, 7);
  EXPECT_EQ(order_line.RealLaborHour, 3);
  EXPECT_EQ(order_line.RealLaborCost, 90);
  EXPECT_EQ(Stock("ManuOrder", "I1").Qty, -40);
  ASSERT_EQ(Remove(store), 1);
  order_line = Load(order_line);
  EXPECT_EQ(order_line.RecvQty, 100);
  EXPECT_EQ(order_line.BadQty, 5);
  EXPECT_EQ(order_line.RealLaborCost, 0);
  EXPECT_EQ(Stock("ManuOrder", "I1").Qty, 0);
  CCurrentStockRecord other = Stock("ManuOrder", "I1", "002");
  EXPECT_FALSE(IsStored(other));
}

// A line whose posting finds nothing to book (a store line before its production order
// line is stored, a sales post line before its customer) posts nothing, and its un-posting
// takes nothing from what was stored since.
TEST_P(PostingRules, ALineThatFoundNothingToBookIsNotTakenBack) {
  CManuOrderRecord order;
  order.MOCode = "MO1";
  order.CompCode = "001";
  ASSERT_EQ(gw_->Upsert(order), 1);
  CManuStoreRecord store;
  store.MSCode = "MS1";
  store.MOCode = "MO1";
  store.CompCode = "001";
  Write(store);
  CManuStoresRecord line;
  line.IDKey = "SL1";
  line.MSCode = "MS1";
  line.InvCode = "I1";
  line.Qty = 40;
  EXPECT_EQ(Write(line), 0);
  CManuOrdersRecord order_line;
  order_line.IDKey = "OL1";
  order_line.MOCode = "MO1";
  order_line.InvCode = "I1";
  order_line.Qty = 200;
  ASSERT_EQ(gw_->Upsert(order_line), 1);
  ASSERT_EQ(Remove(store), 1);
  EXPECT_EQ(Load(order_line).RecvQty, 0);
  EXPECT_EQ(Stock("ManuOrder", "I1").Qty, 0);

  CSalePostRecord post;
  post.SPCode = "SP1";
  post.CusCode = "C1";
  post.CompCode = "001";
  Write(post);
  CSalePostsRecord post_line;
  post_line.IDKey = "PL1";
  post_line.SPCode = "SP1";
  post_line.NatMoney = 30;
  EXPECT_EQ(Write(post_line), 0);
  CCustomerRecord customer;
  customer.CusCode = "C1";
  customer.CompCode = "001";
  customer.LRMoney = 100;
  ASSERT_EQ(gw_->Upsert(customer), 1);
  ASSERT_EQ(Remove(post), 1);
  EXPECT_EQ(Load(customer).LRMoney, 100);
}

INSTANTIATE_TEST_SUITE_P(Engines, PostingRules, ::testing::ValuesIn(testdb::Engines(testdb::Kind::Postgres)),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
