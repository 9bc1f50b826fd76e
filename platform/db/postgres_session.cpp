#include "platform/db/postgres_session.h"

#include <vector>

#include "platform/db/sql_lexer.h"

namespace plat::db::odbc {

namespace {

// The statement without the ";" after its end when its first word is one of `words`
// (after opening parentheses, when `parenthesised`).
std::optional<std::string> StatementOf(const std::string& text, std::initializer_list<const char*> words,
                                       bool parenthesised) {
  std::vector<sql::Token> tokens = sql::Tokenize(text, sql::Dialect::Postgres);
  size_t i = sql::NextSignificant(tokens, 0);
  while (parenthesised && i < tokens.size() && tokens[i].kind == sql::Tok::Punct && tokens[i].text == "(") {
    i = sql::NextSignificant(tokens, i + 1);
  }
  if (i >= tokens.size()) return std::nullopt;
  bool first = false;
  for (const char* word : words) first = first || sql::IsWord(tokens[i], word);
  if (!first) return std::nullopt;
  // Every ";" after its end goes, the empty statements between them too ("SELECT 1;;").
  std::vector<size_t> ends;
  for (size_t j = i; j < tokens.size(); j = sql::NextSignificant(tokens, j + 1)) {
    if (tokens[j].kind == sql::Tok::Punct && tokens[j].text == ";") {
      ends.push_back(j);
    } else {
      ends.clear();
    }
  }
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(*it));
  return sql::Join(tokens);
}

// A write that hands back rows (INSERT, UPDATE, DELETE ... RETURNING), without its ";".
std::optional<std::string> ReturningWrite(const std::string& text) {
  std::optional<std::string> write = StatementOf(text, {"INSERT", "UPDATE", "DELETE"}, false);
  if (!write) return std::nullopt;
  for (const sql::Token& token : sql::Tokenize(*write, sql::Dialect::Postgres)) {
    if (sql::IsWord(token, "RETURNING")) return write;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Declarable(const std::string& text) {
  return StatementOf(text, {"SELECT", "WITH", "VALUES", "TABLE"}, true);
}

std::string QueriesReadNoRows(const std::string& text, unsigned long& cursors) {
  const std::vector<sql::Token> tokens = sql::Tokenize(text, sql::Dialect::Postgres);
  // The statements, at the semicolons outside parentheses (a rule's actions).
  std::vector<std::string> statements(1);
  int depth = 0;
  for (const sql::Token& token : tokens) {
    if (token.kind == sql::Tok::Punct) {
      if (token.text == "(") ++depth;
      if (token.text == ")" && depth > 0) --depth;
      if (token.text == ";" && depth == 0) {
        statements.emplace_back();
        continue;
      }
    }
    statements.back() += token.text;
  }
  bool any = false;
  for (std::string& statement : statements) {
    if (std::optional<std::string> write = ReturningWrite(statement)) {
      // Its rows stay in the database server: the statement runs as a CTE of a count.
      statement = "WITH ledger_written AS (" + *write + "\n) SELECT count(*) FROM ledger_written";
      any = true;
      continue;
    }
    std::optional<std::string> query = Declarable(statement);
    if (!query) continue;
    // DECLARE takes no statement that writes (in WITH) or makes a table (SELECT INTO):
    // those run as they are. A row lock (FOR UPDATE, FOR NO KEY UPDATE) is no write.
    bool plain = true;
    bool after_lock_word = false;
    for (const sql::Token& token : sql::Tokenize(*query, sql::Dialect::Postgres)) {
      if (token.kind == sql::Tok::Space) continue;
      const bool lock = after_lock_word && sql::IsWord(token, "UPDATE");
      for (const char* word : {"INSERT", "UPDATE", "DELETE", "MERGE", "INTO"}) {
        plain = plain && (lock || !sql::IsWord(token, word));
      }
      after_lock_word = sql::IsWord(token, "FOR") || sql::IsWord(token, "KEY");
    }
    if (!plain) continue;
    const std::string name = "ledger_unread_" + std::to_string(++cursors);
    // The query after a line of its own, which ends a comment that it ends with.
    statement = "DECLARE " + name + " NO SCROLL CURSOR FOR " + *query + "\n; MOVE FORWARD ALL IN " + name +
                "; CLOSE " + name;
    any = true;
  }
  if (!any) return text;
  std::string out;
  for (size_t i = 0; i < statements.size(); ++i) {
    if (i > 0) out += ";";
    out += statements[i];
  }
  return out;
}

}  // namespace plat::db::odbc
