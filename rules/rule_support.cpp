/*
 * Turns rule values into statement text or bound markers, loads selections into records and
 * answers questions about the stock option. TextValue and Quoted both write an empty text as one
 * blank, and SameText and StoredLength take that blank as empty again. Access to a column by name
 * looks it up in the table's descriptor, whose member pointer is then applied to the record.
 */
#include "rules/rule_support.h"

#include <algorithm>

#include <stdexcept>

#include "db/gateway.h"
#include "tables/record.h"
#include "tables/system/GlobalConfig.h"

std::string Bare(std::string text) {
  // For a text of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

plat::db::Value TextValue(const std::string& value) { return plat::db::Value::Text(value.empty() ? " " : value); }

std::string BoundKeyList(const std::vector<std::string>& keys, size_t first, size_t at_once,
                         std::vector<plat::db::Value>& params) {
  // `first` must not exceed keys.size(), as the unsigned subtraction would wrap; equal to it, the
  // list comes out empty.
  const size_t count = std::min(at_once, keys.size() - first);
  // With at_once 50, 3 remaining keys give "?,?,?", while 7 give 50 markers with the seventh key
  // bound 44 times; repeats do not change what an "in" list matches.
  const size_t markers = count <= 4 ? count : at_once;
  std::string list;
  for (size_t i = 0; i < markers; ++i) {
    list += i == 0 ? "?" : ",?";
    params.push_back(TextValue(keys[first + std::min(i, count - 1)]));
  }
  return list;
}

std::string Quoted(const std::string& value) {
  std::string out = " \"";
  if (value.empty()) out += ' ';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += "\" ";
  return out;
}

bool SameText(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // Exactly one blank counts as empty, so a text padded to several blanks needs Bare first.
  return (a.empty() || a == " ") && (b.empty() || b == " ");
}

// A text shorter than four bytes compares unequal instead of raising; all of `prefix` is compared,
// so a longer one never matches.
bool StartsWith4(const std::string& text, const char* prefix) { return text.compare(0, 4, prefix) == 0; }

size_t StoredLength(const std::string& text) { return text == " " ? 0 : text.size(); }

namespace {

const ColumnDesc& ColumnOf(const CTableRecord& record, const char* column, ColType type) {
  const TableDesc& desc = record.desc();
  const int index = desc.FindColumn(column);
  // The type is checked too because each accessor applies the member pointer of its own column
  // type.
  if (index < 0 || desc.columns[static_cast<size_t>(index)].type != type) {
    throw std::logic_error("table " + desc.name + " has no column " + column + " of that type");
  }
  return desc.columns[static_cast<size_t>(index)];
}

}  // namespace

std::string& TextAt(CTableRecord& record, const char* column) {
  return record.*(ColumnOf(record, column, ColType::Text).text);
}
const std::string& TextAt(const CTableRecord& record, const char* column) {
  return record.*(ColumnOf(record, column, ColType::Text).text);
}
double& NumberAt(CTableRecord& record, const char* column) {
  return record.*(ColumnOf(record, column, ColType::Double).real);
}
double NumberAt(const CTableRecord& record, const char* column) {
  return record.*(ColumnOf(record, column, ColType::Double).real);
}

int32_t& WholeAt(CTableRecord& record, const char* column) {
  return record.*(ColumnOf(record, column, ColType::Long).whole);
}

namespace {

std::vector<std::unique_ptr<CTableRecord>> RowsOf(CDbGateway& gateway, const TableDesc& table,
                                                  std::unique_ptr<plat::db::Recordset> rs) {
  std::vector<std::unique_ptr<CTableRecord>> rows;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    std::unique_ptr<CTableRecord> row = table.make();
    if (gateway.is_odbc()) {
      row->GetFieldsOdbc(*rs);
    } else {
      row->GetFieldsDao(*rs);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::vector<std::unique_ptr<CTableRecord>> ReadRows(CDbGateway& gateway, const TableDesc& table,
                                                    const std::string& jet_select) {
  return RowsOf(gateway, table, gateway.OpenQuery(jet_select));
}

std::vector<std::unique_ptr<CTableRecord>> ReadRows(CDbGateway& gateway, const TableDesc& table,
                                                    const std::string& jet_select,
                                                    const std::vector<plat::db::Value>& params) {
  return RowsOf(gateway, table, gateway.OpenQuery(jet_select, params));
}

bool AnyRow(CDbGateway& gateway, const std::string& jet_select) { return !gateway.OpenQuery(jet_select)->IsEOF(); }

bool AnyRow(CDbGateway& gateway, const std::string& jet_select, const std::vector<plat::db::Value>& params) {
  return !gateway.OpenQuery(jet_select, params)->IsEOF();
}

bool StockOptionHolds(CDbGateway& gateway, char letter) {
  CGlobalConfigRecord option;
  option.mainid = "CurrentStock";
  option.subid = "Change";
  option.CompCode = "001";
  if (gateway.Get(option) == 0) return false;
  return option.content.find(letter) != std::string::npos;
}

bool AwaitsVerifier(CDbGateway& gateway, const std::string& document_code, const char* prefix, char letter,
                    const std::string& verifier_mark) {
  // The prefix is tested first, so documents with other codes never read the option. A one-byte
  // mark, such as the stored blank, still counts as unverified.
  return StartsWith4(document_code, prefix) && StockOptionHolds(gateway, letter) && verifier_mark.size() < 2;
}
