// The month-end stock snapshot ("DoCurrentStockMonth") on SQLite and on PostgreSQL, of
// documents saved and deleted through the postings as the clients do it, each month's rows
// judged against what the stored documents book: per company, of real warehouses only, as
// of the month's end.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "message/text_utils.h"
#include "tables/sales/SaleOrder.h"
#include "tables/sales/SaleOrders.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stock/CurrentStockMonth.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordOut.h"
#include "tables/stockdocs/RecordOuts.h"
#include "tests/rules/posting_fixture.h"

namespace {

using testdb::Kind;

struct Figures {
  double initial_qty = 0, initial_money = 0, in_qty = 0, in_money = 0, out_qty = 0, out_money = 0;
  bool moved = false;  // a line of the month books on it
};

// "warehouse/item initial qty/money in .. out .. end .." of a month row.
std::string RowText(const std::string& item, double initial_qty, double initial_money, double in_qty,
                    double in_money, double out_qty, double out_money, double end_qty, double end_money) {
  auto n = [](double v) { return FormatFixed(v + 0.0, 0, 2); };
  return item + " " + n(initial_qty) + "/" + n(initial_money) + " in " + n(in_qty) + "/" + n(in_money) + " out " +
         n(out_qty) + "/" + n(out_money) + " end " + n(end_qty) + "/" + n(end_money);
}

bool IsOpenOrderRow(const std::string& warehouse) {
  return warehouse == "SaleOrder" || warehouse == "PurOrder" || warehouse == "ManuOrder";
}

class StockMonthBooksTest : public rulestest::PostingTest {
 protected:
  struct Line {
    const char* wh;
    const char* inv;
    double qty, cost;
  };

  // A stock document of `company` dated `date`, header and lines saved one by one.
  void Save(const char* header_table, const char* lines_table, const char* code_column, const std::string& code,
            const std::string& company, const std::string& date, const std::vector<Line>& lines) {
    auto header = rulestest::Make(header_table);
    TextAt(*header, code_column) = code;
    TextAt(*header, "CompCode") = company;
    TextAt(*header, "EnterDate") = date;
    ASSERT_EQ(Write(*header), 1);
    int n = 0;
    for (const Line& l : lines) {
      auto line = rulestest::Make(lines_table);
      TextAt(*line, "IDKey") = code + "-" + std::to_string(++n);
      TextAt(*line, code_column) = code;
      TextAt(*line, "WhCode") = l.wh;
      TextAt(*line, "InvCode") = l.inv;
      NumberAt(*line, "Qty") = l.qty;
      NumberAt(*line, "UnitCost") = l.cost;
      ASSERT_EQ(Write(*line), 1);
    }
  }
  void Receive(const std::string& code, const std::string& company, const std::string& date,
               const std::vector<Line>& lines) {
    Save("RecordIn", "RecordIns", "RICode", code, company, date, lines);
  }
  void Issue(const std::string& code, const std::string& company, const std::string& date,
             const std::vector<Line>& lines) {
    Save("RecordOut", "RecordOuts", "ROCode", code, company, date, lines);
  }
  // A sales order of one line, which raises the company's open-order row "SaleOrder".
  void Order(const std::string& code, const std::string& company, const std::string& item, double qty) {
    CSaleOrderRecord header;
    header.SOCode = code;
    header.CompCode = company;
    ASSERT_EQ(Write(header), 1);
    CSaleOrdersRecord line;
    line.IDKey = code + "-1";
    line.SOCode = code;
    line.InvCode = item;
    line.Qty = qty;
    ASSERT_EQ(Write(line), 1);
  }
  void RemoveDocument(const char* header_table, const char* code_column, const std::string& code) {
    auto header = rulestest::Make(header_table);
    TextAt(*header, code_column) = code;
    ASSERT_EQ(Remove(*header), 1);
  }
  double Stock(const std::string& company, const std::string& warehouse, const std::string& item) {
    CCurrentStockRecord key;
    key.CompCode = company;
    key.WhCode = warehouse;
    key.InvCode = item;
    return Load(key).Qty;
  }

