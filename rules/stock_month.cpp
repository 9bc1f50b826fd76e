#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "db/gateway.h"
#include "message/sql_rewrite.h"
#include "message/text_utils.h"
#include "platform/db/db.h"
#include "platform/text.h"
#include "rules/costing.h"
#include "rules/line_postings.h"
#include "rules/rule_support.h"
#include "tables/stock/CurrentStockMonth.h"
#include "tables/stock/InventoryProp.h"
#include "tables/system/GlobalConfig.h"

namespace {

std::string Q(const std::string& value) { return QuoteLiteral(value, '"'); }

// All rows of a Jet-form selection, read before the caller writes: on ODBC the whole
// result is fetched at once, so that the upserts that follow run on a free connection.
std::unique_ptr<plat::db::Recordset> ReadAll(CDbGateway& gateway, const std::string& jet_sql) {
  if (!gateway.is_odbc()) return gateway.OpenQuery(jet_sql);
  plat::db::Database& db = gateway.database();
  return db.Query(ToOdbcSql(jet_sql, db.postgres()), plat::db::RecordsetType::Snapshot);
}

void Load(CDbGateway& gateway, CTableRecord& record, plat::db::Recordset& rs) {
  if (gateway.is_odbc()) {
    record.GetFieldsOdbc(rs);
  } else {
    record.GetFieldsDao(rs);
  }
}

// The pseudo-warehouses of the open-order quantities: no stock, so no month rows.
bool IsOpenOrderRow(const std::string& warehouse) {
  return warehouse == "SaleOrder" || warehouse == "PurOrder" || warehouse == "ManuOrder";
}

// What the documents of one company book on one warehouse and item.
struct Figures {
  double initial_qty = 0, initial_money = 0;
  double in_qty = 0, in_money = 0;
  double out_qty = 0, out_money = 0;
  bool moved = false;  // a line of the month books on it
};
using StockKey = std::pair<std::string, std::string>;  // warehouse, item
using Books = std::map<std::string, std::map<StockKey, Figures>>;  // by company, in code order

// The lines of one direction whose header is dated after `after` and before `before`,
// summed by the header's company and the line's warehouse and item, each sum handed to
// `add` (quantity, and quantity at the line's unit cost). A line marked "cv" and a line
// noted as having posted nothing book no stock.
void SumLines(CDbGateway& gateway, const std::string& header, const std::string& lines, const std::string& code,
              const std::string& after, const std::string& before,
              const std::function<void(Figures&, double qty, double money)>& add, Books& books) {
  const std::string sql = "select " + header + ".CompCode, " + lines + ".WhCode, " + lines + ".InvCode, SUM(" +
                          lines + ".Qty), SUM(" + lines + ".Qty * " + lines + ".UnitCost) from " + header +
                          " inner join " + lines + " on " + header + "." + code + " = " + lines + "." + code +
                          " where " + header + ".EnterDate > " + Q(after) + " and " + header + ".EnterDate < " +
                          Q(before) + " and (" + lines + ".ValidDate is null or " + lines + ".ValidDate <> " +
                          Q("cv") + ")" + ExceptNotPosted(lines) + " group by " + header + ".CompCode, " + lines +
                          ".WhCode, " + lines + ".InvCode";
  auto rs = ReadAll(gateway, sql);
  for (; !rs->IsEOF(); rs->MoveNext()) {
    const std::string warehouse = Bare(rs->GetValue(1).AsText());
    if (IsOpenOrderRow(warehouse)) continue;
    const plat::db::Value qty = rs->GetValue(3), money = rs->GetValue(4);
    Figures& f = books[Bare(rs->GetValue(0).AsText())][{warehouse, Bare(rs->GetValue(2).AsText())}];
    add(f, qty.IsNull() ? 0.0 : qty.AsDouble(), money.IsNull() ? 0.0 : money.AsDouble());
  }
}

// The figures of a month row; a zero is stored as zero, never as -0 (a quantity of -1 at a
// cost of 0).
void SetFigures(CCurrentStockMonthRecord& row, const Figures& f, double initial_money, double end_money) {
  row.InitialQty = f.initial_qty + 0.0;
  row.InitialMoney = initial_money + 0.0;
  row.InQty = f.in_qty + 0.0;
  row.InMoney = f.in_money + 0.0;
  row.OutQty = f.out_qty + 0.0;
  row.OutMoney = f.out_money + 0.0;
  row.EndQty = f.initial_qty + f.in_qty - f.out_qty + 0.0;
  row.EndMoney = end_money + 0.0;
}

bool HasFigures(const CCurrentStockMonthRecord& row) {
  return row.InitialQty != 0 || row.InitialMoney != 0 || row.InQty != 0 || row.InMoney != 0 || row.OutQty != 0 ||
         row.OutMoney != 0 || row.EndQty != 0 || row.EndMoney != 0;
}

}  // namespace

