// What each posted line booked, entry by entry: every posting of a line notes, in the
// line's own transaction, each amount it booked and where (the kept row by its key, the
// column, the amount), a status it set with the status before, a value it moved forward
// with the one before, a cost layer it made. Taking the line back applies its entries
// negated, whatever the line, its header and the rows hold by then, and forgets them. The
// entries stand in a table of the server's own (LineBooking, beside the books and the
// notes of rules/line_postings.h; no client names it).
//
// Most entries add up and are taken back by subtraction. Two kinds of kept value depend
// on the order of what moved them: a stock row's moving-average cost (on its quantity)
// and a customer's points (on the amounts that earn them, converted in whole steps). For
// these an entry keeps the row's values before it, and taking it back works the entries
// noted after it on the same row again without it, from those values: the row then holds
// what the documents still standing would have booked in their order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "message/message.h"
#include "tables/record.h"

class CDbGateway;
class CCurrentStockRecord;
class CCustomerRecord;
class CGlobalConfigRecord;

#define LEDGER_LineBooking_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(LineTable, 20)                                        \
  TEXT(IDKey, 26)                                            \
  TEXT(Seq, 20)                                              \
  LONG(Kind)                                                 \
  TEXT(RowTable, 20)                                         \
  TEXT(RowKey, 250)                                          \
  TEXT(Col, 20)                                              \
  DOUBLE(Amount)                                             \
  DOUBLE(Arg1)                                               \
  DOUBLE(Arg2)                                               \
  DOUBLE(Was1)                                               \
  DOUBLE(Was2)                                               \
  TEXT(Text1, 20)                                            \
  TEXT(Text2, 20)

// One entry: the line (its table and IDKey), the entry's place among all entries (Seq, a
// mark of rules/layer_takes.h: later entries have greater ones), its kind (Booked), the
// kept row (its table and its key, KeyOfRow), and what the kind keeps.
LEDGER_RECORD_CLASS(LineBooking, 3, "")

enum class Booked : int32_t {
  Add = 1,        // Amount added to column Col of the row
  Open = 2,       // an order line's open quantity, Amount on the open-order row (Col Qty);
                  // moved since by the lines booked on the order line (OnOpen)
  OnOpen = 3,     // Amount moved the open quantity of the order line whose table and IDKey
                  // are RowTable and RowKey, by its Open entry
  Settled = 4,    // Status set to 5 from Was1; Col, Text1, Text2: the sum, total and discount
  LastDate = 5,   // the customer's LastDate offered the date Text1; Text2: the one before
  Points = 6,     // Amount added to LRMoney and whole steps turned into LastMoney by the rule
                  // Arg1 (amount of a step) and Arg2 (points of a step); Was1, Was2 before
  Stock = 7,      // Amount added to a stock row's Qty (Col), its RefCost moved by the mode
                  // Arg2 (StockMode) at the unit cost Arg1; Was1, Was2: Qty and RefCost before
  BatchList = 8,  // Amount issued from the stock-in line RowKey, on its batch-list row
  Layer = 9,      // a cost layer of RowTable (FIFOCost or FILOCost) made for the stock-in line
                  // RowKey of the quantity Amount at the cost Arg1, less what issues took
};

// How a stock entry moves the moving-average cost.
enum class StockMode : int32_t {
  Issue = 0,    // the quantity only
  Average = 1,  // a receipt: the average of the stock and the line at its unit cost
  KeepCost = 2, // a receipt that keeps the cost (a return of sales)
};

// The key of a row as its entries name it: its key columns' texts without their trailing
// blanks, joined by 0x1F (no GBK text holds that byte).
std::string KeyOfRow(const CTableRecord& row);

// What one posting of a line books: each change of a kept row goes through here, which
// makes the change in the record (the caller stores the record) and, for a book of a
// line, notes it; Note writes the notes once the posting has booked all.
class CLineBook {
 public:
  // A book that notes nothing: the taking back of a line whose bookings were not noted,
  // which works out again what it booked.
  CLineBook() = default;
  // The book of a posting of the line `id_key` of `line_table`.
  CLineBook(std::string line_table, std::string id_key);

  bool notes() const { return !line_table_.empty(); }
  const std::string& line_table() const { return line_table_; }
  const std::string& id_key() const { return id_key_; }

