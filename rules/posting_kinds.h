// The families of postings of the posted documents' lines (rules/documents.h names each
// document's family): what a line posts once it is saved (the after-write rules) and what
// its un-posting takes back before its document is written again or deleted. Most
// families post and take back with one routine, run in direction +1 and -1; the members
// of a family are told apart by their columns and tables.
#pragma once

#include <cstdint>
#include <string>

#include "rules/rule_context.h"

class CDbGateway;
class CLineBook;
class CTableRecord;
struct Document;
struct TableDesc;

// What a line's posting did (CPosting::Post), as its note keeps it (rules/line_postings.h).
inline constexpr int kPostedNothing = 0;
inline constexpr int kPosted = 1;
inline constexpr int kPostedWithoutHeader = 2;
// Above those, the parts of a line's posting that it left out because what they book was
// not stored then; its un-posting leaves them out too, whatever is stored by then. A note
// without these bits made every part (as every note made before they were kept did).
inline constexpr int kPostedHow = 3;          // the bits above: nothing, posted, without header
inline constexpr int kLeftOutDocument = 4;    // the order line or document of another that the line books on
inline constexpr int kLeftOutPartner = 8;     // the vendor's or customer's balance
inline constexpr int kLeftOut = kLeftOutDocument | kLeftOutPartner;
// In a note, beside those: the note keeps what the line posted to (PostedTo), and whether
// it booked as a return. A note without kPostedToKept (made before they were kept) is
// taken back with the header that its un-posting is handed.
inline constexpr int kPostedReturn = 16;
inline constexpr int kPostedToKept = 32;
// In a note, beside those: what the line booked is noted entry by entry
// (rules/line_bookings.h) and is taken back so. A note without it was made before.
inline constexpr int kPostedBooked = 128;
// Post's result, never noted: the line posted nothing as its header is not stored.
inline constexpr int kHeaderNotStored = 64;

// What a line booked on, read from its header as stored when it posted (and, for a
// production store, from its production order): the company, the customer or vendor,
// the code of the document whose line it booked on (the order that the header names), and
// whether it booked as a return. Its un-posting takes it back from there, whatever the
// header says by then.
struct PostedTo {
  std::string company;
  std::string partner;
  std::string document;
  bool returned = false;
};

// A line's note as its un-posting reads it: Post's result and, where the note keeps it
// (kPostedToKept), what the line posted to.
struct LineNote {
  int posted = kPosted;
  PostedTo to;
  bool kept() const { return (posted & kPostedToKept) != 0; }
};

class CPosting {
 public:
  // Posts a saved line of `doc`: kPosted once it has posted, kPostedNothing when it does
  // not post (the line is marked not to post, or finds nothing to book), having changed
  // nothing, kPostedNothing | kHeaderNotStored when its header is not stored,
  // kPostedWithoutHeader when it posted with an empty header (its header not stored, a
  // family that posts all the same). `to` receives what it posted to, `book` what it
  // booked.
  virtual int Post(const Document& doc, const CTableRecord& line, const RuleContext& rules, PostedTo& to,
                   CLineBook& book) const = 0;
  // Takes back what a stored line of `doc` posted: from what its note kept that it posted
  // to, or, for a note that kept none, with the header as the un-posting was handed it (the
  // stored one before a delete, the one the request carries before a write). The note's
  // left-out parts are not taken back.
  virtual int Undo(const Document& doc, const CTableRecord& header, const CTableRecord& line,
                   const RuleContext& rules, const LineNote& note) const = 0;
  // Whether the line posts only under a stored header: a line saved while its header is
  // not stored books nothing (rules/after_write.h).
  virtual bool NeedsHeader() const { return true; }
  // Whether the lines hold an open quantity on an open-order row (the order lines).
  virtual bool HasOpenQuantity() const { return false; }
  // What the un-posting of a line whose bookings were noted does beside taking them back
  // (rules/line_bookings.h): nothing, for most families.
  virtual void TakenBack(const Document&, const CTableRecord&, const RuleContext&) const {}

 protected:
  ~CPosting() = default;
};

// What a family's posting needs of the line's header, read by the key that the line holds.
enum class HeaderRead : uint8_t {
  Stored,    // the line posts only when its header is stored
  AsFound,   // the line posts with the header as read, empty columns when it is not stored
  NotRead,   // the header plays no part
};

