// What crosses between the server and libpq, shaped as the ODBC driver shaped it (pg_shape.h).
#include "platform/db/postgres/pg_shape.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/sql_lexer.h"

namespace plat::db::pg {

namespace {

using sql::Tok;
using sql::Token;

bool IsPunct(const Token& t, std::string_view p) { return t.kind == Tok::Punct && t.text == p; }

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The index of the "}" or ")" that closes the bracket at `open`, before `end`; npos if none.
size_t Closing(const std::vector<Token>& t, size_t open, size_t end) {
  const std::string_view opening = t[open].text;
  const std::string_view closing = opening == "{" ? "}" : ")";
  int depth = 0;
  for (size_t i = open; i < end; ++i) {
    if (IsPunct(t[i], opening)) ++depth;
    if (IsPunct(t[i], closing) && --depth == 0) return i;
  }
  return std::string::npos;
}

std::string Range(const std::vector<Token>& t, size_t from, size_t to);

// The arguments between the parentheses at `open` and `close`, split at their top-level
// commas, each converted and trimmed.
std::vector<std::string> Arguments(const std::vector<Token>& t, size_t open, size_t close) {
  std::vector<std::string> args;
  size_t start = open + 1;
  int depth = 0;
  for (size_t i = open + 1; i <= close; ++i) {
    if (i < close && (IsPunct(t[i], "(") || IsPunct(t[i], "{"))) ++depth;
    if (i < close && (IsPunct(t[i], ")") || IsPunct(t[i], "}"))) --depth;
    if (i == close || (depth == 0 && IsPunct(t[i], ","))) {
      args.push_back(Trim(Range(t, start, i)));
      start = i + 1;
    }
  }
  if (args.size() == 1 && args[0].empty()) args.clear();
  return args;
}

// The renames of {fn ...}: the same arguments, another name.
struct Rename {
  const char* odbc;
  const char* postgres;
};
constexpr Rename kRenames[] = {
    {"CHAR", "chr"},       {"LCASE", "lower"},   {"LENGTH", "char_length"}, {"SUBSTRING", "substr"},
    {"UCASE", "upper"},    {"CEILING", "ceil"},  {"LOG", "ln"},             {"LOG10", "log"},
    {"RAND", "random"},    {"TRUNCATE", "trunc"}, {"IFNULL", "coalesce"},
};
// The functions without arguments that PostgreSQL writes without parentheses.
struct Bare {
  const char* odbc;
  const char* postgres;
};
constexpr Bare kBare[] = {
    {"CURDATE", "current_date"},       {"CURRENT_DATE", "current_date"}, {"CURTIME", "current_time"},
    {"CURRENT_TIME", "current_time"},  {"CURRENT_TIMESTAMP", "current_timestamp"},
    {"USER", "cast(current_user as text)"},   {"CURRENT_USER", "cast(current_user as text)"},
    {"SESSION_USER", "cast(session_user as text)"}, {"LOCALTIME", "localtime"},
    {"LOCALTIMESTAMP", "localtimestamp"},
};
// The date parts of one argument, as whole numbers.
struct Part {
  const char* odbc;
  const char* field;
};
constexpr Part kParts[] = {
    {"DAYOFMONTH", "day"}, {"DAYOFYEAR", "doy"}, {"HOUR", "hour"},     {"MINUTE", "minute"}, {"MONTH", "month"},
    {"QUARTER", "quarter"}, {"SECOND", "second"}, {"WEEK", "week"},     {"YEAR", "year"},
};
// The interval units of TIMESTAMPADD and the seconds of those of TIMESTAMPDIFF (null: the
// driver gave it no meaning).
struct Unit {
  const char* odbc;
  const char* interval;
  const char* seconds;
};
constexpr Unit kUnits[] = {
    {"SQL_TSI_SECOND", "secs", "1"},        {"SQL_TSI_MINUTE", "mins", "60"},
    {"SQL_TSI_HOUR", "hours", "(60*60)"},   {"SQL_TSI_DAY", "days", "(24*60*60)"},
    {"SQL_TSI_WEEK", "weeks", nullptr},     {"SQL_TSI_MONTH", "months", nullptr},
    {"SQL_TSI_YEAR", "years", nullptr},
};
// The types of CONVERT, each of ODBC's, as the driver converted to them: a cast, or (null)
// the value as it is. A name of no type of these (the driver knew them in upper case only)
// passes the value on as well.
struct Type {
  const char* odbc;
  const char* postgres;
};
constexpr Type kTypes[] = {
    {"SQL_CHAR", "varchar"},      {"SQL_VARCHAR", "varchar"},    {"SQL_LONGVARCHAR", "text"},
    {"SQL_WCHAR", "varchar"},     {"SQL_WVARCHAR", "varchar"},   {"SQL_WLONGVARCHAR", "text"},
    {"SQL_SMALLINT", "int2"},     {"SQL_INTEGER", "int4"},       {"SQL_BIGINT", "int8"},
    {"SQL_REAL", "float4"},       {"SQL_FLOAT", "float8"},       {"SQL_DOUBLE", "float8"},
    {"SQL_NUMERIC", "numeric"},   {"SQL_DECIMAL", "numeric"},    {"SQL_BIT", "bit"},
    {"SQL_TYPE_DATE", "date"},    {"SQL_TYPE_TIME", "time"},     {"SQL_TYPE_TIMESTAMP", "timestamp"},
    {"SQL_TINYINT", nullptr},     {"SQL_BINARY", nullptr},       {"SQL_VARBINARY", nullptr},
    {"SQL_LONGVARBINARY", nullptr}, {"SQL_GUID", nullptr},       {"SQL_DATE", nullptr},
    {"SQL_TIME", nullptr},        {"SQL_TIMESTAMP", nullptr},    {"SQL_INTERVAL_MONTH", nullptr},
    {"SQL_INTERVAL_YEAR", nullptr}, {"SQL_INTERVAL_YEAR_TO_MONTH", nullptr}, {"SQL_INTERVAL_DAY", nullptr},
    {"SQL_INTERVAL_HOUR", nullptr}, {"SQL_INTERVAL_MINUTE", nullptr}, {"SQL_INTERVAL_SECOND", nullptr},
    {"SQL_INTERVAL_DAY_TO_HOUR", nullptr}, {"SQL_INTERVAL_DAY_TO_MINUTE", nullptr},
    {"SQL_INTERVAL_DAY_TO_SECOND", nullptr}, {"SQL_INTERVAL_HOUR_TO_MINUTE", nullptr},
    {"SQL_INTERVAL_HOUR_TO_SECOND", nullptr}, {"SQL_INTERVAL_MINUTE_TO_SECOND", nullptr},
};

// {fn name(args)}: PostgreSQL's text, or nothing to keep it as written.
std::optional<std::string> Function(const std::string& name, const std::vector<std::string>& a) {
  const std::string n = Upper(name);
  const size_t count = a.size();
  for (const Rename& r : kRenames) {
    if (n != r.odbc) continue;
    std::string out = std::string(r.postgres) + "(";
    for (size_t i = 0; i < count; ++i) out += (i > 0 ? "," : "") + a[i];
    return out + ")";
  }
  if (count == 0) {
    for (const Bare& b : kBare) {
      if (n == b.odbc) return std::string(b.postgres);
    }
  }
  if (count == 1) {
    for (const Part& p : kParts) {
      if (n == p.odbc) return std::string("cast(extract(") + p.field + " from " + a[0] + ") as integer)";
    }
    if (n == "DAYOFWEEK") return "(cast(extract(dow from " + a[0] + ") as integer) + 1)";
    if (n == "DAYNAME") return "to_char(" + a[0] + ", 'Day')";
    if (n == "MONTHNAME") return " to_char(" + a[0] + ", 'Month')";
    if (n == "SPACE") return "repeat(' ', " + a[0] + ")";
  }
  if (n == "CONCAT" && count == 2) return "concat(" + a[0] + "::text, " + a[1] + "::text)";
  if (n == "LOCATE" && count == 2) return "strpos(" + a[1] + ",  " + a[0] + ")";
  if (n == "LOCATE" && count == 3) return "strpos(substring(" + a[1] + " from " + a[2] + "), " + a[0] + ") + " + a[2] + " - 1";
  if (n == "INSERT" && count == 4) {
    return "substring(" + a[0] + " from 1 for " + a[1] + " - 1) || " + a[3] + " || substring(" + a[0] + " from " +
           a[1] + " + " + a[2] + ")";
  }
  if (n == "CONVERT" && count == 2) {
    // The value bracketed, so that the cast takes all of it.
    for (const Type& t : kTypes) {
      if (a[1] == t.odbc && t.postgres != nullptr) return "(" + a[0] + ")::" + t.postgres;
    }
    return "(" + a[0] + ")";
  }
  if ((n == "TIMESTAMPADD" || n == "TIMESTAMPDIFF") && count == 3 && Upper(a[0]) == "SQL_TSI_FRAC_SECOND") {
    // Microseconds.
    if (n == "TIMESTAMPADD") return "(" + a[2] + "+make_interval(secs := " + a[1] + "::float8 / 1000000))";
    return "((extract(epoch from " + a[2] + ") - extract(epoch from " + a[1] + ")) * 1000000)";
  }
  if ((n == "TIMESTAMPADD" || n == "TIMESTAMPDIFF") && count == 3) {
    for (const Unit& u : kUnits) {
      if (Upper(a[0]) != u.odbc) continue;
      if (n == "TIMESTAMPADD") return "(" + a[2] + "+make_interval(" + u.interval + " := " + a[1] + "))";
      if (u.seconds == nullptr) break;
      return "cast((extract(epoch from " + a[2] + ") - extract(epoch from " + a[1] + ")) / " + u.seconds + " as int)";
    }
  }
  return std::nullopt;
}

// The index of the CALL of a call escape's "?=" at `at` ("{?= call ...}"), or npos.
size_t ReturnedCall(const std::vector<Token>& t, size_t at, size_t end) {
  if (at >= end || !IsPunct(t[at], "?")) return std::string::npos;
  const size_t eq = sql::NextSignificant(t, at + 1);
  if (eq >= end || !IsPunct(t[eq], "=")) return std::string::npos;
  const size_t call = sql::NextSignificant(t, eq + 1);
  return call < end && sql::IsWord(t[call], "CALL") ? call : std::string::npos;
}

// Whether the "{" at `open` begins its statement: nothing but white space and comments
// before it, from the text's start or the last ";".
bool BeginsStatement(const std::vector<Token>& t, size_t open) {
  for (size_t i = open; i > 0; --i) {
    const Token& before = t[i - 1];
    if (IsPunct(before, ";")) return true;
    if (before.kind != Tok::Space) return false;
  }
  return true;
}

// A procedure's call ({call name(...)}, {?= call name(...)}, the tokens after CALL up to
// `close`) as a query of its rows, as the driver made it: a name without a list of
// arguments called without any, the query where its statement begins, else bracketed as a
// subquery.
std::string Call(const std::vector<Token>& t, size_t open, size_t call, size_t close) {
  if (sql::NextSignificant(t, call + 1) >= close) throw DbError(kEscapeNotKnown);
  std::string what = Trim(Range(t, call + 1, close));
  bool list = false;
  for (size_t i = call + 1; i < close && !list; ++i) list = IsPunct(t[i], "(");
  if (!list) what += "()";
  const std::string query = "SELECT * FROM " + what;
  return BeginsStatement(t, open) ? query : "(" + query + ")";
}

// The escape between the braces at `open` and `close`, converted; nothing to keep it.
std::optional<std::string> Escape(const std::vector<Token>& t, size_t open, size_t close) {
  const size_t k = sql::NextSignificant(t, open + 1);
  if (const size_t call = ReturnedCall(t, k, close); call != std::string::npos) return Call(t, open, call, close);
  if (k >= close || t[k].kind != Tok::Word) return std::nullopt;
  const std::string word = Upper(t[k].text);
  const size_t next = sql::NextSignificant(t, k + 1);
  if (word == "D" || word == "T" || word == "TS") {
    if (next >= close || t[next].kind != Tok::SingleQuoted || sql::NextSignificant(t, next + 1) < close) {
      return std::nullopt;
    }
    return t[next].text + (word == "D" ? "::date" : word == "T" ? "::time" : "::timestamp");
  }
  if (word == "OJ") return Trim(Range(t, k + 1, close));
  if (word == "CALL") return Call(t, open, k, close);
  if (word == "ESCAPE") return "escape " + Trim(Range(t, k + 1, close));
  if (word != "FN") throw DbError(kEscapeNotKnown);
  if (next >= close || t[next].kind != Tok::Word) return std::nullopt;
  const size_t paren = sql::NextSignificant(t, next + 1);
  if (paren >= close || !IsPunct(t[paren], "(")) return std::nullopt;
  const size_t end = Closing(t, paren, close);
  if (end == std::string::npos || sql::NextSignificant(t, end + 1) < close) return std::nullopt;
  const std::string name = t[next].text;
  if (Upper(name) == "EXTRACT") {
    // The field as a quoted lower-case name, the rest as written.
    const size_t field = sql::NextSignificant(t, paren + 1);
    if (field < end && t[field].kind == Tok::Word) {
      return "extract(\"" + Lower(t[field].text) + "\"" + Range(t, field + 1, end) + ")";
    }
  }
  if (std::optional<std::string> mapped = Function(name, Arguments(t, paren, end))) return mapped;
  return name + "(" + Range(t, paren + 1, end) + ")";
}

std::string Range(const std::vector<Token>& t, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (IsPunct(t[i], "{")) {
      const size_t close = Closing(t, i, to);
      if (close != std::string::npos) {
        if (std::optional<std::string> converted = Escape(t, i, close)) {
          out += *converted;
          i = close;
          continue;
        }
      }
    }
    out += t[i].text;
  }
  return out;
}

// Reads up to `width` digits at `at`; -1 when there is none.
int Digits(std::string_view s, size_t& at, size_t width) {
  int value = 0;
  size_t n = 0;
  while (n < width && at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
    value = value * 10 + (s[at] - '0');
    ++at;
    ++n;
  }
  return n == 0 ? -1 : value;
}

bool Take(std::string_view s, size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

std::string DateText(std::string_view s) {
  // As the driver scans it: year, month and day, each as far as it goes.
  int part[3] = {0, 0, 0};
  size_t at = 0;
  const size_t widths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && !Take(s, at, '-')) break;
    const int v = Digits(s, at, widths[i]);
    if (v < 0) break;
    part[i] = v;
  }
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", part[0], part[1], part[2]);
  return out;
}

