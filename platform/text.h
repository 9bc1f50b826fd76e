// Text support: every text of the server is a GBK byte string held in std::string.
// Sources are UTF-8, so fixed texts are converted once with GBK_TEXT and then compared
// as bytes; only the terminal sees UTF-8 again.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Converts UTF-8 to GBK. Characters GBK cannot hold become '?'.
std::string Utf8ToGbk(std::string_view utf8);

// Converts GBK to UTF-8 for display. Invalid bytes become U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

}  // namespace plat

// A fixed text of the system, as GBK bytes, converted once per call site.
#define GBK_TEXT(utf8_literal)                                          \
  ([]() -> const std::string& {                                         \
    static const std::string converted = ::plat::Utf8ToGbk(utf8_literal); \
    return converted;                                                   \
  }())