// A family whose posting (+1) and un-posting (-1) are one routine.
class CBookedLines : public CPosting {
 public:
  constexpr explicit CBookedLines(HeaderRead header) : header_(header) {}
  int Post(const Document& doc, const CTableRecord& line, const RuleContext& rules, PostedTo& to,
           CLineBook& book) const override;
  int Undo(const Document& doc, const CTableRecord& header, const CTableRecord& line,
           const RuleContext& rules, const LineNote& note) const override;
  bool NeedsHeader() const override { return header_ == HeaderRead::Stored; }

 protected:
  ~CBookedLines() = default;
  // What a line under `header` books on (the company, partner, order; nothing by default).
  virtual PostedTo Target(const CTableRecord& header, CDbGateway& gateway) const;
  // Books the line on `to` in `direction`, leaving out the parts in `left_out`
  // (kLeftOutDocument, kLeftOutPartner), each change through `book`: kPosted with the
  // parts it left out as what it booked was not stored, or kPostedNothing where it changed
  // nothing, which the posting reports as its own. `header` is the one posted under, or
  // handed to the un-posting of a line whose bookings were not noted.
  virtual int Book(const CTableRecord& header, const PostedTo& to, const CTableRecord& line, CDbGateway& gateway,
                   int direction, int left_out, CLineBook& book) const = 0;

 private:
  HeaderRead header_;
};

// Order lines: the open quantity Qty - `done` stands on the open-order row `warehouse` of
// the header's company; a purchase order line also counts its Qty in PurOrderQty of the
// sales order line (same item and variant) of the sales order that the header's ExtCode
// names (when there is no such line, the posting notes it left that out: kLeftOutDocument).
// Here and in the families below, the un-posting of a line whose note keeps what it posted
// to takes it back from there (the company, partner and order as the header named them).
// The un-posting takes back only a line still stored under the header's code.
class COrderLines final : public CBookedLines {
 public:
  constexpr COrderLines(const char* done, const char* warehouse, bool books_sales_order)
      : CBookedLines(HeaderRead::Stored), done_(done), warehouse_(warehouse), books_sales_order_(books_sales_order) {}
  bool HasOpenQuantity() const override { return true; }

 private:
  PostedTo Target(const CTableRecord& header, CDbGateway& gateway) const override;
  int Book(const CTableRecord& header, const PostedTo& to, const CTableRecord& line, CDbGateway& gateway,
           int direction, int left_out, CLineBook& book) const override;
  const char* done_;       // DispQty or RecvQty
  const char* warehouse_;  // "SaleOrder", "PurOrder" or "ManuOrder"
  bool books_sales_order_;
};

// Arrival lines against purchase or subcontract orders: the order line's received quantity
// and money up, the "PurOrder" row down and the vendor's payable balance up, all turned
// round for a "return" (the order then named by the header's PBCode). A missing order line
// or vendor is a part left out (kLeftOutDocument, kLeftOutPartner).
class CArrivalLines final : public CBookedLines {
 public:
  constexpr CArrivalLines(const char* order_lines, const char* order_code, bool linked_by_free_a)
      : CBookedLines(HeaderRead::Stored),
        order_lines_(order_lines),
        order_code_(order_code),
        linked_by_free_a_(linked_by_free_a) {}

 private:
  PostedTo Target(const CTableRecord& header, CDbGateway& gateway) const override;
  int Book(const CTableRecord& header, const PostedTo& to, const CTableRecord& line, CDbGateway& gateway,
           int direction, int left_out, CLineBook& book) const override;
  const char* order_lines_;  // PurOrders or WTOrders
  const char* order_code_;   // the header's column naming the order: POCode or WOCode
  bool linked_by_free_a_;    // FreeA holds the IDKey of the order line
};

// Sales dispatch lines: the sales order line's dispatched quantity and money, the
// "SaleOrder" row, the customer's receivable balance, turnover and points, turned round
// for a return (RetFlag). The posting also moves the customer's LastDate forward. A missing
// order line or customer is a part left out (kLeftOutDocument, kLeftOutPartner).
class CDispatchLines final : public CBookedLines {
 public:
  constexpr CDispatchLines() : CBookedLines(HeaderRead::Stored) {}

