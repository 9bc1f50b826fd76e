/*
 * Keeps a journal of what each posted line changed in the kept rows and uses it to take the line
 * back later. A posting sends its changes through CLineBook, which alters the records in memory
 * and collects entries; the caller stores the rows, and Note then numbers and writes the entries.
 * TakeBackBookings reads a line's entries, deletes them, undoes them from last to first on a cache
 * of rows, stores those rows, and only then works out statuses and batch lists from the new sums.
 * Posting and taking back share the same step functions for stock cost and points, so a replay
 * computes as the posting did. The remaining functions read or rewrite entries so that open order
 * quantities and posted columns stay in step with the journal.
 */
#include "rules/line_bookings.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/gateway.h"
#include "message/text_utils.h"
#include "rules/costing.h"
#include "rules/documents.h"
#include "rules/layer_takes.h"
#include "rules/posting_kinds.h"
#include "rules/rule_support.h"
#include "tables/partners/Customer.h"
#include "tables/registry.h"
#include "tables/stock/CurrentStock.h"
#include "tables/system/GlobalConfig.h"

LEDGER_DEFINE_TABLE(LineBooking)

namespace {

// Stored RowKey values contain this byte wherever a key has several columns, so changing it would
// leave the entries already written unsplittable and unmatched.
constexpr char kKeySeparator = '\x1f';

// Puts the key that KeyOfRow made back into the key columns of `row`.
void SetKeyOfRow(CTableRecord& row, const std::string& key) {
  const TableDesc& desc = row.desc();
  size_t from = 0;
  for (int k = 0; k < desc.key_count; ++k) {
    // The last part has no separator after it, so npos is cut down to the key's size. With the
    // parts "01" and "A7" the size is 5: the first pass takes 0 to 2 and sets from to 3, the
    // second finds nothing and takes 3 to 5. A key with fewer parts than the table has key columns
    // makes substr throw.
    const size_t end = std::min(key.find(kKeySeparator, from), key.size());
    const std::string part = key.substr(from, end - from);
    from = end + 1;
    const ColumnDesc& c = desc.columns[static_cast<size_t>(k)];
    switch (c.type) {
      case ColType::Text: row.*c.text = part; break;
      case ColType::Long: row.*c.whole = TextToInt(part); break;
      case ColType::Double: row.*c.real = TextToDouble(part); break;
      case ColType::Bool: row.*c.yesno = static_cast<unsigned char>(TextToInt(part) != 0); break;
    }
  }
}

// The rows that a posting makes where none is stored: taken back there, they are made
// again, as a posting would make them.
bool MadeByPostings(const std::string& table) {
  return table == "CurrentStock" || table == "CurrentStocks" || table == "ACLocalMoney" || table == "ACBankMoney";
}

using Where = BoundWhere;

plat::db::Value KindValue(Booked kind) { return plat::db::Value::Long(static_cast<int32_t>(kind)); }

Where WhereLine(const std::string& line_table, const std::string& id_key) {
  return std::move(Where().Is("LineTable", line_table).Is("IDKey", Bare(id_key)));
}

// The key is compared as given, unlike the id in WhereLine, so callers must pass it as KeyOfRow or
// Bare made it.
Where WhereRow(const std::string& table, const std::string& key) {
  return std::move(Where().Is("RowTable", table).Is("RowKey", key));
}

std::vector<CLineBookingRecord> ReadEntries(CDbGateway& gateway, const Where& where) {
  std::vector<CLineBookingRecord> entries;
  for (std::unique_ptr<CTableRecord>& row :
       ReadRows(gateway, CLineBookingRecord::Desc(), "select * from LineBooking" + where.text, where.params)) {
    entries.push_back(static_cast<const CLineBookingRecord&>(*row));
  }
  // Both uses of order rest on this sort: a chain is replayed forwards and a line's entries are
  // undone backwards. Seq is compared as text.
  std::sort(entries.begin(), entries.end(),
            [](const CLineBookingRecord& a, const CLineBookingRecord& b) { return a.Seq < b.Seq; });
  return entries;
}

// An entry just read is stored; one noted has a Seq of its own, new.
void Store(CDbGateway& gateway, CLineBookingRecord& entry, CDbGateway::Known known = CDbGateway::Known::Stored) {
  if (gateway.UpsertKnown(entry, known) != 1) {
    throw std::logic_error("a booking of " + entry.LineTable + " " + entry.IDKey + " does not fit its table");
  }
}

// Stores the entry's values before it (Was1, Was2), or its amount, alone: on an engine
// without an upsert statement one update of those columns, which leaves the index of the
// rows' keys as it stands.
void StoreColumns(CDbGateway& gateway, CLineBookingRecord& entry, const char* columns,
                  std::vector<plat::db::Value> values) {
  if (gateway.UpsertsInOneStatement(CLineBookingRecord::Desc())) {
    Store(gateway, entry);
    return;
  }
  // The values for the set list come first and the three key values after them, matching the order
  // of the placeholders. If the update touches no row, the whole entry is stored instead, and that
  // store throws when it fails.
  for (const std::string* key : {&entry.LineTable, &entry.IDKey, &entry.Seq}) values.push_back(TextValue(*key));
  if (gateway.ExecuteSql(std::string("update LineBooking set ") + columns + " where LineTable = ? and IDKey = ? and Seq = ?",
                         values) == 0) {
    Store(gateway, entry);
  }
}
void StoreWas(CDbGateway& gateway, CLineBookingRecord& entry) {
  StoreColumns(gateway, entry, "Was1 = ?, Was2 = ?",
               {plat::db::Value::Double(entry.Was1), plat::db::Value::Double(entry.Was2)});
}
void StoreAmount(CDbGateway& gateway, CLineBookingRecord& entry) {
  StoreColumns(gateway, entry, "Amount = ?", {plat::db::Value::Double(entry.Amount)});
}

// The kept rows that one taking back reads and changes, each read once and stored once.
class Rows {
 public:
  explicit Rows(CDbGateway& gateway) : gateway_(gateway) {}

