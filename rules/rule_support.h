// Small pieces that the posting rules share: the value form of their statements, column
// access by name for the rules that one table of codes drives, and reading the rows of a
// selection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/db.h"
#include "tables/registry.h"

class CDbGateway;
class CTableRecord;
struct TableDesc;

// A value as the rules' statements write it after a fragment that ends in "= ": a blank,
// the value between double quotes with every double quote inside it doubled, a blank. An
// empty value stands as the one blank that the tables store for an empty text.
std::string Quoted(const std::string& value);
// The text that Quoted writes, as a value to bind in its place (an empty text is the stored
// blank).
plat::db::Value TextValue(const std::string& value);
// A condition " where c1 = ? and c2 > ? ..." with the values of its markers, to bind: the
// server's frequent statements are few texts, kept prepared.
struct BoundWhere {
  std::string text;
  std::vector<plat::db::Value> params;

  BoundWhere& Is(const char* column, plat::db::Value value, const char* op = " = ") {
    text += (text.empty() ? " where " : " and ") + std::string(column) + op + "?";
    params.push_back(std::move(value));
    return *this;
  }
  BoundWhere& Is(const char* column, const std::string& value, const char* op = " = ") {
    return Is(column, TextValue(value), op);
  }
};

// The markers of an "in (...)" list of the keys from `first`, at most `at_once` of them, their
// values appended to `params`: a few keys have a marker each, more fill `at_once` markers
// (the last key again in those it leaves), so that a handful of texts serve every call.
std::string BoundKeyList(const std::vector<std::string>& keys, size_t first, size_t at_once,
                         std::vector<plat::db::Value>& params);
// A text as read, without the trailing blanks that PostgreSQL pads a stored text with.
std::string Bare(std::string text);

// Whether two texts hold the same stored value: an empty text and a single blank are the
// same (a row read back holds the blank that the request's empty text was stored as).
bool SameText(const std::string& a, const std::string& b);
// The first four bytes of a text equal `prefix` (a four-letter document prefix).
bool StartsWith4(const std::string& text, const char* prefix);
// The text's length in bytes, with a stored empty text (one blank) counting as empty.
size_t StoredLength(const std::string& text);

// Column access by name, for routines that serve several tables. The column must exist
// in the record's table with the named type; a missing one is a fault of the rule's own
// table of codes and raises std::logic_error.
std::string& TextAt(CTableRecord& record, const char* column);
const std::string& TextAt(const CTableRecord& record, const char* column);
double& NumberAt(CTableRecord& record, const char* column);
double NumberAt(const CTableRecord& record, const char* column);
int32_t& WholeAt(CTableRecord& record, const char* column);

// Every row of a selection in the Jet form, each loaded into a new record of `table`; the
// recordset is closed before the rows are handed back, so the caller may write to any
// table while it walks them.
std::vector<std::unique_ptr<CTableRecord>> ReadRows(CDbGateway& gateway, const TableDesc& table,
                                                    const std::string& jet_select);
// The same of a selection whose values are `?` markers bound to `params` (kept prepared).
std::vector<std::unique_ptr<CTableRecord>> ReadRows(CDbGateway& gateway, const TableDesc& table,
                                                    const std::string& jet_select,
                                                    const std::vector<plat::db::Value>& params);
// Whether a selection in the Jet form yields at least one row.
bool AnyRow(CDbGateway& gateway, const std::string& jet_select);
bool AnyRow(CDbGateway& gateway, const std::string& jet_select, const std::vector<plat::db::Value>& params);

// Whether the stock option (GlobalConfig "CurrentStock" / "Change" / "001") holds `letter`
// anywhere in its content; a missing row holds none.
bool StockOptionHolds(CDbGateway& gateway, char letter);

// The rule "a receipt coded QTRK (an issue coded QTCK) moves stock only once verified":
// true when the document's code has the prefix, the option holds the letter and the
// verifier mark is shorter than two bytes.
bool AwaitsVerifier(CDbGateway& gateway, const std::string& document_code, const char* prefix, char letter,
                    const std::string& verifier_mark);

// The rule of a table of codes whose entries name their table (a `table` member) for the
// table code `code`, or nullptr; the index by code is built once. A name the registry does
// not know is a fault of the table of codes and raises std::logic_error.
template <typename Rule, size_t N>
const Rule* RuleOfTableCode(const Rule (&rules)[N], const std::string& code) {
  static const std::unordered_map<std::string, const Rule*> by_code = [&rules] {
    std::unordered_map<std::string, const Rule*> m;
    for (const Rule& r : rules) m.emplace(TableCodeOf(r.table), &r);
    return m;
  }();
  auto it = by_code.find(code);
  return it == by_code.end() ? nullptr : it->second;
}
