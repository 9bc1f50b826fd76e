// Mnemonic codes: an upper-case search code made from a name, each ASCII letter or digit
// standing for itself and each Chinese character for the first letter of its pinyin
// reading. The first level of GB2312 is ordered by pinyin, so each initial letter is one
// unbroken range of codes; nothing else is consulted.
#pragma once

#include <string>

// Whether the byte is an ASCII digit or letter.
bool IsAsciiAlnum(unsigned char c);

// The initial letter of a double-byte GBK character (two bytes), or "" when its code lies
// in none of the ranges.
std::string GetPinyinInitial(const std::string& character);

// The mnemonic code of a GBK name, in upper case; may be empty. Any other byte below 0x80
// (a blank, punctuation) adds nothing and the walk steps over it alone, so the character
// after it counts as usual; a lead byte at the very end (half a character) adds nothing.
std::string MakeMnemonicCode(const std::string& name);