  // The row of `table` with `key`; null when it is not stored and the postings do not
  // make it.
  CTableRecord* Find(const std::string& table, const std::string& key) {
    // A miss is remembered as well as a hit, so a row that is gone is looked up once. Map nodes do
    // not move, so a pointer handed out stays good while other rows are added, until StoreAll
    // clears the map.
    auto [it, fresh] = rows_.try_emplace({table, key});
    Row& row = it->second;
    if (fresh) {
      const TableDesc* desc = FindTableDesc(table);
      if (desc == nullptr) throw std::logic_error("undescribed table " + table);
      row.record = desc->make();
      SetKeyOfRow(*row.record, key);
      row.stored = gateway_.Get(*row.record) == 1;
      row.usable = row.stored || MadeByPostings(table);
    }
    if (!row.usable) return nullptr;
    // The caller gets a record it may change, so the row counts as changed from here on and is
    // written by StoreAll even if its amounts cancel out.
    row.changed = true;
    return row.record.get();
  }

  void StoreAll() {
    for (auto& [key, row] : rows_) {
      if (row.changed) gateway_.UpsertKnown(*row.record, row.stored ? CDbGateway::Known::Stored : CDbGateway::Known::New);
    }
    rows_.clear();
  }

 private:
  struct Row {
    std::unique_ptr<CTableRecord> record;
    bool stored = false;
    bool usable = false;
    bool changed = false;
  };
  CDbGateway& gateway_;
  std::map<std::pair<std::string, std::string>, Row> rows_;
};

// The two values of a row that a chain of entries moves, as the entries keep them (Was1,
// Was2): a stock row's Qty and RefCost, a customer's LRMoney and LastMoney.
struct Values {
  double first = 0;
  double second = 0;
  // Exact comparison is enough here: it only decides whether a later entry has to be written
  // again, and a tiny difference merely costs one more store.
  bool operator!=(const Values& o) const { return first != o.first || second != o.second; }
};
using ChainStep = Values (*)(const CLineBookingRecord& entry, Values before);

Values StockOfEntry(const CLineBookingRecord& e, Values v) {
  const StockState s =
      StockStep({v.first, v.second}, e.Amount, e.Arg1, static_cast<StockMode>(static_cast<int32_t>(e.Arg2)));
  return {s.qty, s.cost};
}
Values PointsOfEntry(const CLineBookingRecord& e, Values v) {
  const PointsState s = PointsStep({v.first, v.second}, e.Amount, e.Arg1, e.Arg2);
  return {s.amount, s.points};
}

// Takes the entry `e` of a kind that depends on order out of its row's chain: the entries
// noted after it on the row are worked again from the values before it, each keeping the
// values before it anew. The row's two values move by what the chain without `e` ends at
// against the chain with it.
void TakeOutOfChain(CDbGateway& gateway, const CLineBookingRecord& e, ChainStep step, double& first,
                    double& second) {
  // Two runs go side by side, one with the entry and one without. Say a stock row held 10 at cost
  // 2, this entry received 10 at 4 (giving 20 at 3) and a later one 10 at 9. With the entry the
  // chain ends at 30 at 5, without it at 20 at 5.5, so the row moves by -10 and +0.5, and the
  // later entry's values before it change from 20 and 3 to 10 and 2.
  const Values was{e.Was1, e.Was2};
  Values with = step(e, was);
  Values without = was;
  for (CLineBookingRecord& later :
       ReadEntries(gateway, WhereRow(e.RowTable, e.RowKey).Is("Kind", KindValue(static_cast<Booked>(e.Kind))).Is("Seq", e.Seq, " > "))) {
    with = step(later, with);
    // The later entry must get the values of the shorter chain before that chain steps over it;
    // after the step they would already include its own effect.
    if (Values{later.Was1, later.Was2} != without) {
      later.Was1 = without.first;
      later.Was2 = without.second;
      StoreWas(gateway, later);
    }
    without = step(later, without);
  }
  // Only the difference is applied, not the end of the replayed chain, so whatever moved the row's
  // values without an entry of this kind stays in them.
  first += without.first - with.first;
  second += without.second - with.second;
}

}  // namespace

