// The after-write rules: once a "W1" write of a document line has been saved, the hook of
// its table code posts the line: stock and cost layers, open-order quantities and the
// progress of order lines, dispatches and sales posts on orders, customers and points,
// cash and bank balances, receivables and payables. A document is posted line by line,
// each line reading its header as stored. A hook's 0 (the line's header is not stored, or
// the line is marked not to post) changes nothing and does not reach the client; a
// database failure is raised and ends the request's unit of work.
#pragma once

#include "message/message.h"
#include "rules/rule_context.h"

class CAfterWrite {
 public:
  // Runs the hook of the request's table code; 1 when there is none, and for a request
  // whose rexmit is exactly "0".
  int Dispatch(const CMessageRecord& request, const RuleContext& rules) const;

  // Stock: receipts raise stock, variant stock and the moving-average cost and add the
  // line's cost layers; issues lower stock, count the issue on the stock-in line and the
  // batch list, and consume layers, noting what they took.
  int OnRecordIns(const CMessageRecord& request, const RuleContext& rules) const;
  int OnRecordOuts(const CMessageRecord& request, const RuleContext& rules) const;
  // Order lines raise their item's open-order row; a purchase order line also counts on
  // the sales order line it was ordered for.
  int OnSaleOrders(const CMessageRecord& request, const RuleContext& rules) const;
  int OnPurOrders(const CMessageRecord& request, const RuleContext& rules) const;
  int OnWTOrders(const CMessageRecord& request, const RuleContext& rules) const;
  int OnManuOrders(const CMessageRecord& request, const RuleContext& rules) const;
  // Arrival and production store lines count on their order line and lower the open row.
  int OnPurArrivals(const CMessageRecord& request, const RuleContext& rules) const;
  int OnWTArrivals(const CMessageRecord& request, const RuleContext& rules) const;
  int OnManuStores(const CMessageRecord& request, const RuleContext& rules) const;
  // Sales dispatch and sales post lines.
  int OnSaleDispatchs(const CMessageRecord& request, const RuleContext& rules) const;
  int OnSalePosts(const CMessageRecord& request, const RuleContext& rules) const;
  // Cash and bank journal lines.
  int OnACBankKeepings(const CMessageRecord& request, const RuleContext& rules) const;
  int OnACLocalKeepings(const CMessageRecord& request, const RuleContext& rules) const;
  // Invoice, receipt and payment lines.
  int OnSaleBills(const CMessageRecord& request, const RuleContext& rules) const;
  int OnPurBills(const CMessageRecord& request, const RuleContext& rules) const;
  int OnSaleMoneys(const CMessageRecord& request, const RuleContext& rules) const;
  int OnPurMoneys(const CMessageRecord& request, const RuleContext& rules) const;
};

// The one instance, without state, that the request dispatcher uses.
extern const CAfterWrite kAfterWrite;
