// The rows of the posted documents that the posting tests and benches write: a receipt
// and an issue of warehouse W1, a sales order, and a cash entry of June 2026, each of
// company 001, with their lines.
#pragma once

#include <string>

#include "tables/accounting/ACLocalKeeping.h"
#include "tables/accounting/ACLocalKeepings.h"
#include "tables/sales/SaleOrder.h"
#include "tables/sales/SaleOrders.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordOut.h"
#include "tables/stockdocs/RecordOuts.h"

namespace testdocs {

inline CRecordInRecord Receipt(const std::string& code) {
  CRecordInRecord r;
  r.RICode = code;
  r.VouchType = "01";
  r.CompCode = "001";
  return r;
}
inline CRecordInsRecord ReceiptLine(const std::string& id, const std::string& code, double qty,
                             const std::string& item = "I1") {
  CRecordInsRecord l;
  l.IDKey = id;
  l.RICode = code;
  l.WhCode = "W1";
  l.InvCode = item;
  l.Qty = qty;
  l.UnitCost = 2;
  return l;
}
inline CRecordOutRecord Issue(const std::string& code) {
  CRecordOutRecord r;
  r.ROCode = code;
  r.CompCode = "001";
  return r;
}
inline CRecordOutsRecord IssueLine(const std::string& id, const std::string& code, double qty, const std::string& from,
                            const std::string& item = "I1") {
  CRecordOutsRecord l;
  l.IDKey = id;
  l.ROCode = code;
  l.WhCode = "W1";
  l.InvCode = item;
  l.Qty = qty;
  l.RIKey = from;
  return l;
}
inline CSaleOrderRecord SalesOrder(const std::string& code) {
  CSaleOrderRecord r;
  r.SOCode = code;
  r.CompCode = "001";
  return r;
}
inline CSaleOrdersRecord SalesOrderLine(const std::string& id, const std::string& code, double qty,
                                 const std::string& item = "I1") {
  CSaleOrdersRecord l;
  l.IDKey = id;
  l.SOCode = code;
  l.InvCode = item;
  l.Qty = qty;
  return l;
}
// Cash entries of June 2026, numbered from the counter XJRJ2606 as the clients do.
inline constexpr char kCashCounter[] = "XJRJ2606";
inline CACLocalKeepingRecord CashEntry(const std::string& code) {
  CACLocalKeepingRecord r;
  r.ALKCode = code;
  r.CompCode = "001";
  r.EnterDate = "2026-06-10";
  return r;
}
inline CACLocalKeepingsRecord CashLine(const std::string& id, const std::string& code, double dr, double cr = 0,
                                const std::string& account = "1001") {
  CACLocalKeepingsRecord l;
  l.IDKey = id;
  l.ALKCode = code;
  l.LocalCode = account;
  l.Dr = dr;
  l.Cr = cr;
  return l;
}
}  // namespace testdocs
