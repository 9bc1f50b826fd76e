// How the ODBC engine reads results: rows as character data, a recordset over one
// statement's result (OdbcRecordset), and a client's query read through a cursor of the
// server's own a piece at a time (PieceRecordset).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/odbc_handles.h"

namespace plat::db::odbc {

[[noreturn]] inline void NotOnOdbc() { throw DbError("not supported on ODBC"); }

[[noreturn]] inline void NoCurrentRecord() { throw DbError("No current record."); }

// Reads the next row of `s` as character data; false after the last row. `bytes`, when
// given, gets the length of the row's texts. A row longer than SetRowBytesLimit's bound
// raises ResultTooLarge: each value is read in pieces (SQLGetData), and counted against
// the bound at its first, before any of it is copied.
bool FetchRow(const Statement& s, SQLSMALLINT columns, std::vector<Value>& row, size_t* bytes = nullptr);

// The names of the columns of `s`'s result, appended to `names`; how many there are.
SQLSMALLINT ColumnNames(const Statement& s, std::vector<std::string>& names);

// A recordset of an ODBC result: it reads rows and changes none.
class ReadOnlyRecordset : public Recordset {
 public:
  void AddNew() override { NotOnOdbc(); }
  void Edit() override { NotOnOdbc(); }
  void SetValue(const std::string&, const Value&) override { NotOnOdbc(); }
  void Update() override { NotOnOdbc(); }
  void CancelUpdate() override {}
  bool Seek(const std::vector<Value>&) override { NotOnOdbc(); }
};

// Rows of an ODBC result, read as character data. ForwardOnly reads row by row; the
// other types read every row at open and can move in both directions. Read-only.
class OdbcRecordset final : public ReadOnlyRecordset {
 public:
  // Takes back a statement once its rows are read, for the next use of the same text.
  using GiveBack = std::function<void(std::unique_ptr<Statement>)>;

  OdbcRecordset(std::unique_ptr<Statement> s, RecordsetType type, GiveBack give_back = nullptr)
      : s_(std::move(s)),
        forward_(type == RecordsetType::ForwardOnly || type == RecordsetType::Stream),
        give_back_(std::move(give_back)) {
    columns_ = ColumnNames(*s_, names_);
    if (columns_ == 0) return;  // a statement without a result: no rows
    if (forward_) {
      rows_.resize(1);
      if (FetchRow(*s_, columns_, rows_[0])) {
        seen_ = 1;
      } else {
        rows_.clear();
      }
      return;
    }
    std::vector<Value> row;
    while (FetchRow(*s_, columns_, row)) rows_.push_back(row);
    Release();
  }
  ~OdbcRecordset() override { Release(); }

  int FieldCount() const override { return static_cast<int>(names_.size()); }
  std::string FieldName(int index) const override {
    if (index < 0 || index >= FieldCount()) throw DbError("column index out of range");
    return names_[static_cast<size_t>(index)];
  }
  Value GetValue(int index) override { return At(index); }
  void AppendText(int index, std::string& out) override { At(index).AppendText(out); }
  size_t TextBound(int index) override { return At(index).TextBound(); }
  int64_t RowBytes() override {
    return IsEOF() || IsBOF() ? 0 : RowTextBytes(rows_[static_cast<size_t>(forward_ ? 0 : pos_)]);
  }

  bool IsEOF() const override { return rows_.empty() || pos_ >= static_cast<long>(rows_.size()); }
  bool IsBOF() const override { return rows_.empty() || pos_ < 0; }
  void MoveNext() override {
    if (IsEOF()) NoCurrentRecord();
    if (!forward_) {
      ++pos_;
      return;
    }
    if (FetchRow(*s_, columns_, rows_[0])) {
      ++seen_;
    } else {
      pos_ = 1;
      Release();
    }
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
    pos_ = rows_.empty() ? 0 : static_cast<long>(rows_.size()) - 1;
  }
  // A forward-only cursor counts the rows it has reached so far.
  long RecordCount() override { return forward_ ? seen_ : static_cast<long>(rows_.size()); }


