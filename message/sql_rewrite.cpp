#include "message/sql_rewrite.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <vector>

#include "message/text_utils.h"
#include "message/value_access.h"
#include "platform/db/sql_lexer.h"
#include "platform/text.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsWordByte(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Expands the first macro opened by `open` (a double quote and the keyword); false when
// its opening mark is there but no closing mark with a number before it follows.
bool ExpandOne(std::string& text, const std::string& open, int direction) {
  const std::string& close = GBK_TEXT("天\"");
  std::string::size_type p = text.find(open);
  if (p == std::string::npos || p == 0) return true;
  std::string rest = text.substr(p + open.size());
  std::string::size_type m = rest.find(close);
  if (m == std::string::npos || m == 0) return false;
  // In 64 bits: the smallest int turned round does not fit an int. Beyond the days the
  // calendar helper takes, the date is the first or last one it can write.
  const int64_t days = direction * static_cast<int64_t>(TextToInt(rest.substr(0, m)));
  const int64_t limit = std::numeric_limits<int>::max();
  const int n = static_cast<int>(std::clamp<int64_t>(days, -limit - 1, limit));
  text = text.substr(0, p + 1) + AddDaysApprox(TodayDashed(), n) + rest.substr(m + 2);
  return true;
}

using plat::db::sql::Dialect;
using plat::db::sql::Tok;
using plat::db::sql::Token;

bool IsLiteral(const Token& t) { return t.kind == Tok::SingleQuoted || t.kind == Tok::DoubleQuoted; }

// A comment, which PostgreSQL's reading keeps as written.
bool IsComment(const Token& t) {
  return t.kind == Tok::Space && (t.text.compare(0, 2, "--") == 0 || t.text.compare(0, 2, "/*") == 0);
}

// Whether the rules leave `t` as it is: a literal, and as PostgreSQL reads a text a dollar
// quote and a comment.
bool Kept(const Token& t, Dialect d) {
  return IsLiteral(t) || (d != Dialect::Sqlite && (t.kind == Tok::DollarQuoted || IsComment(t)));
}

// For each byte of a text: is it inside a literal (its quotes included), or as PostgreSQL
// reads it also a dollar quote or a comment? A literal that is not closed runs to the end.
std::vector<bool> LiteralMask(const std::string& s, Dialect d) {
  std::vector<bool> mask;
  mask.reserve(s.size());
  for (const Token& t : plat::db::sql::Tokenize(s, d)) mask.insert(mask.end(), t.text.size(), Kept(t, d));
  return mask;
}

// Rule 1: double-quoted literals become single-quoted ones with the same value (one that
// is not closed stays without its closing quote).
void QuotesToSingle(std::vector<Token>& tokens) {
  for (Token& t : tokens) {
    if (t.kind != Tok::DoubleQuoted) continue;
    t.text = plat::db::sql::SingleQuoted(plat::db::sql::QuotedValue(t));
    if (t.unclosed) t.text.pop_back();
    t.kind = Tok::SingleQuoted;
  }
}

// Rule 2: upper case outside literals, and in a literal that is not closed from its last
// quote on (the opening quote, or the second of a doubled one).
void UpperOutsideLiterals(std::vector<Token>& tokens, Dialect d) {
  for (Token& t : tokens) {
    // Single-byte letters only: the second byte of a GBK character stays as it is.
    if (!Kept(t, d)) {
      t.text = UpperAscii(t.text);
    } else if (t.unclosed && IsLiteral(t)) {
      const size_t from = t.text.rfind('\'');
      if (from != std::string::npos) t.text.replace(from, std::string::npos, UpperAscii(t.text.substr(from)));
    }
  }
}

bool EndsWithWord(const std::string& s, size_t end, const char* word) {
  size_t n = std::char_traits<char>::length(word);
  if (end < n || s.compare(end - n, n, word) != 0) return false;
  return end == n || !IsWordByte(s[end - n - 1]);
}

// Rule 3: the star of "DELETE * FROM" goes; inside the pattern literal of a LIKE every
// star becomes % and every question mark _ (one character). A text that begins with a
// star is left alone.
std::string Stars(const std::vector<Token>& tokens, Dialect d) {
  std::string out;
  if (tokens.empty() || tokens.front().text[0] == '*') return plat::db::sql::Join(tokens);
  for (const Token& t : tokens) {
    if (Kept(t, d) && !IsLiteral(t)) {
      out += t.text;
      continue;
    }
    if (IsLiteral(t)) {
      size_t before = out.size();
      while (before > 0 && IsBlank(out[before - 1])) --before;
      const bool pattern = EndsWithWord(out, before, "LIKE");
      for (char c : t.text) out += !pattern ? c : c == '*' ? '%' : c == '?' ? '_' : c;
      continue;
    }
    for (char c : t.text) {
      if (c == '*') {
        size_t b = 0, e = out.size();
        while (b < e && IsBlank(out[b])) ++b;
        while (e > b && IsBlank(out[e - 1])) --e;
        if (out.compare(b, e - b, "DELETE") == 0) continue;
      }
      out += c;
    }
  }
  return out;
}