std::string KeyOfRow(const CTableRecord& row) {
  const TableDesc& desc = row.desc();
  std::string key;
  for (int k = 0; k < desc.key_count; ++k) {
    if (k > 0) key += kKeySeparator;
    const ColumnDesc& c = desc.columns[static_cast<size_t>(k)];
    // Text is stripped so that a padded and an unpadded key name the same row. The other types go
    // in as text that SetKeyOfRow parses back by column type.
    key += c.type == ColType::Text ? Bare(row.*c.text) : row.ColumnText(k);
  }
  return key;
}

StockState StockStep(StockState s, double qty, double unit_cost, StockMode mode) {
  const double after = s.qty + qty;
  // An issue never touches the cost, even when it empties the stock. A receipt that ends at
  // quantity 0 clears the cost, which also keeps the average from dividing by zero. For example,
  // 10 at cost 2 plus 5 at 5 gives (25 + 20) / 15 = 3.
  if (mode != StockMode::Issue) {
    if (after == 0) {
      s.cost = 0;
    } else if (mode == StockMode::Average) {
      s.cost = (unit_cost * qty + s.cost * s.qty) / after;
    }
  }
  s.qty = after;
  return s;
}

PointsState PointsStep(PointsState s, double amount, double step, double points) {
  s.amount += amount;
  // The conversion works on the running amount, not on this entry's alone, so what earlier entries
  // left over can complete a step. That is why points depend on the order of entries.
  ConvertPointSteps(s.amount, s.points, step, points);
  return s;
}

CLineBook::CLineBook(std::string line_table, std::string id_key)
    : line_table_(std::move(line_table)), id_key_(Bare(std::move(id_key))) {}

