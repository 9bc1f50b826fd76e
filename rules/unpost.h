// Un-posting: before a posted document is written again or deleted, the effects that the
// after-write rules gave its stored lines (open-order stock, stock and cost layers,
// quantities of linked order lines, payables, receivables, partner balances and points,
// cash and bank balances) are taken back line by line, and the lines are deleted.
//
// Every un-post takes the document's header record and the account set's gateway: the
// before-delete rules hand over the header as stored, the before-write rules the header as
// the request carries it (the version about to be written). The un-post reads the header's
// code from its first column, undoes each stored line of that code with the header as it
// was handed in, and then deletes the lines; the header row itself is left alone. Each
// returns 1; a database failure is raised as DbError and nothing here catches it.
#pragma once

#include "rules/rule_context.h"

class CACBankKeepingRecord;
class CACLocalKeepingRecord;
class CDbGateway;
class CManuOrderRecord;
class CManuStoreRecord;
class CPurArrivalRecord;
class CPurBillRecord;
class CPurMoneyRecord;
class CPurOrderRecord;
class CQualityCheckRecord;
class CRecordInRecord;
class CRecordInsRecord;
class CRecordOutRecord;
class CSaleBillRecord;
class CSaleDispatchRecord;
class CSaleMoneyRecord;
class CSaleOrderRecord;
class CSalePostRecord;
class CTableRecord;
class CWTArrivalRecord;
class CWTOrderRecord;

class CUnpost {
 public:
  // Orders: the line's open quantity comes off its open-order row; a purchase order line
  // also comes off the PurOrderQty of the sales order line that the order's ExtCode names.
  int UnpostSaleOrder(const CSaleOrderRecord& header, const RuleContext& rules) const;
  int UnpostPurOrder(const CPurOrderRecord& header, const RuleContext& rules) const;
  int UnpostWTOrder(const CWTOrderRecord& header, const RuleContext& rules) const;
  int UnpostManuOrder(const CManuOrderRecord& header, const RuleContext& rules) const;
  // Stock in and out: stock, variant stock and the moving-average cost are taken back
  // (unless the document still awaits its verifier, read from Changer); a stock-in line's
  // layers are deleted, a stock-out line's takes are given back to the layers and its
  // issued quantity comes off the stock-in line and the batch list. A stock-in document's
  // RecordList rows are deleted with its lines.
  int UnpostRecordIn(const CRecordInRecord& header, const RuleContext& rules) const;
  int UnpostRecordOut(const CRecordOutRecord& header, const RuleContext& rules) const;
  // Arrivals: the order line's received quantity and money, the "PurOrder" row and the
  // vendor's payable balance, the other way round for a "return".
  int UnpostPurArrival(const CPurArrivalRecord& header, const RuleContext& rules) const;
  int UnpostWTArrival(const CWTArrivalRecord& header, const RuleContext& rules) const;
  // Dispatches and sales posts: the sales order line, the "SaleOrder" row, the customer's
  // receivable balance, turnover and points.
  int UnpostSaleDispatch(const CSaleDispatchRecord& header, const RuleContext& rules) const;
  int UnpostSalePost(const CSalePostRecord& header, const RuleContext& rules) const;
  // Cash and bank journals: each line's debit comes off, its credit back on the balance.
  int UnpostACLocalKeeping(const CACLocalKeepingRecord& header, const RuleContext& rules) const;
  int UnpostACBankKeeping(const CACBankKeepingRecord& header, const RuleContext& rules) const;
  // Payments, receipts and invoices: the paid, received or invoiced sums, and for payments
  // and receipts the partner's balance.
  int UnpostPurMoney(const CPurMoneyRecord& header, const RuleContext& rules) const;
  int UnpostSaleMoney(const CSaleMoneyRecord& header, const RuleContext& rules) const;
  int UnpostSaleBill(const CSaleBillRecord& header, const RuleContext& rules) const;
  int UnpostPurBill(const CPurBillRecord& header, const RuleContext& rules) const;
  // Production stores give the order line back what they stored; quality checks only lose
  // their lines.
  int UnpostManuStore(const CManuStoreRecord& header, const RuleContext& rules) const;
  int UnpostQualityCheck(const CQualityCheckRecord& header, const RuleContext& rules) const;

  // The un-post of whichever of the eighteen documents `header` belongs to; 0, changing
  // nothing, for a table that has none.
  int Unpost(const CTableRecord& header, const RuleContext& rules) const;
  // Whether the table is the header of one of the eighteen documents.
  static bool HasUnpost(const char* table);

  // The two cost layers that a stock-in line made, removed whatever is left in them.
  int DeleteFifoLayer(const CRecordInsRecord& line, CDbGateway& gateway) const;
  int DeleteFiloLayer(const CRecordInsRecord& line, CDbGateway& gateway) const;
};

// The one instance, without state, that every rule uses.
extern const CUnpost kUnpost;
