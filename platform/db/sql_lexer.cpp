#include "platform/db/sql_lexer.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <initializer_list>

namespace plat::db::sql {

namespace {

bool IsSpaceByte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
bool IsWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsWordByte(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80;
}

// Length of the run from `i` that `keep` accepts; a byte from 0x81 on takes the next
// byte with it (the second byte of a GBK character may be any byte from 0x40).
template <typename Pred>
size_t Run(std::string_view s, size_t i, Pred keep) {
  size_t j = i;
  while (j < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[j]);
    if (!keep(c)) break;
    j += (c >= 0x81 && j + 1 < s.size()) ? 2 : 1;
  }
  return j - i;
}

// A quoted run starting at `i` with quote byte `q`; doubled quotes stay inside.
size_t QuotedLength(std::string_view s, size_t i, char q, bool& unclosed) {
  size_t j = i + 1;
  while (j < s.size()) {
    if (s[j] == q) {
      if (j + 1 < s.size() && s[j + 1] == q) {
        j += 2;
        continue;
      }
      unclosed = false;
      return j + 1 - i;
    }
    ++j;
  }
  unclosed = true;
  return s.size() - i;
}

// A /* comment from `i`: to its first */ on SQLite, to the */ that closes it on
// PostgreSQL, where comments nest; one that is not closed runs to the end.
size_t BlockCommentLength(std::string_view s, size_t i, bool nested) {
  size_t depth = 0;
  size_t j = i;
  while (j + 1 < s.size()) {
    if (s[j] == '/' && s[j + 1] == '*' && (depth == 0 || nested)) {
      ++depth;
      j += 2;
    } else if (s[j] == '*' && s[j + 1] == '/') {
      j += 2;
      if (--depth == 0) return j - i;
    } else {
      ++j;
    }
  }
  return s.size() - i;
}

// A PostgreSQL E'...' literal from its quote at `i`: a backslash takes the next character
// with it, a doubled quote stays inside.
size_t EscapedLength(std::string_view s, size_t i, bool& unclosed) {
  size_t j = i + 1;
  while (j < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[j]);
    if (c == '\\') {
      j += 1;
      if (j < s.size()) j += (static_cast<unsigned char>(s[j]) >= 0x81 && j + 1 < s.size()) ? 2 : 1;
      continue;
    }
    if (c == '\'') {
      if (j + 1 < s.size() && s[j + 1] == '\'') {
        j += 2;
        continue;
      }
      unclosed = false;
      return j + 1 - i;
    }
    j += (c >= 0x81 && j + 1 < s.size()) ? 2 : 1;
  }
  unclosed = true;
  return s.size() - i;
}

// On PostgreSQL, the length of the white space from `i` that continues the literal ending
// there, up to the quote of its next piece, or 0 when none follows: blanks, tabs, form and
// vertical feeds and -- comments, a newline (\n or \r), then any white space and -- comments
// that each end with a newline (scan.l's {quotecontinue}). A /* comment is no such space.
size_t ContinuationLength(std::string_view s, size_t i) {
  size_t j = i;
  auto comment_end = [&](size_t at) { return s.find_first_of("\n\r", at); };
  while (j < s.size()) {
    const char c = s[j];
    if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
      ++j;
    } else if (c == '-' && j + 1 < s.size() && s[j + 1] == '-') {
      j = comment_end(j);
      if (j == std::string_view::npos) return 0;
    } else {
      break;
    }
  }
  if (j >= s.size() || (s[j] != '\n' && s[j] != '\r')) return 0;
  for (++j; j < s.size();) {
    if (IsSpaceByte(static_cast<unsigned char>(s[j]))) {
      ++j;
    } else if (s[j] == '-' && j + 1 < s.size() && s[j + 1] == '-') {
      j = comment_end(j);
      if (j == std::string_view::npos) return 0;
      ++j;
    } else {
      break;
    }
  }
  return j < s.size() && s[j] == '\'' ? j - i : 0;
}

bool IsTagStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }

