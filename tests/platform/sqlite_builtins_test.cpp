// The server's own instr, replace, glob, trim, ltrim, rtrim and printf against SQLite's built-ins:
// each call evaluated on a connection with the server's functions and on a plain one, the
// results compared (type and bytes, or error code and message); printf's widths and precisions
// at the ends of an int's range; the dialect's Format and Val at the cap on texts; and the
// statement's stop, which the long calls (and the server's LIKE and Format) ask as they go.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/db/sqlite/sqlite_functions.h"

namespace {

using namespace std::string_literals;

// An argument of a call.
struct Arg {
  enum Kind { Null, Int, Real, Text, Blob, ZeroBlob } kind = Null;
  std::string bytes;  // Text, Blob
  int64_t i = 0;      // Int; ZeroBlob: its length
  double d = 0;
};
Arg N() { return {}; }
Arg I(int64_t v) { return {Arg::Int, "", v, 0}; }
Arg R(double v) { return {Arg::Real, "", 0, v}; }
Arg T(std::string s) { return {Arg::Text, std::move(s), 0, 0}; }
Arg B(std::string s) { return {Arg::Blob, std::move(s), 0, 0}; }
Arg Z(int64_t n) { return {Arg::ZeroBlob, "", n, 0}; }

std::string Hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}

std::string Show(const Arg& a) {
  switch (a.kind) {
    case Arg::Null:
      return "NULL";
    case Arg::Int:
      return std::to_string(a.i);
    case Arg::Real:
      return std::to_string(a.d);
    case Arg::Text:
      return a.bytes.size() > 40 ? "text of " + std::to_string(a.bytes.size()) + " bytes"
                                 : "text x'" + Hex(a.bytes) + "'";
    case Arg::Blob:
      return a.bytes.size() > 40 ? "blob of " + std::to_string(a.bytes.size()) + " bytes" : "x'" + Hex(a.bytes) + "'";
    case Arg::ZeroBlob:
      return "zeroblob(" + std::to_string(a.i) + ")";
  }
  return "?";
}

// What a call gave: its value (type and bytes) or its error (code and message).
struct Outcome {
  int rc = SQLITE_ROW;
  std::string message;
  int type = SQLITE_NULL;
  std::string bytes;  // text and blob bytes, numbers in a form that keeps reals and integers distinct
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  if (o.rc != SQLITE_ROW) return os << "error " << o.rc << " (" << o.message << ")";
  static const char* kTypes[] = {"?", "integer", "real", "text", "blob", "null"};
  os << kTypes[o.type];
  if (o.type == SQLITE_TEXT || o.type == SQLITE_BLOB) {
    return os << " of " << o.bytes.size() << " bytes: " << Hex(o.bytes.substr(0, 64))
              << (o.bytes.size() > 64 ? "..." : "");
  }
  return os << " " << o.bytes;
}

// One :memory: connection; `server` registers the server's functions with `stop`.
class Connection {
 public:
  Connection(bool server, plat::db::CallStop* stop = nullptr) {
    sqlite3_open(":memory:", &db_);
    if (server) plat::db::RegisterJetFunctions(db_, stop);
  }
  ~Connection() {
    for (auto& [sql, s] : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Limit(int id, int value) { sqlite3_limit(db_, id, value); }

  Outcome Call(const std::string& expr, const std::vector<Arg>& args) {
    sqlite3_stmt*& s = statements_[expr];
    if (s == nullptr) {
      const std::string sql = "SELECT " + expr;
      if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
        return {};
      }
    }
    for (size_t i = 0; i < args.size(); ++i) {
      const int n = static_cast<int>(i + 1);
      const Arg& a = args[i];
      switch (a.kind) {
        case Arg::Null:
          sqlite3_bind_null(s, n);
          break;
        case Arg::Int:
          sqlite3_bind_int64(s, n, a.i);
          break;
        case Arg::Real:
          sqlite3_bind_double(s, n, a.d);
          break;
        case Arg::Text:
          sqlite3_bind_text(s, n, a.bytes.data(), static_cast<int>(a.bytes.size()), SQLITE_TRANSIENT);
          break;
        case Arg::Blob:
          sqlite3_bind_blob(s, n, a.bytes.data(), static_cast<int>(a.bytes.size()), SQLITE_TRANSIENT);
          break;
        case Arg::ZeroBlob:
          sqlite3_bind_zeroblob(s, n, static_cast<int>(a.i));
          break;
      }
    }
    Outcome o;
    o.rc = sqlite3_step(s);
    if (o.rc == SQLITE_ROW) {
      o.type = sqlite3_column_type(s, 0);
      switch (o.type) {
        case SQLITE_INTEGER:
          o.bytes = std::to_string(sqlite3_column_int64(s, 0));
          break;
        case SQLITE_FLOAT: {
          char buf[40];
          std::snprintf(buf, sizeof buf, "%.17g", sqlite3_column_double(s, 0));
          o.bytes = buf;
          break;
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
          const void* p =
              o.type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(s, 0)) : sqlite3_column_blob(s, 0);
          o.bytes.assign(static_cast<const char*>(p) ? static_cast<const char*>(p) : "",
                         static_cast<size_t>(sqlite3_column_bytes(s, 0)));
          break;
        }
        default:
          break;
      }
    } else {
      o.rc = sqlite3_errcode(db_);
      o.message = sqlite3_errmsg(db_);
    }
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return o;
  }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
};

struct Case {
  std::string expr;  // the call, its arguments ?1, ?2, ?3
  std::vector<Arg> args;
};

std::string Describe(const Case& c) {
  std::string s = c.expr + " with";
  for (const Arg& a : c.args) s += " " + Show(a) + ",";
  return s;
}

// The cap on texts and blobs of the tests' own connections, set on both sides so that results
// at the edge of "too big" are compared too; lower than the server's 1 MiB to keep the long
// cases quick.
constexpr int kCap = 65536;

std::string Many(const std::string& unit, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += unit;
  return s;
}

const std::string kChar2048 = "\xE0\xA0\x80";  // char(2048): a lead byte and two continuation bytes
const std::string kGbk = "\xD6\xD0\xCE\xC4";       // 中文 in GBK: no byte is a continuation byte
const std::string kGbkTrail = "\xB0\xA1\xB0\xA1";  // 啊啊: every byte is one 10xxxxxx

