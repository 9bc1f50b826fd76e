// The guard of SQL on the SQLite connections (sqlite_guard.h).
#include "platform/db/sqlite/sqlite_guard.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "platform/batched_counts.h"
#include "platform/db/db.h"
#include "platform/db/sql_lexer.h"
#include "platform/db/sqlite/sqlite_builtins.h"

namespace plat::db {

namespace {

bool SameName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  for (; *a != 0 && *b != 0; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}
bool SameName(const std::string& a, const char* b) { return SameName(a.c_str(), b); }

// Whether "with" is anywhere in `sql`, in any case: a text without it defines no common
// table expression.
bool MentionsWith(std::string_view sql) {
  for (size_t i = 0; i + 4 <= sql.size(); ++i) {
    if ((sql[i] | 0x20) == 'w' && (sql[i + 1] | 0x20) == 'i' && (sql[i + 2] | 0x20) == 't' &&
        (sql[i + 3] | 0x20) == 'h') {
      return true;
    }
  }
  return false;
}

// A use of SQLite's JSON functions, whichever statement makes it (a client's, or the
// server's through a view or trigger): the functions (json..., the operators -> and ->>)
// and the tables json_each and json_tree; or null.
const char* JsonUse(int action, const char* first, const char* second) {
  if (action == SQLITE_FUNCTION && IsJsonName(second)) return second;
  if ((action == SQLITE_READ || action == SQLITE_UPDATE) && IsJsonName(first)) {
    for (const char* table : {"json_each", "json_tree"}) {
      if (SameName(first, table)) return table;
    }
  }
  if (action == SQLITE_CREATE_VTABLE && IsJsonName(second)) return second;
  return nullptr;
}

// The kind of temporary object that `action` makes, drops or changes, or nullptr: the
// TEMP action codes, and the others on a name of the temporary database ("temp.x").
const char* TemporaryObject(int action, const std::string& arg1, const char* database) {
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

// SQLite's memory, counted for its bound. SQLite keeps a bound of its own
// (sqlite3_hard_heap_limit64), but only with its statistics of allocations on, which it keeps
// under one lock that every allocation of every connection takes (reads on eight threads
// took two to four times as long): so they stay off, and SQLite's own allocator is wrapped
// by one that counts. Each allocation carries its owner in a header of its own: the account
// set that the allocating thread worked for (SqliteMemoryOwner), 0 for none. Each set may
// hold its share of the bound (the bound over the configured count of sets), so that a set
// that meets its share fails its own statements alone; what no set owns counts against the
// whole bound. A free goes back to the block's owner on whatever thread it happens.
// Each thread counts the allocations and frees it makes by itself, apart for each owner,
// and adds them to that owner's count once they reach kBatchBytes either way (or the
// thread ends), so that the threads share no counter at each allocation, nor at each
// change of the set they work for; a set's count is so off by at most kBatchBytes for each
// thread that has worked for it, the whole bound's by that for each set a thread has
// worked for. An allocation that would take its owner's count past its share
// fails, as SQLite's own bound makes it fail: the statement fails with SQLITE_NOMEM, and
// SQLite undoes what it did.
namespace heap {

constexpr int64_t kBatchBytes = 64 * 1024;
constexpr int kOwners = 20;      // 0: no set; the sets 1 to 19
constexpr int kHeader = 8;       // keeps SQLite's eight-byte alignment
sqlite3_mem_methods system{};
std::atomic<int64_t> limit{0};  // 0: none
std::atomic<int> shares{1};     // the configured count of sets
// Each owner's count, counted by each thread in a batch of its own.
struct UsedTag {};
using Used = BatchedCounts<UsedTag, kOwners, kBatchBytes>;
struct ThreadCount {
  int owner = 0;  // SqliteMemoryOwner's set, which the thread's allocations belong to
  bool refused = false;  // an allocation was refused since the flag was last cleared
  int refused_owner = 0;
};
thread_local ThreadCount thread;

void Count(int owner, int64_t bytes) { Used::Add(static_cast<size_t>(owner), bytes); }

// The most that `owner` may hold (0: no bound).
int64_t ShareOf(int owner) {
  const int64_t most = limit.load(std::memory_order_relaxed);
  if (owner == 0) return most;
  return most / std::max(1, shares.load(std::memory_order_relaxed));
}

// What `owner` holds alone, with what this thread has counted for it and not yet added.
int64_t HeldAlone(int owner) { return Used::Held(static_cast<size_t>(owner)); }

// What `owner` holds (0: every owner together, as the whole bound counts it).
int64_t Held(int owner) {
  if (owner != 0) return HeldAlone(owner);
  int64_t held = 0;
  for (int each = 0; each < kOwners; ++each) held += HeldAlone(each);
  return held;
}

bool Fits(int owner, int64_t more) {
  const int64_t most = ShareOf(owner);
  // What no set owns is bounded by the whole: every owner's count together.
  if (most == 0 || Held(owner) + more <= most) return true;
  thread.refused = true;
  thread.refused_owner = owner;
  return false;
}

char* Base(void* p) { return static_cast<char*>(p) - kHeader; }
int OwnerOf(void* p) { return static_cast<int>(*reinterpret_cast<int64_t*>(Base(p))); }

void* Malloc(int bytes) {
  const int owner = thread.owner;
  if (!Fits(owner, bytes + kHeader)) return nullptr;
  void* p = system.xMalloc(bytes + kHeader);
  if (p == nullptr) return nullptr;
  *static_cast<int64_t*>(p) = owner;
  Count(owner, system.xSize(p));
  return static_cast<char*>(p) + kHeader;
}

void Free(void* q) {
  if (q == nullptr) return;
  void* p = Base(q);
  Count(OwnerOf(q), -static_cast<int64_t>(system.xSize(p)));
  system.xFree(p);
}

void* Realloc(void* q, int bytes) {
  // A block grown stays its owner's.
  const int owner = OwnerOf(q);
  void* p = Base(q);
  const int64_t before = system.xSize(p);
  if (bytes + kHeader > before && !Fits(owner, bytes + kHeader - before)) return nullptr;
  void* r = system.xRealloc(p, bytes + kHeader);
  if (r == nullptr) return nullptr;
  Count(owner, system.xSize(r) - before);
  return static_cast<char*>(r) + kHeader;
}

int Size(void* q) { return q == nullptr ? 0 : system.xSize(Base(q)) - kHeader; }

int Roundup(int bytes) { return system.xRoundup(bytes + kHeader) - kHeader; }

void Install() {
  if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &system) != SQLITE_OK) return;
  sqlite3_mem_methods counted = system;
  counted.xMalloc = &Malloc;
  counted.xFree = &Free;
  counted.xRealloc = &Realloc;
  counted.xSize = &Size;
  counted.xRoundup = &Roundup;
  sqlite3_config(SQLITE_CONFIG_MALLOC, &counted);
}

}  // namespace heap

// Before SQLite's first use in the process: no statistics of its allocations (see heap), and the allocator that counts.
const bool kConfigured = [] {
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  heap::Install();
  return true;
}();

}  // namespace

