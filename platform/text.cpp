#include "platform/text.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace plat {
namespace {

// Runs one iconv conversion; on a byte the source code page cannot decode, or a
// character the target cannot hold, writes `replacement` and skips one source byte.
std::string Convert(const char* to, const char* from, std::string_view in,
                    std::string_view replacement) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
  }
  std::string out;
  out.reserve(in.size() * 2 + 8);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char buf[1024];
  while (src_left > 0) {
    char* dst = buf;
    size_t dst_left = sizeof buf;
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (truncated sequence at the end): replace one byte.
      out.append(replacement);
      ++src;
      --src_left;
    }
  }
  char* dst = buf;
  size_t dst_left = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &dst_left);
  out.append(buf, static_cast<size_t>(dst - buf));
  iconv_close(cd);
  return out;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) { return Convert("GBK", "UTF-8", utf8, "?"); }

std::string GbkToUtf8(std::string_view gbk) {
  return Convert("UTF-8", "GBK", gbk, "\xEF\xBF\xBD");
}

size_t GbkInvalidAt(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    const unsigned char lead = p[i];
    if (lead < 0x80) continue;
    if (lead == 0x80 || lead == 0xFF || i + 1 == n) return i;
    const unsigned char trail = p[i + 1];
    if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return i;
    ++i;
  }
  return std::string_view::npos;
}

std::string GbkFault(std::string_view text) {
  const size_t at = GbkInvalidAt(text);
  if (at == std::string_view::npos) return std::string();
  static const char kHex[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(text[at]);
  std::string out = "byte 0x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
  return out + " at " + std::to_string(at + 1);
}

}  // namespace plat
