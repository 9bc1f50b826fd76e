#include "platform/db/sqlite/sqlite_functions.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/sql_lexer.h"
#include "platform/db/sqlite/sqlite_builtins.h"

namespace plat::db {

namespace {

std::string ArgText(sqlite3_value* v) {
  const unsigned char* p = sqlite3_value_text(v);
  int n = sqlite3_value_bytes(v);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

void ResultText(sqlite3_context* ctx, const std::string& s) {
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

bool AnyNull(int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  }
  return false;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The bytes of the GBK character that starts at `i`: two for a lead byte (0x81 to 0xFE)
// with a byte after it, else one.
size_t CharBytes(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  return c >= 0x81 && c <= 0xFE && i + 1 < s.size() ? 2 : 1;
}

void Nz(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_NULL) {
    sqlite3_result_value(ctx, argv[0]);
  } else if (argc > 1) {
    sqlite3_result_value(ctx, argv[1]);
  } else {
    sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);  // a query's Nz without default: ""
  }
}

void Mid(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  std::string s = ArgText(argv[0]);
  sqlite3_int64 start = sqlite3_value_int64(argv[1]);
  if (start < 1) start = 1;
  size_t from = static_cast<size_t>(start - 1);
  if (from >= s.size()) return ResultText(ctx, std::string());
  size_t count = std::string::npos;
  if (argc > 2) {
    sqlite3_int64 n = sqlite3_value_int64(argv[2]);
    count = n < 0 ? 0 : static_cast<size_t>(n);
  }
  ResultText(ctx, s.substr(from, count));
}

void Left(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  std::string s = ArgText(argv[0]);
  sqlite3_int64 n = sqlite3_value_int64(argv[1]);
  ResultText(ctx, s.substr(0, n < 0 ? 0 : static_cast<size_t>(n)));
}

void Right(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  std::string s = ArgText(argv[0]);
  sqlite3_int64 n = sqlite3_value_int64(argv[1]);
  size_t keep = n < 0 ? 0 : static_cast<size_t>(n);
  ResultText(ctx, keep >= s.size() ? s : s.substr(s.size() - keep));
}

void Len(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  sqlite3_value_text(argv[0]);  // numbers count in their text form
  sqlite3_result_int(ctx, sqlite3_value_bytes(argv[0]));
}

// The leading number of a text the way Jet reads it: blanks anywhere are skipped, then
// a sign, digits, a decimal point and an exponent; anything else ends the number.
double JetVal(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') clean += c;
  }
  const auto digits_from = [&](size_t i) {
    while (i < clean.size() && std::isdigit(static_cast<unsigned char>(clean[i]))) ++i;
    return i;
  };
  size_t end = 0;
  if (end < clean.size() && (clean[end] == '+' || clean[end] == '-')) ++end;
  end = digits_from(end);
  if (end < clean.size() && clean[end] == '.') end = digits_from(end + 1);
  if (end < clean.size() && (clean[end] == 'e' || clean[end] == 'E')) {
    size_t j = end + 1;
    if (j < clean.size() && (clean[j] == '+' || clean[j] == '-')) ++j;
    if (j < clean.size() && std::isdigit(static_cast<unsigned char>(clean[j]))) end = digits_from(j);
  }
  clean.resize(end);  // strtod reads no further
  return std::strtod(clean.c_str(), nullptr);
}

void Val(sqlite3_context* ctx, int, sqlite3_value** argv) {
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL: return sqlite3_result_null(ctx);
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return sqlite3_result_double(ctx, sqlite3_value_double(argv[0]));
    default: sqlite3_result_double(ctx, JetVal(ArgText(argv[0])));
  }
}

void Now(sqlite3_context* ctx, int, sqlite3_value**) { ResultText(ctx, sql::JetNowText()); }
void Today(sqlite3_context* ctx, int, sqlite3_value**) { ResultText(ctx, sql::JetDateText()); }

// Date and time parts of a stored date text: YYYY-MM-DD, YYYY/MM/DD or YYYYMMDD, with an
// optional time HH:MM[:SS] after a blank or a dash.
struct DateParts {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
};