// The length of a PostgreSQL dollar-quote delimiter ($$ or $tag$) at `i`, or 0.
size_t DollarDelimiterLength(std::string_view s, size_t i) {
  size_t j = i + 1;
  if (j < s.size() && IsTagStart(static_cast<unsigned char>(s[j]))) {
    j += Run(s, j, [](unsigned char b) { return IsTagStart(b) || std::isdigit(b); });
  }
  return j < s.size() && s[j] == '$' ? j + 1 - i : 0;
}

// A dollar-quoted literal from `i` with the delimiter of length `delimiter`: up to the
// same delimiter again.
size_t DollarQuotedLength(std::string_view s, size_t i, size_t delimiter, bool& unclosed) {
  const size_t close = s.find(s.substr(i, delimiter), i + delimiter);
  unclosed = close == std::string_view::npos;
  return (unclosed ? s.size() : close + delimiter) - i;
}

// Lower case of the single-byte letters; the second byte of a GBK character stays.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char u = static_cast<unsigned char>(out[i]);
    if (u >= 0x81 && u <= 0xFE) {
      ++i;
    } else if (u < 0x80) {
      out[i] = static_cast<char>(std::tolower(u));
    }
  }
  return out;
}

bool IsPunct(const Token& t, std::string_view p) { return t.kind == Tok::Punct && t.text == p; }

std::string LocalTime(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

bool IsLiteral(const Token& t) {
  return t.kind == Tok::SingleQuoted || t.kind == Tok::DoubleQuoted;
}

// Index of the previous token before `i` that is not Space, or npos.
size_t PrevSignificant(const std::vector<Token>& tokens, size_t i) {
  while (i > 0) {
    --i;
    if (tokens[i].kind != Tok::Space) return i;
  }
  return std::string::npos;
}

std::string QuotedIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The words after which a "[" cannot be PostgreSQL's subscript or array bound: the keywords
// that a clause, an operator or a list goes on from to a name, in upper case.
bool NameFollows(const Token& t) {
  static constexpr std::string_view kWords[] = {
      "ADD",     "ALL",    "ALTER",     "AND",    "ANY",     "AS",       "ASC",      "BETWEEN", "BY",
      "CASE",    "CHECK",  "COLUMN",    "CREATE", "CROSS",   "DEFAULT",  "DELETE",   "DESC",    "DISTINCT",
      "DROP",    "ELSE",   "END",       "ESCAPE", "EXCEPT",  "EXISTS",   "FOREIGN",  "FROM",    "FULL",
      "GROUP",   "HAVING", "ILIKE",     "IN",     "INDEX",   "INNER",    "INSERT",   "INTERSECT", "INTO",
      "IS",      "JOIN",   "KEY",       "LATERAL", "LEFT",   "LIKE",     "LIMIT",    "NATURAL", "NOT",
      "OFFSET",  "ON",     "ONLY",      "OR",     "ORDER",   "OUTER",    "OVER",     "PARTITION", "PRIMARY",
      "REFERENCES", "RETURNING", "RIGHT", "SELECT", "SET",   "SOME",     "TABLE",    "THEN",    "TO",
      "TOP",     "UNION",  "UNIQUE",    "UPDATE", "USING",   "VALUES",   "VIEW",     "WHEN",    "WHERE",
      "WITH",
  };
  if (t.kind != Tok::Word) return false;
  for (std::string_view w : kWords) {
    if (IsWord(t, w)) return true;
  }
  return false;
}

// Whether a "[" after `out` is PostgreSQL's (a subscript, an array's bound or ARRAY[...]):
// it follows a name, a quoted or bracketed name, a "]" or a ")".
bool SubscriptFollows(const std::vector<Token>& out) {
  for (auto it = out.rbegin(); it != out.rend(); ++it) {
    const Token& t = *it;
    if (t.kind == Tok::Space) continue;
    if (t.kind == Tok::Word) return !NameFollows(t);
    if (t.kind == Tok::DoubleQuoted || t.kind == Tok::Bracketed) return !t.unclosed;
    return IsPunct(t, "]") || IsPunct(t, ")");
  }
  return false;
}

// A "[" of PostgreSQL that is open at a point of a client's text: whether it opens an array
// (ARRAY[ or an array inside one) and then whether its elements are arrays, and the depth
// of parentheses it was opened at.
struct OpenBracket {
  bool array;
  bool of_arrays;
  int parens;
};

// Whether a "[" after `out` opens an array inside the array of `open`'s innermost bracket:
// it begins that array's first element, or a later one when the first was an array too
// (PostgreSQL's ARRAY[[1,2],[3,4]]); any other "[" that starts an element is a [name].
bool NestedArrayFollows(const std::vector<Token>& out, const std::vector<OpenBracket>& open, int parens) {
  if (open.empty() || !open.back().array || open.back().parens != parens) return false;
  for (auto it = out.rbegin(); it != out.rend(); ++it) {
    if (it->kind == Tok::Space) continue;
    return IsPunct(*it, "[") || (IsPunct(*it, ",") && open.back().of_arrays);
  }
  return false;
}

bool LastSignificantIsArray(const std::vector<Token>& out) {
  for (auto it = out.rbegin(); it != out.rend(); ++it) {
    if (it->kind != Tok::Space) return IsWord(*it, "ARRAY");
  }
  return false;
}

}  // namespace

