// The table-code registry: every table of the system with its wire code and the few
// facts the generic request machinery needs, in registry order. Every per-table list of
// the server is a projection of it, in that order.
#pragma once

#include <string>
#include <vector>

struct TableDesc;

struct TableEntry {
  const char* name;
  const char* code;
  bool read_by_alt_key;    // answers "ReadS"
  bool read_by_short;      // answers "ReadT"
  bool synchronised;       // master table sent after login and offered to clients
  int subsystem;           // the business area that owns the table
  int position;            // 0-based place in registry order

  // The table's description, or nullptr while its area has not described it.
  const TableDesc* desc() const;
  // Opened in the local work database: all but Admin, FIFOCost, FILOCost,
  // InstantMessage and the office tables whose names begin with "OA".
  bool in_local_db() const;
};

// All entries in registry order.
const std::vector<TableEntry>& AllTables();

// Whole, exact matches ("12" never finds "12B"; case and blanks count).
const TableEntry* FindTableByCode(const std::string& code);
const TableEntry* FindTableByName(const std::string& name);
// The code of the table `name`; a name the registry does not know is a fault of the
// caller and raises std::logic_error.
const char* TableCodeOf(const std::string& name);

// Filtered lists, in registry order.
const std::vector<const TableEntry*>& AltKeyTables();
const std::vector<const TableEntry*>& ShortNameTables();
const std::vector<const TableEntry*>& SynchronisedTables();
const std::vector<const TableEntry*>& LocalDbTables();
// The tables that have a description, in registry order.
std::vector<const TableEntry*> DescribedTables();
// The names of the server's own tables: described, kept by the rules beside the business
// tables, and named by no client (no entry of the registry).
std::vector<std::string> ServerOwnTableNames();

// The registry's order: names compared byte by byte with ASCII letters folded to lower case.
bool RegistryOrderLess(const std::string& a, const std::string& b);
