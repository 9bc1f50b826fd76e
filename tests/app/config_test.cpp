/*
 * Checks how configuration text becomes stored entries and what a lookup gives afterwards.
 * LoadText writes a text to a fresh directory, loads it with LoadConfigFile and returns the store,
 * which the tests then question through its count and GetConfigValue. ConfigLine runs a table of
 * single lines under three line ends; the ConfigFile tests cover whole files, with repeated keys,
 * the limits on bytes and entries, and a NUL byte. The test of a missing file sets up its own
 * directory, because LoadText expects the load to succeed.
 */
#include "app/config.h"

#include <gtest/gtest.h>

#include "test_dir.h"

namespace {

// Loads `text` as the configuration file of a fresh directory.
CConfigStore LoadText(const std::string& text) {
  TestDir dir;
  dir.Write(kConfigFileName, text);
  // Declared after the directory and so destroyed before it. The file name below is relative and
  // is looked up from here.
  InDirectory in(dir.Path());
  CConfigStore store;
  // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(LoadConfigFile(store, kConfigFileName), 1);
  return store;
}

// The count and the lookup are separate expectations: "datacount 3" is stored as one entry, yet
// looking up DataCount does not find it.
struct LineCase {
  const char* name;
  std::string line;
  int count;          // entries stored
  std::string key;    // looked up afterwards
  std::string value;  // what the lookup gives
};

// GoogleTest finds this by its name and signature and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ConfigLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ConfigLine, StoresWhatTheLineHolds) {
  const LineCase& c = GetParam();
  // Each line is tried with LF, with CRLF and with no line end at all; a carriage return must not
  // end up in the value.
  for (const char* end : {"\n", "\r\n", ""}) {
    CConfigStore store = LoadText(c.line + end);
    EXPECT_EQ(store.count, c.count) << "line end " << ::testing::PrintToString(end);
    EXPECT_EQ(GetConfigValue(store, c.key), c.value);
  }
}

// The names become part of the test names, so each has to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigLine,
    ::testing::Values(
        LineCase{"Plain", "DataCount 3", 1, "DataCount", "3"},
        LineCase{"ExtraBlanks", "DataCount   3", 1, "DataCount", "3"},
        LineCase{"Tab", "DataCount\t3", 1, "DataCount", "3"},
        LineCase{"LeadingBlank", " DataCount 3", 0, "DataCount", ""},
        LineCase{"LeadingTab", "\tDataCount 3", 0, "DataCount", ""},
        LineCase{"Comment", "#DataCount 3", 0, "DataCount", ""},
        LineCase{"NoValue", "DataCount", 0, "DataCount", ""},
        LineCase{"BlankValue", "DataCount   ", 0, "DataCount", ""},
        LineCase{"InnerBlank", "DataServer1 D:\\my books\\data1.mdb", 1, "DataServer1", "D:\\my books\\data1.mdb"},
        LineCase{"NoInlineComment", "WebFlag Y # shared", 1, "WebFlag", "Y # shared"},
        LineCase{"KeysAreCaseSensitive", "datacount 3", 1, "DataCount", ""},
        LineCase{"LowerKeyItself", "datacount 3", 1, "datacount", "3"},
        LineCase{"TrailingBlanksTrimmed", "WebFlag Y  \t", 1, "WebFlag", "Y"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(ConfigFile, CrLfReadsLikeLf) {
  const std::string lf = "# sets\nDataCount 2\nODBCFlag2 Y\n\nDataServer2 books2\nUID2 reader\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  CConfigStore a = LoadText(lf), b = LoadText(crlf);
  // Six lines give four entries, as the comment and the empty line store nothing.
  ASSERT_EQ(a.count, 4);
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.keys, b.keys);
  EXPECT_EQ(a.values, b.values);
}

TEST(ConfigFile, FirstOccurrenceWins) {
  CConfigStore store = LoadText("DataCount 3\nWebFlag N\nDataCount 5\n");
  // The repeated key still takes up an entry; only the lookup stops at the first one.
  EXPECT_EQ(store.count, 3);
  EXPECT_EQ(GetConfigValue(store, "DataCount"), "3");
}

TEST(ConfigFile, OnlyTheFirst9999BytesAreRead) {
  // A filler comment of 9,990 bytes, then a line that the cut at byte 9,999 ends
  // after the first two bytes of its value.
  std::string text(9990 - 1, '#');
  text += '\n';
  text += "KeyCut 1234567\nLater 1\n";
  ASSERT_EQ(text.find("KeyCut"), 9990u);
  CConfigStore store = LoadText(text);
  // The line starts at offset 9,990 and "KeyCut " takes seven bytes, so "1" and "2" sit at 9,997
  // and 9,998, the last offsets read.
  EXPECT_EQ(GetConfigValue(store, "KeyCut"), "12");
  EXPECT_EQ(GetConfigValue(store, "Later"), "");
}

TEST(ConfigFile, ALineBeginningAfterTheCutIsNotRead) {
  std::string text(9998, '#');
  text += "\nAfter 1\n";  // "After" begins at byte 10,000
  EXPECT_EQ(LoadText(text).count, 0);
}

TEST(ConfigFile, TextEndsAtANulByte) {
  // The length is given because the constructor would otherwise stop at the NUL: the lines take
  // 12, 11 and 15 bytes, 38 in all.
  CConfigStore store = LoadText(std::string("DataCount 3\nWeb\0Flag Y\nMessageBlock 5\n", 38));
  EXPECT_EQ(store.count, 1);
  EXPECT_EQ(GetConfigValue(store, "MessageBlock"), "");
}

TEST(ConfigFile, KeepsTheFirst500Entries) {
  std::string text;
  for (int i = 0; i < 600; ++i) {
    const std::string n = std::to_string(i);
    text += 'K';
    text += n + " " + n + "\n";
  }
  // The text comes to 5,180 bytes, so the limit on entries is what cuts it and not the limit on
  // bytes.
  ASSERT_LT(text.size(), 9999u);
  CConfigStore store = LoadText(text);
  EXPECT_EQ(store.count, 500);
  // Keys count from 0, so K499 is the 500th entry and K500 the first one dropped.
  EXPECT_EQ(GetConfigValue(store, "K499"), "499");
  EXPECT_EQ(GetConfigValue(store, "K500"), "");
}

TEST(ConfigFile, MissingFileLeavesTheStoreEmpty) {
  TestDir dir;
  InDirectory in(dir.Path());
  CConfigStore store;
  // The store is filled beforehand to show that a failed load empties it and does not keep old
  // entries.
  store.count = 1;
  store.keys[0] = "DataCount";
  store.values[0] = "3";
  EXPECT_EQ(LoadConfigFile(store, kConfigFileName), 0);
  EXPECT_EQ(store.count, 0);
  EXPECT_EQ(GetConfigValue(store, "DataCount"), "");
}

}  // namespace
