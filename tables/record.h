// The one pattern of the table record classes. A table is described once, as data: its
// columns (name, type, length) in database order, how many leading columns form the key,
// and its alternate key. The record class of the table (CDistrictCodeRecord) is generated
// from that description with typed members named as the columns, and every operation
// (body text, recordsets, column maps, SQL) walks the description.
//
// Describing a table, in its own header:
//
//   #define LEDGER_DistrictCode_COLUMNS(TEXT, LONG, DOUBLE, BOOL)
//     TEXT(DistCode, 16) TEXT(CompCode, 16) LONG(Grade) BOOL(EndFlag) TEXT(updatetime, 20)
//   (with a backslash ending every line of the column list but its last)
//   LEDGER_RECORD_CLASS(DistrictCode, /*key columns*/ 2, /*alternate key*/ "CompCode,DistName")
//
// and in its source file, which registers it:
//
//   LEDGER_DEFINE_TABLE(DistrictCode)
//
// The compiler checks the description against itself and against the table's registry
// line (tables/table_checks.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "message/message.h"
#include "platform/db/db.h"
#include "tables/table_checks.h"

enum class ColType : uint8_t { Text, Long, Double, Bool };

class CTableRecord;

// One column of a table: its name as the table defines it, its type, its maximum length
// in bytes (texts only) and where the record class keeps its value.
struct ColumnDesc {
  const char* name;
  ColType type;
  int length;  // texts: maximum bytes, 0 for a memo of any length
  std::string CMessageHeader::*text = nullptr;
  int32_t CMessageHeader::*whole = nullptr;
  double CMessageHeader::*real = nullptr;
  unsigned char CMessageHeader::*yesno = nullptr;
  std::string upper;  // the name in upper case, as column maps and statements use it
};

// Everything that varies between the tables.
struct TableDesc {
  std::string name;
  std::string upper;
  int key_count = 0;
  std::vector<ColumnDesc> columns;
  std::vector<int> alt_key;  // column indexes in the alternate key's own order
  // The columns whose values the postings keep (balances, done quantities, settled
  // status): a client's save of a stored row keeps what is stored in them.
  std::vector<int> posted;
  std::unique_ptr<CTableRecord> (*make)() = nullptr;

  int FindColumn(const std::string& column_name) const;  // case-insensitive; -1 if none
};

// Base of every table record class: a message header plus the columns described by its
// table. Copyable as a value; destroyed through its own type.
class CTableRecord : public CMessageHeader {
 public:
  // Virtual: the generic handlers make and destroy records of any table through this base.
  virtual ~CTableRecord() = default;
  CTableRecord(const CTableRecord&) = default;
  CTableRecord& operator=(const CTableRecord&) = default;

  const TableDesc& desc() const { return *desc_; }

  int CheckLengths() const;
  // Why the record cannot be stored as it is because a text of it is not GBK ("Table.Column
  // is not a GBK text: byte 0x80 at 3"); "" when every text is GBK. The column `unstored`
  // (if any) is not looked at.
  std::string TextFault(int unstored = -1) const;
  int ToText(CMessageRecord& message) const;
  int FromText(const CMessageRecord& message);
  int ToMessage(std::string& wire) const;

  int GetFields(plat::db::Recordset& rs) { return GetFieldsDao(rs); }
  int GetFieldsDao(plat::db::Recordset& rs);
  int GetFieldsOdbc(plat::db::Recordset& rs);
  int GetFieldsFromMap(const std::string& map, const std::vector<std::string>& values);

  std::string BuildInsertSql(const std::string& table) const;
  std::string BuildUpdateSql(const std::string& table) const;

  int SetFields(plat::db::Recordset& rs) override;
  int SetNonKeyFields(plat::db::Recordset& rs);

  // Column values by index, typed as the engines take them.
  plat::db::Value GetValue(int column) const;
  void SetValue(int column, const plat::db::Value& value);
  // The key columns' values in key order, and those of the alternate key in its order.
  std::vector<plat::db::Value> KeyValues() const;
  std::vector<plat::db::Value> AltKeyValues() const;

