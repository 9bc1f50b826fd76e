#include "platform/db/client_sql.h"

#include <cctype>
#include <vector>

#include "platform/db/db.h"
#include "platform/text.h"

namespace plat::db::sql {

namespace {

bool IsPunct(const Token& t, std::string_view p) { return t.kind == Tok::Punct && t.text == p; }

// The first token from `i` on that is neither Space nor the ";" of an empty statement.
size_t FirstOfStatement(const std::vector<Token>& tokens, size_t i) {
  for (i = NextSignificant(tokens, i); i < tokens.size() && IsPunct(tokens[i], ";");) {
    i = NextSignificant(tokens, i + 1);
  }
  return i;
}

// The words that make the statement from `first` on one that controls transactions, or
// empty.
std::string TransactionControl(const std::vector<Token>& tokens, size_t first) {
  const size_t i = FirstOfStatement(tokens, first);
  if (i >= tokens.size() || tokens[i].kind != Tok::Word) return std::string();
  const Token& word = tokens[i];
  std::string upper = word.text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* alone : {"BEGIN", "COMMIT", "END", "ROLLBACK", "ABORT", "SAVEPOINT", "RELEASE"}) {
    if (IsWord(word, alone)) return upper;
  }
  const size_t next = NextSignificant(tokens, i + 1);
  if ((IsWord(word, "START") || IsWord(word, "PREPARE")) && next < tokens.size() &&
      IsWord(tokens[next], "TRANSACTION")) {
    return upper + " TRANSACTION";
  }
  return std::string();
}

std::string Refusal(const std::string& words) {
  return "client SQL may not begin, end or roll back a transaction, nor set or release a savepoint: " + words +
         " is the server's own";
}

}  // namespace

std::string StatementRefusal(std::string_view statement, Dialect dialect) {
  const std::string words = TransactionControl(Tokenize(statement, dialect), 0);
  return words.empty() ? std::string() : Refusal(words);
}

std::string ClientSqlRefusal(std::string_view sql, Dialect dialect, bool one_statement) {
  const std::vector<Token> tokens = Tokenize(sql, dialect);
  bool statement_seen = false;
  for (size_t first = 0; first < tokens.size();) {
    size_t end = first;
    while (end < tokens.size() && !IsPunct(tokens[end], ";")) ++end;
    if (NextSignificant(tokens, first) < end) {
      if (statement_seen && one_statement) return kOneStatementOnly;
      statement_seen = true;
      if (const std::string words = TransactionControl(tokens, first); !words.empty()) return Refusal(words);
    }
    first = end + 1;
  }
  return std::string();
}

void RefuseUnlessGbk(std::string_view sql) {
  const std::string fault = GbkFault(sql);
  if (!fault.empty()) throw DbError("the statement is not a GBK text: " + fault);
}

}  // namespace plat::db::sql
