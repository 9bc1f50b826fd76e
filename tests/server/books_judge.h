// The judge of the books: every row whose columns the postings keep (stock and open-order
// rows, order lines, customers and vendors, receivables and payables, cash and bank
// balances, stock-in lines with their batch list and cost layers) compared with what the
// stored documents book onto it, worked out here from the documents alone by the forward
// steps of their postings (rules/posting_kinds.cpp, rules/stock_postings.cpp). Each
// difference fails the test, naming the row by its table and key, and the column.
//
// What only a line's history can tell is read from the server's notes of the lines
// (LinePosting): a line that posted nothing, and the parts that a posting left out because
// the order line, document or partner it books on was not stored when it posted.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/db.h"
#include "rules/posting_kinds.h"

namespace books {

// The rows that a selection on the account set picks, each its values in the order selected.
using Query = std::function<std::vector<std::vector<plat::db::Value>>(const std::string& sql)>;

// What a test gave a kept row as it made it, on top of what the documents book: by table
// and column, then the row's key columns joined by '/' ("Customer.ARMoney C1/001").
using Openings = std::map<std::string, double>;

namespace judge {

constexpr double kNear = 1e-6;

// A stored row, its columns by name; texts without their trailing blanks, as the engines
// compare them.
struct Row {
  std::map<std::string, plat::db::Value> cells;

  std::string Text(const std::string& column) const {
    std::string text = Cell(column).IsNull() ? std::string() : Cell(column).AsText();
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  double Number(const std::string& column) const { return Cell(column).AsDouble(); }
  std::string Key(const std::vector<std::string>& columns) const {
    std::string key;
    for (size_t i = 0; i < columns.size(); ++i) key += (i > 0 ? "/" : "") + Text(columns[i]);
    return key;
  }

 private:
  const plat::db::Value& Cell(const std::string& column) const {
    static const plat::db::Value kNone;
    auto it = cells.find(column);
    if (it != cells.end()) return it->second;
    ADD_FAILURE() << "the judge did not read " << column;
    return kNone;
  }
};

inline std::vector<Row> Read(const Query& query, const std::string& table, const std::vector<std::string>& columns) {
  std::string sql = "select ";
  for (size_t i = 0; i < columns.size(); ++i) sql += (i > 0 ? ", " : "") + columns[i];
  std::vector<Row> rows;
  for (std::vector<plat::db::Value>& values : query(sql + " from " + table)) {
    Row& row = rows.emplace_back();
    for (size_t i = 0; i < columns.size() && i < values.size(); ++i) row.cells[columns[i]] = std::move(values[i]);
  }
  return rows;
}

// The headers of a document by their code.
inline std::map<std::string, Row> ByCode(const Query& query, const std::string& table, const std::string& code,
                                         std::vector<std::string> columns) {
  columns.push_back(code);
  std::map<std::string, Row> headers;
  for (Row& row : Read(query, table, columns)) headers.emplace(row.Text(code), std::move(row));
  return headers;
}

inline std::string Figure(const std::string& table, const std::string& column, const std::string& key) {
  return table + "." + column + " " + key;
}

// The server's note of each line's posting, by line table and IDKey. A line without one
// counts as having posted every part.
class Notes {
 public:
  explicit Notes(const Query& query) {
    for (const Row& row : Read(query, "LinePosting", {"LineTable", "IDKey", "Posted"})) {
      posted_[{row.Text("LineTable"), row.Text("IDKey")}] = static_cast<int>(row.Number("Posted"));
    }
  }
  bool Posted(const std::string& table, const std::string& id) const {
    return (Of(table, id) & kPostedHow) != kPostedNothing;
  }
  bool BookedDocument(const std::string& table, const std::string& id) const {
    return Posted(table, id) && (Of(table, id) & kLeftOutDocument) == 0;
  }
  bool BookedPartner(const std::string& table, const std::string& id) const {
    return Posted(table, id) && (Of(table, id) & kLeftOutPartner) == 0;
  }

