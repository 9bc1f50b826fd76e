#include "platform/text.h"

#include <iconv.h>

#include <cerrno>
#include <new>
#include <string>

#include "platform/mutex.h"

namespace plat {
namespace {

// One iconv converter, opened once and kept for the process: opening one loads and
// allocates, which a shortage of memory can refuse at any later time. An iconv_t holds the
// state of one conversion at a time, so conversions take turns on it.
class Converter {
 public:
  Converter(const char* to, const char* from) : to_(to), from_(from) {
    plat::MutexLock hold(lock_);
    Open();
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts `in`; on a byte the source code page cannot decode, or a character the target
  // cannot hold, writes `replacement` and skips one source byte. Without a converter or
  // room for the converted text, the text comes back as its own bytes.
  std::string Run(std::string_view in, std::string_view replacement) EXCLUDES(lock_) {
    plat::MutexLock hold(lock_);
    if (cd_ == Closed()) Open();
    if (cd_ == Closed()) return std::string(in);
    try {
      return Convert(in, replacement);
    } catch (const std::bad_alloc&) {
      Reset();
      return std::string(in);
    }
  }

 private:
  static iconv_t Closed() { return reinterpret_cast<iconv_t>(-1); }
  void Open() REQUIRES(lock_) { cd_ = iconv_open(to_, from_); }
  // Drops the shift state a conversion cut short may have left.
  void Reset() REQUIRES(lock_) { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

  std::string Convert(std::string_view in, std::string_view replacement) REQUIRES(lock_) {
    Reset();
    std::string out;
    out.reserve(in.size() * 2 + 8);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char buf[1024];
    while (src_left > 0) {
      char* dst = buf;
      size_t dst_left = sizeof buf;
      size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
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
    iconv(cd_, nullptr, nullptr, &dst, &dst_left);
    out.append(buf, static_cast<size_t>(dst - buf));
    return out;
  }

  const char* const to_;
  const char* const from_;
  plat::Mutex lock_;
  iconv_t cd_ GUARDED_BY(lock_) = Closed();
};

// Both directions open together at the first conversion of either, which the fixed
// texts make at start.
struct Converters {
  Converter to_gbk{"GBK", "UTF-8"};
  Converter to_utf8{"UTF-8", "GBK"};
};

Converters& TheConverters() {
  static Converters converters;  // never closed: a thread may still convert at exit
  return converters;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) { return TheConverters().to_gbk.Run(utf8, "?"); }

std::string GbkToUtf8(std::string_view gbk) {
  return TheConverters().to_utf8.Run(gbk, "\xEF\xBF\xBD");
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
