// The before-delete rules on each engine: the rows that depend on a deleted document or
// record go with it (codes holding both kinds of quote), a row that is not stored is not
// deleted, and the reject text goes back as each rule leaves it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tests/rules/posting_fixture.h"

namespace {

using rulestest::Make;
using testdb::Kind;

const std::string kMissing = GBK_TEXT("记录不存在");

class DeleteRules : public rulestest::PostingTest {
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
  bool Stored(const CTableRecord& r) {
    std::unique_ptr<CTableRecord> key = r.desc().make();
    for (int i = 0; i < r.desc().key_count; ++i) key->SetValue(i, r.GetValue(i));
    return gw_->Get(*key) == 1;
  }
};

// A document or record and the tables of its dependent rows, joined by the column named.
struct Cascade {
  const char* table;
  const char* code;
  std::vector<const char*> dependents;
};

const Cascade kCascades[] = {
    {"TransVouch", "TVCode", {"TransVouchs"}},
    {"CheckVouch", "CVCode", {"CheckVouchs"}},
    {"AssemVouch", "ASVCode", {"AssemVouchs"}},
    {"OverStockVouch", "OSVCode", {"OverStockVouchs"}},
    {"SaleForecast", "SPCode", {"SaleForecasts"}},
    {"SalePlan", "SPCode", {"SalePlans"}},
    {"SaleQuote", "SQCode", {"SaleQuotes"}},
    {"SaleDistribution", "SDCode", {"SaleDistributions"}},
    {"PriceChange", "PCCode", {"PriceChanges"}},
    {"SaleReceivable", "SRCode", {"SaleReceivables"}},
    {"RebateSale", "RSCode", {"RebateSales"}},
    {"ExportDeclare", "EDCode", {"ExportDeclares"}},
    {"MovingFee", "MFCode", {"MovingFees"}},
    {"ShippingInfo", "ShipInfoCode", {"ShippingInfos"}},
    {"PurPlan", "PPCode", {"PurPlans"}},
    {"PurQuote", "PQCode", {"PurQuotes"}},
    {"PurPayable", "PPCode", {"PurPayables"}},
    {"RebatePur", "RPCode", {"RebatePurs"}},
    {"ManuReport", "MRCode", {"ManuReports"}},
    {"ManuCall", "MCCode", {"ManuCalls"}},
    {"ManuPlan", "MPCode", {"ManuPlans"}},
    {"ManuIMR", "MICode", {"ManuIMRs"}},
    {"ManuRMR", "MRCode", {"ManuRMRs"}},
    {"ACVoucher", "ACVCode", {"ACVouchers"}},
    {"Material", "MatCode", {"Materials"}},
    {"WTMaterial", "WMCode", {"WTMaterials"}},
    {"ManuTotal", "MTCode", {"ManuTotals"}},
    {"QualityCheck", "QCCode", {"QualityChecks"}},
    {"CRMContact", "ContCode", {"CRMContacts"}},
    {"CRMSaleHistory", "HistCode", {"CRMSaleHistorys"}},
    {"CRMSaleOpp", "OppCode", {"CRMSaleOpps", "CRMSaleOppt"}},
    {"CRMServiceOpp", "OppCode", {"CRMServiceOpps", "CRMServiceOppt"}},
    {"CRMFeedback", "FeedCode", {"CRMFeedbacks", "CRMFeedbackt"}},
};

TEST_P(DeleteRules, DependentRowsGoWithTheirDocument) {
  const std::string code = "H\"1'x";
  for (const Cascade& c : kCascades) {
    SCOPED_TRACE(c.table);
    if (FindTableDesc(c.table) == nullptr) continue;  // not described yet: not served
    std::unique_ptr<CTableRecord> header = Row(c.table, c.code, code, "h");
    ASSERT_EQ(gw_->Upsert(*header), 1);
    std::vector<std::unique_ptr<CTableRecord>> mine, others;
    for (const char* dependent : c.dependents) {
      for (const char* tag : {"a", "b"}) {
        mine.push_back(Row(dependent, c.code, code, tag));
        ASSERT_EQ(gw_->Upsert(*mine.back()), 1);
      }
      others.push_back(Row(dependent, c.code, "H\"2'x", "c"));
      ASSERT_EQ(gw_->Upsert(*others.back()), 1);
    }
    // A document that is not stored is refused, and the rows of its code stay.
    std::unique_ptr<CTableRecord> missing = Row(c.table, c.code, "H\"2'x", "h");
    std::string reject;
    EXPECT_EQ(Remove(*missing, &reject), 0);
    EXPECT_EQ(reject, kMissing);
    EXPECT_TRUE(Stored(*others.front()));

    EXPECT_EQ(Remove(*header, &reject, "client text"), 1);
    EXPECT_EQ(reject, "client text");
    EXPECT_FALSE(Stored(*header));
    for (const auto& r : mine) EXPECT_FALSE(Stored(*r)) << r->desc().name;
    for (const auto& r : others) EXPECT_TRUE(Stored(*r)) << r->desc().name;
  }
}

// An item's properties and a product's components go for the row's own company only; an
// account link removes its own row only.
TEST_P(DeleteRules, CompanyKeyedRowsTakeOnlyTheirCompanysDependants) {
  struct Case {
    const char* table;
    const char* code;
    const char* dependent;
  };
  for (const Case& c : {Case{"Inventory", "InvCode", "InventoryProp"},
                        Case{"ProductStructure", "PSPCode", "ProductStructures"}}) {
    SCOPED_TRACE(c.table);
    std::unique_ptr<CTableRecord> row = Row(c.table, c.code, "P\"1", "r", "001");
    std::unique_ptr<CTableRecord> twin = Row(c.table, c.code, "P\"1", "r", "002");
    ASSERT_EQ(gw_->Upsert(*row), 1);
    ASSERT_EQ(gw_->Upsert(*twin), 1);
    std::unique_ptr<CTableRecord> own = Row(c.dependent, c.code, "P\"1", "d", "001");
    std::unique_ptr<CTableRecord> theirs = Row(c.dependent, c.code, "P\"1", "d", "002");
    ASSERT_EQ(gw_->Upsert(*own), 1);
    ASSERT_EQ(gw_->Upsert(*theirs), 1);
    std::string reject;
    EXPECT_EQ(Remove(*row, &reject, "client text"), 1);
    EXPECT_EQ(reject, " ");  // emptied
    EXPECT_FALSE(Stored(*own));
    EXPECT_TRUE(Stored(*theirs));
    EXPECT_TRUE(Stored(*twin));
  }
  std::unique_ptr<CTableRecord> link = Row("AccountLink", "AccountCode", "1001", "l", "001");
  std::unique_ptr<CTableRecord> other = Row("AccountLink", "AccountCode", "1001", "l", "002");
  ASSERT_EQ(gw_->Upsert(*link), 1);
  ASSERT_EQ(gw_->Upsert(*other), 1);
  EXPECT_EQ(Remove(*link), 1);
  EXPECT_FALSE(Stored(*link));
  EXPECT_TRUE(Stored(*other));
}

// Master rows: refused when not stored; when stored, reject is emptied but for Expense
// and Period, which leave it as it came.
TEST_P(DeleteRules, MasterRowsAreCheckedAndTheirRejectSetAsEachRuleSays) {
  struct Case {
    const char* table;
    bool emptied;
  };
  const Case cases[] = {{"Vendor", true},  {"Warehouse", true},  {"SaleType", true}, {"Exchange", true},
                        {"ACBank", true},  {"ACLocal", true},    {"Account", true},  {"Expense", false},
                        {"Period", false}, {"Company", true},    {"ACCheck", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const TableDesc& desc = *FindTableDesc(c.table);
    std::unique_ptr<CTableRecord> row = Row(c.table, desc.columns[0].name, "M\"1", "m");
    std::string reject;
    EXPECT_EQ(Remove(*row, &reject, "client text"), 0);
    EXPECT_EQ(reject, kMissing);
    ASSERT_EQ(gw_->Upsert(*row), 1);
    EXPECT_EQ(Remove(*row, &reject, "client text"), 1);
    EXPECT_EQ(reject, c.emptied ? " " : "client text");
    EXPECT_FALSE(Stored(*row));
  }
}

// A delete with rexmit "0" runs no rule, and a line deleted on its own is not un-posted.
TEST_P(DeleteRules, DeletesThatPassNoRule) {
  CRecordInRecord receipt;
  receipt.RICode = "RK1";
  receipt.CompCode = "001";
  ASSERT_EQ(gw_->Upsert(receipt), 1);
  CRecordInsRecord line;
  line.IDKey = "L1";
  line.RICode = "RK1";
  ASSERT_EQ(gw_->Upsert(line), 1);
  CMessageRecord forced = testsupport::RecordMessage(receipt, "23", "D3");
  forced.rexmit = "0";
  EXPECT_EQ(RunBeforeDeleteHooks(forced, Rules()), 1);
  EXPECT_TRUE(Stored(line));
  EXPECT_EQ(Remove(line), 1);
  CRecordInsRecord missing;
  missing.IDKey = "none";
  EXPECT_EQ(Remove(missing), 1);
}

// An office item takes its log, opinions, readers and the document that the request names
// with it, stored or not; a meeting its log.
TEST_P(DeleteRules, OfficeItemsAndMeetingsTakeTheirRowsWithoutACheck) {
  if (FindTableDesc("OAEverything") == nullptr || FindTableDesc("OAMeeting") == nullptr) {
    GTEST_SKIP() << "the office tables are not described";
  }
  std::unique_ptr<CTableRecord> item = Row("OAEverything", "EveryCode", "E\"1", "e");
  TextAt(*item, "DocCode") = "D\"1";  // the stored item names another document
  std::vector<std::unique_ptr<CTableRecord>> rows;
  for (const char* t : {"OAEverythings", "OAActionOpinion", "OAEverythingReader"}) {
    rows.push_back(Row(t, "EveryCode", "E\"1", "r"));
  }
  rows.push_back(Row("Document", "DocCode", "D\"1", "r"));
  for (const auto& r : rows) ASSERT_EQ(gw_->Upsert(*r), 1);
  EXPECT_EQ(Remove(*item), 1);  // not stored: no check
  for (const auto& r : rows) EXPECT_FALSE(Stored(*r)) << r->desc().name;

  std::unique_ptr<CTableRecord> meeting = Row("OAMeeting", "MeetingCode", "M1", "m");
  std::unique_ptr<CTableRecord> log = Row("OAMeetings", "MeetingCode", "M1", "l");
  ASSERT_EQ(gw_->Upsert(*log), 1);
  EXPECT_EQ(Remove(*meeting), 1);
  EXPECT_FALSE(Stored(*log));
}

INSTANTIATE_TEST_SUITE_P(Engines, DeleteRules, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