 private:
  int Of(const std::string& table, const std::string& id) const {
    auto it = posted_.find({table, id});
    return it == posted_.end() ? kPosted : it->second;
  }
  std::map<std::pair<std::string, std::string>, int> posted_;
};

// The kept columns that the judge compares with what the documents book: the table, its key
// columns and the column.
struct KeptColumn {
  const char* table;
  std::vector<std::string> key;
  const char* column;
};
inline const std::vector<KeptColumn>& KeptColumns() {
  static const std::vector<KeptColumn> columns = {
      {"CurrentStock", {"CompCode", "WhCode", "InvCode"}, "Qty"},  // warehouses and open orders
      {"SaleOrders", {"IDKey"}, "DispQty"},
      {"PurOrders", {"IDKey"}, "RecvQty"},
      {"WTOrders", {"IDKey"}, "RecvQty"},
      {"ManuOrders", {"IDKey"}, "RecvQty"},
      {"Customer", {"CusCode", "CompCode"}, "ARMoney"},
      {"Customer", {"CusCode", "CompCode"}, "LRMoney"},
      {"Customer", {"CusCode", "CompCode"}, "LastMoney"},
      {"Vendor", {"VenCode", "CompCode"}, "APMoney"},
      {"SaleReceivable", {"SRCode"}, "SRSum"},
      {"SaleReceivable", {"SRCode"}, "SRBill"},
      {"PurPayable", {"PPCode"}, "PPSum"},
      {"PurPayable", {"PPCode"}, "PPBill"},
      {"ACLocalMoney", {"LocalCode", "CompCode", "ExchName"}, "Money"},
      {"ACBankMoney", {"BankCode", "CompCode", "ExchName", "BankAccount"}, "Money"},
      {"RecordIns", {"IDKey"}, "SumQty"},
  };
  return columns;
}

// What the documents book, by figure (Figure), openings included; the kept rows stored.
struct Books {
  std::map<std::string, double> figures;
  std::set<std::string> stored;  // "table key"
  // Per customer: the amounts that earn points, in no particular order.
  std::map<std::string, std::vector<double>> earned;
  // Per customer: the latest date of a dispatch that booked on them.
  std::map<std::string, std::string> last_dispatch;
  // The receivables and payables that a settlement line standing books on.
  std::set<std::string> settled_by_lines;
  // The stock-in lines that post, by IDKey: their stock row (company/warehouse/item).
  std::map<std::string, std::string> posted_receipt_lines;
  struct Issue {
    std::string id, stock;
    double qty;
  };
  std::vector<Issue> posted_issues;
  // The points rule (BookPoints), and per customer whose points are judged by their worth
  // alone (LRMoney with LastMoney's worth in steps), that worth.
  double step = 0, points = 0;
  std::map<std::string, double> worth;

  bool Stored(const std::string& table, const std::string& key) const { return stored.count(table + " " + key) != 0; }
  void Add(const std::string& table, const std::string& column, const std::string& key, double amount) {
    figures[Figure(table, column, key)] += amount;
  }
  double At(const std::string& table, const std::string& column, const std::string& key) const {
    auto it = figures.find(Figure(table, column, key));
    return it == figures.end() ? 0.0 : it->second;
  }
};

// Receipts raise the stock of their header's company, issues lower it and count on the
// stock-in line they draw on (RIKey) of the same warehouse and item; a line marked "cv"
// posts nothing. Sales dispatches, arrivals and production stores move no stock. (Receipts
// and issues that await their verifier, which move no stock, are not told apart here.)
inline void BookStock(const Query& query, const Notes& notes, Books& books) {
  const auto receipts = ByCode(query, "RecordIn", "RICode", {"CompCode"});
  const std::vector<Row> in_lines =
      Read(query, "RecordIns", {"IDKey", "RICode", "WhCode", "InvCode", "Qty", "ValidDate"});
  std::map<std::string, const Row*> in_by_id;
  for (const Row& l : in_lines) {
    in_by_id[l.Text("IDKey")] = &l;
    auto h = receipts.find(l.Text("RICode"));
    if (h == receipts.end() || l.Text("ValidDate") == "cv" || !notes.Posted("RecordIns", l.Text("IDKey"))) continue;
    const std::string stock = h->second.Text("CompCode") + "/" + l.Key({"WhCode", "InvCode"});
    books.Add("CurrentStock", "Qty", stock, l.Number("Qty"));
    books.posted_receipt_lines[l.Text("IDKey")] = stock;
  }
  const auto issues = ByCode(query, "RecordOut", "ROCode", {"CompCode"});
  for (const Row& l :
       Read(query, "RecordOuts", {"IDKey", "ROCode", "WhCode", "InvCode", "Qty", "ValidDate", "RIKey"})) {
    auto h = issues.find(l.Text("ROCode"));
    if (h == issues.end() || l.Text("ValidDate") == "cv" || !notes.Posted("RecordOuts", l.Text("IDKey"))) continue;
    const std::string stock = h->second.Text("CompCode") + "/" + l.Key({"WhCode", "InvCode"});
    books.Add("CurrentStock", "Qty", stock, -l.Number("Qty"));
    books.posted_issues.push_back({l.Text("IDKey"), stock, l.Number("Qty")});
    auto in = in_by_id.find(l.Text("RIKey"));
    if (in != in_by_id.end() && in->second->Key({"WhCode", "InvCode"}) == l.Key({"WhCode", "InvCode"})) {
      books.Add("RecordIns", "SumQty", l.Text("RIKey"), l.Number("Qty"));
    }
  }
}

// The order lines of one kind, found by IDKey or by their order's code and item
// (InvCode, Color, Strength, Sizes).
struct OrderKind {
  const char* lines;
  const char* header;
  const char* code;
  const char* done;      // what the deliveries count on a line
  const char* open_row;  // the CurrentStock row of its open quantity
};
inline const std::vector<OrderKind>& OrderKinds() {
  static const std::vector<OrderKind> kinds = {
      {"SaleOrders", "SaleOrder", "SOCode", "DispQty", "SaleOrder"},
      {"PurOrders", "PurOrder", "POCode", "RecvQty", "PurOrder"},
      {"WTOrders", "WTOrder", "WOCode", "RecvQty", "PurOrder"},
      {"ManuOrders", "ManuOrder", "MOCode", "RecvQty", "ManuOrder"},
  };
  return kinds;
}
inline const std::vector<std::string> kVariant = {"InvCode", "Color", "Strength", "Sizes"};

struct OrderLines {
  std::vector<Row> rows;
  std::map<std::string, const Row*> by_id, by_item;

