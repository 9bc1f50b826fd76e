/*
 * Turns a GBK name into an upper-case search code: MakeMnemonicCode walks the bytes and, at each
 * double-byte character, asks GetPinyinInitial for a letter, which is looked up in a table of code
 * ranges.
 */
#include "tools/mnemonic.h"

namespace {

struct InitialRange {
  unsigned first, last;
  char letter;
};

// The first level of GB2312, by initial letter; there are no ranges for I, U and V.
constexpr InitialRange kRanges[] = {
    {0xB0A1, 0xB0C4, 'A'}, {0xB0C5, 0xB2C0, 'B'}, {0xB2C1, 0xB4ED, 'C'}, {0xB4EE, 0xB6E9, 'D'},
    {0xB6EA, 0xB7A1, 'E'}, {0xB7A2, 0xB8C0, 'F'}, {0xB8C1, 0xB9FD, 'G'}, {0xB9FE, 0xBBF6, 'H'},
    {0xBBF7, 0xBFA5, 'J'}, {0xBFA6, 0xC0AB, 'K'}, {0xC0AC, 0xC2E7, 'L'}, {0xC2E8, 0xC4C2, 'M'},
    {0xC4C3, 0xC5B5, 'N'}, {0xC5B6, 0xC5BD, 'O'}, {0xC5BE, 0xC6D9, 'P'}, {0xC6DA, 0xC8BA, 'Q'},
    {0xC8BB, 0xC8F5, 'R'}, {0xC8F6, 0xCBF9, 'S'}, {0xCBFA, 0xCDD9, 'T'}, {0xCDDA, 0xCEF3, 'W'},
    {0xCEF4, 0xD1B8, 'X'}, {0xD1B9, 0xD4D0, 'Y'}, {0xD4D1, 0xD7F9, 'Z'},
};

}  // namespace

bool IsAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string GetPinyinInitial(const std::string& character) {
  if (character.size() < 2) return std::string();
  // The casts matter where char is signed, as bytes from 0x80 up would turn negative. Bytes 0xB0
  // and 0xC5 make 0xB0C5, the first code of the range for 'B'.
  const unsigned code = static_cast<unsigned char>(character[0]) * 256u + static_cast<unsigned char>(character[1]);
  for (const InitialRange& r : kRanges) {
    if (code >= r.first && code <= r.last) return std::string(1, r.letter);
  }
  return std::string();
}

std::string MakeMnemonicCode(const std::string& name) {
  std::string code;
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (IsAsciiAlnum(c)) {
      code += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      ++i;
    } else if (c >= 0x80) {
      if (i + 1 < name.size()) code += GetPinyinInitial(name.substr(i, 2));
      // Both bytes are stepped over even when no letter was found: the second byte of a GBK
      // character can itself be the code of an ASCII letter, which would otherwise be added.
      i += 2;
    } else {
      ++i;
    }
  }
  return code;
}
