/*
 * Moves table records between their members, message texts, recordsets and SQL statements, driven
 * by a table description instead of code per table. A description lists the columns in order with
 * a pointer to the member behind each, so every conversion is one loop over that list.
 * MakeTableDesc builds and checks a description, and a catalogue behind a mutex finds it by name.
 * CRowText writes rows straight from a recordset into message text without filling a record, and
 * has to give the same bytes as loading and then ToText. Empty texts are stored as one blank and
 * sent as empty again.
 */
#include "tables/record.h"

#include <charconv>
#include <map>
#include <stdexcept>

#include "message/text_utils.h"
#include "message/value_access.h"
#include "platform/mutex.h"
#include "platform/text.h"

using plat::db::Recordset;
using plat::db::Value;

namespace {

// Texts the server writes: an empty text is stored as one blank, so that a key saved
// empty is found again by an empty key and a second save of it stays one row.
Value StoredText(const std::string& v) { return Value::Text(v.empty() ? std::string(" ") : v); }

std::string QuoteSql(const std::string& v) { return QuoteLiteral(v, '\''); }

}  // namespace

// Finds a column without regard to ASCII case by comparing uppercase forms, and returns its index
// or -1. The columns' upper names must be filled in before the first call.
int TableDesc::FindColumn(const std::string& column_name) const {
  const std::string upper_name = UpperAscii(column_name);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].upper == upper_name) return static_cast<int>(i);
  }
  return -1;
}

// Returns 0 at the first text longer than its column, else 1. Lengths count bytes, so a 20-byte
// column holds ten two-byte GBK characters; a length of 0 means no limit.
int CTableRecord::CheckLengths() const {
  for (const ColumnDesc& c : desc_->columns) {
    if (c.type == ColType::Text && c.length > 0 &&
        (this->*c.text).size() > static_cast<size_t>(c.length)) {
      return 0;
    }
  }
  return 1;
}

// Describes the first text column that is not valid GBK, or returns an empty text if there is
// none. The column with index unstored is passed over; -1 passes over none.
std::string CTableRecord::TextFault(int unstored) const {
  for (size_t i = 0; i < desc_->columns.size(); ++i) {
    const ColumnDesc& c = desc_->columns[i];
    if (c.type != ColType::Text || static_cast<int>(i) == unstored) continue;
    const std::string& text = this->*c.text;
    if (plat::GbkInvalidAt(text) != std::string::npos) {
      return desc_->name + "." + c.name + " is not a GBK text: " + plat::GbkFault(text);
    }
  }
  return std::string();
}

std::string CTableRecord::ColumnText(int column) const {
  const ColumnDesc& c = desc_->columns[static_cast<size_t>(column)];
  switch (c.type) {
    case ColType::Text: {
      const std::string& v = this->*c.text;
      // Undoes the blank that stands for an empty text in the table, so the receiver sees an empty
      // field.
      return v == " " ? std::string() : v;
    }
    case ColType::Long: return FormatInt(this->*c.whole);
    case ColType::Bool: return FormatInt(this->*c.yesno);
    case ColType::Double: {
      double v = this->*c.real;
      // Zero is written as a bare 0, and so is negative zero, which compares equal to it.
      return v == 0.0 ? std::string("0") : FormatFixed(v, 0, 8);
    }
  }
  return std::string();
}

// Joins all columns in description order, with a separator after each one, the last included.
// FromText relies on this order, as no column names are sent.
int CTableRecord::ToText(CMessageRecord& message) const {
  message.CopyHeader(*this);
  std::string body;
  for (size_t i = 0; i < desc_->columns.size(); ++i) {
    body += ColumnText(static_cast<int>(i));
    body += kFieldSep;
  }
  message.socketmsg = std::move(body);
  return 1;
}

int CTableRecord::FromText(const CMessageRecord& message) {
  CopyHeader(message);
  // Works on a copy, because NextToken takes each token off the front of the text.
  std::string body = message.socketmsg;
  const std::string sep(1, kFieldSep);
  for (const ColumnDesc& c : desc_->columns) {
    std::string token = NextToken(body, sep);
    switch (c.type) {
      case ColType::Text: this->*c.text = std::move(token); break;
      case ColType::Long: this->*c.whole = LeadingInt(token); break;
      case ColType::Bool: this->*c.yesno = LeadingInt(token) != 0 ? 1 : 0; break;
      case ColType::Double: this->*c.real = TextToDouble(token); break;
    }
  }
  return 1;
}

