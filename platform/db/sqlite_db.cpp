// The SQLite engine: Jet account sets and the local work database.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <unordered_map>

#include "platform/db/client_sql.h"
#include "platform/db/db.h"
#include "platform/db/sql_lexer.h"
#include "platform/db/sqlite_builtins.h"
#include "platform/db/sqlite_functions.h"
#include "platform/db/sqlite_write_checks.h"
#include "platform/text.h"

namespace plat::db {

namespace {

constexpr int kBusyTimeoutMs = 10000;
// SQLITE_LIMIT_LENGTH of every connection: the longest text, blob or row.
constexpr int kMostValueBytes = 1 << 20;
constexpr size_t kStatementCacheLimit = 256;
// The savepoint of a client's query on the read-write connection, rolled back after it.
constexpr const char* kQuerySavepoint = "ledger_query";

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string QuoteName(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The bare name of a table as written in a statement: a word, [name] or "name".
std::string BareName(const std::string& written) {
  std::vector<sql::Token> t = sql::Tokenize(written);
  if (t.size() == 1 && (t[0].kind == sql::Tok::Bracketed || t[0].kind == sql::Tok::DoubleQuoted)) {
    return sql::QuotedValue(t[0]);
  }
  return written;
}

// Whether a statement may run outside a transaction only (VACUUM, ATTACH, DETACH, some
// pragmas): none of them writes rows of a table.
bool OutsideTransactionsOnly(sqlite3_stmt* s) {
  const char* text = sqlite3_sql(s);
  if (text == nullptr) return false;
  const std::vector<sql::Token> t = sql::Tokenize(text);
  const size_t i = sql::NextSignificant(t, 0);
  if (i >= t.size()) return false;
  for (const char* word : {"VACUUM", "ATTACH", "DETACH", "PRAGMA"}) {
    if (sql::IsWord(t[i], word)) return true;
  }
  return false;
}

// Whether a statement is a VACUUM.
bool IsVacuum(sqlite3_stmt* s) {
  const char* text = sqlite3_sql(s);
  if (text == nullptr) return false;
  const std::vector<sql::Token> t = sql::Tokenize(text);
  const size_t i = sql::NextSignificant(t, 0);
  return i < t.size() && sql::IsWord(t[i], "VACUUM");
}

// A client statement's text must be GBK, as every text the database holds.
Value ColumnValue(sqlite3_stmt* s, int i) {
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER: {
      sqlite3_int64 v = sqlite3_column_int64(s, i);
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        return Value::Double(static_cast<double>(v));
      }
      return Value::Long(static_cast<int32_t>(v));
    }
    case SQLITE_FLOAT: return Value::Double(sqlite3_column_double(s, i));
    case SQLITE_NULL: return Value();
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(s, i);
      int n = sqlite3_column_bytes(s, i);
      return Value::Text(p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : "");
    }
    default: {
      const unsigned char* p = sqlite3_column_text(s, i);
      int n = sqlite3_column_bytes(s, i);
      return Value::Text(p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n))
                           : std::string());
    }
  }
}

// Values and names of a table's edit buffer, for AddNew/Edit ... Update.
struct EditBuffer {
  enum class Mode { None, Adding, Editing } mode = Mode::None;
  std::vector<std::string> columns;
  std::vector<Value> values;

  void Start(Mode m) {
    mode = m;
    columns.clear();
    values.clear();
  }
  void Set(const std::string& column, const Value& v) {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] == column) {
        values[i] = v;
        return;
      }
    }
    columns.push_back(column);
    values.push_back(v);
  }
  // Sets the column of `table_columns` that `column` names, in the table's spelling.
  void SetNamed(const std::vector<std::string>& table_columns, const std::string& column, const Value& v);
};

void EditBuffer::SetNamed(const std::vector<std::string>& table_columns, const std::string& column,
                          const Value& v) {
  if (mode == Mode::None) throw DbError("Update without AddNew or Edit.");
  for (const std::string& c : table_columns) {
    if (SameName(c, column)) return Set(c, v);
  }
  throw DbError("no such column: " + column);
}

// How large a statement is once SQLite has read out its views and its common table
// expressions (WITH name AS (...)), over-counted: each word or quoted name of it counts one,
// and each that names a view or a common table expression in reach counts that one's size
// instead (the larger, where a common table expression shadows a view of its name). SQLite
// copies a view's statement, and an expression's body, into every place that reads it, all
// before it asks the authorizer about any of it (and with the authorizer off when it finds a
// view's columns): this size bounds that part of a preparation, which nothing else watches.
// Read from the schema's views and triggers at one schema version. Worked out without
// recursion, so that a chain of views or expressions as long as a client makes it costs no
// stack; a cycle of them (which SQLite refuses as circular) counts as past the limit.
class ReadOutSizes {
 public:
  // Sizes past this one count as this one plus one.
  static constexpr int64_t kMost = 1000000;
  // SQLite reads a view or expression out inside the reading of the one that reads it, a call
  // deeper each, and finds each view's columns anew: a text that reads them more deeply than
  // this (which a chain of views or expressions each reading the one before does, with few
  // names) is too large.
  static constexpr int kDeepest = 1000;

  bool Stale(int schema_version) const { return !loaded_ || schema_version != schema_version_; }
  // The schema's views (name, text) and the texts of its triggers.
  void Load(int schema_version, const std::vector<std::pair<std::string, std::string>>& views,
            const std::vector<std::string>& triggers);
  bool any_views() const { return !sizes_.empty(); }
  // How many views and triggers of the schema are larger than kMost.
  int too_large() const { return too_large_; }
  // The size of the first statement of `text`, up to kMost + 1; `with` (if given) tells
  // whether it defines a common table expression.
  int64_t Of(std::string_view text, bool* with = nullptr) const {
    const Parsed parsed = Parse(Scan(text));
    if (with != nullptr) *with = parsed.nodes.size() > 1;
    return SizeOf(parsed, nullptr).size;
  }

 private:
  // A token of the text as SQLite cuts it (backquoted names and variables included);
  // blanks and comments are dropped.
  enum class Kind { Word, Name, Literal, Open, Close, Comma, Semi, Other };
  struct Token {
    Kind kind;
    std::string text;  // a word's, a quoted name's or a literal's value, in upper case
  };
  // A text read for its sizes: node 0 is the text, node k + 1 the body of its k-th common
  // table expression. A node's size is the sum of its own names' sizes and the count of the
  // names of the expressions defined inside it (read out only where a name reads them).
  struct Parsed {
    struct Ref {
      std::string name;       // in upper case
      int64_t least;          // 1 for a word or quoted name, 0 for a literal
      std::vector<int> defs;  // the expressions of the name in reach there (nodes)
    };
    struct Node {
      std::vector<int> refs;      // its own names
      std::vector<int> children;  // the expressions defined inside it (nodes)
    };
    std::vector<Ref> refs;
    std::vector<Node> nodes;
    bool too_large = false;
  };
  // More common table expressions of one name in reach at once than SQLite's parser can
  // nest make a text too large.
  static constexpr size_t kMostNested = 64;
  struct Measure {
    int64_t size;
    int depth;  // of the views and expressions read one inside another, the text's own one
  };

  static std::string Upper(std::string s) {
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
  }
  static bool IdChar(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c >= 0x80;
  }
  static bool Blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
  static bool IsWord(const Token& t, std::string_view upper) { return t.kind == Kind::Word && t.text == upper; }
  // The tokens of the first statement of `s`: to its first ";", or the whole text of a
  // CREATE TRIGGER (whose body holds statements of its own).
  static std::vector<Token> Scan(std::string_view s);
  static Parsed Parse(const std::vector<Token>& t);
  // The size of `p` (node 0), up to kMost + 1, with the sizes of the views known so far;
  // `self` (a view's own name, or null) counts one.
  Measure SizeOf(const Parsed& p, const std::string* self) const;
  static int64_t Add(int64_t a, int64_t b) { return std::min(kMost + 1, a + b); }

  std::unordered_map<std::string, Measure> sizes_;  // the views', by name in upper case
  int too_large_ = 0;
  bool loaded_ = false;
  int schema_version_ = 0;
};