std::vector<Token> Tokenize(std::string_view s, Dialect dialect) {
  const bool postgres = dialect != Dialect::Sqlite;
  const bool brackets = dialect != Dialect::Postgres;
  std::vector<Token> out;
  // PostgreSQL's "[" still open in a client's text, and the depth of parentheses.
  std::vector<OpenBracket> open;
  int parens = 0;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    Token t{Tok::Punct, {}, false};
    size_t n = 1;
    size_t dollar = 0;
    if (IsSpaceByte(c)) {
      t.kind = Tok::Space;
      n = Run(s, i, [](unsigned char b) { return IsSpaceByte(b); });
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      t.kind = Tok::Space;
      size_t e = s.find_first_of(postgres ? std::string_view("\n\r") : std::string_view("\n"), i);
      n = (e == std::string_view::npos ? s.size() : e) - i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      t.kind = Tok::Space;
      n = BlockCommentLength(s, i, postgres);
    } else if (c == '\'') {
      t.kind = Tok::SingleQuoted;
      const bool escaped = postgres && !out.empty() && (out.back().text == "E" || out.back().text == "e");
      auto piece = [&](size_t at) {
        return escaped ? EscapedLength(s, at, t.unclosed) : QuotedLength(s, at, '\'', t.unclosed);
      };
      n = piece(i);
      // PostgreSQL reads a literal continued on a later line as one, each piece as the
      // first: after E'...' with backslash escapes, after any other as a standard literal
      // (B'', X'' and U&'' pieces end where a standard one does).
      for (size_t gap = 0; postgres && !t.unclosed && (gap = ContinuationLength(s, i + n)) != 0;) {
        n += gap + piece(i + n + gap);
      }
    } else if (c == '"') {
      t.kind = Tok::DoubleQuoted;
      n = QuotedLength(s, i, '"', t.unclosed);
    } else if (postgres && c == '$' && (dollar = DollarDelimiterLength(s, i)) != 0) {
      t.kind = Tok::DollarQuoted;
      n = DollarQuotedLength(s, i, dollar, t.unclosed);
    } else if (c == '[' && brackets && postgres &&
               (NestedArrayFollows(out, open, parens) || SubscriptFollows(out))) {
      // PostgreSQL's: a subscript, an array's bound, ARRAY[ or an array inside one.
      const bool nested = NestedArrayFollows(out, open, parens);
      if (nested) open.back().of_arrays = true;
      open.push_back(OpenBracket{nested || LastSignificantIsArray(out), false, parens});
    } else if (c == '[' && brackets) {
      t.kind = Tok::Bracketed;
      size_t j = i + 1;
      while (j < s.size() && s[j] != ']') {
        j += (static_cast<unsigned char>(s[j]) >= 0x81 && j + 1 < s.size()) ? 2 : 1;
      }
      t.unclosed = j >= s.size();
      n = (t.unclosed ? s.size() : j + 1) - i;
    } else if (IsWordStart(c)) {
      t.kind = Tok::Word;
      n = Run(s, i, [](unsigned char b) { return IsWordByte(b); });
    } else if (std::isdigit(c)) {
      t.kind = Tok::Number;
      n = Run(s, i, [](unsigned char b) { return std::isalnum(b) || b == '.' || b == '_'; });
    } else if (c == ']' || c == '(' || c == ')') {
      if (c == ']' && !open.empty()) open.pop_back();
      if (c == '(') ++parens;
      if (c == ')') --parens;
    } else if (i + 1 < s.size()) {
      std::string_view two = s.substr(i, 2);
      if (two == "<>" || two == "<=" || two == ">=" || two == "!=" || two == "::" ||
          two == "||" || two == "==") {
        n = 2;
      }
    }
    t.text.assign(s.substr(i, n));
    out.push_back(std::move(t));
    i += n;
  }
  return out;
}