int CTableRecord::ToMessage(std::string& wire) const {
  CMessageRecord message;
  ToText(message);
  return message.ToWireText(wire);
}

// Reads the recordset field at position into the member of the given column; the two numbers
// differ when a query returns its fields in another order.
void CTableRecord::LoadColumn(int column, Recordset& rs, int position) {
  const ColumnDesc& c = desc_->columns[static_cast<size_t>(column)];
  switch (c.type) {
    case ColType::Text: this->*c.text = GetDaoText(rs, position); break;
    case ColType::Long: this->*c.whole = GetDaoLong(rs, position); break;
    case ColType::Double: this->*c.real = GetDaoDouble(rs, position); break;
    case ColType::Bool: this->*c.yesno = GetDaoBool(rs, position) ? 1 : 0; break;
  }
}

namespace {

// Whether the recordset's fields are the table's columns in their order (a "select *" of
// the table), each found where the field map would find it.
bool FieldsAreColumns(Recordset& rs, const TableDesc& desc) {
  if (rs.FieldCount() != static_cast<int>(desc.columns.size())) return false;
  for (size_t i = 0; i < desc.columns.size(); ++i) {
    if (UpperAscii(rs.FieldName(static_cast<int>(i))) != desc.columns[i].upper) return false;
  }
  return true;
}

}  // namespace

// Loads the record by position when the fields are exactly the table's columns, which saves
// building a name map for each row. Otherwise it looks fields up by name, and columns the query
// lacks keep the value the record already had.
int CTableRecord::GetFieldsDao(Recordset& rs) {
  if (FieldsAreColumns(rs, *desc_)) {
    for (size_t i = 0; i < desc_->columns.size(); ++i) LoadColumn(static_cast<int>(i), rs, static_cast<int>(i));
    return 1;
  }
  const std::string map = DaoFieldMap(rs);
  for (size_t i = 0; i < desc_->columns.size(); ++i) {
    const ColumnDesc& c = desc_->columns[i];
    int position = FindInFieldMap(map, c.upper);
    // In a join a field may carry its table's name, so Qty of PurOrders is looked for as QTY and
    // then as PURORDERS.QTY.
    if (position < 0) position = FindInFieldMap(map, desc_->upper + "." + c.upper);
    if (position >= 0) LoadColumn(static_cast<int>(i), rs, position);
  }
  return 1;
}

CRowText::CRowText(const TableDesc& desc, Recordset& rs, bool odbc) : desc_(desc), odbc_(odbc) {
  // The same search as the loads do, once.
  const std::string map = odbc ? OdbcFieldMap(rs) : DaoFieldMap(rs);
  for (const ColumnDesc& c : desc.columns) {
    int position = FindInFieldMap(map, c.upper);
    if (position < 0 && !odbc) position = FindInFieldMap(map, desc.upper + "." + c.upper);
    // One entry per column, -1 for a missing one, so that Append can use the same index for both
    // lists.
    positions_.push_back(position);
  }
}

namespace {

void AppendInt(std::string& out, int64_t v) {
  // The longest 64-bit number takes 20 characters with its sign, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendDouble(std::string& out, double v) {
  if (v == 0.0) {
    out += '0';
  } else {
    out += FormatFixed(v, 0, 8);
  }
}

}  // namespace

