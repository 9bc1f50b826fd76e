// The guard of SQL on the SQLite connections: every connection may run a client's SQL, so
// each is opened as SQLite's advice for untrusted SQL asks. This file owns:
// - the configuration of a connection (GuardConnection): defensive mode, FTS3's
//   registration of tokenizers by address and the loading of code off, the run-time
//   limits (sqlite3_limit), and off the one optimization whose work in a preparation no
//   limit bounds (constant propagation);
// - the bound of SQLite's memory in the process (SetSqliteMemoryLimit in db.h): SQLite's
//   allocations are counted, and one that would pass the bound fails, so that the
//   statement that asked for it fails with "out of memory" (HeapRefusal);
// - the authorizer (SqliteGuard): what a client statement may not do, what no statement may
//   call (fts3_tokenizer, SQLite's JSON functions), and the count of what a preparation
//   reads, with the moments to look at the statement's limits while it is prepared;
// - the sizes of statements once their views and common table expressions are read out
//   (ReadOutSizes), which bound the part of a preparation that the authorizer never sees.
// Internal to platform/db.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/db/sqlite/sqlite_functions.h"

struct sqlite3;
struct sqlite3_stmt;

namespace plat::db {

// The run-time limits of every connection (GuardConnection). Each is far beyond what the
// server's own statements and the clients' dialect need (see sqlite_guard.cpp).
struct SqliteLimits {
  // The longest text, blob or row.
  static constexpr int kMostValueBytes = 1 << 20;
  // The longest text of a statement.
  static constexpr int kMostSqlBytes = 1 << 20;
  // Columns of a table, of a result, of an index; terms of ORDER BY, GROUP BY, SET, VALUES.
  static constexpr int kMostColumns = 512;
  // How deep an expression's tree goes.
  static constexpr int kMostExpressionDepth = 500;
  // The SELECTs of one compound select.
  static constexpr int kMostCompoundSelects = 64;
  // The arguments of one function call.
  static constexpr int kMostFunctionArguments = 32;
  // Triggers run one inside another (recursive ones too).
  static constexpr int kMostTriggerDepth = 32;
  // The longest pattern of LIKE and GLOB.
  static constexpr int kMostLikePatternBytes = 32 * 1024;
  // The operations of one statement's program.
  static constexpr int kMostProgramSteps = 1000000;
};

// Configures a connection just opened: see the header of this file.
void GuardConnection(sqlite3* db);

// Whether SQLite was refused an allocation on this thread (the bound of its memory) since
// the last ForgetHeapRefusal; TakeHeapRefusal forgets it too.
bool TakeHeapRefusal();
void ForgetHeapRefusal();
// Why a statement failed when SQLite's memory would have passed its bound.
std::string HeapRefusal();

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
  // Whether `sql`, a client's statement, would be larger than kMost read out.
  bool TooLarge(std::string_view sql) const;
  // Why such a statement is refused.
  static std::string Refusal();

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

// The authorizer of one connection, and what it found about the statement being prepared.
// What a client statement may not do (between BeginClientSql and EndClientSql: client()):
// it reaches no file but its account set's own: no ATTACH (of a file, nor of a private
// database "" that nothing could detach), no DETACH, no directory of the engine's files, no
// loading of code. It acts on the set's data and schema, never on the connection that every
// later request shares: no PRAGMA but those that only read the schema (also as table-valued
// functions, which prepare the PRAGMA on this connection), and no temporary object, which
// would shadow a table of the set for every later statement of the connection. What no
// statement may call, whichever statement makes the call (a client's, or the server's
// through a client's view or trigger): fts3_tokenizer and SQLite's JSON functions. And a
// client statement leaves the server's own tables as tables that answer to its statements:
// it makes no trigger on one, no view, table or virtual table under one's name, renames none
// and none to one's name, drops and alters none, and indexes one by a list of its columns
// only; a table of the server's secrets it neither reads nor writes nor changes in any way.
// And whatever statement meets a trigger or a view (a client's made before these rules, or
// on a table of its own), what that trigger or view runs reads no table of the server's
// secrets: the server's own statements, unrestricted, never reach them through a client's
// object.
class SqliteGuard {
 public:
  // `stop` is the statement's: asked while a statement is prepared (WatchPreparation).
  explicit SqliteGuard(CallStop& stop) : stop_(stop) {}
  SqliteGuard(const SqliteGuard&) = delete;
  SqliteGuard& operator=(const SqliteGuard&) = delete;

  // Installed once when the connection opens: setting an authorizer later would expire
  // every kept statement.
  void Install(sqlite3* db);

  // The server's own tables, and those of its secrets, by their names in upper case.
  void SetServerTables(std::unordered_set<std::string> tables) { server_tables_ = std::move(tables); }
  void SetSecretTables(std::unordered_set<std::string> tables) { secret_tables_ = std::move(tables); }