std::string Join(const std::vector<Token>& tokens) {
  size_t total = 0;
  for (const Token& t : tokens) total += t.text.size();
  std::string out;
  out.reserve(total);
  for (const Token& t : tokens) out += t.text;
  return out;
}

std::string QuotedValue(const Token& t) {
  if (t.text.empty()) return std::string();
  size_t end = t.unclosed ? t.text.size() : t.text.size() - 1;
  std::string_view inner = std::string_view(t.text).substr(1, end > 0 ? end - 1 : 0);
  if (t.kind == Tok::Bracketed) return std::string(inner);
  char q = t.text[0];
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == q && i + 1 < inner.size() && inner[i + 1] == q) ++i;
  }
  return out;
}

std::string SingleQuoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '\'';
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

bool IsWord(const Token& t, std::string_view upper) {
  if (t.kind != Tok::Word || t.text.size() != upper.size()) return false;
  for (size_t i = 0; i < upper.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(t.text[i])) != upper[i]) return false;
  }
  return true;
}

size_t NextSignificant(const std::vector<Token>& tokens, size_t i) {
  while (i < tokens.size() && tokens[i].kind == Tok::Space) ++i;
  return i;
}

std::vector<std::string> StatementTexts(std::string_view sql, Dialect dialect) {
  std::vector<std::string> out(1);
  int depth = 0;
  bool any = false;
  for (const Token& token : Tokenize(sql, dialect)) {
    if (token.kind == Tok::Punct) {
      if (token.text == "(") ++depth;
      if (token.text == ")" && depth > 0) --depth;
      if (token.text == ";" && depth == 0) {
        if (any) out.emplace_back();
        any = false;
        continue;
      }
    }
    if (token.kind != Tok::Space) any = true;
    out.back() += token.text;
  }
  if (!any) out.pop_back();
  return out;
}

void UnqualifySetTargets(std::vector<Token>& tokens) {
  size_t i = NextSignificant(tokens, 0);
  if (i >= tokens.size() || !IsWord(tokens[i], "UPDATE")) return;
  // Find SET at the outer level.
  for (++i; i < tokens.size() && !IsWord(tokens[i], "SET"); ++i) {
  }
  if (i >= tokens.size()) return;
  int depth = 0;
  bool target_next = true;
  for (++i; i < tokens.size(); ++i) {
    Token& t = tokens[i];
    if (t.kind == Tok::Space) continue;
    if (IsPunct(t, "(")) ++depth;
    if (IsPunct(t, ")")) --depth;
    if (depth == 0 && (IsWord(t, "WHERE") || IsWord(t, "FROM"))) return;
    if (depth == 0 && IsPunct(t, ",")) {
      target_next = true;
      continue;
    }
    if (!target_next) continue;
    target_next = false;
    if (t.kind != Tok::Word && t.kind != Tok::Bracketed) continue;
    size_t dot = NextSignificant(tokens, i + 1);
    if (dot >= tokens.size() || !IsPunct(tokens[dot], ".")) continue;
    size_t col = NextSignificant(tokens, dot + 1);
    if (col >= tokens.size() ||
        (tokens[col].kind != Tok::Word && tokens[col].kind != Tok::Bracketed)) {
      continue;
    }
    for (size_t k = i; k < col; ++k) tokens[k].text.clear();
    i = col;
  }
}