// Appends the current row to out, one separator per column. The recordset must have the field
// order of the one given to the constructor, as positions are not looked up again.
void CRowText::Append(Recordset& rs, std::string& out) const {
  for (size_t i = 0; i < desc_.columns.size(); ++i) {
    const ColumnDesc& c = desc_.columns[i];
    const int position = positions_[i];
    if (position < 0) {
      // Not in the result: a fresh record's value.
      if (c.type != ColType::Text) out += '0';
    } else {
      if (c.type == ColType::Text) {
        // Both forms take a text as it stands (a missing one as ""), without a copy.
        const size_t at = out.size();
        // The text goes directly to the end of out; its start is remembered so that a lone blank
        // can be cut off again, as ColumnText does.
        rs.AppendText(position, out);
        if (out.size() == at + 1 && out[at] == ' ') out.resize(at);  // a single blank is written empty
        out += kFieldSep;
        continue;
      }
      const Value v = rs.GetValue(position);
      if (odbc_) {
        // GetFieldsOdbc reads every value as its text, a missing one as "".
        const std::string text = v.IsNull() ? std::string() : v.AsText();
        switch (c.type) {
          case ColType::Text: break;  // above
          case ColType::Long: AppendInt(out, TextToInt(text)); break;
          case ColType::Bool: out += TextToInt(text) != 0 ? '1' : '0'; break;
          case ColType::Double: AppendDouble(out, TextToDouble(text)); break;
        }
      } else {
        switch (c.type) {
          case ColType::Text: break;  // above
          case ColType::Long: AppendInt(out, v.AsLong()); break;
          case ColType::Bool: out += v.AsBool() ? '1' : '0'; break;
          case ColType::Double: AppendDouble(out, v.AsDouble()); break;
        }
      }
    }
    out += kFieldSep;
  }
}

// Gives an upper limit for the bytes Append adds for the current row, for reserving space
// beforehand.
size_t CRowText::Bound(Recordset& rs) const {
  // A whole number takes at most 11 bytes, a double's fixed form with 8 decimals at most 320.
  size_t bound = 0;
  for (size_t i = 0; i < desc_.columns.size(); ++i) {
    const int position = positions_[i];
    ++bound;  // the separator
    switch (desc_.columns[i].type) {
      case ColType::Text:
        if (position >= 0) bound += rs.TextBound(position);
        break;
      // The longest case is -2147483648, with 11 characters.
      case ColType::Long: bound += 11; break;
      case ColType::Bool: bound += 1; break;
      // The largest double has 309 digits before the point; sign, point and 8 decimals bring it to
      // 319.
      case ColType::Double: bound += 320; break;
    }
  }
  return bound;
}

int CTableRecord::GetFieldsOdbc(Recordset& rs) {
  const std::string map = OdbcFieldMap(rs);
  std::vector<std::string> values;
  OdbcRowValues(rs, values);
  return GetFieldsFromMap(map, values);
}

// Fills the record from one row's texts and a field map, so a map made once can serve many rows.
// Columns that are not in the map, or whose position lies past the end of values, stay unchanged.
int CTableRecord::GetFieldsFromMap(const std::string& map, const std::vector<std::string>& values) {
  for (const ColumnDesc& c : desc_->columns) {
    int position = FindInFieldMap(map, c.upper);
    if (position < 0 || static_cast<size_t>(position) >= values.size()) continue;
    const std::string& v = values[static_cast<size_t>(position)];
    switch (c.type) {
      case ColType::Text: this->*c.text = v; break;
      case ColType::Long: this->*c.whole = TextToInt(v); break;
      case ColType::Double: this->*c.real = TextToDouble(v); break;
      case ColType::Bool: this->*c.yesno = TextToInt(v) != 0 ? 1 : 0; break;
    }
  }
  return 1;
}

namespace {

// A column's value as the record statements write it.
std::string SqlValue(const CTableRecord& r, const ColumnDesc& c) {
  switch (c.type) {
    case ColType::Text: {
      const std::string& v = r.*c.text;
      // An empty text becomes a quoted blank, the same form that StoredText gives the recordset
      // writes.
      return v.empty() ? std::string("' '") : QuoteSql(v);
    }
    case ColType::Long: return FormatInt(r.*c.whole);
    case ColType::Bool: return FormatInt(r.*c.yesno);
    case ColType::Double: return FormatFixed(r.*c.real, 20, 10);
  }
  return std::string();
}

}  // namespace

// Gives every column's value in order but names no columns, so the description must list exactly
// the table's columns in the table's order.
std::string CTableRecord::BuildInsertSql(const std::string& table) const {
  std::string values;
  for (size_t i = 0; i < desc_->columns.size(); ++i) {
    if (i > 0) values += ", ";
    values += SqlValue(*this, desc_->columns[i]);
  }
  return "INSERT INTO " + table + " VALUES ( " + values + " )";
}

