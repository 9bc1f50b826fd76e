// A record of a table named at run time, the named columns set from their texts, for the
// tests that walk tables by name.
#pragma once

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tables/record.h"

namespace testsupport {

using ColumnTexts = std::vector<std::pair<const char*, std::string>>;

// A table or a column the description does not have is a fault of the test and raises
// std::logic_error.
inline std::unique_ptr<CTableRecord> Filled(const std::string& table, const ColumnTexts& columns) {
  const TableDesc* desc = FindTableDesc(table);
  if (desc == nullptr) throw std::logic_error("undescribed table " + table);
  std::unique_ptr<CTableRecord> row = desc->make();
  for (const auto& [name, value] : columns) {
    const int i = desc->FindColumn(name);
    if (i < 0) throw std::logic_error(table + " has no column " + name);
    row->SetValue(i, plat::db::Value::Text(value));
  }
  return row;
}
inline std::unique_ptr<CTableRecord> Filled(const std::string& table,
                                            std::initializer_list<std::pair<const char*, std::string>> columns) {
  return Filled(table, ColumnTexts(columns));
}

}  // namespace testsupport