int DoCurrentStockMonth(CDbGateway& gateway, std::string previous_month, std::string month) {
  // A month label followed by "32" sorts after every date of that month. The opening
  // figures are what the documents dated up to the previous month's end book, not that
  // month's stored row, which a document dated back since would leave behind. The blank
  // stored for no date sorts before every date: a document without a date is in no month.
  const std::string opening_end = previous_month + "32";
  const std::string month_end = month + "32";
  Books books;
  SumLines(gateway, "RecordIn", "RecordIns", "RICode", " ", opening_end,
           [](Figures& f, double qty, double money) {
             f.initial_qty += qty;
             f.initial_money += money;
           },
           books);
  SumLines(gateway, "RecordOut", "RecordOuts", "ROCode", " ", opening_end,
           [](Figures& f, double qty, double money) {
             f.initial_qty -= qty;
             f.initial_money -= money;
           },
           books);
  SumLines(gateway, "RecordIn", "RecordIns", "RICode", opening_end, month_end,
           [](Figures& f, double qty, double money) {
             f.in_qty += qty;
             f.in_money += money;
             f.moved = true;
           },
           books);
  SumLines(gateway, "RecordOut", "RecordOuts", "ROCode", opening_end, month_end,
           [](Figures& f, double qty, double money) {
             f.out_qty += qty;
             f.out_money += money;
             f.moved = true;
           },
           books);

  // The month's rows as stored: each is set afresh below, those of the open-order
  // pseudo-warehouses go.
  std::map<StockKey, CCurrentStockMonthRecord> stored;
  {
    auto rs = ReadAll(gateway, "select * from CurrentStockMonth where Month = " + Q(month) + " ");
    for (; !rs->IsEOF(); rs->MoveNext()) {
      CCurrentStockMonthRecord row;
      Load(gateway, row, *rs);
      row.Month = month;
      row.WhCode = Bare(row.WhCode);
      row.InvCode = Bare(row.InvCode);
      stored[{row.WhCode, row.InvCode}] = row;
    }
  }
  for (auto it = stored.begin(); it != stored.end();) {
    if (!IsOpenOrderRow(it->first.first)) {
      ++it;
      continue;
    }
    gateway.DeleteByKey(it->second);
    it = stored.erase(it);
  }

  // Each company's rows from its own documents. The rows have no company column: a
  // warehouse and item that several companies book holds the first of them in code order.
  std::map<StockKey, CCurrentStockMonthRecord> rows;
  for (const auto& [company, items] : books) {
    CGlobalConfigRecord cost_set;
    cost_set.mainid = "CostSet";
    cost_set.subid = "local";
    cost_set.CompCode = company;
    const bool specified_cost = gateway.Get(cost_set) == 1 && cost_set.content == GBK_TEXT("指定成本");
    for (const auto& [item, f] : items) {
      if (rows.count(item) != 0 || (!f.moved && f.initial_qty == 0 && f.initial_money == 0)) continue;
      CCurrentStockMonthRecord row;
      auto before = stored.find(item);
      if (before != stored.end()) row = before->second;  // keeps the columns the snapshot does not set
      row.Month = month;
      row.WhCode = item.first;
      row.InvCode = item.second;
      const double end_qty = f.initial_qty + f.in_qty - f.out_qty;
      if (specified_cost) {
        // Opening and closing stock valued at the item's specified cost (0 without one).
        CInventoryPropRecord prop;
        prop.InvCode = item.second;
        prop.CompCode = company;
        gateway.Get(prop);
        SetFigures(row, f, f.initial_qty * prop.RefCost, end_qty * prop.RefCost);
      } else {
        SetFigures(row, f, f.initial_money, f.initial_money + f.in_money - f.out_money);
      }
      rows[item] = row;
    }
  }
  for (auto& [item, row] : stored) {
    if (rows.count(item) != 0 || !HasFigures(row)) continue;
    SetFigures(row, Figures(), 0, 0);  // nothing booked on it any more
    gateway.Upsert(row);
  }
  for (auto& [item, row] : rows) gateway.Upsert(row);

  CGlobalConfigRecord done;
  done.mainid = "CurrentStock";
  done.subid = "MonthDone";
  done.CompCode = "001";
  done.content = month;
  gateway.Upsert(done);
  return 1;
}