  // Inside BeginClientSql ... EndClientSql.
  bool client() const { return client_; }
  void set_client(bool client) { client_ = client; }
  // The connection is one that client statements alone run on: as it opens, before any
  // statement of a client's, every statement of it is restricted as a client's from then on,
  // inside a scope or not, but for the few of the engine's own that own_work marks.
  void FixClient() { fixed_client_ = true; }
  bool fixed_client() const { return fixed_client_; }
  // The engine's own statements in the middle of a client's (the schema's version, the
  // columns that a write's checks read): not restricted.
  void set_own_work(bool own) { own_work_ = own; }

  // A preparation begins (sqlite3_prepare, or a step, inside which SQLite prepares a kept
  // statement anew after a change of the schema): its reads count from here.
  void BeginPreparation() {
    reads_ = 0;
    made_on_server_table_.clear();
    index_on_server_table_.clear();
    renaming_ = false;
  }
  // A VACUUM runs: its preparations of SQLite's own statements over every table's columns
  // are looked at for their limits only.
  void set_vacuum(bool vacuum) { vacuum_ = vacuum; }

  // Why the statement being prepared (or run) was refused; empty when it was not.
  const std::string& refusal() const { return refusal_; }
  // Keeps `reason` unless a refusal is kept already.
  void Refuse(std::string reason) {
    if (refusal_.empty()) refusal_ = std::move(reason);
  }
  std::string TakeRefusal() { return std::move(refusal_); }
  void ClearRefusal() { refusal_.clear(); }
  // Whether a client's statement just prepared may run; when not, the refusal says why.
  // EXPLAIN (the listing of a program, not EXPLAIN QUERY PLAN) may not: it shows addresses
  // of the server's memory that the program holds (a virtual table's); nor one that makes a
  // trigger on a table of the server's or a view under one's name, an index of one that is
  // more than a list of its columns, or a rename of a table to the name of one. (What the
  // authorizer is not told, the index's form and a rename's new name, is read from the
  // statement's text.)
  bool ClientMayRun(sqlite3_stmt* s);
  // Whether the statement's limits stopped its preparation (the statement's stop says why).
  bool stopped_in_prepare() const { return stopped_in_prepare_; }
  void ClearStoppedInPrepare() { stopped_in_prepare_ = false; }

  // The most reads (columns, tables and subqueries) that one preparation asks the authorizer
  // about: far beyond the server's largest statements (some 300 reads), and the worst
  // statement that passes it and SqliteLimits::kMostProgramSteps is prepared, run and
  // closed within about a second (bench/sqlite_functions_bench).
  static constexpr int64_t kMostReads = 10000;
  static std::string StatementTooLarge();
  static std::string ProgramTooLarge();

 private:
  static int Authorize(void* self, int action, const char* first, const char* second, const char* database,
                       const char* trigger);
  int WatchPreparation(int action);
  int AuthorizePragma(const std::string& name, const char* argument);
  // Why a client statement may not do `action` to one of the server's tables; empty when it
  // may.
  std::string ServerTableRefusal(int action, const std::string& arg1, const std::string& arg2);
  // Why `action` may not touch a table of the server's secrets (`inner`: the trigger or view
  // that runs it, or null for a client statement's own); empty when it touches none.
  std::string SecretTableRefusal(int action, const std::string& arg1, const std::string& arg2,
                                 const char* inner) const;

  // The reads between two looks at the statement's limits.
  static constexpr int64_t kReadsPerStopCheck = 256;

  // Whether the statements of the connection are restricted as a client's now.
  bool restricted() const { return (client_ || fixed_client_) && !own_work_; }
  // Why the index that `sql` makes on a table of the server's may not be made (empty: it
  // may): only a plain index of its columns, which changes no answer of the table's.
  std::string IndexRefusal(const char* sql) const;
  // Why the rename of a table that `sql` makes may not run: its new name is a table of the
  // server's, or cannot be read.
  std::string RenameRefusal(const char* sql) const;

  CallStop& stop_;
  bool client_ = false;
  bool fixed_client_ = false;  // FixClient
  bool own_work_ = false;
  int64_t reads_ = 0;                // reads asked about since the last BeginPreparation
  bool vacuum_ = false;              // a VACUUM runs
  bool stopped_in_prepare_ = false;  // the authorizer stopped the statement
  std::string refusal_;              // why the authorizer refused the statement being prepared
  std::unordered_set<std::string> server_tables_, secret_tables_;  // in upper case
  // The server's table that the CREATE INDEX being prepared is on; and whether the statement
  // renames a table (of the client's: the server's are never altered).
  std::string index_on_server_table_;
  bool renaming_ = false;
  // Why the statement being prepared is refused once prepared: it makes a trigger on a
  // table of the server's, or a view under one's name.
  std::string made_on_server_table_;
};

}  // namespace plat::db