std::string TimestampText(std::string_view s) {
  if (s == "infinity") return "9999-12-31 23:59:59";
  if (s == "-infinity") return "9999-01-01 00:00:00 BC";
  int part[6] = {0, 0, 0, 0, 0, 0};
  const char separators[6] = {0, '-', '-', ' ', ':', ':'};
  const size_t widths[6] = {4, 2, 2, 2, 2, 2};
  size_t at = 0;
  bool whole = true;
  for (int i = 0; i < 6 && whole; ++i) {
    if (i > 0 && !Take(s, at, separators[i])) whole = false;
    const int v = whole ? Digits(s, at, widths[i]) : -1;
    if (v < 0) whole = false;
    part[i] = v;
  }
  if (!whole || (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])))) return "0000-00-00 00:00:00";
  std::string fraction;
  if (Take(s, at, '.')) {
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) fraction += s[at++];
  }
  // An offset from UTC (+hh, +hh:mm, +hh:mm:ss) is left out: the time is the session's.
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    ++at;
    while (at < s.size() && (std::isdigit(static_cast<unsigned char>(s[at])) || s[at] == ':')) ++at;
  }
  const bool bc = s.substr(at) == " BC";
  char out[64];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", part[0], part[1], part[2], part[3], part[4],
                part[5]);
  std::string text = out;
  if (!fraction.empty()) text += "." + fraction;
  if (bc) text += " BC";
  return text;
}