void SetSqliteMemoryLimit(int64_t bytes) { heap::limit.store(bytes > 0 ? bytes : 0, std::memory_order_relaxed); }

void SetSqliteMemoryShares(int sets) { heap::shares.store(std::max(1, sets), std::memory_order_relaxed); }

int64_t SqliteMemoryShare(int set) { return heap::ShareOf(set >= 1 && set < heap::kOwners ? set : 0); }

// The thread's batch keeps each owner's count apart: a change of owner settles nothing.
SqliteMemoryOwner::SqliteMemoryOwner(int set) : previous_(heap::thread.owner) {
  heap::thread.owner = set >= 1 && set < heap::kOwners ? set : 0;
}

SqliteMemoryOwner::~SqliteMemoryOwner() { heap::thread.owner = previous_; }

int64_t SqliteMemoryHeld(int set) {
  if (set < 0 || set >= heap::kOwners) return 0;
  // Held(0) is every owner's together: here it is what no set owns.
  return heap::HeldAlone(set);
}


bool TakeHeapRefusal() {
  const bool refused = heap::thread.refused;
  heap::thread.refused = false;
  return refused;
}

void ForgetHeapRefusal() { heap::thread.refused = false; }

std::string HeapRefusal() {
  const int64_t most = heap::limit.load(std::memory_order_relaxed);
  const int sets = std::max(1, heap::shares.load(std::memory_order_relaxed));
  if (heap::thread.refused_owner == 0 || sets == 1) {
    return "out of memory: the statement would take SQLite's memory past its bound (SqliteMemoryLimit, " +
           std::to_string(most >> 20) + " MiB) and was stopped";
  }
  return "out of memory: the statement would take its account set's SQLite memory past its share of the bound "
         "(SqliteMemoryLimit, " +
         std::to_string(most >> 20) + " MiB, over " + std::to_string(sets) + " account sets: " +
         std::to_string(heap::ShareOf(heap::thread.refused_owner) >> 20) + " MiB) and was stopped";
}