bool ParseDate(const std::string& text, DateParts& p) {
  int n = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &p.y, &p.mo, &p.d, &n) == 3 ||
      std::sscanf(text.c_str(), "%4d/%2d/%2d%n", &p.y, &p.mo, &p.d, &n) == 3 ||
      std::sscanf(text.c_str(), "%4d%2d%2d%n", &p.y, &p.mo, &p.d, &n) == 3) {
    const char* rest = text.c_str() + n;
    if (*rest == ' ' || *rest == '-' || *rest == 'T') {
      std::sscanf(rest + 1, "%2d:%2d:%2d", &p.h, &p.mi, &p.s);
    }
    return true;
  }
  return false;
}

// `value` (not negative) in at least `width` digits, zeros before it: C's "%0*d".
void AppendPadded(std::string& out, int value, int width) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const int n = static_cast<int>(end - digits);
  if (n < width) out.append(static_cast<size_t>(width - n), '0');
  out.append(digits, end);
}

// The format's text of a date; false when it would be longer than `limit` bytes.
bool FormatDate(const DateParts& p, std::string_view fmt, size_t limit, std::string& out) {
  bool after_hour = false;
  for (size_t i = 0; i < fmt.size();) {
    if (out.size() > limit) return false;
    if (const size_t bytes = CharBytes(fmt, i); bytes > 1) {
      out.append(fmt, i, bytes);  // a GBK character, whatever letter its second byte looks like
      i += bytes;
      continue;
    }
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(fmt[i])));
    size_t run = 1;
    while (i + run < fmt.size() &&
           std::tolower(static_cast<unsigned char>(fmt[i + run])) == c) {
      ++run;
    }
    int value = -1, width = run >= 2 ? 2 : 1;
    switch (c) {
      case 'y': value = run >= 3 ? p.y : p.y % 100; width = run >= 3 ? 4 : 2; break;
      case 'm': value = after_hour ? p.mi : p.mo; break;  // m after h is minutes
      case 'd': value = p.d; break;
      case 'h': value = p.h; break;
      case 'n': value = p.mi; break;
      case 's': value = p.s; break;
      default: break;
    }
    if (value < 0) {
      out.append(fmt, i, run);
    } else {
      AppendPadded(out, value, width);
      after_hour = c == 'h';
    }
    i += run;
  }
  return out.size() <= limit;
}

// "%.*f" of `v` (not negative, or an infinity or NaN) with `decimals` digits after the point,
// as C's printf makes it: the exact binary value rounded half to even. A double's exact value
// has at most 1074 digits after the point; those past them are zeros.
std::string FixedText(double v, size_t decimals) {
  constexpr size_t kExactDecimals = 1100;
  const int made = static_cast<int>(std::min(decimals, kExactDecimals));
  char buf[512];  // most numbers: one pass
  const int n = std::max(std::snprintf(buf, sizeof buf, "%.*f", made, v), 0);
  std::string text;
  if (static_cast<size_t>(n) < sizeof buf) {
    text.assign(buf, static_cast<size_t>(n));
  } else {
    text.resize(static_cast<size_t>(n));
    std::snprintf(text.data(), text.size() + 1, "%.*f", made, v);
  }
  if (decimals > kExactDecimals && text.find('.') != std::string::npos) text.append(decimals - kExactDecimals, '0');
  return text;
}

