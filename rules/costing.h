// Stock costing: the FIFO and FILO cost layers that stock-in lines add and stock-out
// lines consume, the month-end stock snapshot, and the customer points that sales earn.
#pragma once

#include <string>

#include "rules/rule_context.h"

class CCurrentStockRecord;
class CDbGateway;
class CCustomerRecord;
class CGlobalConfigRecord;
class CRecordInRecord;
class CRecordInsRecord;
class CRecordOutRecord;
class CRecordOutsRecord;
class CSaleDispatchsRecord;

// The cost layers of an account set: one FIFOCost and one FILOCost row per posted stock-in
// line, holding what is left of the line's quantity at its unit cost. A layer used up is
// marked "done" in place of its company and deleted by the next consume or quote. No
// state; each works on the gateway of the rule context it is given (on ODBC through the
// context's local work database). All return 1.
class CCostLayers {
 public:
  // Adds the layer of a posted stock-in line (replacing the one the same line made
  // before): its quantity less what the issues still posted took from the line's layer
  // (rules/layer_takes.h). FIFOCost of the stock row takes the line's unit cost only while
  // it is not positive; FILOCost always does. The stock row is stored.
  int AddFifoLayer(const CRecordInRecord& header, const CRecordInsRecord& line, CCurrentStockRecord& stock,
                   const RuleContext& rules) const;
  int AddFiloLayer(const CRecordInRecord& header, const CRecordInsRecord& line, CCurrentStockRecord& stock,
                   const RuleContext& rules) const;

  // Consumes the quantity of a posted stock-out line from the layers of its company,
  // warehouse and item, oldest (FIFO) or newest (FILO) first, and sets the stock row's
  // current cost to the cost of the layer the walk stops in. A quantity that the layers
  // do not cover is left uncosted.
  int ConsumeFifoLayers(const CRecordOutRecord& header, const CRecordOutsRecord& line, CCurrentStockRecord& stock,
                        const RuleContext& rules) const;
  int ConsumeFiloLayers(const CRecordOutRecord& header, const CRecordOutsRecord& line, CCurrentStockRecord& stock,
                        const RuleContext& rules) const;

  // Quotes the dispatch line's RefCost from the layers of every company for its warehouse
  // and item, without consuming them; a quantity that the layers do not cover keeps it.
  int QuoteFifoCost(CSaleDispatchsRecord& line, const RuleContext& rules) const;
  int QuoteFiloCost(CSaleDispatchsRecord& line, const RuleContext& rules) const;
};

extern const CCostLayers theCostLayers;

// Converts whole steps of the customer's accumulated amount LRMoney into points
// LastMoney by the points rule (GlobalConfig "Customer"/"earn": content the amount b of
// one step, tt the points a of one step), in both directions, all due steps at once.
// 1 when the rule is usable (b and a at least 1), else 0 with the customer unchanged.
// Changes the record only; the caller stores it.
int AccrueCustomerPoints(CCustomerRecord& customer, const CGlobalConfigRecord& rule);
// The same on an amount and points of their own, by a rule of b for a.
int ConvertPointSteps(double& amount, double& points, double b, double a);

// The month-end stock snapshot of the gateway's account set, from the stock documents that
// book (RecordIn, RecordOut) alone: the CurrentStockMonth rows of `month`, each company's
// from its own documents, of real warehouses (the open-order rows get none), set afresh:
// the opening figures are what the documents dated up to the end of `previous_month` book,
// then the receipts and issues dated after it up to the end of `month`, and the closing
// figures the opening plus receipts less issues (with the specified cost, the opening and
// closing stock valued at InventoryProp's cost). The rows have no company column: a
// warehouse and item that several companies book holds the first of them in code order.
// Then the GlobalConfig row ("CurrentStock", "MonthDone") is set to the month. Both months
// are the texts with which the EnterDate of their days begin. Returns 1.
int DoCurrentStockMonth(CDbGateway& gateway, std::string previous_month, std::string month);