  OrderLines(const Query& query, const OrderKind& kind) {
    rows = Read(query, kind.lines, {"IDKey", kind.code, "InvCode", "Color", "Strength", "Sizes", "Qty"});
    for (const Row& r : rows) {
      by_id[r.Text("IDKey")] = &r;
      by_item.emplace(r.Text(kind.code) + "/" + r.Key(kVariant), &r);
    }
  }
  // The line that FreeA names when it holds the item, else the line of the order and item.
  const Row* Find(const std::optional<std::string>& free_a, const std::string& order, const Row& line) const {
    if (free_a) {
      auto it = by_id.find(*free_a);
      if (it != by_id.end() && it->second->Text("InvCode") == line.Text("InvCode")) return it->second;
    }
    auto it = by_item.find(order + "/" + line.Key(kVariant));
    return it == by_item.end() ? nullptr : it->second;
  }
};

// The deliveries on order lines: the quantity on the order line it finds, the money on the
// partner's balance, both turned round for a return (whose order the header names
// elsewhere). A sales dispatch's money also earns the customer points, and its date is the
// customer's latest.
struct DeliveryKind {
  const char* lines;
  const char* header;
  const char* code;
  const char* qty;
  const char* money;
  int order_kind;             // in OrderKinds()
  const char* order;          // the header's column naming the order
  const char* return_column;  // the header's column that marks a return (nullptr: none)...
  const char* return_type;    // ...by this text, or (nullptr) by a flag that is set
  const char* return_order;   // the header's column naming the order of a return
  bool by_free_a;             // FreeA names the order line first
  const char* partner;        // nullptr: none
  const char* partner_code;
  const char* balance;
  bool earns_points;
};
inline const std::vector<DeliveryKind>& DeliveryKinds() {
  static const std::vector<DeliveryKind> kinds = {
      {"SaleDispatchs", "SaleDispatch", "SDCode", "Qty", "OrigDiscount", 0, "SOCode", "RetFlag", nullptr, "SBCode",
       true, "Customer", "CusCode", "ARMoney", true},
      {"PurArrivals", "PurArrival", "PACode", "RecvQty", "Price", 1, "POCode", "VouchType", "return", "PBCode", true,
       "Vendor", "VenCode", "APMoney", false},
      {"WTArrivals", "WTArrival", "WACode", "RecvQty", "Price", 2, "WOCode", "VouchType", "return", "PBCode", false,
       "Vendor", "VenCode", "APMoney", false},
      {"ManuStores", "ManuStore", "MSCode", "Qty", nullptr, 3, "MOCode", nullptr, nullptr, nullptr, false, nullptr,
       nullptr, nullptr, false},
  };
  return kinds;
}

inline void BookDeliveries(const Query& query, const Notes& notes, const std::vector<OrderLines>& orders,
                           Books& books) {
  for (const DeliveryKind& d : DeliveryKinds()) {
    std::vector<std::string> header_columns = {"CompCode", "EnterDate", d.order};
    for (const char* c : {d.return_column, d.return_order, d.partner_code}) {
      if (c != nullptr) header_columns.push_back(c);
    }
    const auto headers = ByCode(query, d.header, d.code, header_columns);
    std::vector<std::string> line_columns = {"IDKey", d.code, "InvCode", "Color", "Strength", "Sizes", d.qty, "FreeA"};
    if (d.money != nullptr) line_columns.push_back(d.money);
    const OrderKind& kind = OrderKinds()[static_cast<size_t>(d.order_kind)];
    for (const Row& l : Read(query, d.lines, line_columns)) {
      const std::string id = l.Text("IDKey");
      auto h = headers.find(l.Text(d.code));
      if (h == headers.end() || !notes.Posted(d.lines, id)) continue;
      const Row& header = h->second;
      const bool returned =
          d.return_column != nullptr && (d.return_type != nullptr ? header.Text(d.return_column) == d.return_type
                                                                  : header.Number(d.return_column) != 0);
      const double sign = returned ? -1 : 1;
      if (notes.BookedDocument(d.lines, id)) {
        const std::string order = header.Text(returned ? d.return_order : d.order);
        const std::optional<std::string> free_a = d.by_free_a ? std::optional(l.Text("FreeA")) : std::nullopt;
        if (const Row* o = orders[static_cast<size_t>(d.order_kind)].Find(free_a, order, l)) {
          books.Add(kind.lines, kind.done, o->Text("IDKey"), sign * l.Number(d.qty));
        }
      }
      if (d.partner == nullptr || !notes.BookedPartner(d.lines, id)) continue;
      const std::string partner = header.Text(d.partner_code) + "/" + header.Text("CompCode");
      if (!books.Stored(d.partner, partner)) continue;
      books.Add(d.partner, d.balance, partner, sign * l.Number(d.money));
      if (!d.earns_points) continue;
      books.earned[partner].push_back(sign * l.Number(d.money));
      std::string& last = books.last_dispatch[partner];
      last = std::max(last, header.Text("EnterDate"));
    }
  }
}

// Each order line under its stored order stands open by its quantity less what the
// deliveries booked on it, on the open-order row of its order's company.
inline void BookOpenOrders(const Query& query, const Notes& notes, const std::vector<OrderLines>& orders,
                           Books& books) {
  for (size_t k = 0; k < OrderKinds().size(); ++k) {
    const OrderKind& kind = OrderKinds()[k];
    const auto headers = ByCode(query, kind.header, kind.code, {"CompCode"});
    for (const Row& l : orders[k].rows) {
      auto h = headers.find(l.Text(kind.code));
      if (h == headers.end() || !notes.Posted(kind.lines, l.Text("IDKey"))) continue;
      const double open = l.Number("Qty") - books.At(kind.lines, kind.done, l.Text("IDKey"));
      books.Add("CurrentStock", "Qty", h->second.Text("CompCode") + "/" + kind.open_row + "/" + l.Text("InvCode"),
                open);
    }
  }
}

// Receipts of money and payments: the received (paid) sum of the receivable (payable) the
// line names by a code of three bytes or more, and the partner's balance down. They post
// also without their header, the partner then named by empty codes.
inline void BookSettlements(const Query& query, const Notes& notes, Books& books) {
  struct Kind {
    const char *lines, *header, *code, *document, *link, *sum, *partner, *partner_code, *balance;
  };
  for (const Kind& s :
       {Kind{"SaleMoneys", "SaleMoney", "SMCode", "SaleReceivable", "SRCode", "SRSum", "Customer", "CusCode",
             "ARMoney"},
        Kind{"PurMoneys", "PurMoney", "PMCode", "PurPayable", "PPCode", "PPSum", "Vendor", "VenCode", "APMoney"}}) {
    const auto headers = ByCode(query, s.header, s.code, {"CompCode", s.partner_code});
    for (const Row& l : Read(query, s.lines, {"IDKey", s.code, s.link, "NatMoney"})) {
      const std::string id = l.Text("IDKey");
      if (!notes.Posted(s.lines, id)) continue;
      const std::string document = l.Text(s.link);
      if (notes.BookedDocument(s.lines, id) && document.size() > 2 && books.Stored(s.document, document)) {
        books.Add(s.document, s.sum, document, l.Number("NatMoney"));
        books.settled_by_lines.insert(std::string(s.document) + " " + document);
      }
      auto h = headers.find(l.Text(s.code));
      const std::string partner =
          h == headers.end() ? "/" : h->second.Text(s.partner_code) + "/" + h->second.Text("CompCode");
      if (notes.BookedPartner(s.lines, id) && books.Stored(s.partner, partner)) {
        books.Add(s.partner, s.balance, partner, -l.Number("NatMoney"));
      }
    }
  }
}

// Invoice lines bill the receivable (payable) they name: a sales invoice's line under its
// stored header, a purchase invoice's line whatever its header. Sales posts earn their
// customer points; cash and bank lines move the balance of their account, Dr less Cr.
inline void BookInvoicesPostsAndJournals(const Query& query, const Notes& notes, Books& books) {
  struct Invoice {
    const char *lines, *header, *code;
    bool needs_header;
    const char *document, *link, *billed;
  };
  for (const Invoice& v : {Invoice{"SaleBills", "SaleBill", "SBCode", true, "SaleReceivable", "Batch2", "SRBill"},
                           Invoice{"PurBills", "PurBill", "PBCode", false, "PurPayable", "Color", "PPBill"}}) {
    const auto headers = ByCode(query, v.header, v.code, {});
    for (const Row& l : Read(query, v.lines, {"IDKey", v.code, v.link, "NatMoney"})) {
      if (v.needs_header && headers.count(l.Text(v.code)) == 0) continue;
      if (!notes.Posted(v.lines, l.Text("IDKey")) || !books.Stored(v.document, l.Text(v.link))) continue;
      books.Add(v.document, v.billed, l.Text(v.link), l.Number("NatMoney"));
    }
  }
  const auto posts = ByCode(query, "SalePost", "SPCode", {"CompCode", "CusCode"});
  for (const Row& l : Read(query, "SalePosts", {"IDKey", "SPCode", "NatMoney"})) {
    auto h = posts.find(l.Text("SPCode"));
    if (h == posts.end() || !notes.Posted("SalePosts", l.Text("IDKey"))) continue;
    const std::string customer = h->second.Text("CusCode") + "/" + h->second.Text("CompCode");
    if (books.Stored("Customer", customer)) books.earned[customer].push_back(l.Number("NatMoney"));
  }
  struct Journal {
    const char *lines, *header, *code, *balance;
    std::vector<std::string> account;  // the balance's key: the account, the company, "-", its second part
  };
  for (const Journal& j :
       {Journal{"ACLocalKeepings", "ACLocalKeeping", "ALKCode", "ACLocalMoney", {"LocalCode"}},
        Journal{"ACBankKeepings", "ACBankKeeping", "ABKCode", "ACBankMoney", {"BankCode", "BankAccount"}}}) {
    const auto headers = ByCode(query, j.header, j.code, {"CompCode"});
    std::vector<std::string> columns = {"IDKey", j.code, "Dr", "Cr"};
    columns.insert(columns.end(), j.account.begin(), j.account.end());
    for (const Row& l : Read(query, j.lines, columns)) {
      auto h = headers.find(l.Text(j.code));
      if (h == headers.end() || !notes.Posted(j.lines, l.Text("IDKey"))) continue;
      std::string key = l.Text(j.account[0]) + "/" + h->second.Text("CompCode") + "/-";
      if (j.account.size() > 1) key += "/" + l.Text(j.account[1]);
      books.Add(j.balance, "Money", key, l.Number("Dr") - l.Number("Cr"));
    }
  }
}

// A customer's LRMoney and LastMoney: the amounts that earn points added to LRMoney, whole
// steps of the rule ("Customer"/"earn" of company 001: content the amount of a step, tt
// its points) turned into LastMoney as each amount comes. Amounts of one sign end the same
// whatever their order; of both signs only what they hold together is theirs: LRMoney
// with LastMoney's worth in steps.
inline void BookPoints(const Query& query, Books& books) {
  for (const Row& r : Read(query, "GlobalConfig", {"mainid", "subid", "CompCode", "content", "tt"})) {
    if (r.Text("mainid") == "Customer" && r.Text("subid") == "earn" && r.Text("CompCode") == "001") {
      books.step = std::strtod(r.Text("content").c_str(), nullptr);
      books.points = std::strtod(r.Text("tt").c_str(), nullptr);
    }
  }
  const bool converts = books.step >= 1 && books.points >= 1;
  for (const auto& [customer, amounts] : books.earned) {
    double& money = books.figures[Figure("Customer", "LRMoney", customer)];
    double& points = books.figures[Figure("Customer", "LastMoney", customer)];
    double total = money;
    for (double a : amounts) total += a;
    const bool one_sign = money >= 0 && std::all_of(amounts.begin(), amounts.end(), [](double a) { return a >= 0; });
    if (!converts || amounts.empty()) {
      money = total;
    } else if (one_sign) {
      const double steps = std::floor(total / books.step);
      money = total - steps * books.step;
      points += steps * books.points;
    } else {
      books.worth[customer] = total + points * books.step / books.points;
    }
  }
}

// The receivables and payables: settled (Status 5) only where what was received covers
// what is due, and settled where it does by settlement lines standing.
inline void ExpectSettledMarks(const Query& query, const Books& books) {
  struct Kind {
    const char *table, *code, *sum, *total, *discount;
  };
  for (const Kind& k : {Kind{"SaleReceivable", "SRCode", "SRSum", "SRTotal", "SRDiscount"},
                        Kind{"PurPayable", "PPCode", "PPSum", "PPTotal", "PPDiscount"}}) {
    for (const Row& r : Read(query, k.table, {k.code, k.total, k.discount, "Status"})) {
      const std::string code = r.Text(k.code);
      const bool covered = r.Number(k.total) - r.Number(k.discount) <= books.At(k.table, k.sum, code) + kNear;
      const bool settled = r.Number("Status") == 5;
      if (settled && !covered) ADD_FAILURE() << k.table << " " << code << " Status: settled, not covered";
      if (!settled && covered && books.settled_by_lines.count(std::string(k.table) + " " + code) != 0) {
        ADD_FAILURE() << k.table << " " << code << " Status " << r.Number("Status") << ": covered, not settled";
      }
    }
  }
}

// A customer's LastDate: the latest date of a dispatch standing that booked on them, blank
// without one; and where the points are judged by their worth alone, that worth.
inline void ExpectCustomerDatesAndWorth(const Query& query, const Books& books) {
  for (const Row& r : Read(query, "Customer", {"CusCode", "CompCode", "LastDate", "LRMoney", "LastMoney"})) {
    const std::string key = r.Key({"CusCode", "CompCode"});
    auto last = books.last_dispatch.find(key);
    EXPECT_EQ(r.Text("LastDate"), last == books.last_dispatch.end() ? "" : last->second)
        << "Customer " << key << " LastDate";
    auto worth = books.worth.find(key);
    if (worth == books.worth.end()) continue;
    EXPECT_NEAR(r.Number("LRMoney") + r.Number("LastMoney") * books.step / books.points, worth->second, kNear)
        << "Customer " << key << " LRMoney with LastMoney's worth";
  }
}

// A stock-in line has its batch-list row (RecordList) while some of it, but not all, is
// issued, counting what the line counts; no row stands without its line.
inline void ExpectBatchList(const Query& query, const Books& books) {
  std::map<std::string, Row> listed;
  for (Row& r : Read(query, "RecordList", {"IDKey", "Qty", "SumQty"})) listed.emplace(r.Text("IDKey"), std::move(r));
  for (const Row& in : Read(query, "RecordIns", {"IDKey", "Qty"})) {
    const std::string id = in.Text("IDKey");
    const double issued = books.At("RecordIns", "SumQty", id);
    const bool partly = issued > kNear && issued < in.Number("Qty") - kNear;
    auto row = listed.find(id);
    EXPECT_EQ(row != listed.end(), partly)
        << "RecordList " << id << ": the line's Qty " << in.Number("Qty") << ", issued " << issued;
    if (row == listed.end()) continue;
    if (partly) {
      EXPECT_NEAR(row->second.Number("Qty"), in.Number("Qty"), kNear) << "RecordList " << id << " Qty";
      EXPECT_NEAR(row->second.Number("SumQty"), issued, kNear) << "RecordList " << id << " SumQty";
    }
    listed.erase(row);
  }
  for (const auto& [id, row] : listed) ADD_FAILURE() << "RecordList " << id << ": no stock-in line of its key";
}

// The live cost layers (FIFOCost, FILOCost: those not marked "done") of a stock row hold
// its stock where every issue standing drew all of its quantity from the layers of
// stock-in lines still posted there: an issue beyond the layers left the rest uncosted, and
// what one took from a layer whose line has gone since is in no layer. What each issue
// took is the server's note (CostLayerTake).
inline void ExpectLayersHoldTheStock(const Query& query, const Books& books) {
  const std::vector<Row> takes =
      Read(query, "CostLayerTake", {"OutKey", "LayerTable", "IDKey", "CompCode", "WhCode", "InvCode", "Qty"});
  for (const char* table : {"FIFOCost", "FILOCost"}) {
    std::map<std::string, double> live;
    for (const Row& r : Read(query, table, {"CompCode", "WhCode", "InvCode", "Qty"})) {
      if (r.Text("CompCode") != "done") live[r.Key({"CompCode", "WhCode", "InvCode"})] += r.Number("Qty");
    }
    std::set<std::string> rows;
    for (const auto& [id, stock] : books.posted_receipt_lines) rows.insert(stock);
    for (const auto& [stock, qty] : live) rows.insert(stock);
    for (const Books::Issue& issue : books.posted_issues) {
      double drawn = 0;
      for (const Row& t : takes) {
        auto in = books.posted_receipt_lines.find(t.Text("IDKey"));
        if (t.Text("OutKey") == issue.id && t.Text("LayerTable") == table && in != books.posted_receipt_lines.end() &&
            in->second == t.Key({"CompCode", "WhCode", "InvCode"})) {
          drawn += t.Number("Qty");
        }
      }
      if (std::fabs(drawn - issue.qty) > kNear) rows.erase(issue.stock);
    }
    for (const std::string& stock : rows) {
      EXPECT_NEAR(live[stock], books.At("CurrentStock", "Qty", stock), kNear) << table << " live layers of " << stock;
    }
  }
}

}  // namespace judge

// Compares every kept row with what the stored documents book onto it, `openings` added.
inline void ExpectBooksEqualDocuments(const Query& query, const Openings& openings = {}) {
  using namespace judge;
  Books books;
  books.figures = openings;
  std::map<std::string, double> kept;
  for (const KeptColumn& c : KeptColumns()) {
    std::vector<std::string> columns = c.key;
    columns.push_back(c.column);
    for (const Row& r : Read(query, c.table, columns)) {
      books.stored.insert(std::string(c.table) + " " + r.Key(c.key));
      kept[Figure(c.table, c.column, r.Key(c.key))] = r.Number(c.column);
    }
  }
  const Notes notes(query);
  std::vector<OrderLines> orders;
  for (const OrderKind& kind : OrderKinds()) orders.emplace_back(query, kind);
  BookStock(query, notes, books);
  BookDeliveries(query, notes, orders, books);
  BookOpenOrders(query, notes, orders, books);
  BookSettlements(query, notes, books);
  BookInvoicesPostsAndJournals(query, notes, books);
  BookPoints(query, books);

  // Every figure kept or booked; a row not stored holds 0 (the stock and balance rows,
  // which the postings make as they book).
  std::set<std::string> figures;
  for (const auto& [figure, value] : kept) figures.insert(figure);
  for (const auto& [figure, value] : books.figures) figures.insert(figure);
  for (const auto& [customer, worth] : books.worth) {
    figures.erase(Figure("Customer", "LRMoney", customer));
    figures.erase(Figure("Customer", "LastMoney", customer));
  }
  for (const std::string& figure : figures) {
    auto k = kept.find(figure);
    auto b = books.figures.find(figure);
    const double have = k == kept.end() ? 0.0 : k->second;
    const double want = b == books.figures.end() ? 0.0 : b->second;
    if (std::fabs(have - want) > kNear) ADD_FAILURE() << figure << ": kept " << have << ", the documents book " << want;
  }
  ExpectSettledMarks(query, books);
  ExpectCustomerDatesAndWorth(query, books);
  ExpectBatchList(query, books);
  ExpectLayersHoldTheStock(query, books);
}

}  // namespace books