constexpr Oid kUuid = 2950;
constexpr Oid kBool = 16;
constexpr Oid kBytea = kByteaType;
constexpr Oid kDate = 1082;
constexpr Oid kTimestamp = 1114;
constexpr Oid kTimestampTz = 1184;

}  // namespace

namespace {

// For each token of `t` from `from` to `to`: whether it is a marker, and whether that marker
// is the value that a call escape returns ("{?= call ...}"), which is no value of the
// statement's.
struct Markers {
  std::vector<size_t> given;     // the markers that take a value, in order
  std::vector<size_t> returned;  // the call escapes' "?"
};

Markers MarkersOf(const std::vector<Token>& t, size_t from, size_t to) {
  Markers m;
  for (size_t i = from; i < to; ++i) {
    if (t[i].kind != Tok::Punct || t[i].text.find('?') == std::string::npos) continue;
    size_t before = i;
    while (before > from && t[before - 1].kind == Tok::Space) --before;
    const bool returned = before > from && IsPunct(t[before - 1], "{") && ReturnedCall(t, i, to) != std::string::npos;
    (returned ? m.returned : m.given).push_back(i);
  }
  return m;
}

// The statements of `t`: the ranges of tokens between the ";" outside parentheses, those
// without a token but white space and comments left out.
std::vector<std::pair<size_t, size_t>> StatementRanges(const std::vector<Token>& t) {
  std::vector<std::pair<size_t, size_t>> out;
  size_t from = 0;
  int depth = 0;
  bool any = false;
  for (size_t i = 0; i <= t.size(); ++i) {
    const bool end = i == t.size() || (depth == 0 && IsPunct(t[i], ";"));
    if (!end) {
      if (IsPunct(t[i], "(")) ++depth;
      if (IsPunct(t[i], ")") && depth > 0) --depth;
      if (t[i].kind != Tok::Space) any = true;
      continue;
    }
    if (any) out.emplace_back(from, i);
    from = i + 1;
    any = false;
  }
  return out;
}

// The markers of the tokens `from` to `to` as $1, $2, ... in order; their count.
int NumberMarkers(std::vector<Token>& t, size_t from, size_t to) {
  int markers = 0;
  for (size_t i : MarkersOf(t, from, to).given) t[i].text = "$" + std::to_string(++markers);
  return markers;
}

}  // namespace