// The format's text of a number: "0" and "#" digits ("0" a digit always shown), "," grouping
// the whole digits by three, "." the decimals, "%" a percentage; the text before the first
// digit and after the last as it is. False when it would be longer than `limit` bytes.
bool FormatNumber(double v, std::string_view fmt, size_t limit, std::string& out) {
  const size_t first = fmt.find_first_of("0#");
  if (first == std::string_view::npos) {
    out = fmt;
    return true;
  }
  const size_t last = fmt.find_last_of("0#");
  const std::string_view prefix = fmt.substr(0, first), suffix = fmt.substr(last + 1);
  const std::string_view body = fmt.substr(first, last + 1 - first);
  if (fmt.find('%') != std::string_view::npos) v *= 100;
  const size_t point = body.find('.');
  const std::string_view int_part = body.substr(0, point);
  const size_t decimals = point == std::string_view::npos ? 0 : body.size() - point - 1;
  const size_t min_int = static_cast<size_t>(std::count(int_part.begin(), int_part.end(), '0'));
  const bool grouping = int_part.find(',') != std::string_view::npos;
  const bool negative = v < 0;
  if (decimals > limit || min_int > limit) return false;
  const std::string fixed = FixedText(std::fabs(v), decimals);
  const size_t dot = std::min(fixed.find('.'), fixed.size());
  std::string_view whole = std::string_view(fixed).substr(0, dot);
  const std::string_view frac = std::string_view(fixed).substr(dot);
  whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
  // The whole digits with the zeros that the format shows before them, and a comma before
  // each three of them from the right.
  const size_t width = std::max(whole.size(), min_int), pad = width - whole.size();
  const size_t commas = grouping && width > 3 ? (width - 1) / 3 : 0;
  constexpr std::string_view kNonZero = "123456789";
  const bool zero = whole.find_first_of(kNonZero) == std::string_view::npos &&
                    frac.find_first_of(kNonZero) == std::string_view::npos;
  const bool minus = negative && !zero;
  if ((minus ? 1 : 0) + prefix.size() + width + commas + frac.size() + suffix.size() > limit) return false;
  out.clear();
  out.reserve((minus ? 1 : 0) + prefix.size() + width + commas + frac.size() + suffix.size());
  if (minus) out += '-';
  out += prefix;
  for (size_t k = 0; k < width; ++k) {
    if (commas > 0 && k > 0 && (width - k) % 3 == 0) out += ',';
    out += k < pad ? '0' : whole[k - pad];
  }
  out += frac;
  out += suffix;
  return true;
}

// Format(value[, format]): a named format or one of digits or of date parts. Linear in its
// arguments; a text longer than the connection's cap is refused before it is made, and a long
// call asks the statement's stop.
void Format(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc < 1) return sqlite3_result_null(ctx);
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string value = ArgText(argv[0]);
  if (argc < 2) return ResultText(ctx, value);
  std::string fmt = ArgText(argv[1]);
  CallSteps steps(ctx);
  if (steps.Add(static_cast<int64_t>(value.size() + fmt.size()))) return ResultStopped(ctx);
  // The named formats are short: a long format is none of them.
  const std::string named = fmt.size() <= 16 ? Lower(fmt) : std::string();
  if (named == "general number") return ResultText(ctx, value);
  if (named == "fixed") fmt = "0.00";
  else if (named == "standard") fmt = "#,##0.00";
  else if (named == "percent") fmt = "0.00%";
  else if (named == "short date" || named == "long date" || named == "medium date") fmt = "yyyy-mm-dd";
  else if (named == "general date") fmt = "yyyy-mm-dd hh:nn:ss";
  else if (named == "long time" || named == "medium time") fmt = "hh:nn:ss";
  else if (named == "short time") fmt = "hh:nn";
  bool is_date = false;
  for (size_t i = 0; i < fmt.size() && !is_date; i += CharBytes(fmt, i)) {
    is_date = std::string_view("yYmMdDhHnNsS").find(fmt[i]) != std::string_view::npos;
  }
  const size_t limit = static_cast<size_t>(sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LENGTH, -1));
  std::string out;
  if (is_date) {
    DateParts p;
    if (!ParseDate(value, p)) return ResultText(ctx, value);
    if (!FormatDate(p, fmt, limit, out)) return sqlite3_result_error_toobig(ctx);
  } else {
    int type = sqlite3_value_type(argv[0]);
    double v = (type == SQLITE_INTEGER || type == SQLITE_FLOAT) ? sqlite3_value_double(argv[0]) : JetVal(value);
    if (!FormatNumber(v, fmt, limit, out)) return sqlite3_result_error_toobig(ctx);
  }
  if (steps.Add(static_cast<int64_t>(out.size()))) return ResultStopped(ctx);
  ResultText(ctx, out);
}

// Single-byte letters match without regard to case; any other character only itself.
bool SameChar(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() == 1) {
    return std::tolower(static_cast<unsigned char>(a[0])) == std::tolower(static_cast<unsigned char>(b[0]));
  }
  return a == b;
}

// One step of a LIKE pattern: % (any run of characters), _ (one character) or a character.
struct PatternStep {
  enum Kind { AnyRun, AnyOne, Char } kind;
  std::string_view text;  // the character
};

