/*
 * Adds Jet-style text, number, date and LIKE functions to an SQLite connection as scalar
 * callbacks, which RegisterJetFunctions installs. A call reads its arguments through ArgText,
 * works on a std::string and hands its answer back through ResultText or a typed result. Format
 * picks between FormatDate and FormatNumber by the letters in the format text. Like turns its
 * pattern into steps and lets Matches walk them over the text, counting work so that a long call
 * can be stopped. CharBytes is shared by the date formatting and LIKE code, so that the second
 * byte of a GBK pair is not read as a letter or wildcard.
 */
#include "platform/db/sqlite_functions.h"

#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/sql_lexer.h"
#include "platform/db/sqlite_builtins.h"

namespace plat::db {

namespace {

std::string ArgText(sqlite3_value* v) {
  // The text is fetched before its length, so that the length is that of the converted text. A
  // null pointer, as for an SQL NULL, becomes an empty string.
  const unsigned char* p = sqlite3_value_text(v);
  int n = sqlite3_value_bytes(v);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

void ResultText(sqlite3_context* ctx, const std::string& s) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call; callers pass temporaries that
  // are gone once it returns.
  sqlite3_result_text(ctx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

bool AnyNull(int argc, sqlite3_value** argv) {
  // The callers answer NULL when this is true, before they read an argument as text or number,
  // because ArgText would turn a NULL into "".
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
  // `i` must be inside `s`; the callers check this by their loop condition or an emptiness test.
  // Because a lead byte at the very end counts as one, stepping by this result lands at most on
  // s.size().
  const unsigned char c = static_cast<unsigned char>(s[i]);
  return c >= 0x81 && c <= 0xFE && i + 1 < s.size() ? 2 : 1;
}

void Nz(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // The chosen argument is passed on with its own type, so Nz(5, 'x') stays an integer. An empty
  // text is not NULL and comes back as it is.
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
  // Positions count from 1, and a start below 1 is taken as 1. Mid('abcdef', 3, 2) gives from = 2
  // and count = 2, hence "cd".
  if (start < 1) start = 1;
  size_t from = static_cast<size_t>(start - 1);
  // substr throws when the offset is past the end, and an exception must not leave a callback that
  // SQLite's C code calls.
  if (from >= s.size()) return ResultText(ctx, std::string());
  size_t count = std::string::npos;
  if (argc > 2) {
    sqlite3_int64 n = sqlite3_value_int64(argv[2]);
    // A negative length gives an empty text; cast unchecked, it would become a huge count and
    // return the whole rest. A length past the end is cut by substr.
    count = n < 0 ? 0 : static_cast<size_t>(n);
  }
  ResultText(ctx, s.substr(from, count));
}

void Left(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  std::string s = ArgText(argv[0]);
  sqlite3_int64 n = sqlite3_value_int64(argv[1]);
  // substr cuts a count beyond the end, so Left('abc', 10) is "abc"; a negative count gives "".
  ResultText(ctx, s.substr(0, n < 0 ? 0 : static_cast<size_t>(n)));
}

void Right(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  std::string s = ArgText(argv[0]);
  sqlite3_int64 n = sqlite3_value_int64(argv[1]);
  size_t keep = n < 0 ? 0 : static_cast<size_t>(n);
  // The comparison comes first because size() - keep is unsigned and would wrap when keep is
  // larger. Right('abcdef', 2) starts at 6 - 2 = 4 and gives "ef".
  ResultText(ctx, keep >= s.size() ? s : s.substr(s.size() - keep));
}

void Len(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  sqlite3_value_text(argv[0]);  // numbers count in their text form
  // The number 12.5 has length 4, its point included.
  sqlite3_result_int(ctx, sqlite3_value_bytes(argv[0]));
}

// The leading number of a text the way Jet reads it: blanks anywhere are skipped, then
// a sign, digits, a decimal point and an exponent; anything else ends the number.
double JetVal(const std::string& text) {
  // Removing the blanks first joins digits that they separate: "1 234.5e2xyz" becomes
  // "1234.5e2xyz", is collected as "1234.5e2" and gives 123450.
  std::string clean;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') clean += c;
  }
  // Only the accepted characters are collected for strtod, which by itself would also read forms
  // such as "0x10" or "inf"; here those give 0.
  std::string num;
  size_t i = 0;
  if (i < clean.size() && (clean[i] == '+' || clean[i] == '-')) num += clean[i++];
  while (i < clean.size() && std::isdigit(static_cast<unsigned char>(clean[i]))) num += clean[i++];
  if (i < clean.size() && clean[i] == '.') {
    num += clean[i++];
    while (i < clean.size() && std::isdigit(static_cast<unsigned char>(clean[i]))) num += clean[i++];
  }
  if (i < clean.size() && (clean[i] == 'e' || clean[i] == 'E')) {
    // The exponent is tried on a separate index and text and joined to the number only if it has a
    // digit, so "12e+" is read as 12.
    size_t j = i + 1;
    std::string exp = "e";
    if (j < clean.size() && (clean[j] == '+' || clean[j] == '-')) exp += clean[j++];
    if (j < clean.size() && std::isdigit(static_cast<unsigned char>(clean[j]))) {
      while (j < clean.size() && std::isdigit(static_cast<unsigned char>(clean[j]))) exp += clean[j++];
      num += exp;
    }
  }
  // With no digits collected, strtod converts nothing and returns 0.
  return std::strtod(num.c_str(), nullptr);
}

void Val(sqlite3_context* ctx, int, sqlite3_value** argv) {
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL: return sqlite3_result_null(ctx);
    case SQLITE_INTEGER:
    // Numbers skip the text parser, and an integer also comes back as a double.
    case SQLITE_FLOAT: return sqlite3_result_double(ctx, sqlite3_value_double(argv[0]));
    default: sqlite3_result_double(ctx, JetVal(ArgText(argv[0])));
  }
}

void Now(sqlite3_context* ctx, int, sqlite3_value**) { ResultText(ctx, sql::JetNowText()); }
void Today(sqlite3_context* ctx, int, sqlite3_value**) { ResultText(ctx, sql::JetDateText()); }

// Date and time parts of a stored date text: YYYY-MM-DD, YYYY/MM/DD or YYYYMMDD, with an
// optional time HH:MM[:SS] after a blank or a dash.
struct DateParts {
  // The zeros stand for a time, or the end of a time, that the text does not give.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
};

bool ParseDate(const std::string& text, DateParts& p) {
  // %n comes last in each pattern, so `n` is set only by the one that matches in full: 10 for
  // "2024-03-05", 8 for "20240305". A failed attempt may already have filled some fields, so `p`
  // counts only when the result is true.
  int n = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &p.y, &p.mo, &p.d, &n) == 3 ||
      std::sscanf(text.c_str(), "%4d/%2d/%2d%n", &p.y, &p.mo, &p.d, &n) == 3 ||
      std::sscanf(text.c_str(), "%4d%2d%2d%n", &p.y, &p.mo, &p.d, &n) == 3) {
    const char* rest = text.c_str() + n;
    if (*rest == ' ' || *rest == '-' || *rest == 'T') {
      // A partial time is accepted: " 14:30" fills hour and minute and leaves the seconds at 0.
      std::sscanf(rest + 1, "%2d:%2d:%2d", &p.h, &p.mi, &p.s);
    }
    return true;
  }
  return false;
}