std::string UnqualifySetTargets(std::string_view sql) {
  std::vector<Token> tokens = Tokenize(sql);
  UnqualifySetTargets(tokens);
  return Join(tokens);
}

std::string JetToSqlite(std::string_view sql) {
  std::vector<Token> tokens = Tokenize(sql);
  size_t first = NextSignificant(tokens, 0);
  if (first < tokens.size() && IsWord(tokens[first], "DELETE")) {
    size_t star = NextSignificant(tokens, first + 1);
    if (star < tokens.size() && IsPunct(tokens[star], "*")) {
      size_t from = NextSignificant(tokens, star + 1);
      if (from < tokens.size() && IsWord(tokens[from], "FROM")) tokens[star].text.clear();
    }
  }
  UnqualifySetTargets(tokens);
  for (size_t i = 0; i < tokens.size(); ++i) {
    Token& t = tokens[i];
    if (IsWord(t, "LIKE")) {
      size_t p = NextSignificant(tokens, i + 1);
      if (p < tokens.size() && IsLiteral(tokens[p])) {
        std::string pattern = QuotedValue(tokens[p]);
        for (char& c : pattern) {
          if (c == '*') c = '%';
          else if (c == '?') c = '_';
        }
        tokens[p].text = SingleQuoted(pattern);
        i = p;
      }
    } else if (t.kind == Tok::DoubleQuoted) {
      t.text = SingleQuoted(QuotedValue(t));
      if (t.unclosed) t.text.pop_back();  // stays unclosed: the engine reports it
    } else if (IsWord(t, "LEFT") || IsWord(t, "RIGHT")) {
      // Keywords of joins in SQLite, so the functions go by other names there.
      size_t next = NextSignificant(tokens, i + 1);
      if (next < tokens.size() && IsPunct(tokens[next], "(")) t.text = "jet_" + t.text;
    } else if (IsWord(t, "TRUE") || IsWord(t, "FALSE")) {
      size_t prev = PrevSignificant(tokens, i);
      if (prev == std::string::npos || !IsPunct(tokens[prev], ".")) {
        t.text.assign(1, IsWord(t, "TRUE") ? '1' : '0');
      }
    }
  }
  return Join(tokens);
}

std::string JetNowText() { return LocalTime("%Y-%m-%d %H:%M:%S"); }
std::string JetDateText() { return LocalTime("%Y-%m-%d"); }

namespace {

// The Jet functions of client SQL that PostgreSQL has under the names jet_nz and so on
// (its own left, right and format mean something else).
constexpr const char* kJetFunctions[] = {"NZ", "MID", "LEFT", "RIGHT", "LEN", "VAL", "FORMAT"};

bool IsKeyword(const Token& t, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (IsWord(t, w)) return true;
  }
  return false;
}

// For each token: whether it is the AND of "x BETWEEN a AND b" rather than a joiner of
// conditions. One pass, each parenthesis level on its own.
std::vector<bool> BetweenAnds(const std::vector<Token>& tokens) {
  std::vector<bool> out(tokens.size(), false);
  std::vector<bool> open{false};  // per level: a BETWEEN waits for its AND
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (IsPunct(t, "(")) {
      open.push_back(false);
    } else if (IsPunct(t, ")")) {
      if (open.size() > 1) open.pop_back();
    } else if (IsWord(t, "BETWEEN")) {
      open.back() = true;
    } else if (IsWord(t, "AND")) {
      out[i] = open.back();
      open.back() = false;
    } else if (IsKeyword(t, {"OR", "WHERE", "HAVING", "ON", "WHEN", "SELECT", "SET"})) {
      open.back() = false;
    }
  }
  return out;
}