CLineBookingRecord& CLineBook::Entry(Booked kind, const CTableRecord* row, const char* column) {
  // The reference points into a vector and is good only until the next entry is added, so callers
  // fill it in at once. Seq stays unset until Note.
  CLineBookingRecord& e = entries_.emplace_back();
  e.LineTable = line_table_;
  e.IDKey = id_key_;
  e.Kind = static_cast<int32_t>(kind);
  if (row != nullptr) {
    e.RowTable = row->desc().name;
    e.RowKey = KeyOfRow(*row);
  }
  if (column != nullptr) e.Col = column;
  return e;
}

void CLineBook::Add(CTableRecord& row, const char* column, double amount) {
  NumberAt(row, column) += amount;
  // The key is read from the row at this moment, so its key columns must be filled before the
  // call. A zero amount leaves no entry, as there would be nothing to subtract.
  if (notes() && amount != 0) Entry(Booked::Add, &row, column).Amount = amount;
}

void CLineBook::Open(CCurrentStockRecord& row, double amount) {
  row.Qty += amount;
  // Noted even at 0: the lines booked on the order line move it later.
  if (notes()) Entry(Booked::Open, &row, "Qty").Amount = amount;
}

void CLineBook::OnOpen(const std::string& lines, const std::string& key, double amount) {
  // The quantity itself is not moved here; the caller has done that, as MoveOrderLineOpen does
  // before it calls this.
  if (!notes()) return;
  CLineBookingRecord& e = Entry(Booked::OnOpen, nullptr, nullptr);
  e.RowTable = lines;
  e.RowKey = Bare(key);
  e.Amount = amount;
}

void CLineBook::Settled(CTableRecord& document, const char* sum, const char* total, const char* discount) {
  // Meeting the due amount exactly is enough: with a total of 100 and a discount of 10, a sum of
  // 90 settles the document and 89 does not.
  if (NumberAt(document, total) - NumberAt(document, discount) > NumberAt(document, sum)) return;
  int32_t& status = WholeAt(document, "Status");
  // A second entry would hold 5 as the status before it, and taking it back could then only
  // restore 5.
  if (status == 5) return;
  if (notes()) {
    CLineBookingRecord& e = Entry(Booked::Settled, &document, sum);
    e.Was1 = status;
    e.Text1 = total;
    e.Text2 = discount;
  }
  status = 5;
}

void CLineBook::LastDate(CCustomerRecord& customer, const std::string& date) {
  if (StoredLength(date) == 0) return;
  // Noted even when the date is too early to move the customer's, because it may become the latest
  // one once other dispatches are taken back. The old date must be read here, before the
  // assignment below replaces it.
  if (notes()) {
    CLineBookingRecord& e = Entry(Booked::LastDate, &customer, "LastDate");
    e.Text1 = date;
    e.Text2 = customer.LastDate;
  }
  // The date of the latest dispatch only moves forward.
  if (customer.LastDate < date) customer.LastDate = date;
}

void CLineBook::Points(CCustomerRecord& customer, double amount, const CGlobalConfigRecord& rule) {
  const double step = TextToDouble(rule.content);
  const double points = TextToDouble(rule.tt);
  const PointsState was{customer.LRMoney, customer.LastMoney};
  const PointsState now = PointsStep(was, amount, step, points);
  customer.LRMoney = now.amount;
  customer.LastMoney = now.points;
  if (!notes() || amount == 0) return;
  // The rule's two numbers are kept in the entry, so a replay uses the rule as it was at the
  // posting, even if the configuration has changed since.
  CLineBookingRecord& e = Entry(Booked::Points, &customer, "LRMoney");
  e.Amount = amount;
  e.Arg1 = step;
  e.Arg2 = points;
  e.Was1 = was.amount;
  e.Was2 = was.points;
}