void GuardConnection(sqlite3* db) {
  (void)kConfigured;
  // SQLite's defensive mode (no writable schema, no writes to the shadow tables of virtual
  // tables or to the file's pages), FTS3's registration of tokenizers by address and the
  // loading of code both off.
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // No text, blob or row beyond 1 MiB, many times what a frame carries (a memo column has no
  // length of its own, and a tool may store a long one): each call of SQLite's own functions
  // left in place (those that can take longer are the server's, which look at the limits)
  // then ends within a few milliseconds.
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, SqliteLimits::kMostValueBytes);
  sqlite3_limit(db, SQLITE_LIMIT_VDBE_OP, SqliteLimits::kMostProgramSteps);
  // The others, each far beyond what the server's own statements and the clients' dialect
  // need: the server's widest table has 88 columns (89 read with its rowid), the dialect's
  // recordsets 255 fields, its WHERE clauses 99 ANDs and its queries 32 tables; the
  // server's longest statements (an upsert of the widest table) are some 5 KB, a client's
  // text at most a frame (40 KB), and none of the server's has a compound select, a
  // function of more than four arguments, a trigger or a LIKE pattern longer than a column
  // (255 bytes). Each bounds a part of the work of one statement that a client could
  // otherwise make as large as SQLite's own limits (2,000 columns of a 1 MiB value each,
  // triggers recursing 1,000 deep, a text of 1 GB).
  sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, SqliteLimits::kMostSqlBytes);
  sqlite3_limit(db, SQLITE_LIMIT_COLUMN, SqliteLimits::kMostColumns);
  sqlite3_limit(db, SQLITE_LIMIT_EXPR_DEPTH, SqliteLimits::kMostExpressionDepth);
  sqlite3_limit(db, SQLITE_LIMIT_COMPOUND_SELECT, SqliteLimits::kMostCompoundSelects);
  sqlite3_limit(db, SQLITE_LIMIT_FUNCTION_ARG, SqliteLimits::kMostFunctionArguments);
  sqlite3_limit(db, SQLITE_LIMIT_TRIGGER_DEPTH, SqliteLimits::kMostTriggerDepth);
  sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, SqliteLimits::kMostLikePatternBytes);
  // Constant propagation ("x = 1 AND y = x" read as "y = 1") runs once a statement's
  // views are flattened into it, after the authorizer's last call, and passes over the
  // whole WHERE clause once for each link of a chain of such terms, comparing each column
  // with every constant found: time cubic in a chain that views read side by side make
  // long, which no limit of SQLite's bounds and nothing looks at (four views of a chain of
  // 500 each took a minute to prepare). Off, the planner still uses the equalities (its
  // transitive constraints); the answers are the same.
  constexpr int kPropagateConstants = 0x8000;  // SQLite's SQLITE_PropagateConst
  sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, db, kPropagateConstants);
}