std::string FormatDate(const DateParts& p, const std::string& fmt) {
  std::string out;
  char buf[16];
  // Tells the two meanings of m apart. For 2024-03-05 14:07, "yyyy/mm/dd hh:mm" gives "2024/03/05
  // 14:07": the first mm is the month, the one after hh the minutes.
  bool after_hour = false;
  for (size_t i = 0; i < fmt.size();) {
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
    // -1 marks a run that is not a date field. A single letter prints without padding, and two or
    // more pad to two digits, so March is "3" for m and "03" for mm.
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
      // Literal characters keep their case and leave after_hour alone, so the colon in "hh:mm"
      // does not end the hour's effect.
      out.append(fmt, i, run);
    } else {
      std::snprintf(buf, sizeof buf, "%0*d", width, value);
      out += buf;
      after_hour = c == 'h';
    }
    i += run;
  }
  return out;
}

std::string FormatNumber(double v, const std::string& fmt) {
  size_t first = fmt.find_first_of("0#");
  // A format without a digit place is returned as it stands, and the number does not appear.
  if (first == std::string::npos) return fmt;
  size_t last = fmt.find_last_of("0#");
  // Text outside the first and last digit place is kept around the number. "#,##0.00" with 1234.5
  // gives two decimals, at least one integer digit and grouping, hence "1,234.50".
  std::string prefix = fmt.substr(0, first), suffix = fmt.substr(last + 1);
  std::string body = fmt.substr(first, last + 1 - first);
  // The sign itself stays in the format's text: 0.256 under "0.00%" becomes 25.6 and prints as
  // "25.60%".
  if (fmt.find('%') != std::string::npos) v *= 100;
  size_t point = body.find('.');
  std::string int_part = body.substr(0, point);
  int decimals = point == std::string::npos ? 0 : static_cast<int>(body.size() - point - 1);
  int min_int = 0;
  for (char c : int_part) min_int += c == '0';
  bool grouping = int_part.find(',') != std::string::npos;
  bool negative = v < 0;
  // The largest double has 309 integer digits, which leaves room here for the point and 89
  // decimals; snprintf cuts off what goes beyond.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(v));
  std::string digits = buf;
  std::string frac;
  if (size_t dot = digits.find('.'); dot != std::string::npos) {
    frac = digits.substr(dot);
    digits.erase(dot);
  }
  // Leading zeros go first and return only as far as the format's 0 places ask: 0.5 is ".50" under
  // "#.00" and "0.50" under "0.00".
  digits.erase(0, digits.find_first_not_of('0'));
  while (static_cast<int>(digits.size()) < min_int) digits.insert(digits.begin(), '0');
  if (grouping) {
    // Commas go in from the right, so the positions still to come do not shift: 1234567 gets one
    // at 4, then at 1.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(digits.begin() + i, ',');
  }
  // Looks at the rounded digits, so that -0.001 under "0.00" prints "0.00" without a minus.
  bool zero = (digits + frac).find_first_of("123456789") == std::string::npos;
  return (negative && !zero ? "-" : "") + prefix + digits + frac + suffix;
}

