#include <charconv>
#include <cstdio>

#include "platform/db/db.h"

namespace plat::db {
namespace {

// The leading number of a text, as the C conversions read it; no number gives 0.
double LeadingDouble(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  double v = 0;
  auto r = std::from_chars(s.data() + i, s.data() + s.size(), v, std::chars_format::general);
  if (r.ec != std::errc()) return 0;
  return negative ? -v : v;
}

}  // namespace

int32_t Value::AsLong() const {
  switch (kind()) {
    case Kind::Null: return 0;
    case Kind::Long: return std::get<1>(v_);
    case Kind::Double: {
      double d = std::get<2>(v_);
      if (!(d > -2147483649.0 && d < 2147483648.0)) return d > 0 ? INT32_MAX : INT32_MIN;
      return static_cast<int32_t>(d);
    }
    case Kind::Bool: return std::get<3>(v_) ? 1 : 0;
    case Kind::Text: {
      double d = LeadingDouble(std::get<4>(v_));
      if (!(d > -2147483649.0 && d < 2147483648.0)) return d > 0 ? INT32_MAX : INT32_MIN;
      return static_cast<int32_t>(d);
    }
  }
  return 0;
}

double Value::AsDouble() const {
  switch (kind()) {
    case Kind::Null: return 0;
    case Kind::Long: return std::get<1>(v_);
    case Kind::Double: return std::get<2>(v_);
    case Kind::Bool: return std::get<3>(v_) ? 1 : 0;
    case Kind::Text: return LeadingDouble(std::get<4>(v_));
  }
  return 0;
}

bool Value::AsBool() const { return AsDouble() != 0; }

std::string Value::AsText() const {
  switch (kind()) {
    case Kind::Null: return std::string();
    case Kind::Long: return std::to_string(std::get<1>(v_));
    case Kind::Double: {
      // Shortest text that reads back as the same double.
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, std::get<2>(v_));
      return std::string(buf, r.ptr);
    }
    case Kind::Bool: return std::get<3>(v_) ? "1" : "0";
    case Kind::Text: return std::get<4>(v_);
  }
  return std::string();
}

}  // namespace plat::db