void CLineBook::Stock(CCurrentStockRecord& stock, double qty, double unit_cost, StockMode mode) {
  const StockState was{stock.Qty, stock.RefCost};
  const StockState now = StockStep(was, qty, unit_cost, mode);
  stock.Qty = now.qty;
  stock.RefCost = now.cost;
  // Noted even for a quantity of 0, since a receipt step that ends at quantity 0 still clears the
  // cost.
  if (!notes()) return;
  CLineBookingRecord& e = Entry(Booked::Stock, &stock, "Qty");
  e.Amount = qty;
  e.Arg1 = unit_cost;
  e.Arg2 = static_cast<double>(static_cast<int32_t>(mode));
  e.Was1 = was.qty;
  e.Was2 = was.cost;
}

void CLineBook::BatchList(const std::string& in_key, double qty) {
  if (!notes()) return;
  CLineBookingRecord& e = Entry(Booked::BatchList, nullptr, nullptr);
  e.RowTable = "RecordIns";
  e.RowKey = Bare(in_key);
  e.Amount = qty;
}

void CLineBook::Layer(const char* table, const std::string& in_key, double qty, double cost) {
  if (!notes()) return;
  CLineBookingRecord& e = Entry(Booked::Layer, nullptr, "Qty");
  e.RowTable = table;
  e.RowKey = Bare(in_key);
  e.Amount = qty;
  e.Arg1 = cost;
}

int CLineBook::Store(CDbGateway& gateway, CTableRecord& row) { return Store(gateway, row, std::nullopt); }

int CLineBook::Store(CDbGateway& gateway, CTableRecord& row, std::optional<bool> known) {
  const int stored = !known ? gateway.Upsert(row)
                            : gateway.UpsertKnown(row, *known ? CDbGateway::Known::Stored : CDbGateway::Known::New);
  // Only entries still held in memory can be dropped, so rows must be stored before Note writes
  // and empties the list. Otherwise the journal would keep amounts that never reached the row.
  if (stored == 0 && notes()) {
    const std::string table = row.desc().name;
    const std::string key = KeyOfRow(row);
    std::erase_if(entries_, [&](const CLineBookingRecord& e) { return e.RowTable == table && e.RowKey == key; });
  }
  return stored;
}

void CLineBook::Note(CDbGateway& gateway) {
  for (CLineBookingRecord& e : entries_) {
    // Marks are given in the order in which the changes were made, so sorting by Seq gives that
    // order back when chains are replayed.
    e.Seq = NewLayerMark();
    // An entry that does not fit its table is not kept, as a row's that its upsert refuses.
    gateway.UpsertKnown(e, CDbGateway::Known::New);
  }
  entries_.clear();
}

bool HasBookings(CDbGateway& gateway, const std::string& line_table, const std::string& id_key) {
  const Where where = WhereLine(line_table, id_key);
  return AnyRow(gateway, "select * from LineBooking" + where.text, where.params);
}