// Whether the NOT at `i` negates the condition after it: it stands where a condition begins,
// first, after a word of logic or after an opening parenthesis, a comma or an operator.
// After an operand it is the NOT of "IS NOT", "NOT LIKE", "NOT IN" or "x NOT NULL"; after any
// other word (a type, DROP, SET, a name) or a closing parenthesis it is the NOT of a
// definition: "NOT NULL", "NOT VALID", "NOT DEFERRABLE".
bool NegatesCondition(const std::vector<Token>& tokens, size_t i) {
  const size_t before = PrevSignificant(tokens, i);
  if (before == std::string::npos) return true;
  const Token& b = tokens[before];
  if (b.kind == Tok::Punct) return !IsPunct(b, ")");
  return IsKeyword(b, {"WHERE", "HAVING", "ON", "WHEN", "THEN", "ELSE", "AND", "OR", "NOT", "SELECT"});
}

// Whether the token at `i` begins a whole condition: it follows WHERE, HAVING, OR, an AND
// that joins conditions, or a NOT that negates a condition.
bool AfterLogic(const std::vector<Token>& tokens, const std::vector<bool>& between_ands, size_t i) {
  const size_t prev = PrevSignificant(tokens, i);
  if (prev == std::string::npos) return false;
  const Token& p = tokens[prev];
  if (IsWord(p, "AND")) return !between_ands[prev];
  if (IsWord(p, "NOT")) return NegatesCondition(tokens, prev);
  return IsKeyword(p, {"WHERE", "OR", "HAVING"});
}

// Whether the token at `next` (tokens.size(): none) ends a condition.
bool EndsCondition(const std::vector<Token>& tokens, size_t next) {
  if (next >= tokens.size()) return true;
  const Token& t = tokens[next];
  return IsKeyword(t, {"AND", "OR", "ORDER", "GROUP"}) || IsPunct(t, ")") || IsPunct(t, ";");
}

bool IsName(const Token& t) {
  return t.kind == Tok::Word || ((t.kind == Tok::Bracketed || t.kind == Tok::DoubleQuoted) && !t.unclosed);
}

// The last token of the column name that begins at `i` (a name, or names joined by dots).
size_t NameEnd(const std::vector<Token>& tokens, size_t i) {
  for (;;) {
    const size_t dot = NextSignificant(tokens, i + 1);
    if (dot >= tokens.size() || !IsPunct(tokens[dot], ".")) return i;
    const size_t name = NextSignificant(tokens, dot + 1);
    if (name >= tokens.size() || !IsName(tokens[name])) return i;
    i = name;
  }
}

// "X LIKE 'p'" compares as the dialect does on PostgreSQL: ILIKE under the collation "C",
// which folds the single-byte letters only, and without an escape character (a backslash
// is a character like any other), unless the statement names one.
void CaseBlindLike(std::vector<Token>& tokens, size_t like) {
  const size_t prev = PrevSignificant(tokens, like);
  // "CREATE TABLE t (LIKE s)" names a table: no operand before it.
  if (prev == std::string::npos || IsPunct(tokens[prev], "(") || IsPunct(tokens[prev], ",")) return;
  tokens[like].text = "ILIKE";
  const size_t p = NextSignificant(tokens, like + 1);
  if (p >= tokens.size() || tokens[p].kind != Tok::SingleQuoted || tokens[p].unclosed) return;
  tokens[p].text += " COLLATE \"C\"";
  const size_t after = NextSignificant(tokens, p + 1);
  if (after < tokens.size()) {
    const Token& a = tokens[after];
    if (IsWord(a, "ESCAPE")) return;
    // The pattern goes on beyond its literal ('%' || x): its escape would take the rest.
    if (a.kind != Tok::Word && !IsPunct(a, ")") && !IsPunct(a, ",") && !IsPunct(a, ";")) return;
  }
  tokens[p].text += " ESCAPE ''";
}