std::string NumberedMarkers(const std::string& sql, int& markers) {
  markers = 0;
  if (sql.find('?') == std::string::npos) return sql;
  std::vector<Token> tokens = sql::Tokenize(sql, sql::Dialect::Postgres);
  markers = NumberMarkers(tokens, 0, tokens.size());
  return sql::Join(tokens);
}

std::string TooFewParameters(int given, int markers) {
  if (given == 0) return kMarkersWithoutParameters;
  return "[07002] The # of IPD parameters " + std::to_string(given) + " < " + std::to_string(markers) +
         " the # of parameter markers";
}

bool HasMarkers(const std::string& sql) {
  if (sql.find('?') == std::string::npos) return false;
  const std::vector<Token> tokens = sql::Tokenize(sql, sql::Dialect::Postgres);
  return !MarkersOf(tokens, 0, tokens.size()).given.empty();
}

namespace {

const char* RefusalOf(const std::vector<Token>& tokens) {
  const Markers m = MarkersOf(tokens, 0, tokens.size());
  if (m.given.empty() && m.returned.empty()) return nullptr;
  const bool several = StatementRanges(tokens).size() > 1;
  if (m.given.empty() && several) return nullptr;
  return several ? kFewerValuesThanMarkers : kMarkersWithoutParameters;
}

}  // namespace