void TakeBackBookings(CDbGateway& gateway, const std::string& line_table, const std::string& id_key) {
  const Where of_line = WhereLine(line_table, id_key);
  std::vector<CLineBookingRecord> entries = ReadEntries(gateway, of_line);
  if (entries.empty()) return;
  // Gone first: the chains and the dates that the entries of other lines make are
  // worked out without them.
  // The server's own table: no rule or trigger of a client's does away with the delete.
  gateway.ExecuteSql("delete * from LineBooking" + of_line.text, of_line.params);
  Rows rows(gateway);
  std::vector<const CLineBookingRecord*> derived;
  // Newest first, because the entries in memory are not refreshed during the loop. When a line has
  // two stock entries on one row, the later one's values before it still include the earlier one,
  // so the later must leave the chain first.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const CLineBookingRecord& e = *it;
    switch (static_cast<Booked>(e.Kind)) {
      case Booked::Add:
      case Booked::Open:
        if (CTableRecord* row = rows.Find(e.RowTable, e.RowKey)) NumberAt(*row, e.Col.c_str()) -= e.Amount;
        break;
      case Booked::OnOpen: {
        // The open quantity of the order line moves back where its Open entry stands now;
        // an order line taken back since took this line's part with its own.
        std::vector<CLineBookingRecord> open =
            ReadEntries(gateway, WhereLine(e.RowTable, e.RowKey).Is("Kind", KindValue(Booked::Open)));
        if (open.empty()) break;
        // Subtracting the signed amount reverses the move: if an entry of -4 brought the open
        // quantity from 10 to 6, then 6 - (-4) gives 10 again. The Open entry and its stock row
        // must move together, since taking back the order line subtracts whatever the entry holds
        // by then.
        open.front().Amount -= e.Amount;
        StoreAmount(gateway, open.front());
        if (CTableRecord* row = rows.Find("CurrentStock", open.front().RowKey)) NumberAt(*row, "Qty") -= e.Amount;
        break;
      }
      case Booked::Stock:
        if (CTableRecord* row = rows.Find(e.RowTable, e.RowKey)) {
          auto& stock = static_cast<CCurrentStockRecord&>(*row);
          TakeOutOfChain(gateway, e, StockOfEntry, stock.Qty, stock.RefCost);
        }
        break;
      case Booked::Points:
        if (CTableRecord* row = rows.Find(e.RowTable, e.RowKey)) {
          auto& customer = static_cast<CCustomerRecord&>(*row);
          TakeOutOfChain(gateway, e, PointsOfEntry, customer.LRMoney, customer.LastMoney);
        }
        break;
      case Booked::LastDate:
        if (CTableRecord* row = rows.Find(e.RowTable, e.RowKey)) {
          auto& customer = static_cast<CCustomerRecord&>(*row);
          // The date the customer had before any dispatch still standing, and the latest of
          // theirs. The entries noted after this one keep the one before it as their floor.
          const Where where = WhereRow(e.RowTable, e.RowKey).Is("Kind", KindValue(Booked::LastDate));
          // Say the customer stood at the 1st, dispatch A offered the 10th and B the 15th, so B
          // holds the 10th as the date before it. Taking back A finds the 1st as opening and
          // lowers B's date before to it, while the customer stays at the 15th. Taking back B
          // later then gives the 1st, not the 10th of a dispatch that is gone.
          std::string opening = Bare(e.Text2);
          std::string latest;
          {
            auto rs = gateway.OpenQuery("select min(Text2), max(Text1) from LineBooking" + where.text, where.params);
            // An aggregate without matching entries still returns a row, with nulls in it, so each
            // value is tested. The entry's own earlier date and an empty latest then stand.
            if (!rs->IsEOF()) {
              if (!rs->GetValue(0).IsNull()) opening = std::min(opening, Bare(rs->GetValue(0).AsText()));
              if (!rs->GetValue(1).IsNull()) latest = Bare(rs->GetValue(1).AsText());
            }
          }
          Where above = where;
          above.Is("Text2", opening, " > ");
          // The placeholder of the set clause comes before those of the where clause, so its value
          // has to go in front.
          above.params.insert(above.params.begin(), TextValue(opening));
          gateway.ExecuteSql("update LineBooking set Text2 = ?" + above.text, above.params);
          // A date that no dispatch offered (set otherwise) stays.
          const std::string offered = std::max({Bare(e.Text1), latest, opening});
          if (Bare(customer.LastDate) <= offered) customer.LastDate = std::max(opening, latest);
        }
        break;
      case Booked::Layer:
        gateway.DeleteAll(e.RowTable, " where IDKey = ?", {TextValue(e.RowKey)});
        break;
      case Booked::Settled:
      case Booked::BatchList: derived.push_back(&e); break;
    }
  }
  // The rows must be in the database before the next loop, which reads documents and batch lists
  // from there and would otherwise judge them by the old sums. The pointers in derived stay good
  // because entries is not changed any more.
  rows.StoreAll();
  // What follows from the sums as they now stand.
  for (const CLineBookingRecord* e : derived) {
    if (static_cast<Booked>(e->Kind) == Booked::BatchList) {
      SyncBatchList(gateway, e->RowKey);
      continue;
    }
    const TableDesc* desc = FindTableDesc(e->RowTable);
    if (desc == nullptr) continue;
    std::unique_ptr<CTableRecord> document = desc->make();
    SetKeyOfRow(*document, e->RowKey);
    if (gateway.Get(*document) == 0) continue;
    int32_t& status = WholeAt(*document, "Status");
    // The same test as in CLineBook::Settled, on the reduced sum: with 100 less 10 due and the sum
    // down from 90 to 60, the document is no longer covered and gets its earlier status back. A
    // status that is no longer 5 was changed by something else and is left alone.
    const bool covered = NumberAt(*document, e->Text1.c_str()) - NumberAt(*document, e->Text2.c_str()) <=
                         NumberAt(*document, e->Col.c_str());
    if (status != 5 || covered) continue;
    status = static_cast<int32_t>(e->Was1);
    gateway.UpsertKnown(*document, CDbGateway::Known::Stored);
  }
}