// The steps of `pattern`; an escape character makes the character after it plain. False
// when the pattern ends with an escape character, which nothing matches.
bool PatternSteps(std::string_view pattern, std::string_view escape, std::vector<PatternStep>& steps) {
  for (size_t i = 0; i < pattern.size();) {
    size_t n = CharBytes(pattern, i);
    std::string_view c = pattern.substr(i, n);
    i += n;
    if (!escape.empty() && c == escape) {
      if (i >= pattern.size()) return false;
      n = CharBytes(pattern, i);
      steps.push_back({PatternStep::Char, pattern.substr(i, n)});
      i += n;
    } else if (c == "%") {
      steps.push_back({PatternStep::AnyRun, c});
    } else if (c == "_") {
      steps.push_back({PatternStep::AnyOne, c});
    } else {
      steps.push_back({PatternStep::Char, c});
    }
  }
  return true;
}

enum class LikeOutcome { Match, NoMatch, Stopped };

// Whether `text` matches the steps: on a mismatch the last % takes one character more and
// the steps after it start again, so that the work stays within text times pattern. Each
// turn of the loop counts a step of the call.
LikeOutcome Matches(const std::vector<PatternStep>& steps, std::string_view text, CallSteps& call) {
  size_t at = 0, step = 0;
  size_t run_step = std::string::npos, run_at = 0;
  while (at < text.size()) {
    if (call.Add()) return LikeOutcome::Stopped;
    if (step < steps.size() && steps[step].kind == PatternStep::AnyRun) {
      run_step = step++;
      run_at = at;
      continue;
    }
    const size_t n = CharBytes(text, at);
    if (step < steps.size() &&
        (steps[step].kind == PatternStep::AnyOne || SameChar(steps[step].text, text.substr(at, n)))) {
      ++step;
      at += n;
      continue;
    }
    if (run_step == std::string::npos) return LikeOutcome::NoMatch;
    run_at += CharBytes(text, run_at);
    at = run_at;
    step = run_step + 1;
  }
  while (step < steps.size() && steps[step].kind == PatternStep::AnyRun) ++step;
  return step == steps.size() ? LikeOutcome::Match : LikeOutcome::NoMatch;
}

// X LIKE P [ESCAPE E], called as like(P, X[, E]).
void Like(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::string pattern = ArgText(argv[0]);
  const std::string text = ArgText(argv[1]);
  const int limit = sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  if (pattern.size() > static_cast<size_t>(limit)) {
    return sqlite3_result_error(ctx, "LIKE or GLOB pattern too complex", -1);
  }
  std::string escape;
  if (argc > 2) {
    escape = ArgText(argv[2]);
    if (escape.empty() || CharBytes(escape, 0) != escape.size()) {
      return sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
    }
  }
  std::vector<PatternStep> steps;
  if (!PatternSteps(pattern, escape, steps)) return sqlite3_result_int(ctx, 0);
  CallSteps call(ctx);
  const LikeOutcome outcome = Matches(steps, text, call);
  if (outcome == LikeOutcome::Stopped) return ResultStopped(ctx);
  sqlite3_result_int(ctx, outcome == LikeOutcome::Match ? 1 : 0);
}

void Register(sqlite3* db, const char* name, int args, void (*fn)(sqlite3_context*, int, sqlite3_value**),
              bool deterministic = true, CallStop* stop = nullptr) {
  int flags = SQLITE_UTF8 | (deterministic ? SQLITE_DETERMINISTIC : 0);
  sqlite3_create_function(db, name, args, flags, stop, fn, nullptr, nullptr);
}

}  // namespace

void RegisterJetFunctions(sqlite3* db, CallStop* stop) {
  Register(db, "nz", 1, Nz);
  Register(db, "nz", 2, Nz);
  Register(db, "mid", 2, Mid);
  Register(db, "mid", 3, Mid);
  Register(db, "jet_left", 2, Left);
  Register(db, "jet_right", 2, Right);
  Register(db, "len", 1, Len);
  Register(db, "val", 1, Val);
  Register(db, "format", -1, Format, true, stop);
  Register(db, "now", 0, Now, false);
  Register(db, "date", 0, Today, false);
  Register(db, "like", 2, Like, true, stop);
  Register(db, "like", 3, Like, true, stop);
  RegisterStoppableBuiltins(db, stop);
  RegisterJsonStandIns(db, stop);
}

}  // namespace plat::db