namespace {
std::string ServerIndexNameRefusal(sqlite3* db, const std::unordered_set<std::string>& server_tables,
                                   const char* sql);
}  // namespace

bool SqliteGuard::ClientMayRun(sqlite3_stmt* s) {
  if (!made_on_server_table_.empty()) {
    Refuse(std::move(made_on_server_table_));
    made_on_server_table_.clear();
    return false;
  }
  // A drop or a making of an index writes the schema: never a read-only statement.
  if (sqlite3_stmt_readonly(s) == 0) {
    if (std::string refusal = ServerIndexNameRefusal(sqlite3_db_handle(s), server_tables_, sqlite3_sql(s));
        !refusal.empty()) {
      Refuse(std::move(refusal));
      return false;
    }
  }
  if (!index_on_server_table_.empty()) {
    if (std::string refusal = IndexRefusal(sqlite3_sql(s)); !refusal.empty()) {
      Refuse(std::move(refusal));
      return false;
    }
  }
  if (renaming_) {
    if (std::string refusal = RenameRefusal(sqlite3_sql(s)); !refusal.empty()) {
      Refuse(std::move(refusal));
      return false;
    }
  }
  if (sqlite3_stmt_isexplain(s) != 1) return true;
  Refuse("EXPLAIN refused: the listing of a statement's program shows addresses of the server's memory (EXPLAIN "
         "QUERY PLAN runs)");
  return false;
}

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

bool ReadOutSizes::TooLarge(std::string_view sql) const {
  if (!any_views() && !MentionsWith(sql)) return false;
  bool with = false;
  return Of(sql, &with) > kMost && (with || any_views());
}

std::string ReadOutSizes::Refusal() {
  return "statement refused: too large to prepare (past " + std::to_string(kMost) +
         " names once its views and common table expressions are read out, or read through more than " +
         std::to_string(kDeepest) + " of them one inside another)";
}

void SqliteGuard::Install(sqlite3* db) { sqlite3_set_authorizer(db, &SqliteGuard::Authorize, this); }

