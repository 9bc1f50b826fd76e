#include "message/text_utils.h"

#include <gtest/gtest.h>

#include <limits>
#include <regex>

namespace {

TEST(NextToken, CutsAtTheFirstDelimiter) {
  struct Case {
    std::string source, token, rest;
  } cases[] = {
      {"a\x08" "b", "a", "b"}, {"abc", "abc", ""}, {"\x08x", "", "x"}, {"", "", ""}, {"a\x08", "a", ""},
  };
  for (auto& c : cases) {
    std::string src = c.source;
    EXPECT_EQ(NextToken(src, "\x08"), c.token) << c.source;
    EXPECT_EQ(src, c.rest) << c.source;
  }
  std::string multi = "k=v;w";
  EXPECT_EQ(NextToken(multi, ";="), "k");
  EXPECT_EQ(multi, "v;w");
}

TEST(SubText, NeverLeavesTheText) {
  EXPECT_EQ(SubText("abcdef", 4, 5), "ef");
  EXPECT_EQ(SubText("abc", 3, 1), "");
  EXPECT_EQ(SubText("abc", -2, 2), "ab");
  EXPECT_EQ(SubText("abc", 1, -1), "");
  EXPECT_EQ(SubText("abc", 1, 1), "b");
  EXPECT_EQ(SubTextFrom("abc", 7), "");
  EXPECT_EQ(SubTextFrom("abc", -1), "abc");
  EXPECT_EQ(SubTextFrom("abc", 2), "c");
}

TEST(Numbers, TextToDoubleAndInt) {
  struct Case {
    std::string text;
    double d;
    int32_t i;
  } cases[] = {
      {"1,234.50", 1234.5, 1234},
      {"1,234.9", 1234.9, 1234},
      {"  2 500.5 ", 2500.5, 2500},
      {"12,5", 125, 125},
      {"12kg", 12, 12},
      {"", 0, 0},
      {"abc", 0, 0},
      {"x1", 0, 0},
      {" - 5", -5, -5},
      {"+7.25", 7.25, 7},
      {".5", 0.5, 0},
      {"1e3", 1000, 1},
      {"\t\r\n3\n", 3, 3},
      {"--5", 0, 0},
      {"99999999999", 99999999999.0, 2147483647},
      {"-99999999999", -99999999999.0, -2147483647 - 1},
      // An overflowing amount is the largest finite double, never infinity.
      {"1e500", std::numeric_limits<double>::max(), 1},
      {"-1,e500", -std::numeric_limits<double>::max(), -1},
      {"1e-500", 0, 1},
      {"inf", 0, 0},
  };
  for (auto& c : cases) {
    EXPECT_DOUBLE_EQ(TextToDouble(c.text), c.d) << "[" << c.text << "]";
    EXPECT_EQ(TextToInt(c.text), c.i) << "[" << c.text << "]";
  }
}

TEST(Numbers, LeadingIntDoesNotSkipGrouping) {
  EXPECT_EQ(LeadingInt("1,234"), 1);
  EXPECT_EQ(LeadingInt("  -12x"), -12);
  EXPECT_EQ(LeadingInt(""), 0);
}

TEST(Numbers, ExcessAndShortfall) {
  EXPECT_EQ(ExcessOver(5, 7), 0);
  EXPECT_EQ(ShortfallUnder(5, 7), 2);
  EXPECT_EQ(ExcessOver(7, 5), 2);
  EXPECT_EQ(ShortfallUnder(7, 5), 0);
  EXPECT_EQ(ExcessOver(3, 3), 0);
  EXPECT_EQ(ShortfallUnder(3, 3), 0);
}

TEST(Compare, CaseSensitiveBytes) {
  EXPECT_FALSE(TextEquals("abc", "ABC"));
  EXPECT_TRUE(TextEquals("abc", "abc"));
  EXPECT_FALSE(TextEquals("abc", nullptr));
  EXPECT_TRUE(TextEqualsText("\xD2\xBB", "\xD2\xBB"));
  EXPECT_FALSE(TextEqualsText("a", "a "));
}

TEST(Dates, AddDaysApproxOnThirtyDayMonths) {
  struct Case {
    std::string date;
    int n;
    std::string expected;
  } cases[] = {
      {"2026-12-14", 20, "2027-01-04"}, {"2026-02-28", 2, "2026-02-30"},
      {"2026-02-28", 3, "2026-03-01"},  {"2026-03-05", -10, "2026-02-25"},
      {"2026-03-15", -15, "2026-02-30"}, {"2026-01-05", -10, "2025-12-25"},
      {"2026-1-5", 0, "2026-1-5"},       {"2026-12-31", 1, "2027-01-02"},
      {"2026-01-31", -1, "2026-01-30"},  {"2026-01-01", -400, "2024-11-21"},
      {"2026-11-30", 400, "2028-01-10"}, {"2026-12-14", 30, "2027-01-14"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(AddDaysApprox(c.date, c.n), c.expected) << c.date << " " << c.n;
  }
}

TEST(Dates, StampsHaveTheirForms) {
  EXPECT_TRUE(std::regex_match(NowStamp(), std::regex(R"(\d{8}-\d\d:\d\d:\d\d)")));
  EXPECT_TRUE(std::regex_match(TodayCompact(), std::regex(R"(\d{8})")));
  EXPECT_TRUE(std::regex_match(TodayDashed(), std::regex(R"(\d{4}-\d\d-\d\d)")));
}

TEST(Format, FixedFormsOfDoubles) {
  EXPECT_EQ(FormatFixed(0.0, 20, 10), "        0.0000000000");
  EXPECT_EQ(FormatFixed(12.5, 0, 8), "12.50000000");
  EXPECT_EQ(FormatFixed(-1, 0, 8), "-1.00000000");
  EXPECT_EQ(FormatFixed(1e300, 20, 10).size(), 312u);
}

}  // namespace