 private:
  PostedTo Target(const CTableRecord& header, CDbGateway& gateway) const override;
  int Book(const CTableRecord& header, const PostedTo& to, const CTableRecord& line, CDbGateway& gateway,
           int direction, int left_out, CLineBook& book) const override;
};

// Sales post lines: the customer's turnover and points.
class CSalePostLines final : public CBookedLines {
 public:
  constexpr CSalePostLines() : CBookedLines(HeaderRead::Stored) {}

 private:
  PostedTo Target(const CTableRecord& header, CDbGateway& gateway) const override;
  int Book(const CTableRecord& header, const PostedTo& to, const CTableRecord& line, CDbGateway& gateway,
           int direction, int left_out, CLineBook& book) const override;
};

// Cash and bank journal lines: Dr - Cr on the balance row of the account ("-" currency).
class CJournalLines final : public CBookedLines {
 public:
  constexpr CJournalLines(const char* balance, const char* account, const char* account2)
      : CBookedLines(HeaderRead::Stored), balance_(balance), account_(account), account2_(account2) {}

 private:
  PostedTo Target(const CTableRecord& header, CDbGateway& gateway) const override;
  int Book(const CTableRecord& header, const PostedTo& to, const CTableRecord& line, CDbGateway& gateway,
           int direction, int left_out, CLineBook& book) const override;
  const char* balance_;   // ACLocalMoney or ACBankMoney
  const char* account_;   // LocalCode or BankCode, from the line
  const char* account2_;  // BankAccount for a bank balance, else nullptr
};

// Receipt and payment lines: the received (paid) sum of the receivable (payable) that the
// line names and the partner's balance; they post even when their header is not stored
// (the partner is then looked up by empty codes, and the un-posting of such a line looks
// it up so too, taking back what it posted). The posting marks the document settled
// (Status 5) once the amount due is covered; the un-posting takes nothing off a sum of
// exactly 0. A missing document or partner is a part left out (kLeftOutDocument,
// kLeftOutPartner): neither the posting nor the un-posting makes a document that is not
// stored.
class CSettlementLines final : public CBookedLines {
 public:
  constexpr CSettlementLines(const char* document, const char* link, const char* sum, const char* total,
                             const char* discount, const char* partner, const char* partner_code,
                             const char* balance)
      : CBookedLines(HeaderRead::AsFound),
        document_(document),
        link_(link),
        sum_(sum),
        total_(total),
        discount_(discount),
        partner_(partner),
        partner_code_(partner_code),
        balance_(balance) {}

 private:
  PostedTo Target(const CTableRecord& header, CDbGateway& gateway) const override;
  int Book(const CTableRecord& header, const PostedTo& to, const CTableRecord& line, CDbGateway& gateway,
           int direction, int left_out, CLineBook& book) const override;
  const char* document_;      // SaleReceivable or PurPayable
  const char* link_;          // the line's column naming it: SRCode or PPCode
  const char* sum_;           // SRSum or PPSum
  const char* total_;         // SRTotal or PPTotal
  const char* discount_;      // SRDiscount or PPDiscount
  const char* partner_;       // Customer or Vendor
  const char* partner_code_;  // CusCode or VenCode, from the header
  const char* balance_;       // ARMoney or APMoney
};

// Invoice lines: the invoiced sum of the receivable (payable) that the line names; a line
// whose document is not stored posts nothing (0).
class CInvoiceLines final : public CBookedLines {
 public:
  constexpr CInvoiceLines(HeaderRead header, const char* document, const char* key, const char* link,
                          const char* billed, bool undo_needs_long_code)
      : CBookedLines(header),
        document_(document),
        key_(key),
        link_(link),
        billed_(billed),
        undo_needs_long_code_(undo_needs_long_code) {}

 private:
  int Book(const CTableRecord& header, const PostedTo& to, const CTableRecord& line, CDbGateway& gateway,
           int direction, int left_out, CLineBook& book) const override;
  const char* document_;       // SaleReceivable or PurPayable
  const char* key_;            // its code: SRCode or PPCode
  const char* link_;           // Batch2 or Color
  const char* billed_;         // SRBill or PPBill
  bool undo_needs_long_code_;  // the un-posting writes the document only for a code of 3 bytes or more
};