  // `amount` added to the double column of `row`.
  void Add(CTableRecord& row, const char* column, double amount);
  // An order line's open quantity `amount` added to the open-order row `row`.
  void Open(CCurrentStockRecord& row, double amount);
  // `amount` that moved the open quantity of the order line `key` of `lines` (OnOpen).
  void OnOpen(const std::string& lines, const std::string& key, double amount);
  // The document's Status set to 5, once its sum covers what is due (total less discount).
  void Settled(CTableRecord& document, const char* sum, const char* total, const char* discount);
  // The customer's LastDate moved forward to `date` when it sorts after it; an empty date
  // moves nothing and notes nothing.
  void LastDate(CCustomerRecord& customer, const std::string& date);
  // `amount` added to the customer's LRMoney and whole steps turned into points by `rule`.
  void Points(CCustomerRecord& customer, double amount, const CGlobalConfigRecord& rule);
  // `qty` added to the stock row's Qty and its RefCost moved by `mode`.
  void Stock(CCurrentStockRecord& stock, double qty, double unit_cost, StockMode mode);
  // `qty` issued from the stock-in line `in_key`, counted on its batch-list row.
  void BatchList(const std::string& in_key, double qty);
  // A cost layer of `table` made for the stock-in line `in_key`.
  void Layer(const char* table, const std::string& in_key, double qty, double cost);

  // Stores a row that the book changed (CDbGateway::Upsert's result); a row that its
  // upsert refuses keeps nothing of what the book noted for it. `stored`: whether the row
  // was found stored as it was read (CDbGateway::UpsertKnown), where the caller knows.
  int Store(CDbGateway& gateway, CTableRecord& row);
  int Store(CDbGateway& gateway, CTableRecord& row, std::optional<bool> stored);

  // Writes the notes, in the posting's transaction; the book is empty afterwards.
  void Note(CDbGateway& gateway);

 private:
  CLineBookingRecord& Entry(Booked kind, const CTableRecord* row, const char* column);

  std::string line_table_;
  std::string id_key_;
  std::vector<CLineBookingRecord> entries_;
};

// Whether the line has entries noted.
bool HasBookings(CDbGateway& gateway, const std::string& line_table, const std::string& id_key);
// Takes back what the line booked, by its entries, and forgets them. The kept rows that
// are gone are left so, but for the balance rows that the postings make (stock rows,
// cash and bank balances), which are made again.
void TakeBackBookings(CDbGateway& gateway, const std::string& line_table, const std::string& id_key);
// Moves the open quantity of the order line `order_line` by `change`: on its own open-order
// row as its Open entry stands, noted in `book` as OnOpen, when the line has one; false
// when it has none (the caller moves a row of its own choice).
bool MoveOrderLineOpen(CDbGateway& gateway, CLineBook& book, const CTableRecord& order_line, double change);
// An order line without an Open entry (noted by an older server) has been taken back by
// what it holds, its done quantity with it: the open quantity that the lines booked on it
// moved on an open-order row of their own choice is now the order line's part, and their
// entries for it become OnOpen entries on it, so that taking them back moves it where the
// order line stands then (nowhere, unless it is written again).
void AbsorbOpenMoves(CDbGateway& gateway, const std::string& table, const std::string& key);
// What the line `id_key` of `line_table` booked onto column `column` of the row of `table`
// with the key `key` (KeyOfRow), added up.
double BookedBy(CDbGateway& gateway, const std::string& line_table, const std::string& id_key,
                const std::string& table, const std::string& key, const std::string& column);
// What the entries of the lines still posted booked onto the row of `table` with the key
// `key` (KeyOfRow), by column: the sums of the amounts added.
std::map<std::string, double> BookedOnto(CDbGateway& gateway, const std::string& table, const std::string& key);
// A client's save of a row of a table whose columns the postings keep (TableDesc::posted):
// those of a stored row (`stored`) keep what is stored; those of a new one (`stored` null)
// take what the entries of the lines still posted booked onto its key, where they booked
// any (an order line deleted with its order and written again), and otherwise what the
// client sends (an opening balance), but for a line of a document, which has none (0).
// Whether `row` changed.
bool KeepPostedColumns(CTableRecord& row, const CTableRecord* stored, CDbGateway& gateway);
// The same for the row that a "W1" request carries, its stored row read by its key, the
// request's body written again where it changed.
void KeepPostedColumnsOf(CMessageRecord& request, CDbGateway& gateway);
// Whether the table of the code has columns that the postings keep.
bool HasPostedColumns(const std::string& code);
// The entries of a line of `table` follow the line to its new IDKey.
void MoveBookings(CDbGateway& gateway, const std::string& table, const std::string& old_key,
                  const std::string& new_key);

// The steps of the two kinds that depend on order, shared by the postings and the taking
// back. A stock row's quantity and moving-average cost after an entry:
struct StockState {
  double qty = 0;
  double cost = 0;
};
StockState StockStep(StockState s, double qty, double unit_cost, StockMode mode);
// A customer's LRMoney and LastMoney after `amount` and the conversion of whole steps by
// a rule of `step` amount for `points` (a rule below 1 in either converts nothing).
struct PointsState {
  double amount = 0;
  double points = 0;
};
PointsState PointsStep(PointsState s, double amount, double step, double points);
