#include "tables/registry.h"

#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "tables/record.h"

namespace {

std::vector<TableEntry> BuildEntries() {
  std::vector<TableEntry> entries;
#define LEDGER_TABLE(name, code, reads, readt, sync, subsystem) \
  entries.push_back(TableEntry{#name, code, reads, readt, sync, subsystem, 0});
#include "tables/registry.inc"
#undef LEDGER_TABLE
  for (size_t i = 0; i < entries.size(); ++i) entries[i].position = static_cast<int>(i);
  return entries;
}

struct Indexes {
  // The description of every entry by position, found once: tables register themselves
  // before the program starts, and the request path asks for them on every request.
  std::vector<const TableDesc*> descs;
  std::unordered_map<std::string, const TableEntry*> by_code;
  std::unordered_map<std::string, const TableEntry*> by_name;
  std::vector<const TableEntry*> alt, shortname, sync, local;
};

const Indexes& TheIndexes() {
  static const Indexes indexes = [] {
    Indexes x;
    for (const TableEntry& e : AllTables()) {
      x.descs.push_back(FindTableDesc(e.name));
      x.by_code.emplace(e.code, &e);
      x.by_name.emplace(e.name, &e);
      if (e.read_by_alt_key) x.alt.push_back(&e);
      if (e.read_by_short) x.shortname.push_back(&e);
      if (e.synchronised) x.sync.push_back(&e);
      if (e.in_local_db()) x.local.push_back(&e);
    }
    return x;
  }();
  return indexes;
}

const TableEntry* Find(const std::unordered_map<std::string, const TableEntry*>& map,
                       const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second;
}

}  // namespace

const TableDesc* TableEntry::desc() const { return TheIndexes().descs[static_cast<size_t>(position)]; }

bool TableEntry::in_local_db() const {
  static const char* const kLeftOut[] = {"Admin", "FIFOCost", "FILOCost", "InstantMessage"};
  for (const char* n : kLeftOut) {
    if (std::strcmp(name, n) == 0) return false;
  }
  return std::strncmp(name, "OA", 2) != 0;
}

const std::vector<TableEntry>& AllTables() {
  static const std::vector<TableEntry> entries = BuildEntries();
  return entries;
}

const TableEntry* FindTableByCode(const std::string& code) { return Find(TheIndexes().by_code, code); }
const TableEntry* FindTableByName(const std::string& name) { return Find(TheIndexes().by_name, name); }

const char* TableCodeOf(const std::string& name) {
  const TableEntry* e = FindTableByName(name);
  if (e == nullptr) throw std::logic_error("no table " + name);
  return e->code;
}

const std::vector<const TableEntry*>& AltKeyTables() { return TheIndexes().alt; }
const std::vector<const TableEntry*>& ShortNameTables() { return TheIndexes().shortname; }
const std::vector<const TableEntry*>& SynchronisedTables() { return TheIndexes().sync; }
const std::vector<const TableEntry*>& LocalDbTables() { return TheIndexes().local; }

std::vector<std::string> ServerOwnTableNames() {
  std::vector<std::string> out;
  for (const TableDesc* desc : AllTableDescs()) {
    if (FindTableByName(desc->name) == nullptr) out.push_back(desc->name);
  }
  return out;
}

std::vector<const TableEntry*> DescribedTables() {
  std::vector<const TableEntry*> out;
  for (const TableEntry& e : AllTables()) {
    if (e.desc() != nullptr) out.push_back(&e);
  }
  return out;
}

bool RegistryOrderLess(const std::string& a, const std::string& b) {
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = fold(static_cast<unsigned char>(a[i]));
    int y = fold(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}