std::vector<Case> InstrCases() {
  return {
      {"instr(?1, ?2)", {T("abc"), T("b")}},
      {"instr(?1, ?2)", {T("abc"), T("")}},
      {"instr(?1, ?2)", {T(""), T("")}},
      {"instr(?1, ?2)", {T(""), T("a")}},
      {"instr(?1, ?2)", {T("abc"), T("abcd")}},
      {"instr(?1, ?2)", {T("abcabc"), T("ca")}},
      {"instr(?1, ?2)", {N(), T("a")}},
      {"instr(?1, ?2)", {T("a"), N()}},
      {"instr(?1, ?2)", {N(), N()}},
      {"instr(?1, ?2)", {I(12345), I(34)}},
      {"instr(?1, ?2)", {R(1.5), T(".")}},
      {"instr(?1, ?2)", {I(-7), T("-")}},
      {"instr(?1, ?2)", {B("abc"), B("c")}},
      {"instr(?1, ?2)", {B("\xC3\x80\xC3\x80"), B("\x80")}},
      {"instr(?1, ?2)", {B("\xC3\x80\xC3\x80"), T("\x80")}},
      {"instr(?1, ?2)", {T("\xC3\x80\xC3\x80"), B("\xC3")}},
      {"instr(?1, ?2)", {B("x\0y"s), B("y")}},
      {"instr(?1, ?2)", {B(""), B("")}},
      {"instr(?1, ?2)", {B(""), T("a")}},
      {"instr(?1, ?2)", {Z(0), T("")}},
      {"instr(?1, ?2)", {Z(10), B("\0"s)}},
      {"instr(?1, ?2)", {Z(10), T("a")}},
      {"instr(?1, ?2)", {I(10), B("0")}},
      {"instr(?1, ?2)", {T("a\0b\0c"s), T("\0c"s)}},
      {"instr(?1, ?2)", {T("a\0b"s), T("b")}},
      {"instr(?1, ?2)", {T("\0"s), T("\0"s)}},
      {"instr(?1, ?2)", {T(kGbk), T("\xCE\xC4")}},
      {"instr(?1, ?2)", {T(kGbk), T("\xD0\xCE")}},
      {"instr(?1, ?2)", {T(kGbkTrail), T("\xB0\xA1")}},
      {"instr(?1, ?2)", {T("a" + kGbkTrail), T("\xB0\xA1")}},
      {"instr(?1, ?2)", {T("a" + kGbkTrail), T("\xA1")}},
      {"instr(?1, ?2)", {T("\x80" "abc"), T("\x80")}},
      {"instr(?1, ?2)", {T("\xC3\x80\x80\x80x"), T("x")}},
      {"instr(?1, ?2)", {T("\xFF\xFE" "a"), T("a")}},
      {"instr(?1, ?2)", {T("\xE4\xB8\xAD\xE6\x96\x87z"), T("z")}},
      {"instr(?1, ?2)", {T(Many("a", kCap)), T(Many("a", 32767) + "b")}},
      {"instr(?1, ?2)", {T(Many("a", kCap - 1) + "b"), T(Many("a", 32767) + "b")}},
      {"instr(?1, ?2)", {T(Many("\xB0", kCap)), T("\xB0")}},
      {"instr(?1, ?2)", {T(Many(kGbk, kCap / 4)), T(kGbk + "x")}},
  };
}

std::vector<Case> ReplaceCases() {
  return {
      {"replace(?1, ?2, ?3)", {T("abc"), T("b"), T("x")}},
      {"replace(?1, ?2, ?3)", {T("abc"), T(""), T("x")}},
      {"replace(?1, ?2, ?3)", {I(123), T(""), T("x")}},
      {"replace(?1, ?2, ?3)", {R(2.5), T(""), N()}},
      {"replace(?1, ?2, ?3)", {B("a\0b"s), T(""), T("x")}},
      {"replace(?1, ?2, ?3)", {T("abc"), T("\0x"s), T("y")}},
      {"replace(?1, ?2, ?3)", {T("abc"), N(), T("x")}},
      {"replace(?1, ?2, ?3)", {T("abc"), T("b"), N()}},
      {"replace(?1, ?2, ?3)", {N(), T("b"), T("x")}},
      {"replace(?1, ?2, ?3)", {N(), T(""), T("x")}},
      {"replace(?1, ?2, ?3)", {T("aaa"), T("aa"), T("b")}},
      {"replace(?1, ?2, ?3)", {T("aaaa"), T("a"), T("")}},
      {"replace(?1, ?2, ?3)", {T("abc"), T("abcd"), T("x")}},
      {"replace(?1, ?2, ?3)", {T(""), T("a"), T("x")}},
      {"replace(?1, ?2, ?3)", {R(12.5), T("."), T(",")}},
      {"replace(?1, ?2, ?3)", {I(1001), I(0), I(7)}},
      {"replace(?1, ?2, ?3)", {B("a\0b"s), B("\0"s), T("-")}},
      {"replace(?1, ?2, ?3)", {T("a\0b\0"s), T("\0"s), T("z")}},
      {"replace(?1, ?2, ?3)", {T("xa\0bx"s), T("a\0b"s), T("")}},
      {"replace(?1, ?2, ?3)", {Z(4), B("\0"s), T("ab")}},
      {"replace(?1, ?2, ?3)", {T(kGbk), T("\xD0\xCE"), T("-")}},
      {"replace(?1, ?2, ?3)", {T(kGbkTrail), T("\xA1\xB0"), T("+")}},
      {"replace(?1, ?2, ?3)", {T("\xC3\x80\xC3\x80"), T("\x80"), T("\xFF")}},
      {"replace(?1, ?2, ?3)", {T(Many("a", kCap - 1)), T(Many("a", 32767) + "b"), T("x")}},
      {"replace(?1, ?2, ?3)", {T(Many("a", kCap - 1)), T("a"), T("bb")}},
      {"replace(?1, ?2, ?3)", {T(Many("a", kCap - 1)), T("a"), T("")}},
      {"replace(?1, ?2, ?3)", {T(Many("a", kCap)), T("x"), T("y")}},
      {"replace(?1, ?2, ?3)", {T(Many("a", kCap / 2)), T("a"), T("bb")}},
      {"replace(?1, ?2, ?3)", {T(Many("a", kCap / 2 + 1)), T("a"), T("bb")}},
      {"replace(?1, ?2, ?3)", {T(Many("a", kCap / 2 - 1) + "cc"), T("a"), T("bb")}},
      {"replace(?1, ?2, ?3)", {T(Many("a", kCap / 2) + "c"), T("a"), T("bb")}},
      {"replace(?1, ?2, ?3)", {T(Many("ab", kCap / 4)), T("ab"), T("abc")}},
  };
}

