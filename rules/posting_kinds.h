// The postings of the document lines that both the after-write rules (direction +1, once a
// line is saved) and the un-posting (direction -1, before its document is written again or
// deleted) carry out: one routine per family of documents, the members of a family told
// apart by a table of their codes and columns.
#pragma once

#include <string>

class CDbGateway;
class CManuStoresRecord;
class CSaleDispatchRecord;
class CSaleDispatchsRecord;
class CSalePostRecord;
class CSalePostsRecord;
class CTableRecord;

// The columns that, with the order code, find an order line again (its alternate key).
extern const char* const kVariantColumns[4];  // InvCode, Color, Strength, Sizes

// Order lines: the open quantity Qty - `done` stands on the open-order row `warehouse` of
// the header's company.
struct OrderKind {
  const char* lines;
  const char* header;
  const char* code;       // the order's code, in the header and in every line
  const char* done;       // DispQty or RecvQty
  const char* warehouse;  // "SaleOrder", "PurOrder" or "ManuOrder"
  bool books_sales_order; // the line's Qty also counts in PurOrderQty of the sales order line
};
extern const OrderKind kSaleOrders, kPurOrders, kWTOrders, kManuOrders;

// Moves PurOrderQty of the line of sales order `sales_order` with the purchase line's item
// and variant by `change`, when there is such a line.
void BookSalesOrderLine(CDbGateway& gateway, const std::string& sales_order, const CTableRecord& purchase_line,
                        double change);

// Arrival lines against purchase or subcontract orders.
struct ArrivalKind {
  const char* order_lines;   // PurOrders or WTOrders
  const char* order_code;    // the header's column naming the order: POCode or WOCode
  bool linked_by_free_a;     // FreeA holds the IDKey of the order line
};
extern const ArrivalKind kPurArrivals, kWTArrivals;

// Books an arrival line (header as read or handed in) on its order line, the "PurOrder"
// row and the vendor: received quantity and money up, open quantity and payable balance as
// they follow, all turned round for a "return" and again for direction -1.
int BookArrivalLine(const ArrivalKind& kind, const CTableRecord& header, const CTableRecord& line,
                    CDbGateway& gateway, int direction);

// A sales dispatch line: the sales order line's dispatched quantity and money, the
// "SaleOrder" row, the customer's receivable balance, turnover and points, turned round for
// a return (RetFlag). The posting (direction +1) also moves the customer's LastDate forward.
int BookDispatchLine(const CSaleDispatchRecord& header, const CSaleDispatchsRecord& line, CDbGateway& gateway,
                     int direction);
// A sales post line: the customer's turnover and points.
int BookSalePostLine(const CSalePostRecord& header, const CSalePostsRecord& line, CDbGateway& gateway,
                     int direction);

// Cash and bank journal lines: Dr - Cr on the balance row of the account ("-" currency).
struct JournalKind {
  const char* balance;   // ACLocalMoney or ACBankMoney
  const char* account;   // LocalCode or BankCode, from the line
  const char* account2;  // BankAccount for a bank balance, else nullptr
};
extern const JournalKind kCashJournal, kBankJournal;
int BookJournalLine(const JournalKind& kind, const CTableRecord& header, const CTableRecord& line,
                    CDbGateway& gateway, int direction);

// Receipt and payment lines: the received (paid) sum of the receivable (payable) that the
// line names and the partner's balance. The posting marks the document settled (Status 5)
// once the amount due is covered; the un-posting takes nothing off a sum of exactly 0.
struct SettlementKind {
  const char* document;  // SaleReceivable or PurPayable
  const char* link;      // the line's column naming it: SRCode or PPCode
  const char* sum;       // SRSum or PPSum
  const char* total;     // SRTotal or PPTotal
  const char* discount;  // SRDiscount or PPDiscount
  const char* partner;   // Customer or Vendor
  const char* partner_code;  // CusCode or VenCode, from the header
  const char* balance;   // ARMoney or APMoney
};
extern const SettlementKind kReceipts, kPayments;
int BookSettlementLine(const SettlementKind& kind, const CTableRecord& header, const CTableRecord& line,
                       CDbGateway& gateway, int direction);

// Invoice lines: the invoiced sum of the receivable (payable) that the line names. 0 when
// the posting finds no such document.
struct InvoiceKind {
  const char* document;  // SaleReceivable or PurPayable
  const char* key;       // its code: SRCode or PPCode
  const char* link;      // Batch2 or Color
  const char* billed;    // SRBill or PPBill
  bool undo_needs_long_code;  // the un-posting writes the document only for a code of 3 bytes or more
};
extern const InvoiceKind kSalesInvoices, kPurchaseInvoices;
int BookInvoiceLine(const InvoiceKind& kind, const CTableRecord& line, CDbGateway& gateway, int direction);

// A production store line on the production order line and the "ManuOrder" row of the
// production order's company (its un-posting moves the row that its posting moved).
int BookManuStoreLine(const std::string& production_order, const CManuStoresRecord& line, CDbGateway& gateway,
                      int direction);

// Moves the variant stock (CurrentStocks) of a stock line by direction x its quantities.
void MoveVariantStock(CDbGateway& gateway, const std::string& company, const CTableRecord& line, int direction);
