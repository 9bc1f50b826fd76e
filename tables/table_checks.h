// What the compiler checks of a table's description (LEDGER_DEFINE_TABLE, tables/record.h):
// its key is its first one to six columns, its alternate key names its own columns, and
// its line in the registry (tables/registry.inc) answers "ReadS" exactly when it has an
// alternate key.
#pragma once

#include <string_view>

namespace table_checks {

// The names of a comma-separated list, and of a list of column names each followed by a
// comma, compared as the descriptions look columns up: ASCII letters in either case.
constexpr bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

constexpr int CountColumns(std::string_view columns) {
  int n = 0;
  for (char c : columns) n += c == ',' ? 1 : 0;
  return n;
}

constexpr bool HasColumn(std::string_view columns, std::string_view name) {
  while (!columns.empty()) {
    const size_t comma = columns.find(',');
    if (SameName(columns.substr(0, comma), name)) return true;
    columns.remove_prefix(comma + 1);
  }
  return false;
}

// Every name of the alternate key's list is a column of the table.
constexpr bool NamesColumns(std::string_view alt_key, std::string_view columns) {
  while (!alt_key.empty()) {
    const size_t comma = alt_key.find(',');
    if (!HasColumn(columns, alt_key.substr(0, comma))) return false;
    if (comma == std::string_view::npos) break;
    alt_key.remove_prefix(comma + 1);
  }
  return true;
}

constexpr bool KeyFits(int key_count, std::string_view columns) {
  return key_count >= 1 && key_count <= 6 && key_count <= CountColumns(columns);
}

struct RegistryLine {
  std::string_view name;
  bool read_by_alt_key;
};

inline constexpr RegistryLine kRegistryLines[] = {
#define LEDGER_TABLE(name, code, reads, readt, sync, subsystem) {#name, reads},
#include "tables/registry.inc"
#undef LEDGER_TABLE
};

// A table that the registry lists answers "ReadS" exactly when it has an alternate key;
// the server's own tables, which the registry does not list, agree.
constexpr bool AltKeyAgreesWithRegistry(std::string_view table, std::string_view alt_key) {
  for (const RegistryLine& line : kRegistryLines) {
    if (line.name == table) return line.read_by_alt_key == !alt_key.empty();
  }
  return true;
}

}  // namespace table_checks