std::vector<Case> GlobCases() {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"a*", "abc"},
      {"*c", "abc"},
      {"a?c", "abc"},
      {"a?c", "ac"},
      {"*", ""},
      {"?", ""},
      {"", ""},
      {"", "a"},
      {"*?", ""},
      {"?*", "a"},
      {"**a**", "a"},
      {"*a*b*c", "xaybzc"},
      {"*a*b*c", "xaybzcb"},
      {"a*b*", "ab"},
      {"*ab", "aab"},
      {"[abc]", "b"},
      {"[abc]", "d"},
      {"[^abc]", "d"},
      {"[^abc]", "a"},
      {"[a-c]x", "bx"},
      {"[]]", "]"},
      {"[]a]", "a"},
      {"[^]a]", "]"},
      {"[a-]", "-"},
      {"[-a]", "-"},
      {"[a-c-e]", "d"},
      {"[a-c-e]", "-"},
      {"[a-c-e]", "e"},
      {"[z-a]", "m"},
      {"[]-a]", "-"},
      {"[", "["},
      {"[a", "a"},
      {"a[", "a"},
      {"*[", "x"},
      {"[^]", "a"},
      {"[]", "]"},
      {"[^", "x"},
      {"*[ab]", "xxb"},
      {"*[ab]*", "xxbx"},
      {"*[^x]", "xxx"},
      {"a[*]b", "a*b"},
      {"a[?]b", "axb"},
      {"*[*?]", "a?"},
      {"[[]", "["},
      {"[a-c][d-f]", "be"},
      {"*a?", "ab"},
      {"*a?", "a"},
      {"?*?", "a"},
      {"*?*?*", "ab"},
      {"a\\*", "a\\bc"},
      {"\xD6\xD0*", kGbk},
      {"?", "\xD6\xD0"},
      {"??", "\xD6\xD0"},
      {"\xD6", "\xD7"},
      {"[\xD6]", "\xC0"},
      {"\xC3\x80", "\xC3\x80"},
      {"[\xC3\x80-\xC3\xBF]", "\xC3\x90"},
      {"[\xC3\x80-\xC3\xBF]", "\xC4\x80"},
      {"\xC1\x81", "\xFF"},
      {"?", kGbkTrail},
      {"??", kGbkTrail},
      {"*\xA1", kGbkTrail},
      {"\xB0*", kGbkTrail},
      {"[^\xB0]*", kGbkTrail},
      {"*\xCE\xC4", kGbk},
      {"*\xC4", kGbk},
      {"[\xD6-\xD7]\xD0*", kGbk},
      {"\xED\xA0\x80", "\xEF\xBF\xBD"},
      {"\xEF\xBF\xBE", "\xFF"},
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},
      {"?", "\xF7\xBF\xBF\xBF\xBF\xBF\xBF"},
      {"\xC3\x80\x80\x80\x80\x80\x80", "\xC3\x80\x80\x80\x80\x80\x80"},
      {"*aab*", "aaab"},
      {"*aabaaaa*", "aabaaabaaaa"},
      {"*abab*", "abaabab"},
      {"x*aabaab*", "xaabaaabaab"},
      {"*aa*", "ba"},
      {"a\0b"s, "a"},
      {"a", "a\0b"s},
      {"*b", "a\0b"s},
      {"[a\0]"s, "a"},
      {"*a*a*a*a*b", Many("a", 300)},
  };
  std::vector<Case> cases;
  for (auto& [p, x] : pairs) cases.push_back({"glob(?1, ?2)", {T(p), T(x)}});
  const std::vector<Case> more = {
      {"glob(?1, ?2)", {N(), T("a")}},
      {"glob(?1, ?2)", {T("a"), N()}},
      {"glob(?1, ?2)", {B("a"), T("a")}},
      {"glob(?1, ?2)", {T("a"), B("a")}},
      {"glob(?1, ?2)", {N(), B("a")}},
      {"glob(?1, ?2)", {Z(3), T("")}},
      {"glob(?1, ?2)", {I(123), I(123)}},
      {"glob(?1, ?2)", {T("1*"), R(12.5)}},
      {"glob(?1, ?2)", {T("*.5"), R(12.5)}},
      {"glob(?1, ?2)", {T("-?"), I(-1)}},
      {"?2 GLOB ?1", {T("a*"), T("abc")}},
      {"?2 NOT GLOB ?1", {T("a*"), T("abc")}},
      {"glob(?1, ?2)", {T("*" + Many("a", 1000) + "b"), T(Many("a", 65520))}},
      {"glob(?1, ?2)", {T("*" + Many("a", 1000) + "b*"), T(Many("a", 65520))}},
      {"glob(?1, ?2)", {T("*" + Many("a", 2000) + "?b*"), T(Many("a", 6000))}},
      {"glob(?1, ?2)", {T("*" + Many("a", 2000) + "?a*"), T(Many("a", 6000))}},
      {"glob(?1, ?2)",
       {T("*" + Many("a", 1000) + "b*" + Many("a", 10) + "*"), T(Many("a", 5000) + "b" + Many("a", 20))}},
      {"glob(?1, ?2)", {T("*" + Many("[a]", 1000) + "*"), T(Many("a", 5000))}},
      {"glob(?1, ?2)", {T(Many("?", 65536)), T(Many("a", 65536))}},
      {"glob(?1, ?2)", {T(Many("a", 50000)), T(Many("a", 50000))}},
      {"glob(?1, ?2)", {T(Many("a", 50001)), T(Many("a", 50001))}},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

std::vector<Case> TrimCases() {
  std::vector<Case> cases;
  for (const char* f : {"trim", "ltrim", "rtrim"}) {
    const std::string one = std::string(f) + "(?1)", two = std::string(f) + "(?1, ?2)";
    const std::vector<Case> each = {
        {one, {T("  a b  ")}},
        {one, {T("")}},
        {one, {T("   ")}},
        {one, {N()}},
        {one, {I(12)}},
        {one, {R(-0.5)}},
        {one, {B("  x  ")}},
        {one, {Z(3)}},
        {one, {T(" \0 a \0 "s)}},
        {one, {T("\t a\n")}},
        {two, {T("xxaxx"), T("x")}},
        {two, {T("xyaxy"), T("yx")}},
        {two, {T("abc"), T("")}},
        {two, {T("abc"), N()}},
        {two, {N(), T("a")}},
        {two, {N(), N()}},
        {two, {T("abc"), T("\0abc"s)}},
        {two, {T("\0a\0"s), T("\0"s)}},
        {two, {T("xa\0x"s), T("x")}},
        {two, {T("xa\0x"s), T("x\0a"s)}},
        {two, {I(12321), I(1)}},
        {two, {R(1.5), T("0")}},
        {two, {R(100.25), T("15")}},
        {two, {B("  a"), T(" ")}},
        {two, {T("aab"), B("a")}},
        {two, {Z(4), B("\0"s)}},
        {two, {T("\xD6\xD0" "abc\xD6\xD0"), T("\xD6\xD0")}},
        {two, {T(kGbk + "x" + kGbk), T(kGbk)}},
        {two, {T(kGbkTrail + "x" + kGbkTrail), T("\xB0\xA1")}},
        {two, {T(kGbkTrail + "x" + kGbkTrail), T("\xA1")}},
        {two, {T("\xC3\x80\xC3\x80" "a\xC3\x80"), T("\xC3\x80")}},
        {two, {T("\x80\x80" "a\x80"), T("a\x80")}},
        {two, {T("\xC3\x80x\xC3\x80"), T("\xC3" "b\xC3\x80")}},
        {two, {T("\xC3\x80x\xC3\x80"), T("\xC3\x80\xC3" "b")}},
        {two, {T("\xC3\x80\x80x\xC3\x80\x80"), T("\xC3\x80\x80" "bcdefghij\x80")}},
        {two, {T("\xC3\x80\x80x\xC3\x80\x80"), T("\x80" "bcdefghij\xC3\x80\x80")}},
        {two, {T("\xC3\x80\x80x\xC3\x80\x80"), T("\xC3" "bcdefghij\xC3\x80")}},
        {two, {T("\xE4\xB8\xAD\xE6\x96\x87" "a\xE4\xB8\xAD"), T("\xE4\xB8\xAD\xE6\x96\x87" "0123456789")}},
        {two, {T(Many("a", kCap)), T(Many("b", 600) + "a")}},
        {two, {T("abc"), T(Many("b", 5460) + "a")}},
        {two, {T("abc"), T(Many("b", 5461) + "a")}},
        {two, {T("abc"), T(Many("\xC3\x80", 5461))}},
        {two, {T("abc"), T(Many("\xC3\x80", 5462))}},
        {two, {T(Many("\xC3\x80", kCap / 2)), T(Many("\xC3\x81", 100) + "\xC3\x80")}},
        {two, {T("\xC3" + Many("\x80", kCap - 1)), T("\x80" "0123456789\xC3\x80\x80")}},
        {two, {T("\xC3" + Many("\x80", kCap - 1)), T("\xC3" + Many("\x80", 300) + "0123456789\x80")}},
        {two, {T("\xC3" + Many("\x80", 3000)), T("\xC3" + Many("\x80", 3000) + "0123456789\x80")}},
        {two, {T("\xC3" + Many("\x80", 3000)), T("\x80" "0123456789\xC3" + Many("\x80", 3000))}},
    };
    cases.insert(cases.end(), each.begin(), each.end());
    // Which of two characters that the text begins or ends with comes first in the set: in
    // a set of few characters and in one of many.
    for (const std::string& more : {"0123456789"s, Many("0123456789", 4)}) {
      const std::vector<Case> order = {
          {two, {T("\xC3\x80x\xC3\x80"), T("\xC3" "b\xC3\x80\xC3" + more)}},
          {two, {T("\xC3\x80x\xC3\x80"), T("\xC3\x80\xC3" "b\xC3" + more)}},
          {two, {T("\x80x\xC3\x80"), T("\x80" "b\xC3\x80\x80" + more)}},
          {two, {T("\xC3\x80\x80x\xC3\x80\x80"), T("\xC3\x80\x80" "b\x80" + more)}},
          {two, {T("\xC3\x80\x80x\xC3\x80\x80"), T("\x80" "b\xC3\x80\x80" + more)}},
          {two, {T("\xC3\x80\x80x\xC3\x80\x80"), T("\xC3" "b\xC3\x80" + more)}},
          {two, {T("\xE4\xB8\xAD\xE6\x96\x87" "a\xE4\xB8\xAD"), T("\xE4\xB8\xAD\xE6\x96\x87" + more)}},
      };
      cases.insert(cases.end(), order.begin(), order.end());
    }
  }
  return cases;
}

// printf: every conversion with flags, widths and precisions written and taken from the
// arguments (negative ones too), arguments of every type and missing ones, %c of lead,
// continuation and GBK bytes, and widths and precisions at and past the cap.
std::vector<Case> PrintfCases() {
  const std::string cap = std::to_string(kCap);
  return {
      {"printf(?1)", {T("")}},
      {"printf(?1)", {N()}},
      {"printf()", {}},
      {"printf(?1)", {T("plain text")}},
      {"printf(?1)", {T("%")}},
      {"printf(?1)", {T("ab%")}},
      {"printf(?1)", {T("%%")}},
      {"printf(?1)", {T("%5%|%-5%|")}},
      {"printf(?1, ?2)", {T("%k and after"), I(1)}},
      {"printf(?1, ?2)", {T("a%Tb"), I(1)}},
      {"printf(?1, ?2)", {T("a%Sb"), I(1)}},
      {"printf(?1, ?2)", {T("%n|%d"), I(7)}},
      {"printf(?1, ?2)", {T("%5"), I(7)}},
      {"printf(?1, ?2)", {T("%5."), I(7)}},
      {"printf(?1, ?2)", {T("%l"), I(7)}},
      {"printf(?1, ?2)", {T("%-"), I(7)}},
      {"printf(?1, ?2, ?3)", {T("%d %s"), I(1), T("x\0y"s)}},
      {"printf(?1, ?2)", {T("a\0%d"s), I(1)}},
      {"printf(?1)", {I(42)}},
      {"printf(?1)", {B("%d")}},
      {"printf(?1, ?2, ?3)", {T("%s|%s|%s"), T("a"), N()}},
      {"printf(?1, ?2)", {T("%q|%Q|%w"), T("it's \"x\"")}},
      {"printf(?1, ?2, ?3, ?4)", {T("%q|%Q|%w"), N(), N(), N()}},
      {"printf(?1, ?2)", {T("%.3q|%.2Q|%!.2w"), T("''''")}},
      {"printf(?1, ?2, ?3)", {T("%!.2Q|%!.1q"), T("\xE4\xB8\xAD\xE6\x96\x87'"), T("\xC3\x80x")}},
      {"printf(?1, ?2)", {T("%10Q|%-10q|"), T("a'b")}},
      {"printf(?1, ?2)", {T("%z|%5z|%.1z"), T("abc")}},
      {"printf(?1, ?2)", {T("%5s|%-5s|%.2s|%5.1s|%!5s|%!.1s|"), T("\xE4\xB8\xAD\xE6\x96\x87")}},
      {"printf(?1, ?2, ?3, ?4, ?5, ?6)", {T("%s|%s|%s|%s|%s"), I(12), R(1.5), B("bl\0b"s), Z(3), T(kGbk)}},
      {"printf(?1, ?2)", {T("%d|%i|%u|%o|%x|%X|%p|%r"), I(0)}},
      {"printf(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
       {T("%d|%i|%u|%o|%x|%X|%p|%r"), I(-1), I(-1), I(-1), I(-1), I(-1), I(-1), I(-1), I(-1)}},
      {"printf(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
       {T("%d|%i|%u|%o|%x|%X|%p|%r"), I(INT64_MIN), I(INT64_MAX), I(INT64_MIN), I(255), I(255), I(255), I(255),
        I(11)}},
      {"printf(?1, ?2, ?3, ?4, ?5)", {T("%r %r %r %r"), I(1), I(2), I(3), I(112)}},
      {"printf(?1, ?2, ?3, ?4, ?5)", {T("%ld|%lld|%lx|%llu"), I(5000000000), I(-5000000000), I(5000000000), I(-1)}},
      {"printf(?1, ?2, ?3, ?4)", {T("%+d|% d|%+ d"), I(5), I(5), I(5)}},
      {"printf(?1, ?2, ?3, ?4)", {T("%#o|%#x|%#X"), I(8), I(255), I(0)}},
      {"printf(?1, ?2, ?3, ?4, ?5)", {T("%05d|%-05d|%5.3d|%.0d"), I(-42), I(42), I(7), I(0)}},
      {"printf(?1, ?2, ?3, ?4)", {T("%,d|%,d|%,x"), I(1234567), I(-1000), I(1234567)}},
      {"printf(?1, ?2, ?3, ?4)", {T("%,015d|%,.10d|%-,12d|"), I(1234567), I(1234567), I(-99999)}},
      {"printf(?1, ?2, ?3, ?4)", {T("%d|%d|%d"), T("12abc"), R(3.99), B("7")}},
      {"printf(?1, ?2, ?3, ?4)", {T("%d|%f|%s"), N(), N(), N()}},
      {"printf(?1)", {T("%d|%f|%s|%c|%q|%Q|%w|%x")}},
      {"printf(?1, ?2, ?3, ?4, ?5, ?6)",
       {T("%f|%e|%E|%g|%G"), R(3.14159265358979), R(-1e-10), R(6.02e23), R(1e100), R(0.0001)}},
      {"printf(?1, ?2, ?3, ?4, ?5)", {T("%.0f|%#.0f|%.20f|%!.20f"), R(2.5), R(2.5), R(0.1), R(0.1)}},
      {"printf(?1, ?2, ?3, ?4, ?5)", {T("%!g|%#g|%!e|%.0e"), R(100), R(100), R(1.0), R(12345)}},
      {"printf(?1, ?2, ?3, ?4, ?5)", {T("%010.3f|%-10.2e|%+.3g|% f"), R(-3.5), R(1234.5), R(0.000012345), R(1)}},
      {"printf(?1, ?2, ?3, ?4, ?5)", {T("%f|%f|%f|%g"), R(1e308 * 10), R(-1e308 * 10), I(7), T("2.5x")}},
      {"printf(?1, ?2, ?3)", {T("%.350f|%.400e"), R(1e300), R(1.5)}},
      {"printf(?1, ?2, ?3)", {T("%,f|%,.2f"), R(1234567.891), R(-1234.5)}},
      {"printf(?1, ?2, ?3, ?4)", {T("%*d|%-*d|"), I(5), I(42), I(5)}},
      {"printf(?1, ?2, ?3, ?4)", {T("%*d|%*s|"), I(-6), I(42), I(-3)}},
      {"printf(?1, ?2, ?3, ?4, ?5)", {T("%.*f|%.*s|"), I(2), R(3.14159), I(-2), T("abcdef")}},
      {"printf(?1, ?2, ?3, ?4)", {T("%*.*f|"), I(10), I(3), R(2.0)}},
      {"printf(?1, ?2, ?3)", {T("%*d"), I(4294967301LL), I(1)}},
      {"printf(?1, ?2, ?3)", {T("%.*s"), I(4294967298LL), T("abcdef")}},
      {"printf(?1, ?2, ?3)", {T("%*d"), I(INT32_MIN), I(1)}},
      {"printf(?1, ?2, ?3)", {T("%.*s"), I(INT32_MIN), T("abc")}},
      {"printf(?1, ?2, ?3)", {T("%*s"), T("4x"), T("ab")}},
      {"printf(?1, ?2)", {T("%4294967301d"), I(1)}},
      {"printf(?1, ?2)", {T("%.4294967298s"), T("abcdef")}},
      {"printf(?1, ?2)", {T("%5ld|%.3lld|%-4lx|"), I(3)}},
      {"printf(?1, ?2)", {T("%5.2l"), I(3)}},
      {"printf(?1, ?2)", {T("%-+ #!0,5d"), I(3)}},
      {"printf(?1, ?2)", {T("%5-d"), I(3)}},
      {"printf(?1, ?2, ?3, ?4, ?5, ?6)", {T("%c|%c|%c|%c|%c"), T("abc"), T(""), N(), I(65), R(1.5)}},
      {"printf(?1, ?2, ?3, ?4, ?5)",
       {T("%c|%c|%c|%c"), T("\xE4\xB8\xAD!"), T("\xC3\x80\x80\x80\x80x"), T("\x80z"), T(kGbk)}},
      {"printf(?1, ?2, ?3, ?4)", {T("%c|%c|%c"), T(kGbkTrail), T("\xFF\xFE"), B("\xC3\x80")}},
      {"printf(?1, ?2, ?3, ?4, ?5, ?6)", {T("%5c|%-5c|%.3c|%5.3c|%-5.3c|"), T("x"), T("x"), T("x"), T("x"), T("x")}},
      {"printf(?1, ?2, ?3, ?4, ?5, ?6)",
       {T("%5c|%-5c|%.3c|%5.3c|%-5.3c|"), T("\xE4\xB8\xAD"), T("\xE4\xB8\xAD"), T("\xE4\xB8\xAD"), T("\xE4\xB8\xAD"),
        T("\xE4\xB8\xAD")}},
      {"printf(?1, ?2, ?3, ?4, ?5)", {T("%.0c|%.1c|%2.2c|%3.2c|"), T("y"), T("y"), T("y"), T("y")}},
      {"printf(?1, ?2, ?3, ?4)", {T("%.3c|%5.2c|%-4.4c|"), T(""), N(), T("\xB0\xA1")}},
      {"printf(?1, ?2, ?3, ?4, ?5)", {T("%*.*c|%-*c|"), I(-6), I(2), T("q"), I(3)}},
      {"printf(?1, ?2, ?3)", {T("%#c|%0c|%+5c|%!c|"), T("a"), T("b")}},
      {"printf(?1, ?2, ?3, ?4)", {T("%-*.*c"), I(2147483647), I(2), T("x")}},
      {"printf(?1, ?2, ?3)", {T("%.*c"), I(kCap), T("x")}},
      {"printf(?1, ?2, ?3)", {T("%.*c"), I(kCap - 1), T("x")}},
      {"printf(?1, ?2, ?3)", {T("%.*c"), I(kCap - 2), T("x")}},
      {"printf(?1, ?2, ?3)", {T("%.*c"), I(kCap / 3), T("\xE4\xB8\xAD")}},
      {"printf(?1, ?2, ?3)", {T("%.*c"), I(kCap / 3 + 1), T("\xE4\xB8\xAD")}},
      {"printf(?1, ?2, ?3)", {T("ab%.*c"), I(kCap - 3), T("x")}},
      {"printf(?1, ?2, ?3, ?4)", {T("%.*c%s"), I(kCap - 2), T("x"), T("y")}},
      {"printf(?1, ?2, ?3, ?4)", {T("%*.*c"), I(kCap), I(3), T("x")}},
      {"printf(?1, ?2, ?3, ?4)", {T("%-*.*c"), I(kCap - 2), I(3), T("x")}},
      {"printf(?1, ?2)", {T("%." + cap + "c|%d"), T("x")}},
      {"printf(?1, ?2)", {T("%2147483647c"), T("x")}},
      {"printf(?1, ?2)", {T("%.2147483647s|%.2147483647q"), T("abc")}},
      {"printf(?1, ?2)", {T("%2147483647d"), I(1)}},
      {"printf(?1, ?2)", {T("%.2147483647d"), I(1)}},
      {"printf(?1, ?2)", {T("%" + std::to_string(kCap - 1) + "s"), T("x")}},
      {"printf(?1, ?2)", {T("%" + std::to_string(kCap - 2) + "s"), T("x")}},
      {"printf(?1, ?2)", {T("%." + std::to_string(kCap - 20) + "f"), R(1.0)}},
      {"printf(?1, ?2)", {T(Many("%s", kCap / 2)), T("x")}},
      {"printf(?1, ?2)", {T(Many("%.1000c", 70)), T("x")}},
      {"printf(?1, ?2)", {T(Many("a", kCap - 1)), N()}},
      {"printf(?1, ?2)", {T(Many("a", kCap)), N()}},
      // Widths and precisions at the ends of an int's range and past it, of a character of
      // three bytes too: those that give a text or reach the cap without passing INT_MAX.
      {"printf(?1, ?2, ?3)", {T("%*c|"), I(INT32_MIN), T(kChar2048)}},
      {"printf(?1, ?2, ?3)", {T("%*c|"), I(-5), T(kChar2048)}},
      {"printf(?1, ?2, ?3, ?4)", {T("%*.*c|"), I(INT32_MIN), I(INT32_MIN), T(kChar2048)}},
      {"printf(?1, ?2, ?3, ?4)", {T("%*.*c|"), I(-3), I(-2), T(kChar2048)}},
      {"printf(?1, ?2, ?3)", {T("%.*c|"), I(INT64_MAX), T(kChar2048)}},
      {"printf(?1, ?2, ?3)", {T("%.*c|"), I(INT64_MIN), T(kChar2048)}},
      {"printf(?1, ?2, ?3)", {T("%.*c|"), I(4294967298LL), T(kChar2048)}},
      {"printf(?1, ?2, ?3)", {T("%*c|"), I(4294967301LL), T(kChar2048)}},
      {"printf(?1, ?2, ?3)", {T("%.*c"), I(kCap / 3), T(kChar2048)}},
      {"printf(?1, ?2, ?3)", {T("%.*c"), I(kCap / 3 + 1), T(kChar2048)}},
      {"printf(?1, ?2)", {T("%99999999999c|%99999999999.2c"), T(kChar2048)}},
      {"printf(?1, ?2, ?3, ?4)", {T("%*.*d|"), I(INT32_MIN), I(INT32_MIN), I(7)}},
      {"printf(?1, ?2, ?3, ?4)", {T("%*.*s|"), I(INT32_MIN), I(INT32_MAX), T("abc")}},
      {"printf(?1, ?2, ?3, ?4)", {T("%-*.*f|"), I(INT32_MIN), I(-1), R(2.5)}},
  };
}

// printf of a %c with a precision far past the cap, which SQLite's own takes some 11 s to
// make NULL (one copy at a time, each refused past the cap): NULL at once, as SQLite's is at
// the cap (PrintfGivesSqlitesResults), and the other conversions far past the cap compared.
std::vector<Case> PrintfPastTheCapCases() {
  return {
      {"printf(?1, ?2)", {T("%.2147483647f"), R(1.5)}},
      {"printf(?1, ?2)", {T("%.2147483647g"), R(1.5)}},
  };
}
std::vector<Case> PrintfCharsPastTheCapCases() {
  return {
      // A width near INT_MAX, with the bytes of a character of three, or a precision of INT_MAX
      // less the copies: SQLite's own counts past an int's range.
      {"printf(?1, ?2, ?3)", {T("%.*c"), I(2147483647), T(kChar2048)}},
      {"printf(?1, ?2)", {T("%2147483647c"), T(kChar2048)}},
      {"printf(?1, ?2)", {T("%-2147483647c"), T(kChar2048)}},
      {"printf(?1, ?2, ?3)", {T("%*c"), I(2147483646), T(kChar2048)}},
      {"printf(?1, ?2, ?3)", {T("%-*c"), I(-2147483647), T(kChar2048)}},
      {"printf(?1, ?2, ?3, ?4)", {T("%*.*c"), I(2147483647), I(2), T(kChar2048)}},
      {"printf(?1, ?2, ?3, ?4)", {T("%-*.*c"), I(2147483647), I(2147483647), T(kChar2048)}},
      {"printf(?1, ?2, ?3)", {T("%.*c"), I(2147483647), T("x")}},
      {"printf(?1, ?2, ?3)", {T("%.*c"), I(-2147483647), T("x")}},
      {"printf(?1, ?2, ?3, ?4)", {T("%*.*c"), I(2147483647), I(2147483647), T("x")}},
      {"printf(?1, ?2, ?3, ?4)", {T("%s%.*c"), T("ab"), I(2147483000), T("\xE4\xB8\xAD")}},
  };
}

// Each call on the server's connection and on a plain one, with SQLite's default limits and
// with the server's cap on texts and blobs.
void ExpectSameAsSqlite(const std::vector<Case>& cases, bool capped_only = false) {
  for (const bool capped : {false, true}) {
    if (capped_only && !capped) continue;
    Connection ours(true), theirs(false);
    if (capped) {
      ours.Limit(SQLITE_LIMIT_LENGTH, kCap);
      theirs.Limit(SQLITE_LIMIT_LENGTH, kCap);
    }
    for (const Case& c : cases) {
      EXPECT_EQ(ours.Call(c.expr, c.args), theirs.Call(c.expr, c.args)) << Describe(c) << (capped ? " at the cap" : "");
    }
  }
}

TEST(SqliteBuiltinsTest, InstrGivesSqlitesResults) { ExpectSameAsSqlite(InstrCases()); }
TEST(SqliteBuiltinsTest, ReplaceGivesSqlitesResults) { ExpectSameAsSqlite(ReplaceCases()); }
TEST(SqliteBuiltinsTest, GlobGivesSqlitesResults) { ExpectSameAsSqlite(GlobCases()); }
TEST(SqliteBuiltinsTest, TrimGivesSqlitesResults) { ExpectSameAsSqlite(TrimCases()); }
TEST(SqliteBuiltinsTest, PrintfGivesSqlitesResults) { ExpectSameAsSqlite(PrintfCases()); }
TEST(SqliteBuiltinsTest, PrintfPastTheCapGivesSqlitesResults) {
  ExpectSameAsSqlite(PrintfPastTheCapCases(), true);
  Connection ours(true);
  ours.Limit(SQLITE_LIMIT_LENGTH, kCap);
  for (const Case& c : PrintfCharsPastTheCapCases()) {
    const Outcome o = ours.Call(c.expr, c.args);
    EXPECT_EQ(o.rc, SQLITE_ROW) << Describe(c) << ": " << o;
    EXPECT_EQ(o.type, SQLITE_NULL) << Describe(c) << ": " << o;
  }
}

// A shorter pattern limit on both connections: the same error beyond it.
TEST(SqliteBuiltinsTest, GlobRefusesAPatternBeyondTheLimitAsSqliteDoes) {
  Connection ours(true), theirs(false);
  ours.Limit(SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 10);
  theirs.Limit(SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 10);
  for (const Case& c : std::vector<Case>{{"glob(?1, ?2)", {T("*a*a*a*a*a"), T("aaaaa")}},
                                         {"glob(?1, ?2)", {T("*a*a*a*a*ab"), T("aaaaa")}},
                                         {"glob(?1, ?2)", {I(12345678901), T("1")}},
                                         {"glob(?1, ?2)", {N(), T("1")}}}) {
    EXPECT_EQ(ours.Call(c.expr, c.args), theirs.Call(c.expr, c.args)) << Describe(c);
  }
}

// The dialect's Format and Val at their longest, in time linear in their arguments (Format made
// its zeros and groups one byte at a time at the front of its text): a text within the cap is
// made whole, one past it refused as SQLite refuses a text too big, before it is made.
TEST(SqliteBuiltinsTest, FormatAndValAtTheCap) {
  struct Long {
    Case call;
    int rc;                // SQLITE_ROW or the error
    size_t bytes;          // the length of the text
    std::string head, tail;  // how the text begins and ends
    int cap = kCap;
  };
  const std::string date = "2026-03-04 08:09:10";
  const std::vector<Long> longs = {
      // "0," and 780,000 zeros at the server's cap of 1 MiB: the zeros in groups of three and a 1.
      {{"format(1, ?1)", {T("0," + Many("0", 780000))}}, SQLITE_ROW, 1040001, "0,000,000,", ",000,001", 1 << 20},
      {{"format(1, ?1)", {T(Many("0", kCap))}}, SQLITE_ROW, kCap, "0000", "0001"},
      {{"format(1, ?1)", {T("0," + Many("0", kCap - 2))}}, SQLITE_TOOBIG, 0, "", ""},
      {{"format(1, ?1)", {T("#" + Many(",", kCap - 2) + "#")}}, SQLITE_ROW, 1, "1", "1"},
      {{"format(-0.125, ?1)", {T("0." + Many("0", kCap - 3))}}, SQLITE_ROW, kCap, "-0.125000", "0000"},
      {{"format(12.5, ?1)", {T("0." + Many("#", kCap - 2))}}, SQLITE_TOOBIG, 0, "", ""},
      // All 309 digits of the largest doubles, and all decimals of the least ones.
      {{"format(1e308, ?1)", {T("#,##0." + Many("0", 2000))}}, SQLITE_ROW, 2412, "100,000,000,000,000,001,097,906,",
       "0000"},
      {{"format(5e-324, ?1)", {T("0." + Many("0", 1074))}}, SQLITE_ROW, 1076, "0.000", "447265625"},
      {{"format(5e-324, ?1)", {T("0." + Many("0", 1200))}}, SQLITE_ROW, 1202, "0.000", "447265625" + Many("0", 126)},
      {{"format(?1, ?2)", {T(date), T(Many("hm", kCap / 2))}}, SQLITE_ROW, kCap, "8989", "8989"},
      {{"format(?1, ?2)", {T(date), T(Many("y-", kCap / 2))}}, SQLITE_TOOBIG, 0, "", ""},
      {{"format(?1, ?2)", {T(Many(" ", kCap - 10) + "2026-03-04"), T("yyyymmdd")}}, SQLITE_ROW, 8, "20260304",
       "20260304"},
  };
  for (const Long& l : longs) {
    SCOPED_TRACE(Describe(l.call));
    Connection ours(true);
    ours.Limit(SQLITE_LIMIT_LENGTH, l.cap);
    const Outcome o = ours.Call(l.call.expr, l.call.args);
    ASSERT_EQ(o.rc, l.rc) << o;
    if (o.rc != SQLITE_ROW) continue;
    ASSERT_EQ(o.type, SQLITE_TEXT) << o;
    EXPECT_EQ(o.bytes.size(), l.bytes);
    EXPECT_EQ(o.bytes.substr(0, l.head.size()), l.head);
    EXPECT_EQ(o.bytes.substr(o.bytes.size() - std::min(o.bytes.size(), l.tail.size())), l.tail);
  }
  // Val of the longest texts: a number of as many digits as the cap takes, and one whose first
  // significant digit is that far after the point.
  Connection ours(true);
  ours.Limit(SQLITE_LIMIT_LENGTH, kCap);
  EXPECT_EQ(ours.Call("val(?1)", {T(Many("1", kCap))}).bytes, "inf");
  EXPECT_EQ(ours.Call("val(?1)", {T("0." + Many("0", kCap - 3) + "1")}).bytes, "0");
  EXPECT_EQ(ours.Call("val(?1)", {T(Many(" ", kCap - 6) + "-1.5e2")}).bytes, "-150");
  EXPECT_EQ(ours.Call("val(?1)", {T("1." + Many("0", kCap - 3) + "1")}).bytes, "1");
}

// Random calls over small alphabets that hold GLOB's wildcards and brackets, GBK lead and
// trail bytes, malformed UTF-8 and NUL, with a fixed seed.
class RandomArgs {
 public:
  explicit RandomArgs(uint32_t seed) : rng_(seed) {}

  std::string Text(const std::vector<std::string>& alphabet, size_t most) {
    std::string s;
    for (size_t n = Below(most + 1); n > 0; --n) s += alphabet[Below(alphabet.size())];
    return s;
  }
  // Mostly a text; now and then a blob of the same bytes, a number or NULL.
  Arg Any(const std::vector<std::string>& alphabet, size_t most) {
    switch (Below(20)) {
      case 0:
        return N();
      case 1:
        return I(static_cast<int64_t>(Below(2000)) - 1000);
      case 2:
        return R((static_cast<double>(Below(2000)) - 1000) / 8);
      case 3:
      case 4:
        return B(Text(alphabet, most));
      default:
        return T(Text(alphabet, most));
    }
  }
  size_t Below(size_t n) { return static_cast<size_t>(rng_() % n); }

 private:
  std::mt19937 rng_;
};

const std::vector<std::string> kBytes = {"a",    "b",        "\xD6",         "\xD0", "\xB0", "\xA1", "\x80",
                                         "\xC3", "\xC3\x80", "\xE4\xB8\xAD", "\xFF", "\0"s,  " ",    "1",
                                         "-",    "."};
const std::vector<std::string> kGlobBytes = {"a",    "b",    "*",    "?",    "[",    "]",    "^",   "-",
                                             "\xD6", "\xD0", "\xB0", "\xA1", "\xC3", "\x80", "\0"s, "\xC3\x80"};

constexpr int kRandomCalls = 3000;

TEST(SqliteBuiltinsTest, RandomCallsGiveSqlitesResults) {
  RandomArgs r(20240611);
  std::vector<Case> cases;
  for (int i = 0; i < kRandomCalls; ++i) {
    cases.push_back({"instr(?1, ?2)", {r.Any(kBytes, 12), r.Any(kBytes, 3)}});
    cases.push_back({"replace(?1, ?2, ?3)", {r.Any(kBytes, 12), r.Any(kBytes, 2), r.Any(kBytes, 3)}});
    cases.push_back({"glob(?1, ?2)",
                     {r.Below(10) == 0 ? r.Any(kGlobBytes, 8) : T(r.Text(kGlobBytes, 8)),
                      r.Below(10) == 0 ? r.Any(kGlobBytes, 10) : T(r.Text(kGlobBytes, 10))}});
    // Sets of up to 48 characters: both the few tried in order and the many looked up.
    static const char* const kTrims[] = {"trim(?1, ?2)", "ltrim(?1, ?2)", "rtrim(?1, ?2)", "trim(?1)"};
    cases.push_back({kTrims[r.Below(4)], {r.Any(kBytes, 16), r.Any(kBytes, 48)}});
  }
  for (auto& c : cases) {
    if (c.expr == "trim(?1)") c.args.resize(1);
  }
  ExpectSameAsSqlite(cases);
}

// Trims of texts and sets made of lead bytes, continuation bytes and a letter, where which
// character of the set comes first decides how much is cut.
TEST(SqliteBuiltinsTest, RandomTrimsOfLeadAndContinuationBytesGiveSqlitesResults) {
  RandomArgs r(99);
  const std::vector<std::string> bytes = {"\xC3", "\xE4", "\x80", "\xB0", "a"};
  static const char* const kTrims[] = {"trim(?1, ?2)", "ltrim(?1, ?2)", "rtrim(?1, ?2)"};
  std::vector<Case> cases;
  for (int i = 0; i < kRandomCalls; ++i) {
    cases.push_back({kTrims[r.Below(3)], {T(r.Text(bytes, 16)), T(r.Text(bytes, 4 + r.Below(60)))}});
  }
  ExpectSameAsSqlite(cases);
}

// Glob patterns of runs of one character between stars against texts of that character:
// the runs between stars found and the elements after the last star taken from the text's end.
TEST(SqliteBuiltinsTest, RandomGlobsOfStarsAndRunsGiveSqlitesResults) {
  RandomArgs r(7);
  const std::vector<std::string> tokens = {"a", "a", "a", "*", "?", "b", "[ab]", "[^a]"};
  const std::vector<std::string> plain = {"a", "a", "b", "*"};
  std::vector<Case> cases;
  for (int i = 0; i < kRandomCalls; ++i) {
    cases.push_back({"glob(?1, ?2)", {T(r.Text(i % 2 ? tokens : plain, 14)), T(r.Text({"a", "a", "a", "b"}, 24))}});
  }
  ExpectSameAsSqlite(cases);
}

// Random formats of conversions, flags, widths, precisions and stars with random arguments.
TEST(SqliteBuiltinsTest, RandomPrintfsGiveSqlitesResults) {
  RandomArgs r(5151);
  const std::vector<std::string> pieces = {"%", "%", "%", "d", "s", "c", "q", "Q", "w", "f", "g", "e", "x", "X",
                                           "o", "u", "i", "p", "r", "z", "n", "5", "12", ".", "*", "-", "+", " ",
                                           "#", "!", "0", ",", "l", "a", "\xE4\xB8\xAD", "\xB0"};
  std::vector<Case> cases;
  for (int i = 0; i < kRandomCalls; ++i) {
    Case c{"printf(?1, ?2, ?3, ?4, ?5)", {T(r.Text(pieces, 10))}};
    for (int a = 0; a < 4; ++a) c.args.push_back(r.Any(kBytes, 6));
    cases.push_back(std::move(c));
  }
  ExpectSameAsSqlite(cases);
}

// A stop that answers `answer` and counts how often it was asked.
class CountingStop : public plat::db::CallStop {
 public:
  explicit CountingStop(bool answer) : answer_(answer) {}
  bool StopNow() override {
    ++asked;
    return answer_;
  }
  int asked = 0;

 private:
  bool answer_;
};

// Long calls of each function, each of many steps: LIKE's and Format's are the server's own,
// the others' results are SQLite's.
std::vector<Case> LongCalls() {
  const std::string a5000 = Many("a", 5000);
  return {
      {"format(1, ?1)", {T("0," + Many("0", 70000))}},
      {"format(?1, ?2)", {T("2026-03-04 08:09:10"), T(Many("hm", 35000))}},
      {"like(?1, ?2)", {T("%" + Many("a", 500) + "b"), T(a5000)}},
      {"?2 LIKE ?1", {T("%" + Many("a", 500) + "_b"), T(a5000)}},
      {"like(?1, ?2, ?3)", {T("%" + Many("a", 500) + "!%"), T(a5000), T("!")}},
      {"instr(?1, ?2)", {T(Many("a", 70000)), T(Many("a", 1000) + "b")}},
      {"instr(?1, ?2)", {B(Many("a", 70000)), B(Many("a", 1000) + "b")}},
      {"replace(?1, ?2, ?3)", {T(Many("a", 70000)), T(Many("a", 1000) + "b"), T("x")}},
      {"replace(?1, ?2, ?3)", {T(Many("ab", 40000)), T("a"), T("x")}},
      {"glob(?1, ?2)", {T("*" + Many("a", 500) + "?b*"), T(a5000)}},
      {"?2 GLOB ?1", {T("*" + Many("[a]", 500) + "b*"), T(a5000)}},
      {"glob(?1, ?2)", {T("*" + Many("a", 1000) + "b"), T(Many("a", 65520))}},
      {"trim(?1, ?2)", {T(Many("a", 70000)), T("bcdefghijklmnopqa")}},
      {"ltrim(?1, ?2)", {T(Many("a", 70000)), T("bcda")}},
      {"rtrim(?1, ?2)", {T(Many("\xC3\x80", 35000)), T(Many("\xC3\x81", 20) + "\xC3\x80")}},
      {"rtrim(?1)", {T("a" + Many(" ", 70000))}},
  };
}

// A stop that says so ends each long call with SQLITE_INTERRUPT, asked once.
TEST(SqliteBuiltinsTest, TheStopEndsALongCall) {
  for (const Case& c : LongCalls()) {
    CountingStop stop(true);
    Connection ours(true, &stop);
    const Outcome o = ours.Call(c.expr, c.args);
    EXPECT_EQ(o.rc, SQLITE_INTERRUPT) << Describe(c) << ": " << o;
    EXPECT_EQ(stop.asked, 1) << Describe(c);
  }
}

// A stop that never says so is asked by each long call, which gives its full result.
TEST(SqliteBuiltinsTest, ALongCallAsksTheStopAndGoesOn) {
  Connection theirs(false);
  Connection unasked(true);
  for (const Case& c : LongCalls()) {
    CountingStop stop(false);
    Connection ours(true, &stop);
    const Outcome o = ours.Call(c.expr, c.args);
    EXPECT_GE(stop.asked, 1) << Describe(c);
    ASSERT_EQ(o.rc, SQLITE_ROW) << Describe(c) << ": " << o;
    // LIKE and Format are the server's own: the same as on a connection without a stop.
    const bool own = c.expr.find("like") != std::string::npos || c.expr.find("LIKE") != std::string::npos ||
                     c.expr.find("format") != std::string::npos;
    EXPECT_EQ(o, own ? unasked.Call(c.expr, c.args) : theirs.Call(c.expr, c.args)) << Describe(c);
  }
}

// Ordinary calls never ask.
TEST(SqliteBuiltinsTest, AnOrdinaryCallDoesNotAsk) {
  CountingStop stop(true);
  Connection ours(true, &stop);
  const std::vector<Case> calls = {
      {"like(?1, ?2)", {T("%b%"), T("abc")}},
      {"instr(?1, ?2)", {T("abc"), T("c")}},
      {"replace(?1, ?2, ?3)", {T("abc"), T("b"), T("x")}},
      {"glob(?1, ?2)", {T("*b*"), T("abc")}},
      {"trim(?1)", {T(" abc ")}},
      {"ltrim(?1, ?2)", {T("xxabc"), T("x")}},
      {"format(?1, ?2)", {T("1234567.891"), T("#,##0.00")}},
      {"format(?1, ?2)", {T("2026-03-04 08:09:10"), T("yyyy-mm-dd hh:nn:ss")}},
  };
  for (const Case& c : calls) EXPECT_EQ(ours.Call(c.expr, c.args).rc, SQLITE_ROW) << Describe(c);
  EXPECT_EQ(stop.asked, 0);
}

}  // namespace