// Builds the condition from the leading key columns and assigns all the others, so the key itself
// is never changed. For ProductStructure, with two key columns, the condition tests PSPCODE and
// COMPCODE, and DEPCODE is the first column assigned.
std::string CTableRecord::BuildUpdateSql(const std::string& table) const {
  std::string condition;
  for (int i = 0; i < desc_->key_count; ++i) {
    const ColumnDesc& c = desc_->columns[static_cast<size_t>(i)];
    if (i > 0) condition += " and ";
    condition += table + "." + c.upper + " = ";
    // A key text is quoted as it is: an empty key stands as ''.
    condition += c.type == ColType::Text ? QuoteSql(this->*c.text) : SqlValue(*this, c);
  }
  std::string assignments;
  for (size_t i = static_cast<size_t>(desc_->key_count); i < desc_->columns.size(); ++i) {
    const ColumnDesc& c = desc_->columns[i];
    // Tests the text, not the index, because the loop starts behind the key and not at 0.
    if (!assignments.empty()) assignments += ", ";
    assignments += table + "." + c.upper + " = " + SqlValue(*this, c);
  }
  return "UPDATE " + table + " SET " + assignments + " WHERE  " + condition;
}

void CTableRecord::StoreColumn(Recordset& rs, int column) const {
  const ColumnDesc& c = desc_->columns[static_cast<size_t>(column)];
  switch (c.type) {
    case ColType::Text: SetDaoText(rs, c.name, StoredText(this->*c.text).AsText()); break;
    case ColType::Long: SetDaoLong(rs, c.name, this->*c.whole); break;
    case ColType::Double: SetDaoDouble(rs, c.name, this->*c.real); break;
    case ColType::Bool: SetDaoBool(rs, c.name, this->*c.yesno); break;
  }
}

// Writes every column, the key included, as a new row needs; SetNonKeyFields leaves the key of an
// existing row as it is.
int CTableRecord::SetFields(Recordset& rs) {
  for (size_t i = 0; i < desc_->columns.size(); ++i) StoreColumn(rs, static_cast<int>(i));
  return 1;
}

int CTableRecord::SetNonKeyFields(Recordset& rs) {
  for (size_t i = static_cast<size_t>(desc_->key_count); i < desc_->columns.size(); ++i) {
    StoreColumn(rs, static_cast<int>(i));
  }
  return 1;
}

// Returns the value in its stored form: an empty text comes out as one blank, and a yes/no column
// as a whole number.
Value CTableRecord::GetValue(int column) const {
  const ColumnDesc& c = desc_->columns[static_cast<size_t>(column)];
  switch (c.type) {
    case ColType::Text: return StoredText(this->*c.text);
    case ColType::Long: return Value::Long(this->*c.whole);
    case ColType::Double: return Value::Double(this->*c.real);
    case ColType::Bool: return Value::Long(this->*c.yesno);
  }
  return Value();
}

void CTableRecord::SetValue(int column, const Value& value) {
  const ColumnDesc& c = desc_->columns[static_cast<size_t>(column)];
  switch (c.type) {
    case ColType::Text: this->*c.text = value.AsText(); break;
    case ColType::Long: this->*c.whole = value.AsLong(); break;
    case ColType::Double: this->*c.real = value.AsDouble(); break;
    case ColType::Bool: this->*c.yesno = value.AsBool() ? 1 : 0; break;
  }
}

std::vector<Value> CTableRecord::KeyValues() const {
  std::vector<Value> key;
  for (int i = 0; i < desc_->key_count; ++i) key.push_back(GetValue(i));
  return key;
}

// Follows the order of the alternate key list, not that of the columns; a table without such a key
// gives an empty vector.
std::vector<Value> CTableRecord::AltKeyValues() const {
  std::vector<Value> key;
  for (int i : desc_->alt_key) key.push_back(GetValue(i));
  return key;
}

int SeekKey(Recordset& rs, const std::vector<Value>& key) {
  std::vector<Value> stored;
  stored.reserve(key.size());
  for (const Value& v : key) {
    // A caller's empty key text must become a blank to match the stored row. Keys from KeyValues
    // already have it and pass through unchanged.
    stored.push_back(v.kind() == Value::Kind::Text ? StoredText(v.AsText()) : v);
  }
  return rs.Seek(stored) ? 1 : 0;
}

