/*
 * Recomputes what open orders still have to bring in or send out, through one shared routine that
 * is given the line table and done column of each order kind. The three single calculations open
 * no transaction themselves; CalcPendingIn and CalcPendingOut wrap them in one.
 */
#include "tools/pending_stock.h"

#include <memory>
#include <string>

#include "db/gateway.h"
#include "message/text_utils.h"
#include "tables/record.h"
#include "tables/stock/CurrentStock.h"
#include "tools/table_transfer.h"

namespace {

void Rebuild(CDbGateway& gateway, const std::string& warehouse, const std::string& lines, const std::string& done) {
  // The query below returns only items with lines whose quantities differ, so without this step an
  // item whose orders are all done would keep its old quantity.
  gateway.ExecuteSql(" update CurrentStock set Qty = 0, updatetime = \"" + NowStamp() + "\"  where 1  and WhCode = \"" +
                     warehouse + "\" ");
  // The sums are named after the line table's own columns, so that its record can load them and
  // FindColumn can place them.
  const std::string query = "SELECT Sum(" + lines + ".Qty) AS Qty, Sum(" + lines + "." + done + ") AS " + done + ", " +
                            lines + ".InvCode  From " + lines + "  WHERE 1  AND " + lines + ".Qty <> " + lines + "." +
                            done + "  GROUP BY " + lines + ".InvCode  Order BY " + lines + ".InvCode ";
  auto rs = gateway.OpenQuery(query);
  std::unique_ptr<CTableRecord> line = FindTableDesc(lines)->make();
  const TableDesc& d = line->desc();
  const int qty = d.FindColumn("Qty"), done_qty = d.FindColumn(done), item = d.FindColumn("InvCode");
  CCurrentStockRecord pending;
  pending.CompCode = "001";
  pending.WhCode = warehouse;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    if (gateway.is_odbc()) {
      line->GetFieldsOdbc(*rs);
    } else {
      line->GetFields(*rs);
    }
    pending.InvCode = line->GetValue(item).AsText();
    // Lines of 10 ordered with 4 done and 5 ordered with 0 done give 15 - 4 = 11; a line done
    // beyond its order lowers the item's total.
    pending.Qty = line->GetValue(qty).AsDouble() - line->GetValue(done_qty).AsDouble();
    gateway.Upsert(pending);  // a row the length check refuses is left out
  }
}

}  // namespace

void CalcPendingPurOrder(CDbGateway& gateway) { Rebuild(gateway, "PurOrder", "PurOrders", "RecvQty"); }
void CalcPendingManuOrder(CDbGateway& gateway) { Rebuild(gateway, "ManuOrder", "ManuOrders", "RecvQty"); }
void CalcPendingSaleOrder(CDbGateway& gateway) { Rebuild(gateway, "SaleOrder", "SaleOrders", "DispQty"); }

void CalcPendingIn(CDbGateway& gateway) {
  InToolTransaction(gateway, [&] {
    CalcPendingPurOrder(gateway);
    CalcPendingManuOrder(gateway);
  });
}

void CalcPendingOut(CDbGateway& gateway) {
  InToolTransaction(gateway, [&] { CalcPendingSaleOrder(gateway); });
}