bool MoveOrderLineOpen(CDbGateway& gateway, CLineBook& book, const CTableRecord& order_line, double change) {
  const std::string& table = order_line.desc().name;
  const std::string& key = TextAt(order_line, "IDKey");
  std::vector<CLineBookingRecord> open =
      ReadEntries(gateway, WhereLine(table, key).Is("Kind", KindValue(Booked::Open)));
  if (open.empty()) return false;
  // The entry follows the row, so it always tells the order line's present share of it. From 10
  // open, a change of -4 leaves 6 in the entry, and taking back the order line then removes 6, not
  // 10.
  open.front().Amount += change;
  StoreAmount(gateway, open.front());
  CCurrentStockRecord row;
  SetKeyOfRow(row, open.front().RowKey);
  const bool stored = gateway.Get(row) == 1;
  row.Qty += change;
  gateway.UpsertKnown(row, stored ? CDbGateway::Known::Stored : CDbGateway::Known::New);
  book.OnOpen(table, key, change);
  return true;
}

double BookedBy(CDbGateway& gateway, const std::string& line_table, const std::string& id_key,
                const std::string& table, const std::string& key, const std::string& column) {
  double sum = 0;
  for (const CLineBookingRecord& e :
       ReadEntries(gateway, WhereLine(line_table, id_key).Is("RowTable", table).Is("RowKey", key).Is("Kind", KindValue(Booked::Add)))) {
    // Only Add entries are read, so quantities booked through Stock or Open are not part of this
    // sum. The column name must be passed without trailing blanks.
    if (Bare(e.Col) == column) sum += e.Amount;
  }
  return sum;
}

void AbsorbOpenMoves(CDbGateway& gateway, const std::string& table, const std::string& key) {
  // Lines that added something to the order line are gathered first, as a set, so that a line with
  // several such entries is rewritten once.
  std::set<std::pair<std::string, std::string>> lines;
  for (const CLineBookingRecord& e : ReadEntries(gateway, WhereRow(table, Bare(key)).Is("Kind", KindValue(Booked::Add)))) {
    lines.emplace(e.LineTable, e.IDKey);
  }
  for (const auto& [line_table, id_key] : lines) {
    for (CLineBookingRecord& e :
         ReadEntries(gateway, WhereLine(line_table, id_key).Is("RowTable", "CurrentStock").Is("Kind", KindValue(Booked::Add)))) {
      CCurrentStockRecord row;
      SetKeyOfRow(row, e.RowKey);
      // Only the key columns of the row are filled, from the entry and without a read, and the
      // warehouse code is one of them. These three codes mark the open-order rows; amounts on
      // other stock rows keep their Add entries.
      if (row.WhCode != "SaleOrder" && row.WhCode != "PurOrder" && row.WhCode != "ManuOrder") continue;
      e.Kind = static_cast<int32_t>(Booked::OnOpen);
      e.RowTable = table;
      e.RowKey = Bare(key);
      e.Col = " ";
      // The line, id and Seq are untouched, so this overwrites the same entry and it keeps its
      // place in the order.
      Store(gateway, e);
    }
  }
}