std::string MarkersRefusal(const std::string& sql) {
  if (sql.find('?') == std::string::npos) return std::string();
  const char* refusal = RefusalOf(sql::Tokenize(sql, sql::Dialect::Postgres));
  return refusal == nullptr ? std::string() : std::string(refusal);
}

std::string WithoutEscapes(const std::string& sql) {
  if (sql.find('{') == std::string::npos) return sql;
  const std::vector<Token> tokens = sql::Tokenize(sql, sql::Dialect::Postgres);
  return Range(tokens, 0, tokens.size());
}

std::string Sendable(const std::string& sql) {
  if (sql.find('?') == std::string::npos && sql.find('{') == std::string::npos) return sql;
  const std::vector<Token> tokens = sql::Tokenize(sql, sql::Dialect::Postgres);
  if (const char* refusal = RefusalOf(tokens)) throw DbError(refusal);
  return Range(tokens, 0, tokens.size());
}

std::vector<PreparedText> PreparedTexts(const std::string& sql) {
  std::vector<Token> tokens = sql::Tokenize(sql, sql::Dialect::Postgres);
  std::vector<PreparedText> out;
  for (const auto& [from, to] : StatementRanges(tokens)) {
    PreparedText one;
    one.markers = NumberMarkers(tokens, from, to);
    one.text = Range(tokens, from, to);
    out.push_back(std::move(one));
  }
  // A text of no statement goes as it is, as one.
  if (out.empty()) out.push_back(PreparedText{sql, 0});
  return out;
}