  // The column's text form in the record body ("" for an empty or single-blank text).
  std::string ColumnText(int column) const;

 protected:
  explicit CTableRecord(const TableDesc* desc) : desc_(desc) {}

 private:
  void LoadColumn(int column, plat::db::Recordset& rs, int position);
  void StoreColumn(plat::db::Recordset& rs, int column) const;

  const TableDesc* desc_;
};

// Renders the rows of a query as the record text of a table: the body that ToText writes
// after GetFieldsDao (or, for `odbc`, GetFieldsOdbc) has loaded the row into a fresh
// record. The result's columns are found once for all its rows.
class CRowText {
 public:
  CRowText(const TableDesc& desc, plat::db::Recordset& rs, bool odbc);
  // Appends the record text of the recordset's current row.
  void Append(plat::db::Recordset& rs, std::string& out) const;
  // The most bytes that Append adds for the current row, told before it is rendered.
  size_t Bound(plat::db::Recordset& rs) const;

 private:
  const TableDesc& desc_;
  std::vector<int> positions_;  // for each column, its place in the result or -1
  bool odbc_;
};

// Finds the row of a table-type recordset whose key equals the values (texts as texts,
// whole numbers as integers, doubles as doubles) and makes it current; 1 if found.
int SeekKey(plat::db::Recordset& rs, const std::vector<plat::db::Value>& key);

inline plat::db::Value ToKeyValue(const std::string& v) { return plat::db::Value::Text(v); }
inline plat::db::Value ToKeyValue(const char* v) { return plat::db::Value::Text(v); }
inline plat::db::Value ToKeyValue(int32_t v) { return plat::db::Value::Long(v); }
inline plat::db::Value ToKeyValue(double v) { return plat::db::Value::Double(v); }
template <typename... Args>
int SeekKey(plat::db::Recordset& rs, const Args&... key) {
  return SeekKey(rs, std::vector<plat::db::Value>{ToKeyValue(key)...});
}

// Adds a described table to the catalogue that the registry consults; run by
// LEDGER_DEFINE_TABLE at start-up.
void RegisterTableDesc(const TableDesc& desc);
// The description of a table by its exact name, or nullptr when it is not described.
const TableDesc* FindTableDesc(const std::string& name);
// Every registered description, by name: the registry's tables and the server's own
// tables that no client names (kept by the rules beside the business tables).
std::vector<const TableDesc*> AllTableDescs();

// Helpers the macros use to build a description.
ColumnDesc TextColumn(const char* name, int length, std::string CMessageHeader::*m);
ColumnDesc LongColumn(const char* name, int32_t CMessageHeader::*m);
ColumnDesc DoubleColumn(const char* name, double CMessageHeader::*m);
ColumnDesc BoolColumn(const char* name, unsigned char CMessageHeader::*m);
TableDesc MakeTableDesc(const char* name, int key_count, const char* alt_key, const char* posted,
                        std::vector<ColumnDesc> columns,
                        std::unique_ptr<CTableRecord> (*make)());

#define LEDGER_MEMBER_TEXT_(n, len) std::string n;
#define LEDGER_MEMBER_LONG_(n) int32_t n = 0;
#define LEDGER_MEMBER_DOUBLE_(n) double n = 0;
#define LEDGER_MEMBER_BOOL_(n) unsigned char n = 0;

#define LEDGER_NAME_TEXT_(n, len) #n ","
#define LEDGER_NAME_OTHER_(n) #n ","