void Format(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  // Format is registered for any number of arguments, so SQLite does not check the count and this
  // function must.
  if (argc < 1) return sqlite3_result_null(ctx);
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string value = ArgText(argv[0]);
  if (argc < 2) return ResultText(ctx, value);
  std::string fmt = ArgText(argv[1]);
  // Named formats are compared in lower case, while `fmt` keeps its own case for the literal text
  // it may hold.
  std::string named = Lower(fmt);
  if (named == "general number") return ResultText(ctx, value);
  if (named == "fixed") fmt = "0.00";
  else if (named == "standard") fmt = "#,##0.00";
  else if (named == "percent") fmt = "0.00%";
  else if (named == "short date" || named == "long date" || named == "medium date") fmt = "yyyy-mm-dd";
  else if (named == "general date") fmt = "yyyy-mm-dd hh:nn:ss";
  else if (named == "long time" || named == "medium time") fmt = "hh:nn:ss";
  else if (named == "short time") fmt = "hh:nn";
  bool is_date = false;
  // One date letter outside a GBK pair makes the whole format a date format. Stepping by character
  // keeps a second byte that equals such a letter from deciding this.
  for (size_t i = 0; i < fmt.size() && !is_date; i += CharBytes(fmt, i)) {
    is_date = std::string_view("yYmMdDhHnNsS").find(fmt[i]) != std::string_view::npos;
  }
  if (is_date) {
    DateParts p;
    // A value that does not read as a date is returned unchanged.
    if (!ParseDate(value, p)) return ResultText(ctx, value);
    return ResultText(ctx, FormatDate(p, fmt));
  }
  int type = sqlite3_value_type(argv[0]);
  double v = (type == SQLITE_INTEGER || type == SQLITE_FLOAT) ? sqlite3_value_double(argv[0])
                                                             : JetVal(value);
  ResultText(ctx, FormatNumber(v, fmt));
}