// The first occurrence of `what` at a position greater than 0 outside literals, from `from`.
std::string::size_type FindOutside(const std::string& s, const std::vector<bool>& mask,
                                   const std::string& what, std::string::size_type from) {
  for (std::string::size_type p = s.find(what, from); p != std::string::npos;
       p = s.find(what, p + 1)) {
    if (p > 0 && !mask[p]) return p;
  }
  return std::string::npos;
}

// A "$" after the word goes on it, as SQLite and PostgreSQL read names ("AND$x" is one
// name, not AND and a dollar quote).
bool StartsWithWord(const std::string& s, const char* word) {
  size_t n = std::char_traits<char>::length(word);
  return s.compare(0, n, word) == 0 && (s.size() == n || (!IsWordByte(s[n]) && s[n] != '$'));
}

// Rule 4: an always-true " WHERE 1 " followed by AND loses the 1 and the AND; followed by
// the end of the condition (the end of the text, ORDER, GROUP, HAVING, UNION, LIMIT, a
// closing parenthesis or a semicolon), the WHERE and the 1 go. Anything else ("WHERE 1
// OR ...", "WHERE 1 = 1", "WHERE 1 IN ...") stays as written, so that the statement keeps
// what it means.
std::string AlwaysTrue(const std::string& s, Dialect d) {
  std::vector<bool> mask = LiteralMask(s, d);
  std::string::size_type p = FindOutside(s, mask, " 1 ", 0);
  if (p == std::string::npos) return s;
  std::string left = s.substr(0, p), right = s.substr(p + 3);
  while (!left.empty() && IsBlank(left.back())) left.pop_back();
  size_t b = 0;
  while (b < right.size() && IsBlank(right[b])) ++b;
  right.erase(0, b);
  if (left.size() <= 5 || !EndsWithWord(left, left.size(), "WHERE")) return s;
  if (StartsWithWord(right, "AND")) return left + " " + right.substr(3);
  const bool ends = right.empty() || right[0] == ')' || right[0] == ';' ||
                    StartsWithWord(right, "ORDER") || StartsWithWord(right, "GROUP") ||
                    StartsWithWord(right, "HAVING") || StartsWithWord(right, "UNION") ||
                    StartsWithWord(right, "LIMIT");
  if (!ends) return s;
  return left.substr(0, left.size() - 5) + " " + right;
}

// Rules 5 and 6: the words TRUE and FALSE after a blank or "=" become 1 and 0; a longer
// word that begins with them (an alias TrueName) and literals stay, and so does one that
// anything but a blank, the end, ")", "," or ";" follows ("false[", "false.x"): after a
// number the lexers read what follows otherwise than after a word, and the rest of the
// text would change.
std::string YesNo(const std::string& s, Dialect d) {
  std::vector<Token> tokens = plat::db::sql::Tokenize(s, d);
  for (size_t i = 1; i < tokens.size(); ++i) {
    Token& t = tokens[i];
    const bool yes = plat::db::sql::IsWord(t, "TRUE");
    if (!yes && !plat::db::sql::IsWord(t, "FALSE")) continue;
    const char before = tokens[i - 1].text.back();
    const bool apart = i + 1 == tokens.size() || tokens[i + 1].kind == Tok::Space ||
                       std::string("),;").find(tokens[i + 1].text[0]) != std::string::npos;
    if ((before == ' ' || before == '=') && apart) t.text = yes ? "1" : "0";
  }
  return plat::db::sql::Join(tokens);
}

}  // namespace

std::string ExpandDateMacros(std::string text) {
  if (!ExpandOne(text, GBK_TEXT("\"QX推前"), -1)) return text;
  ExpandOne(text, GBK_TEXT("\"QX推后"), +1);
  return text;
}

std::string ToOdbcSql(std::string text, bool postgres) {
  const Dialect d = postgres ? Dialect::PostgresClient : Dialect::Sqlite;
  std::vector<Token> tokens = plat::db::sql::Tokenize(text, d);
  QuotesToSingle(tokens);
  // Two literals that now meet are one with a doubled quote, as the database reads them.
  tokens = plat::db::sql::Tokenize(plat::db::sql::Join(tokens), d);
  UpperOutsideLiterals(tokens, d);
  text = Stars(tokens, d);
  text = AlwaysTrue(text, d);
  return YesNo(text, d);
}