// The facts of table `Name` that a record class holds besides its columns: `keys` leading
// key columns, the alternate key as a comma-separated column list in its own order (""
// when the table has none), the columns the postings keep as such a list, and its column
// names, each followed by a comma. A record class written out rather than by
// LEDGER_RECORD_CLASS states them with LEDGER_TABLE_KEYS.
#define LEDGER_TABLE_FACTS(Name, keys, alt_key, posted) \
  static constexpr int kKeyCount = keys;                \
  static constexpr const char* kAltKey = alt_key;       \
  static constexpr const char* kPostedColumns = posted; \
  static constexpr const char* kColumnNames =           \
      LEDGER_##Name##_COLUMNS(LEDGER_NAME_TEXT_, LEDGER_NAME_OTHER_, LEDGER_NAME_OTHER_, LEDGER_NAME_OTHER_);
#define LEDGER_TABLE_KEYS(Name, keys, alt_key) LEDGER_TABLE_FACTS(Name, keys, alt_key, "")

// The record class of table `Name`, from LEDGER_<Name>_COLUMNS, its key and alternate key;
// the _POSTED form also names the columns that the postings keep (TableDesc::posted).
#define LEDGER_RECORD_CLASS_POSTED(Name, keys, alt_key, posted)         \
  class C##Name##Record : public CTableRecord {                         \
   public:                                                              \
    C##Name##Record() : CTableRecord(&Desc()) {}                        \
    static const TableDesc& Desc();                                     \
    LEDGER_TABLE_FACTS(Name, keys, alt_key, posted)                     \
    LEDGER_##Name##_COLUMNS(LEDGER_MEMBER_TEXT_, LEDGER_MEMBER_LONG_,   \
                            LEDGER_MEMBER_DOUBLE_, LEDGER_MEMBER_BOOL_) \
  };
#define LEDGER_RECORD_CLASS(Name, keys, alt_key) LEDGER_RECORD_CLASS_POSTED(Name, keys, alt_key, "")

#define LEDGER_COL_TEXT_(n, len) \
  TextColumn(#n, len, static_cast<std::string CMessageHeader::*>(&Self::n)),
#define LEDGER_COL_LONG_(n) LongColumn(#n, static_cast<int32_t CMessageHeader::*>(&Self::n)),
#define LEDGER_COL_DOUBLE_(n) DoubleColumn(#n, static_cast<double CMessageHeader::*>(&Self::n)),
#define LEDGER_COL_BOOL_(n) \
  BoolColumn(#n, static_cast<unsigned char CMessageHeader::*>(&Self::n)),

// The description of table `Name`, from its record class.
#define LEDGER_DEFINE_TABLE(Name)                                                                    \
  static_assert(table_checks::KeyFits(C##Name##Record::kKeyCount, C##Name##Record::kColumnNames),    \
                #Name ": the key must be the table's first one to six columns");                     \
  static_assert(table_checks::NamesColumns(C##Name##Record::kAltKey, C##Name##Record::kColumnNames), \
                #Name ": the alternate key names a column the table does not have");                 \
  static_assert(table_checks::AltKeyAgreesWithRegistry(#Name, C##Name##Record::kAltKey),             \
                #Name ": its registry line must answer ReadS exactly when it has an alternate key"); \
  static_assert(table_checks::NamesColumns(C##Name##Record::kPostedColumns, C##Name##Record::kColumnNames), \
                #Name ": the columns the postings keep must be the table's");                        \
  const TableDesc& C##Name##Record::Desc() {                                                         \
    using Self = C##Name##Record;                                                                    \
    static const TableDesc desc = MakeTableDesc(                                                     \
        #Name, Self::kKeyCount, Self::kAltKey, Self::kPostedColumns,                                 \
        {LEDGER_##Name##_COLUMNS(LEDGER_COL_TEXT_, LEDGER_COL_LONG_, LEDGER_COL_DOUBLE_,             \
                                 LEDGER_COL_BOOL_)},                                                 \
        []() -> std::unique_ptr<CTableRecord> { return std::make_unique<Self>(); });                 \
    return desc;                                                                                     \
  }                                                                                                  \
  namespace {                                                                                        \
  const bool registered_##Name = (RegisterTableDesc(C##Name##Record::Desc()), true);                 \
  }