  void Snapshot(const std::string& previous, const std::string& month) {
    const testrules::Answer a = Send(Command("DoCurrentStockMonth", "1", previous, month));
    EXPECT_EQ(a.passes, 1);
    EXPECT_EQ(a.reject, " ");
  }

  // Every row of a table, as read.
  std::vector<std::unique_ptr<CTableRecord>> Read(const char* table) {
    std::vector<std::unique_ptr<CTableRecord>> out;
    auto rs = gw_->OpenQuery(std::string("select * from ") + table + " ");
    for (; !rs->IsEOF(); rs->MoveNext()) {
      out.push_back(FindTableDesc(table)->make());
      if (gw_->is_odbc()) out.back()->GetFieldsOdbc(*rs); else out.back()->GetFieldsDao(*rs);
    }
    return out;
  }

  // The month's rows, by "warehouse/item".
  std::map<std::string, std::string> Stored(const std::string& month) {
    std::map<std::string, std::string> out;
    for (const auto& r : Read("CurrentStockMonth")) {
      const auto& row = static_cast<const CCurrentStockMonthRecord&>(*r);
      if (row.Month != month) continue;
      const std::string item = row.WhCode + "/" + row.InvCode;
      out[item] = RowText(item, row.InitialQty, row.InitialMoney, row.InQty, row.InMoney, row.OutQty, row.OutMoney,
                          row.EndQty, row.EndMoney);
    }
    return out;
  }
  std::vector<std::string> Rows(const std::string& month) {
    std::vector<std::string> out;
    for (const auto& [item, text] : Stored(month)) out.push_back(text);
    return out;
  }

