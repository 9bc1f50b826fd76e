// The rows of the PostgreSQL engine's reads: each row taken from libpq and bounded
// (RowSink), the database server's own measure of a row put around a query (RowChecked),
// the recordsets of a result read whole or through a cursor a piece at a time
// (PieceRecordset), and the texts and rounds of such a cursor (CursorReads).
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/postgres/pg_shape.h"

namespace plat::db::pg {

using Row = std::vector<Value>;

[[noreturn]] void NotHere();
[[noreturn]] void NoCurrentRecord();

// How the database server measures the rows of a query before it sends them (RowChecked):
// the types of the query's own columns, as described before the check was put around it.
// Each row carries them, then the check's mark as one column more (`marked`; a query that
// sends only rows found short, RowShortWhere, carries none).
struct RowCheck {
  std::vector<Oid> types;
  bool marked = true;
};

// The rows of one statement of a round, as they arrive: the names of its columns, each row's
// values as the driver shaped them, each row bounded by RowBytesLimit before it is copied.
// Under a check (RowCheck) the values are shaped by the query's own types, and a row that
// the database server marked as past the bound (its values left out) is refused as one
// measured here is, without the connection's input having grown for it.
class RowSink {
 public:
  // `keep`: whether rows are kept (false: each is let go as it comes); `shape`: what the
  // data source changes in the values' texts.
  explicit RowSink(bool keep, std::shared_ptr<const RowCheck> check = nullptr, const AnswerShape& shape = AnswerShape());

  void Take(const PGresult* r);

  std::vector<std::string>& names() { return names_; }
  // The names of the columns, given before any result is taken (a check's columns are the
  // query's, under names of its own): as many as the check's types.
  void set_names(std::vector<std::string> names) { names_ = std::move(names); }
  std::vector<Row>& rows() { return rows_; }
  // The refusal of a row past the bound, after the rows before it; null: none.
  std::exception_ptr overflow() const { return overflow_; }
  // A recordset of the rows, which raises the refusal where the row past the bound comes
  // (at once, when it is the first or the recordset moves both ways).
  std::unique_ptr<Recordset> Open(RecordsetType type);
  size_t last_bytes() const { return last_bytes_; }

 private:
  // The names and types of the columns, from the first result with rows.
  void Describe(const PGresult* r);
  // Row `row` of `r`, its values shaped by their types.
  Row Values(const PGresult* r, int row, int fields) const;
  void Refuse();

  bool keep_;
  int64_t limit_;
  std::shared_ptr<const RowCheck> check_;
  AnswerShape shape_;
  bool described_ = false;
  std::vector<std::string> names_;
  std::vector<Oid> types_;
  std::vector<Row> rows_;
  size_t last_bytes_ = 0;
  std::exception_ptr overflow_;
};

// `query` as the database server runs it with each row measured before it is sent, for the
// columns of `types` (the query's own, in order); empty when none of them need measuring
// (ShortText). Each row comes as the query's values, then a truth value of the check's own:
// true for a row whose measured values take more than `limit` bytes as the connection
// receives them, whose measured values are then left out (null). No text of the query can
// set it: it is computed outside the query, from what the query returned.
//
// A binary string is measured by its hex text (two digits a byte and "\x"); any other value
// by its text in the database's encoding, without reading a long stored text, and in the
// connection's encoding (GB18030) only where the two could fall on either side of the
// bound: a character takes at most four times its bytes in another encoding (PostgreSQL's
// own bound of a conversion) and at least half of them. A text keeps its trailing blanks,
// one byte each in every encoding.
//
// The query runs as it is, in parentheses of its own, and its rows keep their order; each
// of its values and the check are computed once a row (the query and the check each stay
// apart: OFFSET 0). Every name of the check is qualified, so that nothing of the database's
// own schemas stands in for it.
std::string RowChecked(const std::string& query, const std::vector<Oid>& types, int64_t limit);

// The condition that a row whose columns are the expressions `values`, of the types
// `types`, is short by the first measure of RowChecked (every text counted by its bytes in
// the database, which it takes at most four times over in the connection's encoding), for
// a query's own WHERE: a read by key then sends a row only when it is short, and pays for
// the whole check only when it sends none. The database server evaluates it in the scan
// of the table, at a fraction of the cost of a check put around the query. Empty when
// nothing is measured.
std::string RowShortWhere(const std::vector<std::string>& values, const std::vector<Oid>& types, int64_t limit);

// Whether the lexer of the database server fails on `text` before anything of it runs: a
// literal, quoted name or comment that runs to its end.
bool Unclosed(const std::string& text);

// A recordset of a result read whole: it reads rows and changes none.
class ReadOnlyRecordset : public Recordset {
 public:
  void AddNew() override { NotHere(); }
  void Edit() override { NotHere(); }
  void SetValue(const std::string&, const Value&) override { NotHere(); }
  void Update() override { NotHere(); }
  void CancelUpdate() override {}
  bool Seek(const std::vector<Value>&) override { NotHere(); }
};

// The rows of a query through a cursor of the server's own (DECLARE ... CURSOR in the
// query's transaction), fetched a piece at a time as the recordset moves onto them, so that
// no more than a piece is held and a caller that stops reading fetches no more. The first
// piece is one row, fetched with the declaration; each later one as many rows as make
// kPieceBytes at the length of the longest row read so far, at most twice the rows of the
// piece before and kMostPieceRows. Forward-only and read-only; it must not outlive its
// database. `done` runs once the cursor has ended (its last row read, or the recordset gone).
class PieceRecordset final : public ReadOnlyRecordset {
 public:
  struct Piece {
    std::vector<std::string> names;
    std::vector<Row> rows;
    size_t longest = 0;  // the bytes of its longest row
    std::exception_ptr overflow;  // raised after its rows: a row past the bound
  };
  // Fetches the next `rows` rows, or raises DbError.
  using Fetch = std::function<Piece(long rows)>;