// Production store lines on the production order line (found by the header's MOCode, as
// it was when the line posted) and the "ManuOrder" row of that production order's company
// as the order stands, where the order line's open quantity is.
class CManuStoreLines final : public CBookedLines {
 public:
  constexpr CManuStoreLines() : CBookedLines(HeaderRead::Stored) {}

 private:
  PostedTo Target(const CTableRecord& header, CDbGateway& gateway) const override;
  int Book(const CTableRecord& header, const PostedTo& to, const CTableRecord& line, CDbGateway& gateway,
           int direction, int left_out, CLineBook& book) const override;
};

// Lines that post nothing and have nothing to take back (quality checks).
class CPostsNothing final : public CPosting {
 public:
  int Post(const Document&, const CTableRecord&, const RuleContext&, PostedTo&, CLineBook&) const override {
    return 1;
  }
  int Undo(const Document&, const CTableRecord&, const CTableRecord&, const RuleContext&,
           const LineNote&) const override {
    return 1;
  }
  bool NeedsHeader() const override { return false; }
};

// Stock lines (rules/stock_postings.cpp). Receipts raise stock, variant stock and the
// moving-average cost and add the line's cost layers; issues lower stock, count the issue
// on the stock-in line and the batch list, and consume layers, noting what they took. A
// line whose ValidDate is "cv" or whose header is not stored posts nothing. Taken back as
// booked, a receipt line's layers go with its entries and an issue line's takes go back to
// the layers (TakenBack). The un-postings of lines noted by an older server take the
// quantities back from the company that the line posted to (unless the document still
// awaits its verifier, read from Changer), delete a receipt line's layers and give an
// issue line's takes back to them.
class CStockInLines final : public CPosting {
 public:
  int Post(const Document& doc, const CTableRecord& line, const RuleContext& rules, PostedTo& to,
           CLineBook& book) const override;
  int Undo(const Document& doc, const CTableRecord& header, const CTableRecord& line,
           const RuleContext& rules, const LineNote& note) const override;
};
class CStockOutLines final : public CPosting {
 public:
  int Post(const Document& doc, const CTableRecord& line, const RuleContext& rules, PostedTo& to,
           CLineBook& book) const override;
  int Undo(const Document& doc, const CTableRecord& header, const CTableRecord& line,
           const RuleContext& rules, const LineNote& note) const override;
  void TakenBack(const Document& doc, const CTableRecord& line, const RuleContext& rules) const override;
};

extern const COrderLines kSaleOrderLines, kPurOrderLines, kWTOrderLines, kManuOrderLines;
extern const CArrivalLines kPurArrivalLines, kWTArrivalLines;
extern const CDispatchLines kDispatchLines;
extern const CSalePostLines kSalePostLines;
extern const CJournalLines kCashJournalLines, kBankJournalLines;
extern const CSettlementLines kReceiptLines, kPaymentLines;
extern const CInvoiceLines kSaleInvoiceLines, kPurInvoiceLines;
extern const CManuStoreLines kManuStoreLines;
extern const CPostsNothing kPostsNothing;
extern const CStockInLines kStockInLines;
extern const CStockOutLines kStockOutLines;

// Whether a save of the table's rows sets what the postings count (stock-in lines).
bool SaveCountsIssues(const TableDesc& table);
// Saves a stock-in line (Upsert's result) with SumQty, which only the postings count, the
// sum of the stored issue lines of its warehouse and item that draw on it (RIKey) and
// posted, whatever the record held; the line's batch-list row is made from that as the
// issues keep it (made once some of the line is issued, gone once all of it is).
int SaveStockInLine(CTableRecord& line, CDbGateway& gateway);

// The header of a line as stored, read by the key that the line holds; false (the record
// left with the key alone) when it is not stored.
bool ReadHeader(const Document& doc, const CTableRecord& line, CDbGateway& gateway, CTableRecord& header);
// Moves the variant stock (CurrentStocks) of a stock line by direction x its quantities.
void MoveVariantStock(CDbGateway& gateway, CLineBook& book, const std::string& company, const CTableRecord& line,
                      int direction);
// Makes the batch-list row of the stock-in line `in_key` follow its issued quantity: made
// from the line while some of it, but not all, is issued, gone otherwise.
void SyncBatchList(CDbGateway& gateway, const std::string& in_key);
// The columns that, with the order code, find an order line again (its alternate key).
extern const char* const kVariantColumns[4];  // InvCode, Color, Strength, Sizes