  // What the stored documents book in `month`, the month after `previous`, in the form of
  // Stored: per company, warehouse and item, the opening of the documents dated up to the
  // end of `previous`, the month's receipts and issues at their lines' unit costs, and the
  // opening plus receipts less issues. A line marked "cv" books nothing, nor does a line of
  // an open-order row. The month rows have no company column: a warehouse and item that
  // several companies book is the first's in code order. A row of the month that nothing
  // books reads nothing.
  std::map<std::string, std::string> Booked(const std::string& previous, const std::string& month,
                                            const std::map<std::string, std::string>& stored) {
    std::map<std::string, std::map<std::string, Figures>> books;  // by company, then warehouse/item
    auto sum = [&](const char* header_table, const char* lines_table, const char* code_column, bool receipts) {
      std::map<std::string, const CTableRecord*> headers;
      const auto header_rows = Read(header_table);
      for (const auto& h : header_rows) headers[TextAt(*h, code_column)] = h.get();
      for (const auto& l : Read(lines_table)) {
        auto h = headers.find(TextAt(*l, code_column));
        if (h == headers.end() || TextAt(*l, "ValidDate") == "cv" || IsOpenOrderRow(TextAt(*l, "WhCode"))) continue;
        const std::string period = TextAt(*h->second, "EnterDate").substr(0, 7);
        if (period.size() < 7 || period > month) continue;
        const double qty = NumberAt(*l, "Qty"), money = qty * NumberAt(*l, "UnitCost");
        Figures& f = books[TextAt(*h->second, "CompCode")][TextAt(*l, "WhCode") + "/" + TextAt(*l, "InvCode")];
        if (period <= previous) {
          f.initial_qty += receipts ? qty : -qty;
          f.initial_money += receipts ? money : -money;
        } else {
          (receipts ? f.in_qty : f.out_qty) += qty;
          (receipts ? f.in_money : f.out_money) += money;
          f.moved = true;
        }
      }
    };
    sum("RecordIn", "RecordIns", "RICode", true);
    sum("RecordOut", "RecordOuts", "ROCode", false);
    std::map<std::string, std::string> out;
    for (const auto& [company, items] : books) {
      for (const auto& [item, f] : items) {
        if (out.count(item) != 0 || (!f.moved && f.initial_qty == 0 && f.initial_money == 0)) continue;
        out[item] = RowText(item, f.initial_qty, f.initial_money, f.in_qty, f.in_money, f.out_qty, f.out_money,
                            f.initial_qty + f.in_qty - f.out_qty, f.initial_money + f.in_money - f.out_money);
      }
    }
    for (const auto& [item, text] : stored) {
      if (out.count(item) == 0) out[item] = RowText(item, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    return out;
  }

  // Every row of the month, and a row for everything booked in it, as the documents book.
  void ExpectAsBooked(const std::string& previous, const std::string& month) {
    const std::map<std::string, std::string> stored = Stored(month);
    EXPECT_EQ(stored, Booked(previous, month, stored));
  }
};

// Company 001 receives 10 of its item A, company K 10 of its own B and 5 of its A, whose
// code is 001's; 001 orders 7 of A. The rows hold each company's own documents alone (K's
// A has no row of its own: A in W1 is 001's, the first company in code order), the
// open-order row gets none, and once every document is deleted the month's rows read
// nothing.
TEST_P(StockMonthBooksTest, EachCompanysOwnRealWarehousesSetAfreshAtEveryRun) {
  Receive("RI1", "001", "2026-03-05", {{"W1", "A", 10, 2}});
  Receive("RI2", "K", "2026-03-06", {{"W1", "B", 10, 3}, {"W1", "A", 5, 4}});
  Order("SO1", "001", "A", 7);
  ASSERT_EQ(Stock("001", "SaleOrder", "A"), 7);
  ASSERT_EQ(Stock("K", "W1", "A"), 5);
  const struct {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> rows;
  } steps[] = {
      {"as saved",
       [] {},
       {"W1/A 0.00/0.00 in 10.00/20.00 out 0.00/0.00 end 10.00/20.00",
        "W1/B 0.00/0.00 in 10.00/30.00 out 0.00/0.00 end 10.00/30.00"}},
      {"every document deleted",
       [&] {
         RemoveDocument("RecordIn", "RICode", "RI1");
         RemoveDocument("RecordIn", "RICode", "RI2");
         RemoveDocument("SaleOrder", "SOCode", "SO1");
       },
       {"W1/A 0.00/0.00 in 0.00/0.00 out 0.00/0.00 end 0.00/0.00",
        "W1/B 0.00/0.00 in 0.00/0.00 out 0.00/0.00 end 0.00/0.00"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    Snapshot("2026-02", "2026-03");
    ExpectAsBooked("2026-02", "2026-03");
    EXPECT_EQ(Rows("2026-03"), step.rows);
  }
}

// March and April are taken, then a receipt dated in March is saved: each month run again
// opens with the closing that the documents give the month before it, whatever the rows
// of that month hold.
TEST_P(StockMonthBooksTest, AMonthRunAgainOpensWithADocumentDatedBack) {
  const struct {
    const char* name;
    std::function<void()> save;
    const char* previous;
    const char* month;
    const char* row;
  } steps[] = {
      {"March", [&] { Receive("RI1", "001", "2026-03-10", {{"W1", "A", 10, 2}}); }, "2026-02", "2026-03",
       "W1/A 0.00/0.00 in 10.00/20.00 out 0.00/0.00 end 10.00/20.00"},
      {"April",
       [&] {
         Receive("RI2", "001", "2026-04-10", {{"W1", "A", 4, 2}});
         Issue("RO1", "001", "2026-04-20", {{"W1", "A", 1, 2}});
       },
       "2026-03", "2026-04", "W1/A 10.00/20.00 in 4.00/8.00 out 1.00/2.00 end 13.00/26.00"},
      {"April again, after 3 dated in March",
       [&] { Receive("RI3", "001", "2026-03-20", {{"W1", "A", 3, 2}}); }, "2026-03", "2026-04",
       "W1/A 13.00/26.00 in 4.00/8.00 out 1.00/2.00 end 16.00/32.00"},
      {"March again", [] {}, "2026-02", "2026-03", "W1/A 0.00/0.00 in 13.00/26.00 out 0.00/0.00 end 13.00/26.00"},
      {"April once more", [] {}, "2026-03", "2026-04",
       "W1/A 13.00/26.00 in 4.00/8.00 out 1.00/2.00 end 16.00/32.00"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.save();
    Snapshot(step.previous, step.month);
    ExpectAsBooked(step.previous, step.month);
    EXPECT_EQ(Rows(step.month), std::vector<std::string>{step.row});
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, StockMonthBooksTest, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
