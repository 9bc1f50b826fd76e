/*
 * Lenient helpers for cutting, converting and formatting text: odd input gives an empty text, 0 or
 * the nearest limit instead of an error. Both conversions that tolerate grouping marks go through
 * CleanNumber, and the date arithmetic is built on SubText and TextToInt.
 */
#include "message/text_utils.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

// Consumes `source` up to and including the first character found in `delims`, which is a set and
// not a sequence. Adjacent delimiters give empty tokens, so an empty result does not prove that
// the source is used up.
std::string NextToken(std::string& source, const std::string& delims) {
  if (source.empty()) return std::string();
  std::string::size_type p = source.find_first_of(delims);
  if (p == std::string::npos) {
    std::string token;
    token.swap(source);
    return token;
  }
  std::string token = source.substr(0, p);
  source.erase(0, p + 1);
  return token;
}

std::string SubTextFrom(const std::string& text, int start) {
  if (start < 0) start = 0;
  if (static_cast<size_t>(start) >= text.size()) return std::string();
  return text.substr(static_cast<size_t>(start));
}

// A negative start moves to 0 without shortening the count: ("abcdef", -2, 3) gives "abc". The
// size check comes first because substr throws for a start past the end; a count that is too long
// is simply cut.
std::string SubText(const std::string& text, int start, int count) {
  if (start < 0) start = 0;
  if (count < 0 || static_cast<size_t>(start) >= text.size()) return std::string();
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(count));
}

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Trims white space and removes grouping marks, as both number conversions do.
std::string CleanNumber(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && IsSpace(text[b])) ++b;
  while (e > b && IsSpace(text[e - 1])) --e;
  std::string out;
  out.reserve(e - b);
  for (size_t i = b; i < e; ++i) {
    // Inner commas and blanks go too, so "1,234 5" becomes "12345"; an inner tab stays and ends
    // the number.
    if (text[i] != ',' && text[i] != ' ') out += text[i];
  }
  return out;
}

}  // namespace

int32_t LeadingInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  const int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Growth stops once the value reaches 2147483648, so a long run of digits cannot overflow 64
    // bits. That limit is one above the largest int32_t, which lets "-2147483648" come out exact
    // while "2147483648" is clamped below.
    if (value < limit) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

double TextToDouble(const std::string& text) {
  std::string s = CleanNumber(text);
  const char* first = s.data();
  const char* last = s.data() + s.size();
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading plus.
  if (first < last && (*first == '+' || *first == '-')) {
    negative = *first == '-';
    ++first;
  }
  // Only a decimal number with an optional exponent, as the C conversion reads it; a
  // second sign is not accepted.
  if (first == last || !((*first >= '0' && *first <= '9') || *first == '.')) return 0.0;
  double value = 0.0;
  auto result = std::from_chars(first, last, value, std::chars_format::general);
  if (result.ec == std::errc::invalid_argument) return 0.0;
  if (result.ec == std::errc::result_out_of_range) {
    // from_chars leaves value untouched here; the C conversion gives HUGE_VAL or 0. An
    // infinite amount could not be written back as a number (it renders as "inf", which
    // reads as 0), so an overflow stops at the largest finite double.
    value = std::strtod(std::string(first, last).c_str(), nullptr);
    if (std::isinf(value)) value = std::numeric_limits<double>::max();
  }
  return negative ? -value : value;
}

// Unlike LeadingInt, which reads "1,234" as 1, this gives 1234.
int32_t TextToInt(const std::string& text) { return LeadingInt(CleanNumber(text)); }

double ExcessOver(double a, double b) { return a > b ? a - b : 0.0; }
double ShortfallUnder(double a, double b) { return a < b ? b - a : 0.0; }

bool TextEqualsText(const std::string& a, const std::string& b) { return a == b; }
// A null `b` equals nothing, not even an empty text.
bool TextEquals(const std::string& a, const char* b) { return b != nullptr && a == b; }

namespace {

std::string FormatNow(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, format, &local);
  return std::string(buf, n);
}

}  // namespace

std::string NowStamp() { return FormatNow("%Y%m%d-%H:%M:%S"); }
std::string TodayCompact() { return FormatNow("%Y%m%d"); }
std::string TodayDashed() { return FormatNow("%Y-%m-%d"); }

// Counts in months of 30 days and years of 12 months, so the result can be a day the calendar
// lacks: 2024-01-30 plus 30 gives 2024-02-30. The parts are read by position, and n == 0 returns
// the text untouched.
std::string AddDaysApprox(const std::string& date, int n) {
  if (n == 0) return date;
  int64_t y = TextToInt(SubText(date, 0, 4));
  int64_t m = TextToInt(SubText(date, 5, 2));
  int64_t d = TextToInt(SubText(date, 8, 2));
  if (n > 0) {
    d += n;
    if (d > 30) {
      // The minus one keeps day 30 in its own month: day 25 plus 10 is 35, which gives one month
      // more and day 5.
      m += (d - 1) / 30;
      d = (d - 1) % 30 + 1;
    }
    if (m > 12) {
      y += (m - 1) / 12;
      m = (m - 1) % 12 + 1;
    }
  } else {
    int64_t k = -static_cast<int64_t>(n);
    // Equality must borrow as well, since there is no day 0. For 2024-01-10 minus 10, q is 1, the
    // month becomes 0 and the day 40 - 10 = 30; the month step below then makes it 2023-12-30.
    if (k >= d) {
      int64_t q = (k - d + 30) / 30;
      m -= q;
      d += 30 * q;
    }
    d -= k;
    if (m < 1) {
      int64_t q = (12 - m) / 12;
      y -= q;
      m += 12 * q;
    }
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%lld-%02lld-%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d));
  return buf;
}

std::string FormatInt(int64_t value) { return std::to_string(value); }

std::string FormatFixed(double value, int width, int decimals) {
  // The server never changes LC_NUMERIC, so printf's decimal mark is always '.'.
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, value);
  if (n < 0) return std::string();
  // snprintf returns the length without the terminator, so a result of exactly the buffer's size
  // was already cut and needs the larger buffer.
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%*.*f", width, decimals, value);
  big.resize(static_cast<size_t>(n));
  return big;
}

// Doubles the quote character inside the value: it's in single quotes becomes 'it''s'. An empty
// value gives just the two quotes.
std::string QuoteLiteral(const std::string& value, char quote) {
  std::string out(1, quote);
  for (char c : value) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}
