#include <memory>
#include <string>

#include "db/gateway.h"
#include "message/sql_rewrite.h"
#include "message/text_utils.h"
#include "platform/db/db.h"
#include "platform/text.h"
#include "rules/costing.h"
#include "tables/stock/CurrentStock.h"
#include "tables/stock/CurrentStockMonth.h"
#include "tables/stock/InventoryProp.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordOuts.h"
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

// The month's movements of one direction, summed by warehouse and item, written into the
// month's rows (a row not yet stored starts from zero).
void MovementPass(CDbGateway& gateway, const std::string& month, const std::string& lower, const std::string& upper,
                  const std::string& header, const std::string& lines, const std::string& code, bool issues) {
  const std::string sql = "select " + lines + ".WhCode, " + lines + ".InvCode, SUM(" + lines + ".Qty) as Qty, SUM(" +
                          lines + ".Qty * " + lines + ".UnitCost) as Price " + " FROM " + header + " LEFT JOIN " +
                          lines + " ON " + header + "." + code + " = " + lines + "." + code + " where " + header +
                          ".EnterDate > " + Q(lower) + " and " + header + ".EnterDate < " + Q(upper) + " " +
                          " group by  " + lines + ".WhCode, " + lines + ".InvCode " + " order by  " + lines +
                          ".WhCode, " + lines + ".InvCode ";
  auto rs = ReadAll(gateway, sql);
  for (; !rs->IsEOF(); rs->MoveNext()) {
    std::string wh, inv;
    double qty = 0, price = 0;
    if (issues) {
      CRecordOutsRecord group;
      Load(gateway, group, *rs);
      wh = group.WhCode, inv = group.InvCode, qty = group.Qty, price = group.Price;
    } else {
      CRecordInsRecord group;
      Load(gateway, group, *rs);
      wh = group.WhCode, inv = group.InvCode, qty = group.Qty, price = group.Price;
    }
    CCurrentStockMonthRecord row;
    row.Month = month;
    row.WhCode = wh;
    row.InvCode = inv;
    gateway.Get(row);
    if (issues) {
      row.OutQty = qty;
      row.OutMoney = price;
    } else {
      row.InQty = qty;
      row.InMoney = price;
    }
    gateway.Upsert(row);
  }
}

}  // namespace

int DoCurrentStockMonth(CDbGateway& gateway, std::string previous_month, std::string month) {
  CGlobalConfigRecord cost_set;
  cost_set.mainid = "CostSet";
  cost_set.subid = "local";
  cost_set.CompCode = "001";
  const bool specified_cost = gateway.Get(cost_set) == 1 && cost_set.content == GBK_TEXT("指定成本");

  // Closing figures: the stock as it stands, valued at its unit cost, opened with the
  // previous month's closing figures.
  auto rs = ReadAll(gateway, "Select * from CurrentStock where CompCode = " + Q("001") + " ");
  for (; !rs->IsEOF(); rs->MoveNext()) {
    CCurrentStockRecord stock;
    Load(gateway, stock, *rs);
    double unit_cost = stock.RefCost;
    if (specified_cost) {
      CInventoryPropRecord prop;  // an item without one is valued at 0
      prop.InvCode = stock.InvCode;
      prop.CompCode = "001";
      gateway.Get(prop);
      unit_cost = prop.RefCost;
    }
    CCurrentStockMonthRecord row;
    row.Month = month;
    row.WhCode = stock.WhCode;
    row.InvCode = stock.InvCode;
    row.EndQty = stock.Qty;
    row.EndMoney = unit_cost * stock.Qty;
    CCurrentStockMonthRecord before;
    before.Month = previous_month;
    before.WhCode = stock.WhCode;
    before.InvCode = stock.InvCode;
    if (gateway.Get(before) == 1) {
      row.InitialQty = before.EndQty;
      row.InitialMoney = before.EndMoney;
    }
    gateway.Upsert(row);
  }
  rs.reset();

  // A month label followed by "32" sorts after every date of that month.
  const std::string lower = previous_month + "32";
  const std::string upper = month + "32";
  MovementPass(gateway, month, lower, upper, "RecordOut", "RecordOuts", "ROCode", true);
  MovementPass(gateway, month, lower, upper, "RecordIn", "RecordIns", "RICode", false);

  CGlobalConfigRecord done;
  done.mainid = "CurrentStock";
  done.subid = "MonthDone";
  done.CompCode = "001";
  done.content = month;
  gateway.Upsert(done);
  return 1;
}