std::vector<ReadOutSizes::Token> ReadOutSizes::Scan(std::string_view s) {
  std::vector<Token> out;
  const size_t n = s.size();
  bool trigger = false;  // the statement is a CREATE TRIGGER
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (Blank(c)) {
      ++i;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      i = s.find('\n', i);
      if (i == std::string_view::npos) i = n;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? n : e + 2;
    } else if (c == '(' || c == ')' || c == ',' || c == ';') {
      out.push_back({c == '(' ? Kind::Open : c == ')' ? Kind::Close : c == ',' ? Kind::Comma : Kind::Semi, {}});
      ++i;
      if (c == ';' && !trigger) break;
    } else if (c == '\'' || c == '"' || c == '`') {
      std::string value;
      size_t j = i + 1;
      while (j < n) {
        if (s[j] == static_cast<char>(c)) {
          if (j + 1 < n && s[j + 1] == static_cast<char>(c)) {
            value += s[j];
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        value += s[j++];
      }
      out.push_back({c == '\'' ? Kind::Literal : Kind::Name, Upper(std::move(value))});
      i = j;
    } else if (c == '[') {
      const size_t e = s.find(']', i + 1);
      const size_t end = e == std::string_view::npos ? n : e;
      out.push_back({Kind::Name, Upper(std::string(s.substr(i + 1, end - i - 1)))});
      i = end == n ? n : end + 1;
    } else if ((c >= '0' && c <= '9') || (c == '.' && i + 1 < n && s[i + 1] >= '0' && s[i + 1] <= '9')) {
      ++i;
      while (i < n && (IdChar(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
      out.push_back({Kind::Other, {}});
    } else if (c == '?') {
      ++i;
      while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
      out.push_back({Kind::Other, {}});
    } else if (c == '$' || c == '@' || c == ':' || c == '#') {
      // A variable, as SQLite reads one (with its :: parts and a (suffix)).
      size_t j = i + 1;
      int letters = 0;
      while (j < n) {
        const unsigned char d = static_cast<unsigned char>(s[j]);
        if (IdChar(d)) {
          ++letters;
          ++j;
        } else if (d == '(' && letters > 0) {
          do {
            ++j;
          } while (j < n && !Blank(static_cast<unsigned char>(s[j])) && s[j] != ')');
          if (j < n && s[j] == ')') ++j;
          break;
        } else if (d == ':' && j + 1 < n && s[j + 1] == ':') {
          j += 2;
        } else {
          break;
        }
      }
      out.push_back({Kind::Other, {}});
      i = j;
    } else if (IdChar(c)) {
      size_t j = i + 1;
      while (j < n && IdChar(static_cast<unsigned char>(s[j]))) ++j;
      out.push_back({Kind::Word, Upper(std::string(s.substr(i, j - i)))});
      i = j;
      // CREATE [TEMP | TEMPORARY] TRIGGER
      const size_t k = out.size();
      if (out.back().text == "TRIGGER" && (k == 2 || k == 3) && IsWord(out[0], "CREATE") &&
          (k == 2 || IsWord(out[1], "TEMP") || IsWord(out[1], "TEMPORARY"))) {
        trigger = true;
      }
    } else {
      out.push_back({Kind::Other, {}});
      ++i;
    }
  }
  return out;
}

ReadOutSizes::Parsed ReadOutSizes::Parse(const std::vector<Token>& t) {
  Parsed p;
  p.nodes.emplace_back();
  const size_t n = t.size();
  std::vector<int> match(n, -1);  // the other parenthesis of each
  {
    std::vector<int> open;
    for (size_t i = 0; i < n; ++i) {
      if (t[i].kind == Kind::Open) {
        open.push_back(static_cast<int>(i));
      } else if (t[i].kind == Kind::Close && !open.empty()) {
        match[static_cast<size_t>(open.back())] = static_cast<int>(i);
        match[i] = open.back();
        open.pop_back();
      }
    }
  }
  struct Def {
    std::string name;
    size_t open, close;  // its body's parentheses
  };
  std::vector<Def> defs;              // def k is node k + 1
  std::vector<int> body_of(n, -1);    // the def whose body an open parenthesis begins
  std::vector<char> def_name(n, 0);   // the name of a def where it is defined
  struct Scope {
    int depth;          // of the parentheses around its WITH
    size_t first, end;  // its defs
  };
  std::vector<Scope> scopes;
  std::unordered_map<std::string, std::vector<int>> in_reach;  // defs by name, innermost last
  std::vector<int> owners;  // the node around each open parenthesis
  int owner = 0;
  int depth = 0;
  auto close_scopes = [&](int from_depth) {
    while (!scopes.empty() && scopes.back().depth >= from_depth) {
      for (size_t k = scopes.back().end; k-- > scopes.back().first;) in_reach[defs[k].name].pop_back();
      scopes.pop_back();
    }
  };
  auto is_name = [&](size_t j) {
    return j < n && (t[j].kind == Kind::Word || t[j].kind == Kind::Name || t[j].kind == Kind::Literal);
  };
  for (size_t i = 0; i < n; ++i) {
    switch (t[i].kind) {
      case Kind::Open:
        owners.push_back(owner);
        ++depth;
        if (body_of[i] >= 0) owner = body_of[i] + 1;
        continue;
      case Kind::Close:
        if (owners.empty()) continue;
        close_scopes(depth);
        --depth;
        owner = owners.back();
        owners.pop_back();
        continue;
      case Kind::Semi:
        close_scopes(depth);
        continue;
      case Kind::Comma:
      case Kind::Other:
        continue;
      default:
        break;
    }
    if (IsWord(t[i], "WITH")) {
      // WITH [RECURSIVE] name [(columns)] AS [[NOT] MATERIALIZED] (body) [, ...]: each name
      // reaches from here to the end of the parentheses (or statement) around the WITH.
      size_t j = i + 1;
      if (j < n && IsWord(t[j], "RECURSIVE")) ++j;
      const size_t first = defs.size();
      while (is_name(j)) {
        const size_t name = j++;
        if (j < n && t[j].kind == Kind::Open) {
          if (match[j] < 0) break;
          j = static_cast<size_t>(match[j]) + 1;
        }
        if (!(j < n && IsWord(t[j], "AS"))) break;
        ++j;
        if (j < n && IsWord(t[j], "NOT")) {
          ++j;
          if (!(j < n && IsWord(t[j], "MATERIALIZED"))) break;
          ++j;
        } else if (j < n && IsWord(t[j], "MATERIALIZED")) {
          ++j;
        }
        if (!(j < n && t[j].kind == Kind::Open && match[j] > 0)) break;
        const int node = static_cast<int>(p.nodes.size());
        body_of[j] = static_cast<int>(defs.size());
        def_name[name] = 1;
        defs.push_back({t[name].text, j, static_cast<size_t>(match[j])});
        p.nodes.emplace_back();
        p.nodes[static_cast<size_t>(owner)].children.push_back(node);
        std::vector<int>& reach = in_reach[t[name].text];
        reach.push_back(static_cast<int>(defs.size() - 1));
        if (reach.size() > kMostNested) {
          p.too_large = true;
          return p;
        }
        j = static_cast<size_t>(match[j]) + 1;
        if (!(j < n && t[j].kind == Kind::Comma)) break;
        ++j;
      }
      if (defs.size() > first) scopes.push_back({depth, first, defs.size()});
    }
    // An expression's name where it is defined reads nothing.
    Parsed::Ref ref{def_name[i] ? std::string() : t[i].text, t[i].kind == Kind::Literal ? 0 : 1, {}};
    if (!def_name[i]) {
      if (auto reach = in_reach.find(t[i].text); reach != in_reach.end()) {
        // A name inside the body of its own expression is its recursive reading (or
        // circular, which SQLite refuses).
        for (int k : reach->second) {
          const Def& d = defs[static_cast<size_t>(k)];
          if (!(d.open < i && i < d.close)) ref.defs.push_back(k + 1);
        }
      }
    }
    p.nodes[static_cast<size_t>(owner)].refs.push_back(static_cast<int>(p.refs.size()));
    p.refs.push_back(std::move(ref));
  }
  return p;
}

ReadOutSizes::Measure ReadOutSizes::SizeOf(const Parsed& p, const std::string* self) const {
  if (p.too_large) return {kMost + 1, 1};
  const size_t count = p.nodes.size();
  // The names of each node as written; an expression is defined after the node around it.
  std::vector<int64_t> plain(count, 0);
  for (size_t k = count; k-- > 0;) {
    for (int index : p.nodes[k].refs) plain[k] = Add(plain[k], p.refs[static_cast<size_t>(index)].least);
    for (int c : p.nodes[k].children) plain[k] = Add(plain[k], plain[static_cast<size_t>(c)]);
  }
  std::vector<int64_t> size(count, 0);
  std::vector<int> depth(count, 1);
  std::vector<char> state(count, 0);  // 0 not reached, 1 being counted, 2 counted
  struct Frame {
    int node;
    size_t ref = 0, def = 0;
    bool cycle = false;
  };
  std::vector<Frame> stack{{0}};
  state[0] = 1;
  while (!stack.empty()) {
    Frame& f = stack.back();
    const Parsed::Node& node = p.nodes[static_cast<size_t>(f.node)];
    int next = -1;
    while (next < 0) {
      if (f.ref < node.refs.size()) {
        const Parsed::Ref& r = p.refs[static_cast<size_t>(node.refs[f.ref])];
        if (f.def < r.defs.size()) {
          next = r.defs[f.def++];
        } else {
          ++f.ref;
          f.def = 0;
          continue;
        }
      } else {
        break;
      }
      if (state[static_cast<size_t>(next)] == 1) f.cycle = true;  // the nodes on the stack from it on
      if (state[static_cast<size_t>(next)] != 0) next = -1;
    }
    if (next >= 0) {
      state[static_cast<size_t>(next)] = 1;
      stack.push_back({next});
      continue;
    }
    // Every node it reads is counted (a cycle's makes each node below it past the limit).
    int64_t total = f.cycle ? kMost + 1 : 0;
    int deepest = 1;
    for (int c : node.children) total = Add(total, plain[static_cast<size_t>(c)]);
    for (int index : node.refs) {
      const Parsed::Ref& r = p.refs[static_cast<size_t>(index)];
      int64_t one = r.least;
      if (self == nullptr || r.name != *self) {
        if (auto view = sizes_.find(r.name); view != sizes_.end()) {
          one = std::max(one, view->second.size);
          deepest = std::max(deepest, view->second.depth + 1);
        }
      }
      for (int d : r.defs) {
        one = std::max(one, size[static_cast<size_t>(d)]);
        deepest = std::max(deepest, depth[static_cast<size_t>(d)] + 1);
      }
      total = Add(total, one);
      if (total > kMost || deepest > kDeepest) {
        total = kMost + 1;
        break;
      }
    }
    size[static_cast<size_t>(f.node)] = total;
    depth[static_cast<size_t>(f.node)] = deepest;
    state[static_cast<size_t>(f.node)] = 2;
    stack.pop_back();
  }
  return {size[0], depth[0]};
}

void ReadOutSizes::Load(int schema_version, const std::vector<std::pair<std::string, std::string>>& views,
                        const std::vector<std::string>& triggers) {
  sizes_.clear();
  std::unordered_map<std::string, Parsed> parsed;
  for (const auto& [name, text] : views) parsed[Upper(name)] = Parse(Scan(text));
  // Each view once the views it reads are counted, an explicit stack for the chain; a view
  // that reads one still being counted is part of a cycle, past the limit as all below it.
  std::unordered_map<std::string, char> state;  // 1 being counted, 2 counted
  struct Frame {
    const std::string* name;
    const Parsed* text;
    size_t ref = 0;
    bool cycle = false;
  };
  for (const auto& root : parsed) {
    if (state[root.first] != 0) continue;
    state[root.first] = 1;
    std::vector<Frame> stack{{&root.first, &root.second}};
    while (!stack.empty()) {
      Frame& f = stack.back();
      const std::unordered_map<std::string, Parsed>::value_type* next = nullptr;
      while (next == nullptr && f.ref < f.text->refs.size()) {
        const std::string& name = f.text->refs[f.ref++].name;
        if (name == *f.name) continue;  // a view that reads itself, which SQLite refuses
        auto view = parsed.find(name);
        if (view == parsed.end()) continue;
        char& s = state[name];
        if (s == 1) f.cycle = true;
        if (s == 0) next = &*view;
      }
      if (next != nullptr) {
        state[next->first] = 1;
        stack.push_back({&next->first, &next->second});
        continue;
      }
      Measure m = f.cycle ? Measure{kMost + 1, 1} : SizeOf(*f.text, f.name);
      m.size = std::max<int64_t>(1, m.size);
      sizes_[*f.name] = m;
      state[*f.name] = 2;
      stack.pop_back();
    }
  }
  too_large_ = 0;
  for (const auto& entry : sizes_) too_large_ += entry.second.size > kMost ? 1 : 0;
  for (const std::string& text : triggers) too_large_ += Of(text) > kMost ? 1 : 0;
  loaded_ = true;
  schema_version_ = schema_version;
}

class SqliteDatabase;

// Resets a cached statement when its use ends, also on a throw.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* s) : s_(s) {}
  ~StatementUse() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_;
};

// The rows of one step-through of a statement.
struct Rows {
  std::shared_ptr<const std::vector<std::string>> names;  // shared with the statement's cache
  std::vector<std::vector<Value>> rows;
};

class SqliteDatabase final : public Database, public CallStop {
 public:
  explicit SqliteDatabase(sqlite3* db) : db_(db) {}
  ~SqliteDatabase() override {
    for (auto& entry : cache_) sqlite3_finalize(entry.second);
    sqlite3_close_v2(db_);
  }

  Engine engine() const override { return Engine::Sqlite; }
  sqlite3* handle() const { return db_; }

  void Execute(const std::string& sql) override {
    if (client_) sql::RefuseUnlessGbk(sql);
    RunAll(sql::JetToSqlite(sql), client_);
  }

  std::unique_ptr<Recordset> Query(const std::string& sql, RecordsetType type) override {
    if (client_) sql::RefuseUnlessGbk(sql);
    const std::string text = sql::JetToSqlite(sql);
    if (client_) RefuseIfTooLargeToReadOut(text);
    if (client_ && access_ == ClientAccess::Query) return OpenClientQuery(text, type);
    return Open(text, {}, type);
  }

  long ExecuteBound(const std::string& sql, const std::vector<Value>& params) override {
    StatementUse use(Cached(sql));
    Bind(use.get(), params);
    int rc;
    while ((rc = Step(use.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) Fail();
    return static_cast<long>(sqlite3_changes(db_));
  }

  std::unique_ptr<Recordset> QueryBound(const std::string& sql, const std::vector<Value>& params,
                                        RecordsetType type) override {
    return Open(sql, params, type);
  }

  std::unique_ptr<Recordset> OpenTable(const std::string& table) override;

  std::vector<TableDefInfo> TableDefs() override {
    Rows r = Fetch("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid", {});
    std::vector<TableDefInfo> out;
    for (auto& row : r.rows) {
      TableDefInfo info;
      info.name = row[0].AsText();
      info.system = info.name.compare(0, 7, "sqlite_") == 0;
      out.push_back(std::move(info));
    }
    return out;
  }

  void Begin() override {
    RunAll("BEGIN IMMEDIATE");
    transaction_ = true;
  }
  // A deferred transaction takes its snapshot at its first read, made here.
  void BeginSnapshot() override {
    ExecuteBound("BEGIN", {});
    try {
      Fetch("SELECT 1 FROM sqlite_master LIMIT 1", {});
    } catch (const DbError&) {
      RunAll("ROLLBACK");
      throw;
    }
    transaction_ = true;
  }
  void Commit() override {
    Ended();
    RunAll("COMMIT");
  }
  void Rollback() override {
    Ended();
    RunAll("ROLLBACK");
  }
  // Kept prepared: a batch of requests sets and releases one for every request.
  void Savepoint(const std::string& name) override {
    ExecuteBound("SAVEPOINT " + name, {});
    ++savepoints_;
  }
  void ReleaseSavepoint(const std::string& name) override {
    ExecuteBound("RELEASE " + name, {});
    if (savepoints_ > 0) --savepoints_;
  }
  void RollbackToSavepoint(const std::string& name) override { ExecuteBound("ROLLBACK TO " + name, {}); }

  void BeginClientSql(ClientAccess access, const ClientSqlLimit& limit) override {
    refusal_.clear();
    stopped_.clear();
    limit_ = limit;
    const auto now = std::chrono::steady_clock::now();
    deadline_ = limit.Deadline(now);
    next_stop_check_ = now + kStopCheckPeriod;
    // A reader connection writes nothing and rolls its read transaction back itself.
    if (access == ClientAccess::Query && !read_only_) ExecuteBound(std::string("SAVEPOINT ") + kQuerySavepoint, {});
    query_savepoint_ = access == ClientAccess::Query && !read_only_;
    client_ = true;
    access_ = access;
  }
  void SetColumnKinds(std::shared_ptr<const ColumnKinds> kinds) override { checks_.SetKinds(std::move(kinds)); }

  void EndClientSql() override {
    client_ = false;
    refusal_.clear();
    limit_ = ClientSqlLimit();
    std::string failure;
    if (query_savepoint_) {
      query_savepoint_ = false;
      try {
        ExecuteBound(std::string("ROLLBACK TO ") + kQuerySavepoint, {});
        ExecuteBound(std::string("RELEASE ") + kQuerySavepoint, {});
      } catch (const DbError& e) {
        failure = e.what();
      }
    }
    RollbackStrayTransaction();
    if (!failure.empty()) throw DbError(failure);
  }

  void RollbackStrayTransaction() override {
    if (sqlite3_get_autocommit(db_) != 0 || transaction_ || savepoints_ > 0 || query_savepoint_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

  // The connection of a reader (OpenSqliteReader): its client queries need no savepoint.
  void MarkReadOnly() { read_only_ = true; }

  // Installed once when the connection opens: setting an authorizer later would expire
  // every kept statement. Allows everything outside client SQL.
  void InstallAuthorizer() { sqlite3_set_authorizer(db_, &SqliteDatabase::Authorize, this); }
  // Installed once when the connection opens, so that a statement of any scope can stop.
  void InstallProgressHandler() { sqlite3_progress_handler(db_, kProgressSteps, &SqliteDatabase::Progress, this); }

  [[noreturn]] void Fail() {
    if (sqlite3_errcode(db_) == SQLITE_READONLY) throw ReadOnlyRefusal(sqlite3_errmsg(db_));
    // A stop of StopNow's (the progress handler's, a function's inside its call, or the
    // authorizer's while the statement is prepared).
    if ((sqlite3_errcode(db_) == SQLITE_INTERRUPT || stopped_in_prepare_) && !stopped_.empty()) {
      std::string why = std::move(stopped_);
      stopped_.clear();
      stopped_in_prepare_ = false;
      refusal_.clear();
      throw StatementStopped(why);
    }
    stopped_in_prepare_ = false;
    // The authorizer's refusal is the failure of the statement it was asked about.
    if (!refusal_.empty()) {
      std::string reason = std::move(refusal_);
      refusal_.clear();
      throw DbError(reason);
    }
    throw DbError(sqlite3_errmsg(db_));
  }

  // Prepares a statement (sqlite3_prepare_v3), its count of reads started anew
  // (WatchPreparation). SQLite's own text for a program past SQLITE_LIMIT_VDBE_OP is "out of
  // memory": the refusal names the program's size instead.
  int Prepare(const char* sql, int bytes, unsigned flags, sqlite3_stmt** s, const char** tail) {
    reads_ = 0;
    const int rc = sqlite3_prepare_v3(db_, sql, bytes, flags, s, tail);
    if (rc == SQLITE_NOMEM && refusal_.empty() && stopped_.empty()) refusal_ = ProgramTooLarge();
    return rc;
  }
  // Steps a statement: SQLite prepares it anew inside the step after a change of the schema,
  // whose reads count from here.
  int Step(sqlite3_stmt* s) {
    reads_ = 0;
    return sqlite3_step(s);
  }

  // A prepared statement for `sql`, kept for the next use of the same text. Its count of
  // steps starts again: SQLite counts the progress handler's steps from the statement's
  // earlier runs on, so that a short statement would now and then meet the handler, at its
  // end too, and fail under a limit past its deadline after it did its work.
  // A client's statement (between BeginClientSql and EndClientSql) is kept apart from the
  // server's own of the same text: the authorizer, which restricts a client's statements
  // only, is asked as a statement is prepared, never when a kept one runs again.
  sqlite3_stmt* Cached(const std::string& sql) {
    const std::string client_key = client_ ? kClientKey + sql : std::string();
    const std::string& key = client_ ? client_key : sql;
    auto it = cache_.find(key);
    if (it != cache_.end()) {
      sqlite3_stmt_status(it->second, SQLITE_STMTSTATUS_VM_STEP, 1);
      return it->second;
    }
    sqlite3_stmt* s = nullptr;
    if (Prepare(sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      Fail();
    }
    if (!s) throw DbError("empty statement");
    if (cache_.size() >= kStatementCacheLimit) {
      for (auto& entry : cache_) sqlite3_finalize(entry.second);
      cache_.clear();
      names_.clear();
    }
    cache_.emplace(key, s);
    return s;
  }
  static constexpr const char* kClientKey = "\x01client\x01";

  void Bind(sqlite3_stmt* s, const std::vector<Value>& params) {
    if (static_cast<int>(params.size()) != sqlite3_bind_parameter_count(s)) {
      throw DbError("wrong number of parameters: " + std::to_string(params.size()) +
                    " given, " + std::to_string(sqlite3_bind_parameter_count(s)) + " expected");
    }
    for (size_t i = 0; i < params.size(); ++i) {
      int n = static_cast<int>(i + 1), rc = SQLITE_OK;
      const Value& v = params[i];
      switch (v.kind()) {
        case Value::Kind::Null: rc = sqlite3_bind_null(s, n); break;
        case Value::Kind::Long: rc = sqlite3_bind_int(s, n, v.AsLong()); break;
        case Value::Kind::Double: rc = sqlite3_bind_double(s, n, v.AsDouble()); break;
        case Value::Kind::Bool: rc = sqlite3_bind_int(s, n, v.AsBool() ? 1 : 0); break;
        case Value::Kind::Text: {
          std::string text = v.AsText();
          rc = sqlite3_bind_text(s, n, text.data(), static_cast<int>(text.size()),
                                 SQLITE_TRANSIENT);
          break;
        }
      }
      if (rc != SQLITE_OK) Fail();
    }
  }

  // A join may return two columns of one name (RecordIn.WhCode and RecordIns.WhCode); as
  // the Jet engine does, such columns are named with their table, "Table.Column", so that
  // a record of either table finds its own.
  static void QualifyRepeatedNames(sqlite3_stmt* s, std::vector<std::string>& names) {
    const std::vector<std::string> plain = names;
    for (size_t i = 0; i < plain.size(); ++i) {
      auto same = [&](const std::string& other) { return SameName(other, plain[i]); };
      if (std::count_if(plain.begin(), plain.end(), same) < 2) continue;
      const char* table = sqlite3_column_table_name(s, static_cast<int>(i));
      const char* column = sqlite3_column_origin_name(s, static_cast<int>(i));
      if (table != nullptr && column != nullptr && SameName(column, plain[i])) {
        names[i] = std::string(table) + "." + plain[i];
      }
    }
  }

  // The result's column names of a statement, the repeated ones qualified.
  static std::vector<std::string> ResultNames(sqlite3_stmt* s) {
    std::vector<std::string> names;
    const int n = sqlite3_column_count(s);
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(s, i);
      names.emplace_back(name ? name : "");
    }
    QualifyRepeatedNames(s, names);
    return names;
  }

  // The result's column names of a cached statement, found once and again whenever a
  // change of the schema has made SQLite prepare the statement anew.
  std::shared_ptr<const std::vector<std::string>> ColumnNames(sqlite3_stmt* s) {
    const int prepared = sqlite3_stmt_status(s, SQLITE_STMTSTATUS_REPREPARE, 0);
    NamedColumns& known = names_[s];
    if (known.names && known.prepared == prepared) return known.names;
    known.names = std::make_shared<const std::vector<std::string>>(ResultNames(s));
    known.prepared = prepared;
    return known.names;
  }

  // Runs `sql` with `params` to its end and keeps every row.
  Rows Fetch(const std::string& sql, const std::vector<Value>& params) {
    StatementUse use(Cached(sql));
    sqlite3_stmt* s = use.get();
    Bind(s, params);
    return StepAll(s, [this](sqlite3_stmt* stepped) { return ColumnNames(stepped); });
  }

  // Steps `s` to its end, keeping every row under the names that `names` gives. They are
  // asked after the first step: a kept statement whose tables changed since it last ran
  // (an ALTER TABLE, another file's pages copied in) is prepared anew by that step, and
  // only then tells the columns that its rows hold.
  template <class Names>
  Rows StepAll(sqlite3_stmt* s, const Names& names) {
    Rows out;
    int rc = Step(s);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail();
    out.names = names(s);
    const int n = sqlite3_column_count(s);
    for (; rc == SQLITE_ROW; rc = Step(s)) {
      std::vector<Value> row;
      row.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) row.push_back(ColumnValue(s, i));
      out.rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) Fail();
    return out;
  }

  // Column names of `table` in table order; DbError when there is no such table.
  std::vector<std::string> TableColumns(const std::string& table, std::vector<std::string>* key) {
    Rows r = Fetch("SELECT name, pk FROM pragma_table_info(?) ORDER BY cid", {Value::Text(table)});
    if (r.rows.empty()) throw DbError("no such table: " + table);
    std::vector<std::string> names;
    std::vector<std::pair<int, std::string>> pk;
    for (auto& row : r.rows) {
      names.push_back(row[0].AsText());
      if (row[1].AsLong() > 0) pk.emplace_back(row[1].AsLong(), row[0].AsText());
    }
    if (key) {
      std::sort(pk.begin(), pk.end());
      key->clear();
      for (auto& p : pk) key->push_back(p.second);
    }
    return names;
  }

  // Writes an edit buffer to `table`: a new row (returns its rowid) or the row `rowid`.
  int64_t WriteRow(const std::string& table, const EditBuffer& edit, int64_t rowid) {
    std::string sql;
    std::vector<Value> params = edit.values;
    if (edit.mode == EditBuffer::Mode::Adding) {
      if (edit.columns.empty()) {
        sql = "INSERT INTO " + QuoteName(table) + " DEFAULT VALUES";
      } else {
        std::string cols, marks;
        for (size_t i = 0; i < edit.columns.size(); ++i) {
          cols += (i ? ", " : "") + QuoteName(edit.columns[i]);
          marks += i ? ", ?" : "?";
        }
        sql = "INSERT INTO " + QuoteName(table) + " (" + cols + ") VALUES (" + marks + ")";
      }
      ExecuteBound(sql, params);
      return sqlite3_last_insert_rowid(db_);
    }
    if (edit.columns.empty()) return rowid;
    sql = "UPDATE " + QuoteName(table) + " SET ";
    for (size_t i = 0; i < edit.columns.size(); ++i) {
      sql += (i ? ", " : "") + QuoteName(edit.columns[i]) + " = ?";
    }
    sql += " WHERE rowid = ?";
    params.push_back(Value::Double(static_cast<double>(rowid)));
    ExecuteBound(sql, params);
    return rowid;
  }

 private:
  // Runs every statement of `sql` in turn; a client's (`client`) statement that controls
  // transactions is refused before it runs, each read as SQLite cuts the text.
  void RunAll(const std::string& sql, bool client = false) {
    const char* p = sql.data();
    const char* end = sql.data() + sql.size();
    while (p < end) {
      if (client) {
        // The next statement begins at `p`, as SQLite cuts the text.
        const std::string_view rest(p, static_cast<size_t>(end - p));
        const std::string refusal = sql::StatementRefusal(rest, sql::Dialect::Sqlite);
        if (!refusal.empty()) throw DbError(refusal);
        RefuseIfTooLargeToReadOut(rest);
      }
      sqlite3_stmt* s = nullptr;
      const char* tail = nullptr;
      if (Prepare(p, static_cast<int>(end - p), 0, &s, &tail) != SQLITE_OK) Fail();
      if (!s) break;  // only white space or comments left
      if (client_ && !sqlite3_stmt_readonly(s) && !OutsideTransactionsOnly(s)) {
        RunChecked(s);
      } else {
        int rc;
        vacuum_ = IsVacuum(s);
        while ((rc = Step(s)) == SQLITE_ROW) {
        }
        vacuum_ = false;
        sqlite3_finalize(s);
        if (rc != SQLITE_DONE) Fail();
      }
      p = tail;
    }
  }

  // The server's own statements in the middle of a client's: as with the flag off.
  template <class Work>
  void OwnWork(Work work) {
    const bool client = client_;
    client_ = false;
    try {
      work();
    } catch (...) {
      client_ = client;
      throw;
    }
    client_ = client;
  }

  // Runs and finalizes a client statement that writes, in a savepoint of its own, each row
  // it writes checked (SqliteWriteChecks): a value refused undoes the statement and raises
  // DbError with the reason, as PostgreSQL refuses a value its column cannot hold.
  void RunChecked(sqlite3_stmt* s) {
    // Outside a transaction the savepoint is the statement's own transaction.
    const bool in_transaction = sqlite3_get_autocommit(db_) == 0;
    try {
      OwnWork([&] {
        const int version = Fetch("PRAGMA schema_version", {}).rows.at(0).at(0).AsLong();
        if (checks_.Stale(version)) {
          Rows r = Fetch(
              "SELECT m.name, p.name, p.type FROM sqlite_master AS m, pragma_table_info(m.name) AS p "
              "WHERE m.type = 'table' ORDER BY m.rowid, p.cid",
              {});
          std::vector<SqliteWriteChecks::Column> columns;
          columns.reserve(r.rows.size());
          for (const auto& row : r.rows) columns.push_back({row[0].AsText(), row[1].AsText(), row[2].AsText()});
          checks_.Load(version, columns);
        }
        ExecuteBound(kCheckedSavepoint, {});
      });
    } catch (...) {
      sqlite3_finalize(s);
      throw;
    }
    checks_.Watch(db_);
    int rc;
    while ((rc = Step(s)) == SQLITE_ROW) {
    }
    checks_.Unwatch(db_);
    std::exception_ptr failure;
    if (!checks_.refusal().empty()) {
      failure = std::make_exception_ptr(DbError(checks_.refusal()));
    } else if (rc != SQLITE_DONE) {
      try {
        Fail();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    sqlite3_finalize(s);
    if (!failure) {
      // A view or trigger that the statement made (or changed) is no larger than a statement
      // may be.
      try {
        OwnWork([&] {
          const int before = read_out_.too_large();
          if (LoadReadOutSizes() && read_out_.too_large() > before) throw DbError(TooLargeToReadOut());
        });
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (!failure) {
      try {
        OwnWork([&] { ExecuteBound(kCheckedRelease, {}); });
        return;
      } catch (...) {
        failure = std::current_exception();  // the commit of a savepoint outside a transaction
      }
    }
    // Undone, unless the statement's own failure ended the transaction (and the savepoint).
    try {
      OwnWork([&] {
        if (in_transaction) {
          ExecuteBound(kCheckedRollback, {});
          ExecuteBound(kCheckedRelease, {});
        } else if (sqlite3_get_autocommit(db_) == 0) {
          ExecuteBound("ROLLBACK", {});
        }
      });
    } catch (const DbError&) {
    }
    std::rethrow_exception(failure);
  }
  static constexpr const char* kCheckedSavepoint = "SAVEPOINT ledger_client_write";
  static constexpr const char* kCheckedRelease = "RELEASE ledger_client_write";
  static constexpr const char* kCheckedRollback = "ROLLBACK TO ledger_client_write";

  std::unique_ptr<Recordset> Open(const std::string& sql, const std::vector<Value>& params,
                                  RecordsetType type);
  // A client's query: one statement, which controls no transaction and writes nothing,
  // prepared for this use alone (client texts do not crowd the server's kept statements).
  std::unique_ptr<Recordset> OpenClientQuery(const std::string& sql, RecordsetType type);
  // Whether SQLite finds a statement in [p, end): only blanks, comments and ";" may follow
  // a query.
  bool StatementFollows(const char* p, const char* end);

  void Ended() {
    transaction_ = false;
    savepoints_ = 0;
  }

  // What a client statement may not do. It reaches no file but its account set's own:
  // no ATTACH (of a file, nor of a private database "" that nothing could detach), no
  // DETACH, no directory of the engine's files, no loading of code. It acts on the set's
  // data and schema, never on the connection that every later request shares: no PRAGMA
  // but those that only read the schema (also as table-valued functions, which prepare
  // the PRAGMA on this connection), and no temporary object, which would shadow a table
  // of the set for every later statement of the connection.
  static int Authorize(void* self, int action, const char* first, const char* second, const char* database,
                       const char*) {
    auto* db = static_cast<SqliteDatabase*>(self);
    if (const int watched = db->WatchPreparation(action); watched != SQLITE_OK) return watched;
    if (const char* json = JsonUse(action, first, second); json != nullptr) {
      db->refusal_ = JsonRefusal(json);
      return SQLITE_DENY;
    }
    // fts3_tokenizer hands out the address of a tokenizer's code, or (two arguments) makes
    // FTS3 call code at an address it is given: refused for every statement, the server's
    // own through a client's view or trigger included (nothing of the server calls it).
    if (action == SQLITE_FUNCTION && second != nullptr && SameName(second, "fts3_tokenizer")) {
      db->refusal_ = "fts3_tokenizer refused: it reads and sets addresses of the server's code";
      return SQLITE_DENY;
    }
    if (!db->client_) return SQLITE_OK;
    const std::string arg1 = first ? first : "";
    const std::string arg2 = second ? second : "";
    std::string what;
    if (action == SQLITE_ATTACH) what = arg1.empty() ? "ATTACH of a private database" : "ATTACH of " + arg1;
    if (action == SQLITE_DETACH) what = "DETACH";
    if (action == SQLITE_PRAGMA && (SameName(arg1, "temp_store_directory") || SameName(arg1, "data_store_directory"))) {
      what = "PRAGMA " + arg1;
    }
    if (action == SQLITE_FUNCTION && SameName(arg2, "load_extension")) what = "load_extension";
    if (!what.empty()) {
      db->refusal_ = what + " refused: a client statement reaches no file but its account set's own";
      return SQLITE_DENY;
    }
    if (action == SQLITE_PRAGMA) return AuthorizePragma(*db, arg1, second);
    if (const char* object = TemporaryObject(action, arg1, database); object != nullptr) {
      db->refusal_ = std::string("a temporary ") + object +
                     " refused: a client statement acts on its account set's tables, and a temporary object "
                     "would stay on the connection that every later request shares";
      return SQLITE_DENY;
    }
    return SQLITE_OK;
  }

  // The watch of a statement's preparation, the one work of SQLite's that neither the progress
  // handler nor a limit of the statement's steps sees (a view read by views that read it many
  // times each is prepared once for every time it is read, each a join to plan): SQLite asks
  // the authorizer about every column and table that a statement reads (SQLITE_READ, a table
  // of which it reads no column too) and every subquery (SQLITE_SELECT) as it prepares them,
  // so that these calls count the statement's size and give the moments to look at its
  // limits. Past kMostReads of them the statement is refused, naming its size: each table
  // read is a cursor of the statement's program, and SQLite takes time quadratic in the
  // count of a statement's cursors to close them at its end. At its time limit (or at the
  // server's stop) it is stopped, as a statement that runs: the limits are looked at as
  // SQLite begins each subquery's program, after which it plans the subquery's join with no
  // call between, and at every kReadsPerStopCheck-th call besides. Every statement, the
  // server's own too (those kept are prepared again inside a step after a change of the
  // schema); VACUUM, which prepares statements of SQLite's own over every table's columns,
  // is only looked at for its limits.
  int WatchPreparation(int action) {
    if (action != SQLITE_READ && action != SQLITE_SELECT) return SQLITE_OK;
    ++reads_;
    if (reads_ > kMostReads && !vacuum_) {
      if (refusal_.empty()) refusal_ = StatementTooLarge();
      return SQLITE_DENY;
    }
    if ((action == SQLITE_SELECT || reads_ % kReadsPerStopCheck == 0) && StopNow()) {
      stopped_in_prepare_ = true;
      return SQLITE_DENY;
    }
    return SQLITE_OK;
  }
  // Reads the sizes of the schema's views and triggers again when the schema has changed;
  // true when it did.
  bool LoadReadOutSizes() {
    const int version = Fetch("PRAGMA schema_version", {}).rows.at(0).at(0).AsLong();
    if (!read_out_.Stale(version)) return false;
    std::vector<std::pair<std::string, std::string>> views;
    std::vector<std::string> triggers;
    for (const auto& row :
         Fetch("SELECT type, name, sql FROM sqlite_master WHERE type IN ('view', 'trigger') AND sql IS NOT NULL", {})
             .rows) {
      if (row[0].AsText() == "view") {
        views.emplace_back(row[1].AsText(), row[2].AsText());
      } else {
        triggers.push_back(row[2].AsText());
      }
    }
    read_out_.Load(version, views, triggers);
    return true;
  }
  // A client's statement whose views and common table expressions, read out, would make it
  // larger than kMost.
  void RefuseIfTooLargeToReadOut(std::string_view sql) {
    OwnWork([&] { LoadReadOutSizes(); });
    if (!read_out_.any_views() && !MentionsWith(sql)) return;
    bool with = false;
    if (read_out_.Of(sql, &with) > ReadOutSizes::kMost && (with || read_out_.any_views())) {
      throw DbError(TooLargeToReadOut());
    }
  }
  // Whether "with" is anywhere in `sql`, in any case: a text without it defines no common
  // table expression.
  static bool MentionsWith(std::string_view sql) {
    for (size_t i = 0; i + 4 <= sql.size(); ++i) {
      if ((sql[i] | 0x20) == 'w' && (sql[i + 1] | 0x20) == 'i' && (sql[i + 2] | 0x20) == 't' &&
          (sql[i + 3] | 0x20) == 'h') {
        return true;
      }
    }
    return false;
  }
  static std::string TooLargeToReadOut() {
    return "statement refused: too large to prepare (past " + std::to_string(ReadOutSizes::kMost) +
           " names once its views and common table expressions are read out, or read through more than " +
           std::to_string(ReadOutSizes::kDeepest) + " of them one inside another)";
  }
  static std::string StatementTooLarge() {
    return "statement refused: too large to prepare (past " + std::to_string(kMostReads) +
           " columns, tables and subqueries once its views are read out)";
  }
  static std::string ProgramTooLarge() {
    return "statement refused: too large to prepare (its program past " + std::to_string(kMostProgramSteps) +
           " operations)";
  }

  // A use of SQLite's JSON functions, whichever statement makes it (a client's, or the
  // server's through a view or trigger): the functions (json..., the operators -> and ->>)
  // and the tables json_each and json_tree; or null.
  static const char* JsonUse(int action, const char* first, const char* second) {
    auto json = [](const char* name) { return IsJsonName(name); };
    if (action == SQLITE_FUNCTION && json(second)) return second;
    if ((action == SQLITE_READ || action == SQLITE_UPDATE) && json(first)) {
      for (const char* table : {"json_each", "json_tree"}) {
        if (SameName(first, table)) return table;
      }
    }
    if (action == SQLITE_CREATE_VTABLE && json(second)) return second;
    return nullptr;
  }

  static int AuthorizePragma(SqliteDatabase& db, const std::string& name, const char* argument) {
    for (const char* reads : {"table_info", "table_xinfo", "table_list", "index_list", "index_info", "index_xinfo",
                              "foreign_key_list"}) {
      if (SameName(name, reads)) return SQLITE_OK;
    }
    // Turned off, it asks for what LIKE does already (the GBK LIKE of every connection):
    // passed by, changing nothing.
    if (SameName(name, "case_sensitive_like") && argument != nullptr) {
      for (const char* off : {"0", "off", "no", "false"}) {
        if (SameName(argument, off)) return SQLITE_IGNORE;
      }
    }
    db.refusal_ = "PRAGMA " + name +
                  " refused: a client statement acts on its account set's data, never on the connection it runs on";
    return SQLITE_DENY;
  }

  // The kind of temporary object that `action` makes, drops or changes, or nullptr: the
  // TEMP action codes, and the others on a name of the temporary database ("temp.x").
  static const char* TemporaryObject(int action, const std::string& arg1, const char* database) {
    switch (action) {
      case SQLITE_CREATE_TEMP_TABLE:
      case SQLITE_DROP_TEMP_TABLE: return "table";
      case SQLITE_CREATE_TEMP_VIEW:
      case SQLITE_DROP_TEMP_VIEW: return "view";
      case SQLITE_CREATE_TEMP_TRIGGER:
      case SQLITE_DROP_TEMP_TRIGGER: return "trigger";
      case SQLITE_CREATE_TEMP_INDEX:
      case SQLITE_DROP_TEMP_INDEX: return "index";
      case SQLITE_ALTER_TABLE: return SameName(arg1, "temp") ? "table" : nullptr;  // the database comes first
      default: break;
    }
    if (database == nullptr || !SameName(database, "temp")) return nullptr;
    switch (action) {
      case SQLITE_CREATE_TABLE:
      case SQLITE_DROP_TABLE: return "table";
      // The entry of a new temporary object in the temporary database's schema table, also
      // of a trigger named "temp.x" on a table of the main database. (SQLite's own ALTER
      // TABLE updates that table: updates are no new object.)
      case SQLITE_INSERT: return "object";
      case SQLITE_CREATE_VIEW:
      case SQLITE_DROP_VIEW: return "view";
      case SQLITE_CREATE_TRIGGER:
      case SQLITE_DROP_TRIGGER: return "trigger";
      case SQLITE_CREATE_INDEX:
      case SQLITE_DROP_INDEX: return "index";
      case SQLITE_CREATE_VTABLE:
      case SQLITE_DROP_VTABLE: return "virtual table";
      default: return nullptr;  // reads
    }
  }

  // Installed once when the connection opens (StopNow decides).
  static int Progress(void* self) { return static_cast<SqliteDatabase*>(self)->StopNow() ? 1 : 0; }

  // Whether the statement that runs is to stop now, with the reason kept for Fail: a client
  // statement (between BeginClientSql and EndClientSql, client_ set) at its deadline or when
  // its limit says so (looked at no more than twice a second), and any statement under the
  // thread's serving limit at its deadline or at the server's stop. Asked by the progress
  // handler between steps and by the server's functions inside a long call.
  bool StopNow() override {
    const bool client = client_ && limit_.any();
    ServingLimit* serving = ServingLimit::Current();
    if (!client && serving == nullptr) return false;
    const auto now = std::chrono::steady_clock::now();
    if (client) {
      if (now >= deadline_) return Stop(kClientSqlTimeLimit);
      if (limit_.stop && now >= next_stop_check_) {
        next_stop_check_ = now + kStopCheckPeriod;
        if (limit_.stop()) return Stop(kClientSqlStopped);
      }
    }
    if (serving != nullptr) {
      if (const char* why = serving->StopReason(now)) {
        serving->MarkStopped();
        return Stop(why);
      }
    }
    return false;
  }
  bool Stop(const char* why) {
    stopped_ = why;
    return true;
  }
  // A JSON function's stand-in refused its call: the statement's failure names it.
  void Refused(const char* reason) override {
    if (refusal_.empty()) refusal_ = reason;
  }
  // Virtual-machine steps between two calls of the progress handler: few, as one step may be
  // a call of a function over a text of up to kMostValueBytes.
  static constexpr int kProgressSteps = 100;
  static constexpr std::chrono::milliseconds kStopCheckPeriod{500};

 public:
  // The most reads (columns, tables and subqueries) that one preparation asks the authorizer
  // about, and the most operations of one program (SQLITE_LIMIT_VDBE_OP): each far beyond the
  // server's largest statements (some 300 reads), and the worst statement that passes them
  // is prepared, run and closed within about a second (bench/sqlite_functions_bench).
  static constexpr int64_t kMostReads = 10000;
  static constexpr int kMostProgramSteps = 1000000;

 private:
  // The reads between two looks at the statement's limits.
  static constexpr int64_t kReadsPerStopCheck = 256;
  int64_t reads_ = 0;                // reads asked about since the last Prepare or Step
  bool vacuum_ = false;              // a VACUUM runs
  ReadOutSizes read_out_;
  bool stopped_in_prepare_ = false;  // the authorizer stopped the statement (stopped_ says why)

  sqlite3* db_;
  ClientSqlLimit limit_;
  std::chrono::steady_clock::time_point deadline_{};
  std::chrono::steady_clock::time_point next_stop_check_{};
  std::string stopped_;  // why StopNow stopped the statement that runs
  bool client_ = false;  // inside BeginClientSql ... EndClientSql
  ClientAccess access_ = ClientAccess::Statements;
  bool query_savepoint_ = false;  // the client's query runs in kQuerySavepoint
  bool read_only_ = false;
  // What the server opened itself: a transaction (Begin, BeginSnapshot), savepoints.
  bool transaction_ = false;
  int savepoints_ = 0;
  std::string refusal_;  // why the authorizer refused the statement being prepared
  SqliteWriteChecks checks_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  struct NamedColumns {
    std::shared_ptr<const std::vector<std::string>> names;
    int prepared = 0;  // SQLITE_STMTSTATUS_REPREPARE when they were found
  };
  std::unordered_map<sqlite3_stmt*, NamedColumns> names_;
};

[[noreturn]] void NoCurrentRecord() { throw DbError("No current record."); }

// Snapshot, forward-only and dynaset recordsets: the rows are read when it opens. A
// dynaset over one table also holds the rowid of each row and writes edits back.
class RowsRecordset final : public Recordset {
 public:
  RowsRecordset(SqliteDatabase& db, Rows rows, RecordsetType type, std::string table,
                std::string refresh_sql)
      : db_(db), r_(std::move(rows)), type_(type), table_(std::move(table)),
        refresh_sql_(std::move(refresh_sql)) {
    hidden_ = table_.empty() ? 0 : 1;
    if (!table_.empty()) columns_ = db_.TableColumns(table_, nullptr);
  }

  int FieldCount() const override { return static_cast<int>(r_.names->size()) - hidden_; }
  std::string FieldName(int index) const override {
    if (index < 0 || index >= FieldCount()) throw DbError("Item not found in this collection.");
    return (*r_.names)[static_cast<size_t>(index + hidden_)];
  }
  Value GetValue(int index) override {
    if (IsEOF() || IsBOF()) NoCurrentRecord();
    if (index < 0 || index >= FieldCount()) throw DbError("Item not found in this collection.");
    return r_.rows[static_cast<size_t>(pos_)][static_cast<size_t>(index + hidden_)];
  }

  bool IsEOF() const override { return r_.rows.empty() || pos_ >= Count(); }
  bool IsBOF() const override { return r_.rows.empty() || pos_ < 0; }
  void MoveNext() override {
    if (IsEOF()) NoCurrentRecord();
    ++pos_;
  }
  void MovePrev() override {
    Scrollable();
    if (IsBOF()) NoCurrentRecord();
    --pos_;
  }
  void MoveFirst() override {
    Scrollable();
    pos_ = 0;
  }
  void MoveLast() override {
    Scrollable();
    pos_ = r_.rows.empty() ? 0 : Count() - 1;
  }
  long RecordCount() override { return Count(); }

  void AddNew() override {
    Updatable();
    edit_.Start(EditBuffer::Mode::Adding);
  }
  void Edit() override {
    Updatable();
    if (IsEOF() || IsBOF()) NoCurrentRecord();
    edit_.Start(EditBuffer::Mode::Editing);
  }
  void SetValue(const std::string& column, const Value& value) override {
    edit_.SetNamed(columns_, column, value);
  }
  void Update() override {
    if (edit_.mode == EditBuffer::Mode::None) throw DbError("Update without AddNew or Edit.");
    bool adding = edit_.mode == EditBuffer::Mode::Adding;
    int64_t rowid =
        adding ? 0 : static_cast<int64_t>(r_.rows[static_cast<size_t>(pos_)][0].AsDouble());
    rowid = db_.WriteRow(table_, edit_, rowid);
    edit_.Start(EditBuffer::Mode::None);
    Rows fresh = db_.Fetch(refresh_sql_, {Value::Double(static_cast<double>(rowid))});
    if (fresh.rows.empty()) return;
    if (adding) {
      r_.rows.push_back(std::move(fresh.rows[0]));
    } else {
      r_.rows[static_cast<size_t>(pos_)] = std::move(fresh.rows[0]);
    }
  }
  void CancelUpdate() override { edit_.Start(EditBuffer::Mode::None); }

  bool Seek(const std::vector<Value>&) override {
    throw DbError("Operation is not supported for this type of object.");
  }

 private:
  long Count() const { return static_cast<long>(r_.rows.size()); }
  void Scrollable() const {
    if (type_ == RecordsetType::ForwardOnly) {
      throw DbError("Operation is not supported for this type of object.");
    }
  }
  void Updatable() const {
    if (table_.empty()) throw DbError("Cannot update. Database or object is read-only.");
  }

  SqliteDatabase& db_;
  Rows r_;
  RecordsetType type_;
  std::string table_;        // bare table name of an updatable dynaset, else empty
  std::string refresh_sql_;  // reads one row of the dynaset back by rowid
  std::vector<std::string> columns_;
  int hidden_ = 0;           // 1 when column 0 holds the rowid
  long pos_ = 0;
  EditBuffer edit_;
};

// A whole table in the order of its primary key (its first index). Every move and Seek
// reads the table afresh, so statements run meanwhile are seen at once.
class TableRecordset final : public Recordset {
 public:
  TableRecordset(SqliteDatabase& db, std::string table) : db_(db), table_(std::move(table)) {
    columns_ = db_.TableColumns(table_, &key_);
    std::string quoted = QuoteName(table_);
    std::string key_list, key_tuple, marks;
    if (key_.empty()) key_.push_back("rowid");
    for (size_t i = 0; i < key_.size(); ++i) {
      key_list += (i ? ", " : "") + QuoteName(key_[i]);
      marks += i ? ", ?" : "?";
    }
    select_ = "SELECT rowid, * FROM " + quoted;
    order_asc_ = " ORDER BY " + key_list + " LIMIT 1";
    order_desc_ = " ORDER BY ";
    for (size_t i = 0; i < key_.size(); ++i) {
      order_desc_ += (i ? ", " : "") + QuoteName(key_[i]) + " DESC";
    }
    order_desc_ += " LIMIT 1";
    after_ = " WHERE (" + key_list + ") > (" + marks + ")";
    before_ = " WHERE (" + key_list + ") < (" + marks + ")";
    count_ = "SELECT count(*) FROM " + quoted;
    by_rowid_ = select_ + " WHERE rowid = ?";
    for (const std::string& k : key_) {
      for (size_t c = 0; c < columns_.size(); ++c) {
        if (k == columns_[c]) key_index_.push_back(static_cast<int>(c) + 1);
      }
    }
    if (key_index_.size() != key_.size()) key_index_.assign(1, 0);  // the rowid itself
    MoveFirst();
  }

  int FieldCount() const override { return static_cast<int>(columns_.size()); }
  std::string FieldName(int index) const override {
    if (index < 0 || index >= FieldCount()) throw DbError("Item not found in this collection.");
    return columns_[static_cast<size_t>(index)];
  }
  Value GetValue(int index) override {
    if (!has_row_) NoCurrentRecord();
    if (index < 0 || index >= FieldCount()) throw DbError("Item not found in this collection.");
    return row_[static_cast<size_t>(index) + 1];
  }

  bool IsEOF() const override { return eof_; }
  bool IsBOF() const override { return bof_; }
  void MoveFirst() override { Load(select_ + order_asc_); }
  void MoveLast() override { Load(select_ + order_desc_); }
  void MoveNext() override {
    if (eof_) NoCurrentRecord();
    if (!has_row_) return MoveFirst();
    std::vector<Value> key = CurrentKey();
    if (!Fill(select_ + after_ + order_asc_, key)) {
      eof_ = true;
      bof_ = false;
    }
  }
  void MovePrev() override {
    if (bof_) NoCurrentRecord();
    if (!has_row_) return MoveLast();
    std::vector<Value> key = CurrentKey();
    if (!Fill(select_ + before_ + order_desc_, key)) {
      bof_ = true;
      eof_ = false;
    }
  }
  long RecordCount() override { return db_.Fetch(count_, {}).rows[0][0].AsLong(); }

  void AddNew() override { edit_.Start(EditBuffer::Mode::Adding); }
  void Edit() override {
    if (!has_row_) NoCurrentRecord();
    edit_.Start(EditBuffer::Mode::Editing);
  }
  void SetValue(const std::string& column, const Value& value) override {
    edit_.SetNamed(columns_, column, value);
  }
  void Update() override {
    if (edit_.mode == EditBuffer::Mode::None) throw DbError("Update without AddNew or Edit.");
    bool editing = edit_.mode == EditBuffer::Mode::Editing;
    int64_t rowid = db_.WriteRow(table_, edit_, editing ? RowId() : 0);
    edit_.Start(EditBuffer::Mode::None);
    if (editing) Fill(by_rowid_, {Value::Double(static_cast<double>(rowid))});
  }
  void CancelUpdate() override { edit_.Start(EditBuffer::Mode::None); }

  bool Seek(const std::vector<Value>& key) override {
    if (key.empty() || key.size() > key_.size() || key.size() > 6) {
      throw DbError("Seek needs 1 to " + std::to_string(std::min<size_t>(key_.size(), 6)) +
                    " key values");
    }
    auto found = seek_sql_.find(key.size());
    if (found == seek_sql_.end()) {
      std::string where;
      for (size_t i = 0; i < key.size(); ++i) {
        where += (i ? " AND " : " WHERE ") + QuoteName(key_[i]) + " = ?";
      }
      found = seek_sql_.emplace(key.size(), select_ + where + order_asc_).first;
    }
    if (Fill(found->second, key)) return true;
    eof_ = true;  // no current record after a failed Seek
    return false;
  }

 private:
  int64_t RowId() const { return static_cast<int64_t>(row_[0].AsDouble()); }
  std::vector<Value> CurrentKey() const {
    std::vector<Value> key;
    for (int i : key_index_) key.push_back(row_[static_cast<size_t>(i)]);
    return key;
  }
  // Makes the first row of `sql` current; false (and no current row) when there is none.
  bool Fill(const std::string& sql, const std::vector<Value>& params) {
    Rows r = db_.Fetch(sql, params);
    has_row_ = !r.rows.empty();
    if (!has_row_) return false;
    row_ = std::move(r.rows[0]);
    eof_ = bof_ = false;
    return true;
  }
  void Load(const std::string& sql) {
    if (!Fill(sql, {})) eof_ = bof_ = true;
  }

  SqliteDatabase& db_;
  std::string table_;
  std::vector<std::string> columns_;
  std::vector<std::string> key_;
  std::vector<int> key_index_;  // positions of the key columns in a row (0 = rowid)
  std::string select_, order_asc_, order_desc_, after_, before_, count_, by_rowid_;
  std::unordered_map<size_t, std::string> seek_sql_;
  std::vector<Value> row_;  // rowid, then the columns
  bool has_row_ = false, eof_ = true, bof_ = true;
  EditBuffer edit_;
};

// The rows of a statement read one at a time as the recordset moves: nothing is copied
// but the values asked for. The statement is its own, finalized with the recordset.
class StreamRecordset final : public Recordset {
 public:
  StreamRecordset(SqliteDatabase& db, sqlite3_stmt* s) : db_(db), s_(s), names_(SqliteDatabase::ResultNames(s)) {
    Step();
  }
  ~StreamRecordset() override { sqlite3_finalize(s_); }

  int FieldCount() const override { return static_cast<int>(names_.size()); }
  std::string FieldName(int index) const override {
    if (index < 0 || index >= FieldCount()) throw DbError("Item not found in this collection.");
    return names_[static_cast<size_t>(index)];
  }
  Value GetValue(int index) override {
    if (eof_) NoCurrentRecord();
    if (index < 0 || index >= FieldCount()) throw DbError("Item not found in this collection.");
    return ColumnValue(s_, index);
  }
  void AppendText(int index, std::string& out) override {
    if (eof_) NoCurrentRecord();
    if (index < 0 || index >= FieldCount()) throw DbError("Item not found in this collection.");
    const int type = sqlite3_column_type(s_, index);
    if (type == SQLITE_TEXT) {
      const unsigned char* p = sqlite3_column_text(s_, index);
      if (p != nullptr) out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s_, index)));
      return;
    }
    ColumnValue(s_, index).AppendText(out);
  }
  bool IsEOF() const override { return eof_; }
  bool IsBOF() const override { return eof_ && seen_ == 0; }
  void MoveNext() override {
    if (eof_) NoCurrentRecord();
    Step();
  }
  void MovePrev() override { ForwardOnly(); }
  void MoveFirst() override { ForwardOnly(); }
  void MoveLast() override { ForwardOnly(); }
  // The rows reached so far.
  long RecordCount() override { return seen_; }
  void AddNew() override { ReadOnly(); }
  void Edit() override { ReadOnly(); }
  void SetValue(const std::string&, const Value&) override { ReadOnly(); }
  void Update() override { ReadOnly(); }
  void CancelUpdate() override {}
  bool Seek(const std::vector<Value>&) override { ForwardOnly(); }

 private:
  [[noreturn]] static void ForwardOnly() { throw DbError("Operation is not supported for this type of object."); }
  [[noreturn]] static void ReadOnly() { throw DbError("Cannot update. Database or object is read-only."); }
  void Step() {
    const int rc = db_.Step(s_);
    if (rc == SQLITE_ROW) {
      ++seen_;
      return;
    }
    eof_ = true;
    if (rc != SQLITE_DONE) db_.Fail();
  }

  SqliteDatabase& db_;
  sqlite3_stmt* s_;
  std::vector<std::string> names_;
  bool eof_ = false;
  long seen_ = 0;
};

std::unique_ptr<Recordset> SqliteDatabase::Open(const std::string& sql,
                                                const std::vector<Value>& params,
                                                RecordsetType type) {
  if (type == RecordsetType::Stream) {
    sqlite3_stmt* s = nullptr;
    if (Prepare(sql.data(), static_cast<int>(sql.size()), 0, &s, nullptr) != SQLITE_OK) Fail();
    if (!s) throw DbError("empty statement");
    try {
      Bind(s, params);
      return std::make_unique<StreamRecordset>(*this, s);
    } catch (...) {
      sqlite3_finalize(s);
      throw;
    }
  }
  sql::SingleTableQuery q;
  if (type == RecordsetType::Dynaset && sql::ParseSingleTableQuery(sql, q)) {
    std::string table = BareName(q.table);
    std::string select = "SELECT rowid, " + q.select_list + " FROM " + q.table;
    Rows rows = Fetch(select + q.rest, params);
    return std::make_unique<RowsRecordset>(*this, std::move(rows), type, table,
                                           select + " WHERE rowid = ?");
  }
  return std::make_unique<RowsRecordset>(*this, Fetch(sql, params), type, std::string(),
                                         std::string());
}

bool SqliteDatabase::StatementFollows(const char* p, const char* end) {
  while (p < end) {
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    const int rc = Prepare(p, static_cast<int>(end - p), 0, &s, &tail);
    refusal_.clear();
    stopped_in_prepare_ = false;
    sqlite3_finalize(s);
    // Text that SQLite cannot read is something all the same.
    if (rc != SQLITE_OK || s != nullptr) return true;
    if (tail == nullptr || tail <= p) return false;
    p = tail;
  }
  return false;
}

std::unique_ptr<Recordset> SqliteDatabase::OpenClientQuery(const std::string& sql, RecordsetType type) {
  if (const std::string refusal = sql::StatementRefusal(sql, sql::Dialect::Sqlite); !refusal.empty()) {
    throw DbError(refusal);
  }
  const char* end = sql.data() + sql.size();
  sqlite3_stmt* s = nullptr;
  const char* tail = nullptr;
  if (Prepare(sql.data(), static_cast<int>(sql.size()), 0, &s, &tail) != SQLITE_OK) Fail();
  if (!s) throw DbError("empty statement");
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(s, &sqlite3_finalize);
  if (StatementFollows(tail, end)) throw DbError(sql::kOneStatementOnly);
  if (sqlite3_stmt_readonly(s) == 0) throw ReadOnlyRefusal("a query writes nothing: this statement would write");
  if (type == RecordsetType::Stream) {
    auto stream = std::make_unique<StreamRecordset>(*this, s);
    owned.release();  // the recordset's own now
    return stream;
  }
  Rows rows = StepAll(s, [](sqlite3_stmt* stepped) {
    return std::make_shared<const std::vector<std::string>>(ResultNames(stepped));
  });
  return std::make_unique<RowsRecordset>(*this, std::move(rows), type, std::string(), std::string());
}

std::unique_ptr<Recordset> SqliteDatabase::OpenTable(const std::string& table) {
  return std::make_unique<TableRecordset>(*this, table);
}

}  // namespace

namespace {

// Before SQLite's first use in the process: no statistics of its allocations, which it
// would keep under one lock that every connection's every allocation takes.
const bool kConfigured = [] {
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  return true;
}();

std::unique_ptr<SqliteDatabase> OpenWith(const std::string& path, int flags) {
  (void)kConfigured;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw DbError(message + ": " + path);
  }
  sqlite3_extended_result_codes(db, 0);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Every connection may run client SQL: SQLite's defensive mode (no writable schema, no
  // writes to the shadow tables of virtual tables or to the file's pages), FTS3's
  // registration of tokenizers by address and the loading of code both off.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // No text, blob or row beyond 1 MiB, many times what a frame carries (a memo column has no
  // length of its own, and a tool may store a long one): each call of SQLite's own functions
  // left in place (those that can take longer are the server's, which look at the limits)
  // then ends within a few milliseconds.
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, kMostValueBytes);
  sqlite3_limit(db, SQLITE_LIMIT_VDBE_OP, SqliteDatabase::kMostProgramSteps);
  auto database = std::make_unique<SqliteDatabase>(db);
  RegisterJetFunctions(db, database.get());
  database->InstallAuthorizer();
  database->InstallProgressHandler();
  // Reading the schema fails at once on a file that is not a database.
  database->TableDefs();
  return database;
}

}  // namespace

std::unique_ptr<Database> OpenSqlite(const std::string& path, bool create) {
  if (create) {
    // A database the server makes holds its books and password hashes: readable by the
    // server's user only. SQLite gives its side files the same mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
  }
  return OpenWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0));
}

std::unique_ptr<Database> OpenSqliteReader(const std::string& path) {
  std::unique_ptr<SqliteDatabase> db = OpenWith(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  // Also the temporary tables that a read-only file would still allow.
  db->ExecuteBound("PRAGMA query_only = 1", {});
  db->MarkReadOnly();
  return db;
}

namespace {

constexpr int kBackupPagesPerStep = 256;

// Ends an online backup that did not reach its end: the target's transaction rolls back.
class BackupUse {
 public:
  explicit BackupUse(sqlite3_backup* b) : b_(b) {}
  ~BackupUse() {
    if (b_ != nullptr) sqlite3_backup_finish(b_);
  }
  BackupUse(const BackupUse&) = delete;
  BackupUse& operator=(const BackupUse&) = delete;
  sqlite3_backup* get() const { return b_; }
  int Finish() {
    int rc = sqlite3_backup_finish(b_);
    b_ = nullptr;
    return rc;
  }

 private:
  sqlite3_backup* b_;
};

}  // namespace

void CopySqliteDatabase(Database& source, Database& target,
                        const std::function<void(long done, long total)>& progress) {
  auto* from = dynamic_cast<SqliteDatabase*>(&source);
  auto* to = dynamic_cast<SqliteDatabase*>(&target);
  if (from == nullptr || to == nullptr) throw DbError("an online backup copies one SQLite database into another");
  // In the write-ahead log a read transaction of the copy's own keeps one snapshot of the
  // source for every step while the writers go on; otherwise each step locks the source
  // for its own length and a write between two steps starts the copy again.
  auto mode = source.QueryBound("PRAGMA journal_mode", {}, RecordsetType::ForwardOnly);
  const bool wal = !mode->IsEOF() && mode->GetValue(0).AsText() == "wal";
  mode.reset();
  bool reading = false;
  if (wal) {
    source.ExecuteBound("BEGIN", {});
    reading = true;
    source.QueryBound("SELECT count(*) FROM sqlite_master", {}, RecordsetType::ForwardOnly);
  }
  auto end_read = [&] {
    if (!reading) return;
    reading = false;
    sqlite3_exec(from->handle(), "COMMIT", nullptr, nullptr, nullptr);
  };
  try {
    BackupUse backup(sqlite3_backup_init(to->handle(), "main", from->handle(), "main"));
    if (backup.get() == nullptr) to->Fail();
    int rc;
    do {
      rc = sqlite3_backup_step(backup.get(), kBackupPagesPerStep);
      if ((rc == SQLITE_OK || rc == SQLITE_DONE) && progress) {
        const long total = sqlite3_backup_pagecount(backup.get());
        progress(total - sqlite3_backup_remaining(backup.get()), total);
      }
    } while (rc == SQLITE_OK);
    const int finished = backup.Finish();
    if (rc != SQLITE_DONE) throw DbError(std::string("online backup: ") + sqlite3_errstr(rc));
    if (finished != SQLITE_OK) to->Fail();
  } catch (...) {
    end_read();
    throw;
  }
  end_read();
}

void UseDurableLog(Database& db) {
  if (db.engine() != Engine::Sqlite) return;
  // The mode cannot change inside a transaction; the server sets it when it opens the file.
  db.QueryBound("PRAGMA journal_mode=WAL", {}, RecordsetType::ForwardOnly);
  db.ExecuteBound("PRAGMA synchronous=FULL", {});
}

}  // namespace plat::db
