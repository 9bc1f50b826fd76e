// README's table of settings names exactly the settings that the server reads.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "app/config.h"

namespace {

// The settings as README writes them: a setting of each account set as "Name<n>".
std::string Written(const KnownSetting& s) { return std::string(s.name) + (s.per_set ? "<n>" : ""); }

std::set<std::string> CodeSettings() {
  std::set<std::string> names;
  for (const KnownSetting& s : kSettings) names.insert(Written(s));
  return names;
}

// The names in the first column of the first table under the heading "## Configuration":
// every `quoted` name of a row's first cell (a row may name several settings).
std::set<std::string> TableSettings(const std::string& readme) {
  std::set<std::string> names;
  std::istringstream in(readme);
  std::string line;
  bool in_section = false, in_table = false;
  int row = 0;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      if (in_section) break;
      in_section = line == "## Configuration";
      continue;
    }
    if (!in_section) continue;
    if (line.rfind("|", 0) != 0) {
      if (in_table) break;
      continue;
    }
    in_table = true;
    if (++row <= 2) continue;  // the heading and its rule
    const std::string cell = line.substr(1, line.find('|', 1) - 1);
    for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
      const size_t close = cell.find('`', open + 1);
      if (close == std::string::npos) break;
      names.insert(cell.substr(open + 1, close - open - 1));
      open = close + 1;
    }
  }
  return names;
}

// What one set holds that the other does not, for a failure's message.
std::string Beyond(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::string out;
  for (const std::string& n : a) {
    if (!b.count(n)) out += (out.empty() ? "" : ", ") + n;
  }
  return out;
}

TEST(ReadmeSettings, TableNamesEverySettingTheServerReadsAndNoOther) {
  std::ifstream file(README_PATH);
  ASSERT_TRUE(file) << README_PATH;
  std::stringstream text;
  text << file.rdbuf();
  const std::set<std::string> readme = TableSettings(text.str());
  const std::set<std::string> code = CodeSettings();
  EXPECT_EQ(Beyond(readme, code), "") << "README's table names settings that the server does not read";
  EXPECT_EQ(Beyond(code, readme), "") << "the server reads settings that README's table does not name";
}

struct TableCase {
  const char* name;
  std::string readme;
  std::set<std::string> names;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class ReadmeTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(ReadmeTable, ReadsTheNamesOfTheFirstColumn) {
  EXPECT_EQ(TableSettings(GetParam().readme), GetParam().names);
}

const std::string kHead = "## Configuration\n\nintro `NotASetting`\n\n| setting | what |\n|---|---|\n";

INSTANTIATE_TEST_SUITE_P(
    Texts, ReadmeTable,
    ::testing::Values(
        TableCase{"OneARow", kHead + "| `DataCount` | sets `X` |\n| `WebFlag` | y |\n", {"DataCount", "WebFlag"}},
        TableCase{"SeveralInACell", kHead + "| `UID<n>`, `PWD<n>` | login |\n", {"UID<n>", "PWD<n>"}},
        TableCase{"TableEndsAtItsLastRow", kHead + "| `A` | a |\n\n| `B` | b |\n", {"A"}},
        TableCase{"OtherSectionsPassedBy", "## Layout\n\n| `Z` | z |\n\n" + kHead + "| `A` | a |\n## Next\n| `C` | c |\n",
                  {"A"}},
        TableCase{"NoSection", "## Layout\n\n| `Z` | z |\n", {}}));

// A name too many or one missing shows in the comparison.
TEST(ReadmeSettings, TellsANameTooManyAndOneMissing) {
  std::string table = kHead;
  for (const KnownSetting& s : kSettings) table += "| `" + Written(s) + "` | x |\n";
  EXPECT_EQ(Beyond(TableSettings(table), CodeSettings()), "");
  EXPECT_EQ(Beyond(CodeSettings(), TableSettings(table)), "");
  EXPECT_EQ(Beyond(TableSettings(table + "| `SqlTimeLimits` | x |\n"), CodeSettings()), "SqlTimeLimits");
  const std::string without = table.substr(0, table.find("| `WebFlag`")) + table.substr(table.find("| `TransportKey`"));
  EXPECT_EQ(Beyond(CodeSettings(), TableSettings(without)), "WebFlag");
}

}  // namespace
