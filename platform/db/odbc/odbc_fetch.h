// How the ODBC engine reads results: rows as character data and a recordset over one
// statement's result (OdbcRecordset).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/odbc/odbc_handles.h"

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

}  // namespace plat::db::odbc