// Whether the word at `i` of the column names that are keywords (PostgresDialect) stands
// where PostgreSQL reads it as its keyword: a TYPE of a definition (CREATE, DROP or ALTER
// TYPE, COMMENT ON TYPE, SET DATA TYPE, ALTER [COLUMN] c TYPE), a ROW of FOR EACH ROW or of
// FETCH FIRST n ROW ONLY, a SHOW that begins a statement, a YEAR of an interval (INTERVAL
// '2' YEAR, YEAR TO MONTH), a SERVER of CREATE, ALTER or DROP SERVER, FOREIGN SERVER or FROM
// SERVER.
bool KeywordStands(const std::vector<Token>& tokens, size_t i) {
  const Token& t = tokens[i];
  const size_t prev = PrevSignificant(tokens, i);
  const size_t next = NextSignificant(tokens, i + 1);
  const auto prev_is = [&](std::initializer_list<std::string_view> words) {
    return prev != std::string::npos && IsKeyword(tokens[prev], words);
  };
  if (IsWord(t, "TYPE")) {
    if (prev_is({"CREATE", "DROP", "ALTER", "ON", "DATA"})) return true;
    const size_t before = prev == std::string::npos ? std::string::npos : PrevSignificant(tokens, prev);
    // The column's name after ALTER [COLUMN]; COLUMN itself is that name only after ALTER
    // COLUMN.
    return prev != std::string::npos && IsName(tokens[prev]) && before != std::string::npos &&
           (IsWord(tokens[before], "COLUMN") ||
            (IsWord(tokens[before], "ALTER") && !IsWord(tokens[prev], "COLUMN")));
  }
  if (IsWord(t, "ROW")) {
    return prev_is({"EACH", "FIRST", "NEXT"}) || (prev != std::string::npos && tokens[prev].kind == Tok::Number) ||
           (next < tokens.size() && IsWord(tokens[next], "ONLY"));
  }
  if (IsWord(t, "SHOW")) return prev == std::string::npos || IsPunct(tokens[prev], ";");
  if (IsWord(t, "YEAR")) {
    return prev_is({"INTERVAL"}) || (prev != std::string::npos && tokens[prev].kind == Tok::SingleQuoted) ||
           (next < tokens.size() && IsWord(tokens[next], "TO"));
  }
  if (IsWord(t, "SERVER")) return prev_is({"CREATE", "ALTER", "DROP", "FOREIGN", "FROM"});
  return false;
}

}  // namespace

std::string PostgresDialect(std::string_view sql) {
  static const char* const kKeywordColumns[] = {"TEXT",   "TYPE",     "SHOW", "ROW",
                                                 "SERVER", "POSITION", "YEAR", "FIELD"};
  // As PostgreSQL reads it, with the clients' [names]: nothing inside a literal, a dollar
  // quote, a quoted name or a comment is rewritten.
  std::vector<Token> tokens = Tokenize(sql, Dialect::PostgresClient);
  UnqualifySetTargets(tokens);
  size_t first = NextSignificant(tokens, 0);
  for (size_t i = 0; i < tokens.size(); ++i) {
    Token& t = tokens[i];
    if (t.kind == Tok::Bracketed && !t.unclosed) {
      t.text = QuotedIdentifier(Lower(QuotedValue(t)));
      continue;
    }
    if (t.kind != Tok::Word || i == first) continue;
    size_t prev = PrevSignificant(tokens, i);
    bool after_dot = prev != std::string::npos && IsPunct(tokens[prev], ".");
    if (!after_dot && (IsWord(t, "TRUE") || IsWord(t, "FALSE"))) {
      t.text.assign(1, IsWord(t, "TRUE") ? '1' : '0');
      t.kind = Tok::Number;
      continue;
    }
    if (IsWord(t, "LIKE")) {
      CaseBlindLike(tokens, i);
      continue;
    }
    size_t next = NextSignificant(tokens, i + 1);
    const bool call = next < tokens.size() && IsPunct(tokens[next], "(") && !after_dot &&
                      !(prev != std::string::npos && (IsWord(tokens[prev], "INTO") || IsWord(tokens[prev], "TABLE")));
    if (call && (IsWord(t, "NOW") || IsWord(t, "DATE"))) {
      // The server's own clock, as Now() and Date() give it on SQLite.
      const size_t close = NextSignificant(tokens, next + 1);
      if (close < tokens.size() && IsPunct(tokens[close], ")")) {
        t.text = SingleQuoted(IsWord(t, "NOW") ? JetNowText() : JetDateText());
        t.kind = Tok::SingleQuoted;
        for (size_t k = i + 1; k <= close; ++k) tokens[k] = Token{Tok::Space, {}, false};
        i = close;
      }
      continue;
    }
    if (call && std::any_of(std::begin(kJetFunctions), std::end(kJetFunctions),
                            [&](const char* f) { return IsWord(t, f); })) {
      t.text = "jet_" + Lower(t.text);
      continue;
    }
    bool keyword = std::any_of(std::begin(kKeywordColumns), std::end(kKeywordColumns),
                               [&](const char* k) { return IsWord(t, k); });
    if (!keyword) continue;
    if (next < tokens.size() && IsPunct(tokens[next], "(")) continue;  // a function
    if (prev != std::string::npos && IsPunct(tokens[prev], "::")) continue;  // a cast
    if (IsWord(t, "ROW") && next < tokens.size() && IsWord(tokens[next], "LEVEL")) {
      // ENABLE, DISABLE or FORCE ROW LEVEL SECURITY of ALTER TABLE.
      const size_t after = NextSignificant(tokens, next + 1);
      if (after < tokens.size() && IsWord(tokens[after], "SECURITY")) continue;
    }
    if (KeywordStands(tokens, i)) continue;
    t.text = QuotedIdentifier(Lower(t.text));
  }
  // A bare 1 or 0, or a bare yes/no column, standing as a whole condition: PostgreSQL
  // wants a boolean.
  const std::vector<bool> between_ands = BetweenAnds(tokens);
  for (size_t i = 0; i < tokens.size(); ++i) {
    Token& t = tokens[i];
    const bool digit = t.kind == Tok::Number && (t.text == "1" || t.text == "0");
    // NULL is a value, never a column.
    const bool name = IsName(t) && !t.text.empty() && !IsWord(t, "NULL");
    if (!(digit || name) || !AfterLogic(tokens, between_ands, i)) continue;
    if (digit) {
      if (EndsCondition(tokens, NextSignificant(tokens, i + 1))) t.text = t.text == "1" ? "1=1" : "1=0";
      continue;
    }
    const size_t end = NameEnd(tokens, i);
    if (!EndsCondition(tokens, NextSignificant(tokens, end + 1))) continue;
    t.text = "(" + t.text;
    tokens[end].text += " <> 0)";
    i = end;
  }
  return Join(tokens);
}