namespace {

// Holds pointers only, so a registered description must live as long as the catalogue is used.
struct Catalogue {
  plat::Mutex mutex;
  std::map<std::string, const TableDesc*> by_name GUARDED_BY(mutex);
};

Catalogue& TheCatalogue() {
  // Created on first use, so a table can register itself during static initialization, whatever
  // order the source files are initialized in.
  static Catalogue catalogue;
  return catalogue;
}

}  // namespace

void RegisterTableDesc(const TableDesc& desc) {
  Catalogue& c = TheCatalogue();
  plat::MutexLock lock(c.mutex);
  // Registering a name a second time replaces the earlier entry.
  c.by_name[desc.name] = &desc;
}

// Matches the name exactly, case included, and returns null if no such table is registered.
const TableDesc* FindTableDesc(const std::string& name) {
  Catalogue& c = TheCatalogue();
  plat::MutexLock lock(c.mutex);
  auto it = c.by_name.find(name);
  return it == c.by_name.end() ? nullptr : it->second;
}

std::vector<const TableDesc*> AllTableDescs() {
  Catalogue& c = TheCatalogue();
  plat::MutexLock lock(c.mutex);
  std::vector<const TableDesc*> out;
  // The map keeps its names sorted, so the result is in name order whatever the order of
  // registration.
  for (const auto& [name, desc] : c.by_name) out.push_back(desc);
  return out;
}

// The member pointer is typed for CMessageHeader so that one ColumnDesc type fits all record
// classes; it may only be applied to a record of the class it was taken from.
ColumnDesc TextColumn(const char* name, int length, std::string CMessageHeader::*m) {
  ColumnDesc c{name, ColType::Text, length, nullptr, nullptr, nullptr, nullptr, {}};
  c.text = m;
  return c;
}
ColumnDesc LongColumn(const char* name, int32_t CMessageHeader::*m) {
  ColumnDesc c{name, ColType::Long, 0, nullptr, nullptr, nullptr, nullptr, {}};
  c.whole = m;
  return c;
}
ColumnDesc DoubleColumn(const char* name, double CMessageHeader::*m) {
  ColumnDesc c{name, ColType::Double, 0, nullptr, nullptr, nullptr, nullptr, {}};
  c.real = m;
  return c;
}
ColumnDesc BoolColumn(const char* name, unsigned char CMessageHeader::*m) {
  ColumnDesc c{name, ColType::Bool, 0, nullptr, nullptr, nullptr, nullptr, {}};
  c.yesno = m;
  return c;
}

// Builds a table's description and throws std::logic_error when the key count or a column name in
// the lists does not fit the columns.
TableDesc MakeTableDesc(const char* name, int key_count, const char* alt_key, const char* posted,
                        std::vector<ColumnDesc> columns, std::unique_ptr<CTableRecord> (*make)()) {
  TableDesc d;
  d.name = name;
  d.upper = UpperAscii(d.name);
  d.key_count = key_count;
  d.columns = std::move(columns);
  // Has to come before the lists are read, because FindColumn compares these uppercase names.
  for (ColumnDesc& c : d.columns) c.upper = UpperAscii(c.name);
  d.make = make;
  // Values below 1 are refused first, so the cast to an unsigned type never sees a negative count.
  if (key_count < 1 || key_count > 6 || static_cast<size_t>(key_count) > d.columns.size()) {
    throw std::logic_error("table " + d.name + ": key must be its first one to six columns");
  }
  std::string list = alt_key;
  while (!list.empty()) {
    std::string column = NextToken(list, ",");
    int index = d.FindColumn(column);
    if (index < 0) throw std::logic_error("table " + d.name + ": no column " + column);
    // For ManuIMR the list "CompCode,Period" gives the indexes 1 and 2.
    d.alt_key.push_back(index);
  }
  list = posted;
  while (!list.empty()) {
    std::string column = NextToken(list, ",");
    int index = d.FindColumn(column);
    // A posted column may not belong to the key, so an index below key_count is refused like an
    // unknown name.
    if (index < 0 || index < key_count) throw std::logic_error("table " + d.name + ": no kept column " + column);
    d.posted.push_back(index);
  }
  return d;
}
