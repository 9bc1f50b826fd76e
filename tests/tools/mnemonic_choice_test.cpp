// The account-set choice of the tool dialogs and the mnemonic codes of the imports.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "tools/account_choice.h"
#include "tools/mnemonic.h"

namespace {

std::string G(const char* utf8) { return plat::Utf8ToGbk(utf8); }

TEST(AccountSetChoice, PrefixAndRange) {
  struct Case {
    const char* text;
    int low, high;
    bool valid;
    int number;
  } cases[] = {
      {"套账3", 1, 19, true, 3},      {"套账15", 1, 19, true, 15},   {"套账19", 1, 19, true, 19},
      {"套账 3", 1, 19, true, 3},     {"套账3x", 1, 19, true, 3},    {"套账0", 1, 19, false, 0},
      {"套账20", 1, 19, false, 20},   {"账套1", 1, 19, false, 1},    {"", 1, 19, false, 0},
      {"3", 1, 19, false, 0},         {"套账", 1, 19, false, 0},     {"套账11", 1, 10, false, 11},
      {"套账-2", 1, 19, false, -2},   {"套账10", 1, 10, true, 10},
  };
  for (const Case& c : cases) {
    int n = 99;
    EXPECT_EQ(ValidAccountSetChoice(G(c.text), c.low, c.high, &n), c.valid) << c.text;
    EXPECT_EQ(n, c.number) << c.text;
  }
  EXPECT_EQ(AccountSetName(7), G("套账7"));
}

TEST(MnemonicCode, LettersDigitsAndPinyinInitials) {
  struct Case {
    std::string name;
    const char* code;
  } cases[] = {
      {G("中国"), "ZG"},  {G("迅"), "X"},          {G("压"), "Y"},         {G("昔"), "X"},
      {G("孕"), "Y"},     {G("啊"), "A"},          {G("座"), "Z"},         {"abc123", "ABC123"},
      {"ABC", "ABC"},     {"A", "A"},              {G("AB中国"), "ABZG"},  {"", ""},
      // A second-level character and a full-width letter lie in no range.
      {G("亍"), ""},      {G("Ａ"), ""},
      // Half a character at the end adds nothing.
      {G("中国").substr(0, 3), "Z"},
      // A blank or a mark steps over itself alone: the next character still counts.
      {"big apple", "BIGAPPLE"}, {G("岳枫 软件"), "YFRJ"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeMnemonicCode(c.name), c.code) << plat::GbkToUtf8(c.name);
}

TEST(MnemonicCode, RangeEndsAndTheLettersWithoutRange) {
  EXPECT_EQ(GetPinyinInitial("\xB0\xA1"), "A");
  EXPECT_EQ(GetPinyinInitial("\xB0\xC4"), "A");
  EXPECT_EQ(GetPinyinInitial("\xB0\xC5"), "B");
  EXPECT_EQ(GetPinyinInitial("\xD7\xF9"), "Z");
  EXPECT_EQ(GetPinyinInitial("\xD7\xFA"), "");
  EXPECT_EQ(GetPinyinInitial("\xB0\xA0"), "");
  EXPECT_EQ(GetPinyinInitial("\xC5\xB6"), "O");
  EXPECT_EQ(GetPinyinInitial("A"), "");
  EXPECT_TRUE(IsAsciiAlnum('0') && IsAsciiAlnum('z') && IsAsciiAlnum('Z'));
  EXPECT_FALSE(IsAsciiAlnum(' ') || IsAsciiAlnum('@') || IsAsciiAlnum('[') || IsAsciiAlnum(0xB0));
}

}  // namespace
