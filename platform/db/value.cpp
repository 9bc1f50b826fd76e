// A column's value read as a number, a flag or a text (Value, db.h).
#include "platform/db/db.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace plat::db {

namespace {

// The leading number of a text, as strtod reads it; no number gives 0.
double LeadingNumber(const std::string& text) {
  // strtod skips blanks only at the front, so "12 34" reads as 12, unlike JetVal, which joins the
  // digits.
  const char* begin = text.c_str();
  char* end = nullptr;
  double v = std::strtod(begin, &end);
  return end == begin ? 0.0 : v;
}

int32_t ClampToLong(double v) {
  // NaN must be caught first: it fails both comparisons below and would reach llround, which has
  // no meaningful result for it.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The bounds above make sure that
  // the rounded value fits.
  return static_cast<int32_t>(std::llround(v));
}

}  // namespace

int32_t Value::AsLong() const {
  switch (kind()) {
    case Kind::Null: return 0;
    case Kind::Long: return std::get<1>(v_);
    case Kind::Double: return ClampToLong(std::get<2>(v_));
    case Kind::Bool: return std::get<3>(v_) ? 1 : 0;
    // Text is cut towards zero before the conversion, while a Double is rounded: "2.7" gives 2,
    // but 2.7 gives 3.
    case Kind::Text: return ClampToLong(std::trunc(LeadingNumber(std::get<4>(v_))));
  }
  return 0;
}

double Value::AsDouble() const {
  switch (kind()) {
    case Kind::Null: return 0.0;
    case Kind::Long: return std::get<1>(v_);
    case Kind::Double: return std::get<2>(v_);
    case Kind::Bool: return std::get<3>(v_) ? 1.0 : 0.0;
    // The fraction is kept here, so "2.7" gives 2.7.
    case Kind::Text: return LeadingNumber(std::get<4>(v_));
  }
  return 0.0;
}

bool Value::AsBool() const {
  switch (kind()) {
    case Kind::Null: return false;
    case Kind::Long: return std::get<1>(v_) != 0;
    case Kind::Double: return std::get<2>(v_) != 0.0;
    case Kind::Bool: return std::get<3>(v_);
    // The text is judged by its number: "0.5" is true although AsLong gives 0 for it, and a word
    // such as "true" is false.
    case Kind::Text: return LeadingNumber(std::get<4>(v_)) != 0.0;
  }
  return false;
}

void Value::AppendText(std::string& out) const {
  // Text is appended directly, without the temporary copy that AsText would make; Null adds
  // nothing.
  if (kind() == Kind::Text) {
    out += std::get<4>(v_);
  } else if (kind() != Kind::Null) {
    out += AsText();
  }
}

size_t Value::TextBound() const {
  switch (kind()) {
    case Kind::Null: return 0;
    // The longest case is "-2147483648", 11 characters.
    case Kind::Long: return 11;
    case Kind::Double: return 400;  // AsText's buffer
    case Kind::Bool: return 1;
    case Kind::Text: return std::get<4>(v_).size();
  }
  return 0;
}

int64_t RowTextBytes(const std::vector<Value>& row) {
  // Summed in 64 bits; an empty row gives 0.
  int64_t bytes = 0;
  for (const Value& v : row) bytes += static_cast<int64_t>(v.TextBytes());
  return bytes;
}

std::string Value::AsText() const {
  switch (kind()) {
    case Kind::Null: return std::string();
    case Kind::Long: return std::to_string(std::get<1>(v_));
    case Kind::Double: {
      // Shortest form that reads back to the same double, never in exponent form.
      char buf[400];
      auto r = std::to_chars(buf, buf + sizeof buf, std::get<2>(v_), std::chars_format::fixed);
      // to_chars writes no terminating zero, so r.ptr marks the end. 1e15 comes out as
      // "1000000000000000"; even the largest double, with 309 digits, fits the buffer.
      return std::string(buf, r.ptr);
    }
    case Kind::Bool: return std::get<3>(v_) ? "1" : "0";
    case Kind::Text: return std::get<4>(v_);
  }
  return std::string();
}

}  // namespace plat::db