std::map<std::string, double> BookedOnto(CDbGateway& gateway, const std::string& table, const std::string& key) {
  std::map<std::string, double> sums;
  const Where where = WhereRow(table, key);
  // The numbers are Booked::Add, Open and Stock and must follow that enum. OnOpen is left out
  // because its amount is already contained in the Open entry it moved and would count twice;
  // Points is left out because part of its amount may have been converted.
  auto rs = gateway.OpenQuery("select Col, sum(Amount) from LineBooking" + where.text + " and Kind in (1, 2, 7) group by Col",
                              where.params);
  for (; !rs->IsEOF(); rs->MoveNext()) {
    if (rs->GetValue(1).IsNull()) continue;
    sums[Bare(rs->GetValue(0).AsText())] = rs->GetValue(1).AsDouble();
  }
  return sums;
}

bool KeepPostedColumns(CTableRecord& row, const CTableRecord* stored, CDbGateway& gateway) {
  const TableDesc& desc = row.desc();
  if (desc.posted.empty()) return false;
  if (stored != nullptr) {
    // Whatever the client sent in these columns is overwritten, so a form opened before a posting
    // cannot put old amounts back.
    for (int column : desc.posted) row.SetValue(column, stored->GetValue(column));
    return true;
  }
  // A stock-in line counts the issues drawn on it as it is saved (SaveStockInLine).
  if (SaveCountsIssues(desc)) return false;
  const std::map<std::string, double> booked = BookedOnto(gateway, desc.name, KeyOfRow(row));
  // A line of a document counts only what the documents booked on it: no opening.
  const TableEntry* entry = FindTableByName(desc.name);
  const bool document_line = entry != nullptr && DocumentOfLines(entry->code) != nullptr;
  bool changed = false;
  for (int column : desc.posted) {
    const ColumnDesc& c = desc.columns[static_cast<size_t>(column)];
    if (c.type != ColType::Double) continue;
    auto it = booked.find(c.name);
    // Without entries on the column, a row that is not a document line keeps the value sent, while
    // a document line falls through and gets 0.
    if (it == booked.end() && !document_line) continue;
    row.SetValue(column, plat::db::Value::Double(it == booked.end() ? 0.0 : it->second));
    changed = true;
  }
  return changed;
}

void KeepPostedColumnsOf(CMessageRecord& request, CDbGateway& gateway) {
  const TableEntry* entry = FindTableByCode(request.msgtype);
  if (entry == nullptr || entry->desc() == nullptr || entry->desc()->posted.empty()) return;
  std::unique_ptr<CTableRecord> row = entry->desc()->make();
  row->FromText(request);
  std::unique_ptr<CTableRecord> stored = entry->desc()->make();
  // Filled from the request too, so that it carries the key by which Get finds the stored row. On
  // a miss it is not used, and null is passed on instead.
  stored->FromText(request);
  const bool found = gateway.Get(*stored) == 1;
  if (KeepPostedColumns(*row, found ? stored.get() : nullptr, gateway)) row->ToText(request);
}

bool HasPostedColumns(const std::string& code) {
  const TableEntry* entry = FindTableByCode(code);
  return entry != nullptr && entry->desc() != nullptr && !entry->desc()->posted.empty();
}

void MoveBookings(CDbGateway& gateway, const std::string& table, const std::string& old_key,
                  const std::string& new_key) {
  Where of_line = WhereLine(table, old_key);
  of_line.params.insert(of_line.params.begin(), TextValue(Bare(new_key)));
  gateway.ExecuteSql("update LineBooking set IDKey = ?" + of_line.text, of_line.params);
  // A line's id also stands as RowKey in the OnOpen entries of the lines booked on it. If those
  // kept the old id, taking such a line back would find no Open entry under it and the open
  // quantity would not move back.
  Where moves = WhereRow(table, Bare(old_key)).Is("Kind", KindValue(Booked::OnOpen));
  moves.params.insert(moves.params.begin(), TextValue(Bare(new_key)));
  gateway.ExecuteSql("update LineBooking set RowKey = ?" + moves.text, moves.params);
}
