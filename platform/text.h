// Text support: every text of the server is a GBK byte string held in std::string.
// Sources are UTF-8, so fixed texts are converted once with GBK_TEXT and then compared
// as bytes; only the terminal sees UTF-8 again.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// The two converters are opened once, at the first conversion, and kept; a conversion that
// finds no converter or no room for its result returns the text's own bytes.

// Converts UTF-8 to GBK. Characters GBK cannot hold become '?'.
std::string Utf8ToGbk(std::string_view utf8);

// Converts GBK to UTF-8 for display. Invalid bytes become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

// Where `text` stops being GBK: the offset of the first byte that is neither a character
// of one byte (0x00 to 0x7F) nor the first (0x81 to 0xFE) of a pair whose second byte is
// 0x40 to 0x7E or 0x80 to 0xFE; npos when all of it is GBK. A lone 0x80 or 0xFF, and a first
// byte at the end or before a byte that cannot follow it, are not.
size_t GbkInvalidAt(std::string_view text);

// "byte 0x80 at 3" for the text's first byte that is not GBK (GbkInvalidAt, counted from 1);
// "" when the text is GBK.
std::string GbkFault(std::string_view text);

}  // namespace plat

// A fixed text of the system, as GBK bytes, converted once per call site.
#define GBK_TEXT(utf8_literal)                                          \
  ([]() -> const std::string& {                                         \
    static const std::string converted = ::plat::Utf8ToGbk(utf8_literal); \
    return converted;                                                   \
  }())
