/*
 * Keeps one constant table of header and line table pairs, finds the entry for a table code or
 * name, and deletes the stored lines of a header. The first lookup resolves the table names
 * through the registry into maps and checks that the line tables carry the header's key; a
 * mismatch throws before an entry is handed out. Later lookups only search the maps, and what they
 * return points into the constant table, so callers never free it. The deletes rest on that shared
 * key: the condition is built from the header's key columns and run unchanged against the line
 * tables.
 */
#include "rules/documents.h"

#include <stdexcept>
#include <string>
#include <unordered_map>

#include "db/gateway.h"
#include "rules/line_postings.h"
#include "rules/posting_kinds.h"
#include "rules/rule_support.h"
#include "tables/record.h"
#include "tables/registry.h"

namespace {

using W = OnWrite;
using D = OnDelete;

// Adding a document with lines: one line here; a posted one names its posting family
// (rules/posting_kinds.h), a new family goes there.
const Document kDocuments[] = {
    // header            lines                more lines        posting             on a write             on a delete
    // Posted documents.
    {"SaleOrder",        "SaleOrders",        nullptr,          &kSaleOrderLines,   W::Unpost,             D::Unpost},
    {"PurOrder",         "PurOrders",         nullptr,          &kPurOrderLines,    W::Unpost,             D::Unpost},
    {"WTOrder",          "WTOrders",          nullptr,          &kWTOrderLines,     W::Unpost,             D::Unpost},
    {"ManuOrder",        "ManuOrders",        nullptr,          &kManuOrderLines,   W::Unpost,             D::Unpost},
    {"RecordIn",         "RecordIns",         "RecordList",     &kStockInLines,     W::UnpostOrPoll,       D::UnpostVerified},
    {"RecordOut",        "RecordOuts",        nullptr,          &kStockOutLines,    W::UnpostTrimmed,      D::UnpostVerified},
    {"PurArrival",       "PurArrivals",       nullptr,          &kPurArrivalLines,  W::Unpost,             D::Unpost},
    {"WTArrival",        "WTArrivals",        nullptr,          &kWTArrivalLines,   W::Unpost,             D::Unpost},
    {"SaleDispatch",     "SaleDispatchs",     nullptr,          &kDispatchLines,    W::Unpost,             D::Unpost},
    {"SalePost",         "SalePosts",         nullptr,          &kSalePostLines,    W::UnpostUnlessReturn, D::Unpost},
    {"ACLocalKeeping",   "ACLocalKeepings",   nullptr,          &kCashJournalLines, W::Unpost,             D::Unpost},
    {"ACBankKeeping",    "ACBankKeepings",    nullptr,          &kBankJournalLines, W::Unpost,             D::Unpost},
    {"PurMoney",         "PurMoneys",         nullptr,          &kPaymentLines,     W::Unpost,             D::Unpost},
    {"SaleMoney",        "SaleMoneys",        nullptr,          &kReceiptLines,     W::Unpost,             D::Unpost},
    {"SaleBill",         "SaleBills",         nullptr,          &kSaleInvoiceLines, W::Unpost,             D::Unpost},
    {"PurBill",          "PurBills",          nullptr,          &kPurInvoiceLines,  W::Unpost,             D::Unpost},
    {"ManuStore",        "ManuStores",        nullptr,          &kManuStoreLines,   W::Unpost,             D::Unpost},
    {"QualityCheck",     "QualityChecks",     nullptr,          &kPostsNothing,     W::Unpost,             D::Unpost},
    // Documents whose lines post nothing.
    {"TransVouch",       "TransVouchs",       nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"CheckVouch",       "CheckVouchs",       nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"AssemVouch",       "AssemVouchs",       nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"OverStockVouch",   "OverStockVouchs",   nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"ManuIMR",          "ManuIMRs",          nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"ManuCall",         "ManuCalls",         nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"ManuReport",       "ManuReports",       nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"ManuPlan",         "ManuPlans",         nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"ManuRMR",          "ManuRMRs",          nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"ManuTotal",        "ManuTotals",        nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"Material",         "Materials",         nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"WTMaterial",       "WTMaterials",       nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    // A product's components of its own company only: another company's structure of the
    // same code keeps its rows, which the lines written after the header would not restore.
    {"ProductStructure", "ProductStructures", nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"RebatePur",        "RebatePurs",        nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"RebateSale",       "RebateSales",       nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"MovingFee",        "MovingFees",        nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"PurPlan",          "PurPlans",          nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"PurQuote",         "PurQuotes",         nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"SalePlan",         "SalePlans",         nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"SaleQuote",        "SaleQuotes",        nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"SaleForecast",     "SaleForecasts",     nullptr,          nullptr,            W::KeepLines,          D::DeleteLines},
    {"SaleDistribution", "SaleDistributions", nullptr,          nullptr,            W::KeepLines,          D::DeleteLines},
    {"ExportDeclare",    "ExportDeclares",    nullptr,          nullptr,            W::KeepLines,          D::DeleteLines},
    {"PriceChange",      "PriceChanges",      nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"PurPayable",       "PurPayables",       nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"SaleReceivable",   "SaleReceivables",   nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"ACVoucher",        "ACVouchers",        nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"CRMSaleOpp",       "CRMSaleOpps",       "CRMSaleOppt",    nullptr,            W::DeleteLines,        D::DeleteLines},
    {"CRMServiceOpp",    "CRMServiceOpps",    "CRMServiceOppt", nullptr,            W::DeleteLines,        D::DeleteLines},
    {"CRMFeedback",      "CRMFeedbacks",      "CRMFeedbackt",   nullptr,            W::DeleteLines,        D::DeleteLines},
    {"CRMContact",       "CRMContacts",       nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"CRMSaleHistory",   "CRMSaleHistorys",   nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"ShippingInfo",     "ShippingInfos",     nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"OAMeeting",        "OAMeetings",        nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
    {"OAEverything",     "OAEverythings",     nullptr,          nullptr,            W::DeleteLines,        D::DeleteLines},
};

// A missing description counts as a programming error, so this throws instead of returning null
// and callers use the result unchecked.
const TableDesc& DescOf(const char* table) {
  const TableDesc* desc = FindTableDesc(table);
  if (desc == nullptr) throw std::logic_error(std::string("undescribed table ") + table);
  return *desc;
}

// Every line table holds the header's key columns as texts.
void CheckLines(const TableDesc& header, const char* lines) {
  // Most documents have no second line table; their nullptr means there is nothing to check.
  if (lines == nullptr) return;
  const TableDesc& desc = DescOf(lines);
  // The key columns are the first key_count columns of the description. ProductStructure has two,
  // code and company, and its lines must carry both.
  for (int k = 0; k < header.key_count; ++k) {
    const ColumnDesc& key = header.columns[static_cast<size_t>(k)];
    const int i = desc.FindColumn(key.name);
    // The test i < 0 has to come before the indexing: a negative result cast to size_t would be a
    // huge index. Both columns must be Text because WhereKeyOf reads the key with TextAt and
    // compares the line table's column of the same name with that text.
    if (key.type != ColType::Text || i < 0 || desc.columns[static_cast<size_t>(i)].type != ColType::Text) {
      throw std::logic_error(std::string(lines) + " does not carry the key " + key.name + " of " + header.name);
    }
  }
}

// Header codes and line codes have separate maps, so the code of a line table is not mistaken for
// a header's. The values point into kDocuments, which lives as long as the program. A table named
// only as more_lines, such as RecordList, is in none of the maps.
struct Index {
  std::unordered_map<std::string, const Document*> by_header_code, by_lines_code, by_name;
};

// Built by the first caller and only read afterwards; C++ runs the initialiser of a local static
// once even when threads arrive together. If the lambda throws, the static stays uninitialised, so
// the next lookup builds again and never sees a half-filled index.
const Index& TheIndex() {
  static const Index index = [] {
    Index x;
    // The reference matters: &d is stored below, and with a copy the maps would keep the address
    // of a loop variable that is gone.
    for (const Document& d : kDocuments) {
      const TableEntry* header = FindTableByName(d.header);
      const TableEntry* lines = FindTableByName(d.lines);
      // Both entries are dereferenced for their codes below, so a misspelt table name stops here
      // with the header's name in the message.
      if (header == nullptr || lines == nullptr) throw std::logic_error(std::string("no tables of ") + d.header);
      CheckLines(DescOf(d.header), d.lines);
      CheckLines(DescOf(d.header), d.more_lines);
      // emplace keeps an entry that is already there: if two rows named the same header, the upper
      // one would answer and the lower one would be ignored without an error.
      x.by_header_code.emplace(header->code, &d);
      x.by_lines_code.emplace(lines->code, &d);
      x.by_name.emplace(d.header, &d);
    }
    return x;
  }();
  return index;
}

// nullptr is the ordinary answer for a table that belongs to no document. The pointer is not owned
// by the caller.
const Document* Find(const std::unordered_map<std::string, const Document*>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

}  // namespace

// An unknown code gives nullptr, yet the first lookup can throw std::logic_error from TheIndex
// when the table and the registry disagree.
const Document* DocumentOfHeader(const std::string& code) { return Find(TheIndex().by_header_code, code); }
// The code of RecordIns leads to the RecordIn document, while the code of RecordList, its second
// line table, gives nullptr.
const Document* DocumentOfLines(const std::string& code) { return Find(TheIndex().by_lines_code, code); }
// The match is exact, case included: "SaleOrder" is found, "SaleOrders" and "saleorder" are not.
const Document* DocumentNamed(const std::string& header) { return Find(TheIndex().by_name, header); }

// Only the key columns of the record are read, so a record with just its key filled in is enough.
BoundWhere WhereKeyOf(const CTableRecord& keyed) {
  const TableDesc& desc = keyed.desc();
  BoundWhere where;
  for (int k = 0; k < desc.key_count; ++k) {
    const char* column = desc.columns[static_cast<size_t>(k)].name;
    where.Is(column, TextAt(keyed, column));
  }
  return where;
}

// The column names come from `keyed`, not from `table`, so the table must have columns of the same
// names. CheckLines proves this for the line tables of the documents; a caller passing another
// table has to make sure of it.
void DeleteRowsOfKey(const char* table, const CTableRecord& keyed, CDbGateway& gateway) {
  const BoundWhere where = WhereKeyOf(keyed);
  gateway.DeleteAll(table, where.text, where.params);
}

void DeleteLines(const Document& doc, const CTableRecord& header, CDbGateway& gateway) {
  // The test is on the pointer, not on whether the lines post anything: QualityCheck, with
  // kPostsNothing, goes through here, TransVouch does not.
  if (doc.posting != nullptr) ForgetLinePostings(gateway, doc, header);
  // The header row itself stays; for a RecordIn the rows of RecordIns go first, then those of
  // RecordList.
  DeleteRowsOfKey(doc.lines, header, gateway);
  if (doc.more_lines != nullptr) DeleteRowsOfKey(doc.more_lines, header, gateway);
}