  static constexpr size_t kPieceBytes = 1 << 20;
  static constexpr long kMostPieceRows = 1000;

  PieceRecordset(Piece first, Fetch fetch, std::function<void()> done);
  ~PieceRecordset() override { End(); }

  int FieldCount() const override { return static_cast<int>(names_.size()); }
  std::string FieldName(int index) const override;
  Value GetValue(int index) override { return At(index); }
  void AppendText(int index, std::string& out) override { At(index).AppendText(out); }
  size_t TextBound(int index) override { return At(index).TextBound(); }
  int64_t RowBytes() override { return RowTextBytes(row_); }
  bool IsEOF() const override { return eof_; }
  bool IsBOF() const override { return eof_ && seen_ == 0; }
  void MoveNext() override {
    if (eof_) NoCurrentRecord();
    Advance();
  }
  void MovePrev() override { Forward(); }
  void MoveFirst() override { Forward(); }
  void MoveLast() override { Forward(); }
  long RecordCount() override { return seen_; }

 private:
  [[noreturn]] static void Forward() { throw DbError("forward-only recordset"); }
  const Value& At(int index) const;

  void End();
  void Take(Piece piece);
  // Onto the next row: from the piece at hand, else from the next, unless the last piece
  // came short of its rows, which ends the cursor.
  void Advance();

  Fetch fetch_;
  std::function<void()> done_;
  std::vector<std::string> names_;
  std::vector<Row> piece_;
  size_t at_ = 0;
  Row row_;
  long asked_ = 0;
  size_t longest_ = 0;
  long seen_ = 0;
  bool eof_ = false;
  std::exception_ptr overflow_;
};

// Runs a text of statements as the connection's next round: each result of statement n (of
// the text) goes to `take`.
using RunText = std::function<void(const std::string& text, const std::function<void(int, const PGresult*)>& take)>;

// The texts and rounds of one cursor of the server's own (PieceRecordset), on the rounds
// of `run`. `held`: declared WITH HOLD, beyond the transaction of its declaration.
class CursorReads {
 public:
  CursorReads(RunText run, std::string name, bool held, const AnswerShape& shape = AnswerShape());

  // What the declaration came to: its first piece, the check its rows carry (null: none),
  // and whether a held cursor is closed already (no rows: nothing is left to close).
  struct First {
    PieceRecordset::Piece piece;
    std::shared_ptr<const RowCheck> check;
    bool closed = false;
  };
  // Declares the cursor for `query`, `scope` in front, and fetches its first piece.
  // `probe`: the server's own query, which moves onto its first row before it is fetched.
  //
  // Under the bound of one row (RowBytesLimit) the database server measures each row
  // before it sends it, where a column can be long (RowChecked): libpq reads a row whole
  // before it can be measured here. The query is first declared as it is and its columns
  // described, no row read, so that whatever is wrong with it is told in the words and at
  // the places it always was, and the check is put only around a text that the database
  // server has taken as one whole query; then the cursor is declared again with the check.
  First Declare(const std::string& query, const std::string& scope, bool probe) const;

  // The next `rows` rows.
  PieceRecordset::Piece Fetch(long rows, const std::shared_ptr<const RowCheck>& check) const;

 private:
  // The columns of a result: their names and types, and the rows that a MOVE passed (-1:
  // none asked for).
  struct Columns {
    std::vector<std::string> names;
    std::vector<Oid> types;
    long moved = -1;
  };

  // The declaration of the cursor for `what`, after which a statement follows.
  std::string Declaration(bool hold, const std::string& what) const;
  // Once `text` (the query declared as it is) has described `columns`: the cursor declared
  // again, with the check where it is needed, and its first piece.
  First DeclareChecked(const std::string& query, Columns columns, int64_t limit) const;
  // The columns of statement `wanted` of `text`, a query that returns no row, and the rows
  // that its statement `move` passed.
  Columns Describe(const std::string& text, int wanted, int move) const;
  // The rows of statement `wanted` of `text`, with the length of its longest row; `check`:
  // the cursor's rows carry the database server's measure (RowChecked).
  PieceRecordset::Piece FetchPiece(const std::string& text, int wanted, std::shared_ptr<const RowCheck> check) const;

  RunText run_;
  std::string name_;
  bool held_;
  AnswerShape shape_;
};

}  // namespace plat::db::pg