bool ParseSingleTableQuery(std::string_view sql, SingleTableQuery& out) {
  std::vector<Token> tokens = Tokenize(sql);
  size_t i = NextSignificant(tokens, 0);
  if (i >= tokens.size() || !IsWord(tokens[i], "SELECT")) return false;
  size_t list_begin = i + 1;
  int depth = 0;
  size_t from = tokens.size();
  for (size_t k = list_begin; k < tokens.size(); ++k) {
    const Token& t = tokens[k];
    if (IsPunct(t, "(")) ++depth;
    if (IsPunct(t, ")")) --depth;
    if (depth == 0 && (IsWord(t, "DISTINCT") || IsWord(t, "TOP"))) return false;
    if (depth == 0 && IsWord(t, "FROM")) {
      from = k;
      break;
    }
  }
  if (from >= tokens.size()) return false;
  size_t table = NextSignificant(tokens, from + 1);
  if (table >= tokens.size()) return false;
  const Token& tt = tokens[table];
  if (tt.kind != Tok::Word && tt.kind != Tok::Bracketed && tt.kind != Tok::DoubleQuoted) {
    return false;
  }
  size_t after = NextSignificant(tokens, table + 1);
  if (after < tokens.size() && !IsWord(tokens[after], "WHERE") &&
      !IsWord(tokens[after], "ORDER") && !IsPunct(tokens[after], ";")) {
    return false;  // joins, aliases, grouping: not a plain table selection
  }
  for (size_t k = after; k < tokens.size(); ++k) {
    if (IsWord(tokens[k], "GROUP") || IsWord(tokens[k], "UNION") ||
        IsWord(tokens[k], "JOIN")) {
      return false;
    }
  }
  out.table = tt.text;
  out.select_list.clear();
  for (size_t k = list_begin; k < from; ++k) out.select_list += tokens[k].text;
  out.rest.clear();
  for (size_t k = table + 1; k < tokens.size(); ++k) out.rest += tokens[k].text;
  return true;
}

}  // namespace plat::db::sql