int SqliteGuard::Authorize(void* self, int action, const char* first, const char* second, const char* database,
                           const char* inner) {
  auto* guard = static_cast<SqliteGuard*>(self);
  if (const int watched = guard->WatchPreparation(action); watched != SQLITE_OK) return watched;
  if (const char* json = JsonUse(action, first, second); json != nullptr) {
    guard->refusal_ = JsonRefusal(json);
    return SQLITE_DENY;
  }
  // fts3_tokenizer hands out the address of a tokenizer's code, or (two arguments) makes
  // FTS3 call code at an address it is given: refused for every statement, the server's
  // own through a client's view or trigger included (nothing of the server calls it).
  if (action == SQLITE_FUNCTION && SameName(second, "fts3_tokenizer")) {
    guard->refusal_ = "fts3_tokenizer refused: it reads and sets addresses of the server's code";
    return SQLITE_DENY;
  }
  const std::string arg1 = first ? first : "";
  const std::string arg2 = second ? second : "";
  // What a trigger or a view runs (SQLite names it in the last argument), for whatever
  // statement met it, the server's own included: no table of the server's secrets.
  if (inner != nullptr) {
    if (const std::string refusal = guard->SecretTableRefusal(action, arg1, arg2, inner); !refusal.empty()) {
      guard->refusal_ = refusal;
      return SQLITE_DENY;
    }
  }
  if (!guard->restricted()) return SQLITE_OK;
  std::string what;
  if (action == SQLITE_ATTACH) what = arg1.empty() ? "ATTACH of a private database" : "ATTACH of " + arg1;
  if (action == SQLITE_DETACH) what = "DETACH";
  if (action == SQLITE_PRAGMA && (SameName(arg1, "temp_store_directory") || SameName(arg1, "data_store_directory"))) {
    what = "PRAGMA " + arg1;
  }
  if (action == SQLITE_FUNCTION && SameName(arg2, "load_extension")) what = "load_extension";
  if (!what.empty()) {
    guard->refusal_ = what + " refused: a client statement reaches no file but its account set's own";
    return SQLITE_DENY;
  }
  if (action == SQLITE_PRAGMA) return guard->AuthorizePragma(arg1, second);
  if (const char* object = TemporaryObject(action, arg1, database); object != nullptr) {
    guard->refusal_ = std::string("a temporary ") + object +
                      " refused: a client statement acts on its account set's tables, and a temporary object "
                      "would stay on the connection that every later request shares";
    return SQLITE_DENY;
  }
  if (const std::string refusal = guard->ServerTableRefusal(action, arg1, arg2); !refusal.empty()) {
    guard->refusal_ = refusal;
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
int SqliteGuard::WatchPreparation(int action) {
  if (action != SQLITE_READ && action != SQLITE_SELECT) return SQLITE_OK;
  ++reads_;
  if (reads_ > kMostReads && !vacuum_) {
    Refuse(StatementTooLarge());
    return SQLITE_DENY;
  }
  if ((action == SQLITE_SELECT || reads_ % kReadsPerStopCheck == 0) && stop_.StopNow()) {
    stopped_in_prepare_ = true;
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

namespace {

std::string UpperName(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The table that `action` reads, writes or changes, of its arguments as the authorizer
// gets them; empty for an action on no table. (ANALYZE is passed by: what it keeps of a
// table, sqlite_stat1, is counts of rows.)
const std::string* TableOf(int action, const std::string& arg1, const std::string& arg2) {
  switch (action) {
    case SQLITE_READ:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_CREATE_TABLE:
    case SQLITE_DROP_TABLE:
    case SQLITE_CREATE_VIEW:
    case SQLITE_DROP_VIEW:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE: return &arg1;
    case SQLITE_CREATE_INDEX:
    case SQLITE_DROP_INDEX:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_ALTER_TABLE: return &arg2;
    default: return nullptr;
  }
}

}  // namespace

std::string SqliteGuard::SecretTableRefusal(int action, const std::string& arg1, const std::string& arg2,
                                            const char* inner) const {
  const std::string* table = TableOf(action, arg1, arg2);
  if (table == nullptr || table->empty() || secret_tables_.count(UpperName(*table)) == 0) return std::string();
  return "table " + *table + " refused: it is the server's alone (its secrets, or what it keeps beside the books), " +
         (inner != nullptr ? "which no trigger or view (here " + std::string(inner) + ") reads"
                           : std::string("which no client statement reads, writes or changes"));
}

std::string SqliteGuard::ServerTableRefusal(int action, const std::string& arg1, const std::string& arg2) {
  if (std::string refusal = SecretTableRefusal(action, arg1, arg2, nullptr); !refusal.empty()) return refusal;
  if (const std::string* table = TableOf(action, arg1, arg2); table != nullptr && !table->empty()) {
    const std::string upper = UpperName(*table);
    if (server_tables_.count(upper) != 0) {
      // Refused once the statement is prepared (ClientMayRun): a temporary trigger or view,
      // which SQLite tells only later in the preparation, is refused as temporary.
      if (action == SQLITE_CREATE_TRIGGER && made_on_server_table_.empty()) {
        made_on_server_table_ = "a trigger on table " + *table +
                                " refused: the server's own writes of the table would run it, and the table answers "
                                "to them as a table";
      }
      if (action == SQLITE_CREATE_VIEW && made_on_server_table_.empty()) {
        made_on_server_table_ = "a view under the name of table " + *table +
                                " refused: the server's own statements would take it for the table";
      }
      // Its shape is the server's: its columns, their types and collations, its
      // constraints and its name.
      if (action == SQLITE_DROP_TABLE) {
        return "dropping table " + *table + " refused: the table's shape is the server's, and its own statements "
               "rely on it";
      }
      if (action == SQLITE_ALTER_TABLE) {
        return "altering table " + *table + " refused (it would be renamed, or a column added, renamed or "
               "dropped): the table's shape is the server's, and its own statements rely on it";
      }
      if (action == SQLITE_CREATE_TABLE) {
        return "a table made under the name of table " + *table + " refused: the table's shape is the server's";
      }
      if (action == SQLITE_CREATE_VTABLE) {
        return "a virtual table under the name of table " + *table +
               " refused: the server's own statements would take it for the table";
      }
      if (action == SQLITE_CREATE_INDEX) index_on_server_table_ = *table;
    }
  }
  // ALTER TABLE ... RENAME TO rewrites the schema through this function, which no other
  // ALTER TABLE calls: the new name, which the authorizer is not told, is read from the text.
  if (action == SQLITE_FUNCTION && SameName(arg2, "sqlite_rename_table")) renaming_ = true;
  return std::string();
}

namespace {

// A name of a statement's text: a word, or a quoted or bracketed name; empty for anything else.
std::string NameOf(const sql::Token& t) {
  switch (t.kind) {
    case sql::Tok::Word: return t.text;
    case sql::Tok::DoubleQuoted:
    case sql::Tok::Bracketed:
    case sql::Tok::SingleQuoted: return t.unclosed ? std::string() : sql::QuotedValue(t);
    default: return std::string();
  }
}

bool IsPunct(const sql::Token& t, const char* text) { return t.kind == sql::Tok::Punct && t.text == text; }

// The significant tokens of `sql`, up to its first ";" (the statement just prepared).
std::vector<sql::Token> Significant(const char* sql) {
  std::vector<sql::Token> out;
  if (sql == nullptr) return out;
  for (sql::Token& t : sql::Tokenize(sql)) {
    if (t.kind == sql::Tok::Space) continue;
    if (IsPunct(t, ";")) break;
    out.push_back(std::move(t));
  }
  return out;
}

// A backquoted name `name`, which SQLite reads as a name too: the tokenizer gives its
// pieces; `i` moves past it. Empty when `t[i]` starts none.
std::string BackquotedName(const std::vector<sql::Token>& t, size_t& i) {
  if (i >= t.size() || !IsPunct(t[i], "`")) return std::string();
  std::string name;
  for (size_t j = i + 1; j < t.size(); ++j) {
    if (IsPunct(t[j], "`")) {
      i = j;
      return name;
    }
    name += t[j].text;
  }
  return std::string();
}

// The name at `t[i]` (i moves to its last token), or empty.
std::string NameAt(const std::vector<sql::Token>& t, size_t& i) {
  if (i >= t.size()) return std::string();
  if (std::string quoted = BackquotedName(t, i); !quoted.empty()) return quoted;
  return NameOf(t[i]);
}

// A [schema.]name at `t[i]`; `i` moves past it. Empty when there is none.
std::string QualifiedNameAt(const std::vector<sql::Token>& t, size_t& i) {
  std::string name = NameAt(t, i);
  if (name.empty()) return name;
  ++i;
  if (i + 1 < t.size() && IsPunct(t[i], ".")) {
    ++i;
    name = NameAt(t, i);
    if (name.empty()) return name;
    ++i;
  }
  return name;
}

// Moves `i` past the token there when it is the word `w`.
bool TakeWord(const std::vector<sql::Token>& t, size_t& i, const char* w) {
  if (i < t.size() && sql::IsWord(t[i], w)) {
    ++i;
    return true;
  }
  return false;
}

// The index that a CREATE INDEX or DROP INDEX of tokens `t` names, `*drop` whether it
// drops it; empty for another statement.
std::string IndexNamed(const std::vector<sql::Token>& t, bool* drop) {
  size_t i = 0;
  *drop = TakeWord(t, i, "DROP");
  if (!*drop) {
    if (!TakeWord(t, i, "CREATE")) return std::string();
    TakeWord(t, i, "UNIQUE");
  }
  if (!TakeWord(t, i, "INDEX")) return std::string();
  if (TakeWord(t, i, "IF") && !((*drop || TakeWord(t, i, "NOT")) && TakeWord(t, i, "EXISTS"))) return std::string();
  return QualifiedNameAt(t, i);
}

// Why a client's statement `sql` may not drop or make the index it names: the server names
// each index of its own on one of its tables (`server_tables`, in upper case) table_column,
// and makes it at each open by that name, its statements looking their rows up by it.
std::string ServerIndexNameRefusal(sqlite3* db, const std::unordered_set<std::string>& server_tables,
                                   const char* sql) {
  bool drop = false;
  const std::string name = IndexNamed(Significant(sql), &drop);
  for (size_t at = name.find('_'); at != std::string::npos; at = name.find('_', at + 1)) {
    const std::string table = name.substr(0, at), column = name.substr(at + 1);
    if (server_tables.count(UpperName(table)) == 0 || column.empty()) continue;
    if (sqlite3_table_column_metadata(db, nullptr, table.c_str(), column.c_str(), nullptr, nullptr, nullptr, nullptr,
                                      nullptr) != SQLITE_OK) {
      continue;
    }
    return (drop ? "dropping index " + name + " refused: it is" : "an index under the name " + name + " refused: it is") +
           std::string(" the server's own index of table ") + table + "'s column " + column +
           ", which its statements look rows up by";
  }
  return std::string();
}

}  // namespace

std::string SqliteGuard::IndexRefusal(const char* sql) const {
  const std::string refusal = "an index of table " + index_on_server_table_ +
                              " other than of its plain columns refused (unique, partial or of an expression): the "
                              "table's constraints and the server's statements' work are the server's";
  const std::vector<sql::Token> t = Significant(sql);
  size_t i = 0;
  auto word = [&](const char* w) { return TakeWord(t, i, w); };
  if (!word("CREATE") || !word("INDEX")) return refusal;  // UNIQUE among them
  if (word("IF") && !(word("NOT") && word("EXISTS"))) return refusal;
  if (QualifiedNameAt(t, i).empty() || !word("ON")) return refusal;
  if (QualifiedNameAt(t, i).empty()) return refusal;
  if (!(i < t.size() && IsPunct(t[i], "("))) return refusal;
  ++i;
  for (;;) {
    if (NameAt(t, i).empty()) return refusal;
    ++i;
    if (word("COLLATE")) {
      if (NameAt(t, i).empty()) return refusal;
      ++i;
    }
    if (!word("ASC")) word("DESC");
    if (i < t.size() && IsPunct(t[i], ",")) {
      ++i;
      continue;
    }
    break;
  }
  if (!(i < t.size() && IsPunct(t[i], ")"))) return refusal;
  return i + 1 == t.size() ? std::string() : refusal;  // no WHERE
}

std::string SqliteGuard::RenameRefusal(const char* sql) const {
  const std::vector<sql::Token> t = Significant(sql);
  size_t i = 0;
  auto word = [&](const char* w) { return TakeWord(t, i, w); };
  std::string to;
  if (word("ALTER") && word("TABLE") && !QualifiedNameAt(t, i).empty() && word("RENAME") && word("TO")) {
    to = NameAt(t, i);
    if (!to.empty() && i + 1 != t.size()) to.clear();
  }
  if (to.empty()) return "a rename whose new name cannot be read refused";
  const std::string upper = UpperName(to);
  if (server_tables_.count(upper) != 0 || secret_tables_.count(upper) != 0) {
    return "renaming a table to the name of table " + to + " refused: the server's own statements would take it for "
           "the table";
  }
  return std::string();
}

int SqliteGuard::AuthorizePragma(const std::string& name, const char* argument) {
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
  refusal_ = "PRAGMA " + name +
             " refused: a client statement acts on its account set's data, never on the connection it runs on";
  return SQLITE_DENY;
}

std::string SqliteGuard::StatementTooLarge() {
  return "statement refused: too large to prepare (past " + std::to_string(kMostReads) +
         " columns, tables and subqueries once its views are read out)";
}

std::string SqliteGuard::ProgramTooLarge() {
  return "statement refused: too large to prepare (its program past " +
         std::to_string(SqliteLimits::kMostProgramSteps) + " operations)";
}

}  // namespace plat::db