namespace {

// `text` with each LF that follows no CR as CR LF.
std::string WithCrLf(std::string text) {
  size_t at = text.find('\n');
  if (at == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  size_t from = 0;
  for (; at != std::string::npos; at = text.find('\n', at + 1)) {
    out.append(text, from, at - from);
    if (at == 0 || text[at - 1] != '\r') out += '\r';
    out += '\n';
    from = at + 1;
  }
  out.append(text, from, std::string::npos);
  return out;
}

std::string Shaped(Oid type, std::string_view s, const AnswerShape& shape) {
  switch (type) {
    case kBool:
      return s == "t" ? (shape.true_is_minus1 ? "-1" : "1") : s == "f" ? "0" : std::string(s);
    case kBytea:
      return std::string(s.substr(0, 2) == "\\x" ? s.substr(2) : s);
    case kDate:
      return DateText(s);
    case kTimestamp:
    case kTimestampTz:
      return TimestampText(s);
    case kUuid:
      return Upper(std::string(s));
    default:
      return std::string(s);
  }
}

}  // namespace

std::string ValueText(Oid type, const char* data, int length, const AnswerShape& shape) {
  std::string text = Shaped(type, std::string_view(data, static_cast<size_t>(std::max(length, 0))), shape);
  return shape.lf_conversion ? WithCrLf(std::move(text)) : text;
}

std::string ResultFailure(const PGresult* result, const char* comment) {
  const auto field = [&](int code) {
    const char* v = PQresultErrorField(result, code);
    return v == nullptr ? std::string() : std::string(v);
  };
  std::string state = field(PG_DIAG_SQLSTATE);
  std::string primary = field(PG_DIAG_MESSAGE_PRIMARY);
  if (primary.empty()) primary = Trim(PQresultErrorMessage(result));
  std::string text = "[" + state + "] " + field(PG_DIAG_SEVERITY) + ": " + primary;
  const std::string detail = field(PG_DIAG_MESSAGE_DETAIL);
  if (!detail.empty()) text += "\nDETAIL: " + detail;
  if (comment != nullptr) text += std::string(";\n") + comment;
  return text;
}

std::string OptionalFailureFields(const PGresult* result) {
  // In the order the database server sends them, with the driver's names (its own
  // spelling of the data type's).
  static const struct {
    int code;
    const char* name;
  } kFields[] = {
      {PG_DIAG_MESSAGE_HINT, "\nHINT: "},       {PG_DIAG_STATEMENT_POSITION, "\nSTATEMENT_POSITION: "},
      {PG_DIAG_INTERNAL_POSITION, "\nINTERNAL_QUERY: "}, {PG_DIAG_CONTEXT, "\nCONTEXT: "},
      {PG_DIAG_SCHEMA_NAME, "\nSCHEMA_NAME: "}, {PG_DIAG_TABLE_NAME, "\nTABLE_NAME: "},
      {PG_DIAG_COLUMN_NAME, "\nCOLUMN_NAME: "}, {PG_DIAG_DATATYPE_NAME, "\nDATATYPE_NAME :"},
  };
  std::string out;
  for (const auto& f : kFields) {
    if (const char* v = PQresultErrorField(result, f.code); v != nullptr && *v != '\0') out += f.name + std::string(v);
  }
  return out;
}

bool ReadOnlyRefuses(std::string_view statement) {
  static constexpr std::string_view kWords[] = {
      "INSERT",  "UPDATE",     "DELETE",   "CREATE",   "DROP",    "ALTER",   "GRANT",    "REVOKE", "LOCK",
      "BEGIN",   "START",      "COMMIT",   "END",      "ROLLBACK", "ABORT",  "SAVEPOINT", "RELEASE", "DECLARE",
      "FETCH",   "CLOSE",      "MOVE",     "PREPARE",  "EXECUTE", "DEALLOCATE", "SET",   "RESET",  "EXPLAIN",
      "ANALYZE", "VACUUM",     "COPY",     "NOTIFY",   "REINDEX", "CHECKPOINT", "CLUSTER",
  };
  size_t at = 0;
  while (at < statement.size() && (std::isspace(static_cast<unsigned char>(statement[at])) || statement[at] == '(')) ++at;
  const std::string_view rest = statement.substr(at);
  for (std::string_view word : kWords) {
    if (rest.size() >= word.size() && Upper(std::string(rest.substr(0, word.size()))) == word) return true;
  }
  return false;
}

std::string ConnectionFailure(const char* state, const std::string& message, const char* comment) {
  std::string text = std::string("[") + state + "] " + message;
  if (comment != nullptr) text += std::string(";\n") + comment;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace plat::db::pg
