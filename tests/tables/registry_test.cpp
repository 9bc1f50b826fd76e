/*
 * Checks the table registry as fixed data: how many entries it has, their order, the lookups by
 * code and by name, and the column descriptions attached to them. A lookup hands back a pointer to
 * an entry, or nullptr when nothing matches, and an entry's desc() leads on to its column layout,
 * or is nullptr where it has none. The counts and example names are written out here, so adding or
 * removing a table means changing them too. The tests only read the registry and need no order
 * among themselves.
 */
#include "tables/registry.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "tables/record.h"

namespace {

TEST(Registry, Counts) {
  const auto& all = AllTables();
  ASSERT_EQ(all.size(), 234u);
  int two = 0, three = 0;
  std::set<std::string> codes, names;
  for (const TableEntry& e : all) {
    std::string code = e.code;
    // The two counters must add up to all 234 entries (108 + 126), which leaves no room for a code
    // of another length.
    if (code.size() == 2) ++two;
    if (code.size() == 3) ++three;
    for (char c : code) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << code;
    // A set drops repeats, so the sizes of 234 below show that no code and no name occurs twice.
    codes.insert(code);
    names.insert(e.name);
  }
  EXPECT_EQ(two, 108);
  EXPECT_EQ(three, 126);
  EXPECT_EQ(codes.size(), 234u);
  EXPECT_EQ(names.size(), 234u);
  EXPECT_EQ(AltKeyTables().size(), 80u);
  EXPECT_EQ(ShortNameTables().size(), 2u);
  EXPECT_EQ(SynchronisedTables().size(), 56u);
  EXPECT_EQ(LocalDbTables().size(), 203u);
}

TEST(Registry, OrderIsCaseInsensitiveByName) {
  const auto& all = AllTables();
  for (size_t i = 1; i < all.size(); ++i) {
    EXPECT_TRUE(RegistryOrderLess(all[i - 1].name, all[i].name)) << all[i - 1].name << " " << all[i].name;
    EXPECT_EQ(all[i].position, static_cast<int>(i));
  }
  // Mixed-case neighbours tell this order from a plain byte order: by bytes 'L' sorts before 'c',
  // which would put ACLocal ahead of Account.
  const std::vector<std::vector<std::string>> examples = {
      {"ACCheck", "Account", "AccountLink", "ACLocal"},
      {"CRMFeedbacks", "CRMFeedbackt"},
      {"HRRewPun", "HRsAbsense", "HRTrain"},
      {"ManuReports", "ManuRMR"},
      {"WTArrival", "WTOrder"},
  };
  for (const auto& run : examples) {
    for (size_t i = 1; i < run.size(); ++i) {
      EXPECT_LT(FindTableByName(run[i - 1])->position, FindTableByName(run[i])->position) << run[i];
    }
  }
  EXPECT_STREQ(SynchronisedTables().front()->name, "ACBank");
  EXPECT_STREQ(SynchronisedTables().back()->name, "Warehouses");
}

TEST(Registry, CodesMatchWholeAndExactly) {
  // "12" is a code and also the start of "12B", so a match by prefix would show up here: "12Z"
  // must find nothing rather than fall back to "12".
  struct Case {
    std::string code;
    const char* table;  // nullptr: names no table
  } cases[] = {
      {"12", "InventoryClass"}, {"12B", "InventoryCustomer"}, {"12Z", nullptr}, {"1", nullptr},
      {"DC", "DefineColor"},    {"dc", nullptr},              {" DC", nullptr}, {"DC ", nullptr},
      {"0A", "CurrentStocks"},  {"DO", "Document"},           {"WT2", "WTOrders"}, {"", nullptr},
      {"UR", "UserInfo"},       {"SB", "SortBy"},             {"IM", "InstantMessage"},
  };
  for (const Case& c : cases) {
    const TableEntry* e = FindTableByCode(c.code);
    if (c.table == nullptr) {
      EXPECT_EQ(e, nullptr) << "[" << c.code << "]";
    } else {
      ASSERT_NE(e, nullptr) << c.code;
      EXPECT_STREQ(e->name, c.table);
      EXPECT_EQ(TableCodeOf(c.table), c.code);
    }
  }
  EXPECT_EQ(FindTableByName("userinfo"), nullptr);
  EXPECT_NE(FindTableByName("UserInfo"), nullptr);
  EXPECT_THROW(TableCodeOf("userinfo"), std::logic_error);
}

TEST(Registry, ReadFlagsAndLocalList) {
  EXPECT_FALSE(FindTableByCode("85")->read_by_alt_key);
  EXPECT_TRUE(FindTableByName("Customer")->read_by_short);
  EXPECT_TRUE(FindTableByName("Vendor")->read_by_short);
  for (const char* name : {"Admin", "FIFOCost", "FILOCost", "InstantMessage", "OAEvents"}) {
    EXPECT_FALSE(FindTableByName(name)->in_local_db()) << name;
  }
  EXPECT_TRUE(FindTableByName("SaleOrders")->in_local_db());
}

// Every described table agrees with its registry entry and keeps the rules that the
// generic request machinery relies on. That a table answers "ReadS" exactly when it has an
// alternate key the compiler checks (tables/record.h).
TEST(Registry, DescriptionsAgreeWithTheirEntries) {
  const std::vector<const TableEntry*> described = DescribedTables();
  for (const TableEntry* e : described) {
    SCOPED_TRACE(e->name);
    const TableDesc& d = *e->desc();
    EXPECT_EQ(d.name, e->name);
    // Compares pointers: the lookup must return this very entry, not a copy of it.
    EXPECT_EQ(FindTableByName(d.name), e);
    EXPECT_EQ(std::set<int>(d.alt_key.begin(), d.alt_key.end()).size(), d.alt_key.size());
    EXPECT_GE(d.key_count, 1);
    EXPECT_LE(d.key_count, 6);
    // The upserts stamp the last column.
    const ColumnDesc& last = d.columns.back();
    EXPECT_STREQ(last.name, "updatetime");
    EXPECT_EQ(last.type, ColType::Text);
    // A value such as 20260101-08:00:00 takes 17 of these characters.
    EXPECT_EQ(last.length, 20);
    // Column maps and statements name columns in upper case.
    std::set<std::string> upper;
    // insert() reports false when the upper-case form is already taken, so two columns that differ
    // only in case fail.
    for (const ColumnDesc& c : d.columns) EXPECT_TRUE(upper.insert(c.upper).second) << c.name;
    // The change filter reads the company of a row.
    int comp = d.FindColumn("CompCode");
    // A table without the column gives a negative index and is passed over.
    if (comp >= 0) {
      const ColumnDesc& c = d.columns[static_cast<size_t>(comp)];
      EXPECT_STREQ(c.name, "CompCode");
      EXPECT_EQ(c.type, ColType::Text);
      EXPECT_EQ(c.length, 16);
    }
  }
  for (size_t i = 1; i < described.size(); ++i) {
    // Strictly rising positions mean registry order and no table listed twice.
    EXPECT_LT(described[i - 1]->position, described[i]->position);
  }
}

TEST(Registry, SystemAndBaseDataTablesAreAllDescribed) {
  for (const TableEntry& e : AllTables()) {
    if (e.subsystem >= 6 && e.subsystem <= 9) {
      EXPECT_NE(e.desc(), nullptr) << e.name;
    }
  }
  for (const TableEntry* e : ShortNameTables()) EXPECT_NE(e->desc(), nullptr) << e->name;
}

}  // namespace