 private:
  void Scrollable() const {
    if (forward_) throw DbError("forward-only recordset");
  }
  const Value& At(int index) const {
    if (IsEOF() || IsBOF()) NoCurrentRecord();
    if (index < 0 || index >= FieldCount()) throw DbError("column index out of range");
    return rows_[static_cast<size_t>(forward_ ? 0 : pos_)][static_cast<size_t>(index)];
  }
  void Release() {
    if (s_ && give_back_) give_back_(std::move(s_));
    s_.reset();
  }

  std::unique_ptr<Statement> s_;
  bool forward_;
  GiveBack give_back_;
  SQLSMALLINT columns_ = 0;
  std::vector<std::string> names_;
  std::vector<std::vector<Value>> rows_;  // forward-only: the current row only
  long pos_ = 0;
  long seen_ = 0;
};

// The rows of a query through a cursor of the server's own (DECLARE ... CURSOR in the
// query's transaction), fetched a piece at a time as the recordset moves onto them: the
// driver, which reads each result whole, holds one piece, never the whole result, and a
// caller that stops reading fetches no more. The first piece is one row, fetched with the
// cursor's declaration; each later one as many rows as make kPieceBytes at the length of
// the row just read, at most twice the rows of the piece before and kMostPieceRows: a
// FETCH counts rows, not bytes, so the pieces grow only as rows keep coming small, and
// shrink at the first long one. Each row is bounded as FetchRow bounds it. Forward-only and
// read-only; it must not outlive its database. `done` runs once the cursor has ended (its
// last row read, or the recordset gone).
class PieceRecordset final : public ReadOnlyRecordset {
 public:
  // Runs the FETCH of the next `rows` rows and returns its statement, or raises DbError.
  using Fetch = std::function<std::unique_ptr<Statement>(long rows)>;

  static constexpr size_t kPieceBytes = 1 << 20;
  static constexpr long kMostPieceRows = 1000;

  // `first`: the statement of the first piece, one row.
  PieceRecordset(std::unique_ptr<Statement> first, Fetch fetch, std::function<void()> done = nullptr)
      : fetch_(std::move(fetch)), done_(std::move(done)), s_(std::move(first)), asked_(1) {
    try {
      columns_ = ColumnNames(*s_, names_);
      Advance();
    } catch (...) {
      End();
      throw;
    }
  }
  ~PieceRecordset() override { End(); }

  int FieldCount() const override { return static_cast<int>(names_.size()); }
  std::string FieldName(int index) const override {
    if (index < 0 || index >= FieldCount()) throw DbError("column index out of range");
    return names_[static_cast<size_t>(index)];
  }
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
  const Value& At(int index) const {
    if (eof_) NoCurrentRecord();
    if (index < 0 || index >= FieldCount()) throw DbError("column index out of range");
    return row_[static_cast<size_t>(index)];
  }

  void End() {
    s_.reset();
    if (done_) std::exchange(done_, nullptr)();
  }
  void NextPiece(long rows) {
    s_.reset();  // the driver lets the last piece go first
    s_ = fetch_(rows);
    asked_ = rows;
    got_ = 0;
  }
  // Onto the next row: from the piece at hand, else from the next, unless the last piece
  // came short of its rows, which ends the cursor.
  void Advance() {
    for (;;) {
      // A fetch that failed left no piece: the cursor has ended.
      if (!s_) {
        eof_ = true;
        row_.clear();
        End();
        return;
      }
      size_t bytes = 0;
      if (FetchRow(*s_, columns_, row_, &bytes)) {
        ++seen_;
        ++got_;
        last_ = bytes;
        return;
      }
      if (got_ < asked_) {
        eof_ = true;
        row_.clear();
        End();
        return;
      }
      NextPiece(std::clamp<long>(static_cast<long>(kPieceBytes / std::max<size_t>(last_, 1)), 1,
                                 std::min(kMostPieceRows, 2 * asked_)));
    }
  }

  Fetch fetch_;
  std::function<void()> done_;
  std::unique_ptr<Statement> s_;  // the piece at hand
  SQLSMALLINT columns_ = 0;
  std::vector<std::string> names_;
  std::vector<Value> row_;
  long asked_ = 0;      // the rows the piece at hand was fetched for
  long got_ = 0;        // the rows read of it
  size_t last_ = 0;     // the texts of the row just read, in bytes
  long seen_ = 0;
  bool eof_ = false;
};

}  // namespace plat::db::odbc