// Single-byte letters match without regard to case; any other character only itself.
bool SameChar(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() == 1) {
    return std::tolower(static_cast<unsigned char>(a[0])) == std::tolower(static_cast<unsigned char>(b[0]));
  }
  // Pairs are compared exactly, since second bytes such as 0x41 and 0x61 belong to different
  // characters although they look like "A" and "a".
  return a == b;
}

// One step of a LIKE pattern: % (any run of characters), _ (one character) or a character.
struct PatternStep {
  enum Kind { AnyRun, AnyOne, Char } kind;
  // A view into the pattern, which must outlive the steps; Like keeps it in a local string until
  // matching is done.
  std::string_view text;  // the character
};

// The steps of `pattern`; an escape character makes the character after it plain. False
// when the pattern ends with an escape character, which nothing matches.
bool PatternSteps(std::string_view pattern, std::string_view escape, std::vector<PatternStep>& steps) {
  for (size_t i = 0; i < pattern.size();) {
    size_t n = CharBytes(pattern, i);
    std::string_view c = pattern.substr(i, n);
    i += n;
    // The escape is tested before the wildcards, so % or _ can itself be the escape. With "!" as
    // escape, "5!%_" becomes the characters 5 and %, then one AnyOne.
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
  // The latest % and where its retry starts; npos means that none was met. Earlier ones need no
  // memory, because a longer run for the latest covers what they could still offer.
  size_t run_step = std::string::npos, run_at = 0;
  while (at < text.size()) {
    if (call.Add()) return LikeOutcome::Stopped;
    if (step < steps.size() && steps[step].kind == PatternStep::AnyRun) {
      // The % first takes nothing. For "%ab" on "aab", the b fails at 1, run_at moves to 1, and
      // the steps after % then match "ab".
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
    // Also reached when the steps are used up but text is left: without a % to widen, that is no
    // match.
    if (run_step == std::string::npos) return LikeOutcome::NoMatch;
    run_at += CharBytes(text, run_at);
    at = run_at;
    step = run_step + 1;
  }
  while (step < steps.size() && steps[step].kind == PatternStep::AnyRun) ++step;
  // At the end of the text, remaining % steps match nothing and were skipped; any other step left
  // over means failure.
  return step == steps.size() ? LikeOutcome::Match : LikeOutcome::NoMatch;
}

// X LIKE P [ESCAPE E], called as like(P, X[, E]).
void Like(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::string pattern = ArgText(argv[0]);
  const std::string text = ArgText(argv[1]);
  // A limit of -1 asks for the current value without changing it. The pattern is measured in
  // bytes.
  const int limit = sqlite3_limit(sqlite3_context_db_handle(ctx), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  if (pattern.size() > static_cast<size_t>(limit)) {
    return sqlite3_result_error(ctx, "LIKE or GLOB pattern too complex", -1);
  }
  std::string escape;
  if (argc > 2) {
    escape = ArgText(argv[2]);
    // One character may be two bytes, so the size is compared with CharBytes rather than with 1.
    // The emptiness test must come first, as CharBytes reads byte 0.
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
  // SQLITE_DETERMINISTIC lets SQLite reuse a result for equal arguments, so the clock functions
  // must be registered without it.
  int flags = SQLITE_UTF8 | (deterministic ? SQLITE_DETERMINISTIC : 0);
  // `stop` becomes the function's user data. No destructor is given, so SQLite does not own it,
  // and it must stay valid while the functions can be called.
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
  Register(db, "format", -1, Format);
  Register(db, "now", 0, Now, false);
  // Only the form without arguments is replaced; date with arguments still reaches SQLite's own
  // function.
  Register(db, "date", 0, Today, false);
  // The LIKE operator calls these functions, the three-argument one when ESCAPE is given, so both
  // must be replaced to keep the two forms alike.
  Register(db, "like", 2, Like, true, stop);
  Register(db, "like", 3, Like, true, stop);
  RegisterStoppableBuiltins(db, stop);
  RegisterJsonStandIns(db, stop);
}

}  // namespace plat::db
