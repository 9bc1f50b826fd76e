// The rows of the PostgreSQL engine's reads (pg_rows.h): the bound of each row as it
// arrives, the database server's measure of a query's rows, the recordsets over them and
// the rounds of a cursor read a piece at a time.
#include "platform/db/postgres/pg_rows.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/db/postgres/pg_link.h"
#include "platform/db/postgres/pg_shape.h"
#include "platform/db/row_bound.h"
#include "platform/db/sql_lexer.h"

namespace plat::db::pg {

void NotHere() { throw DbError("not supported on ODBC"); }
void NoCurrentRecord() { throw DbError("No current record."); }

RowSink::RowSink(bool keep, std::shared_ptr<const RowCheck> check, const AnswerShape& shape)
    : keep_(keep), limit_(RowBytesLimit()), check_(std::move(check)), shape_(shape) {}

void RowSink::Describe(const PGresult* r) {
  described_ = true;
  const int n = check_ ? static_cast<int>(check_->types.size()) : PQnfields(r);
  // Names given before the rows came (set_names) stay.
  const bool named = !names_.empty();
  if (!named) names_.reserve(static_cast<size_t>(n));
  types_.reserve(static_cast<size_t>(n));
  for (int c = 0; c < n; ++c) {
    if (!named) names_.emplace_back(PQfname(r, c));
    types_.push_back(check_ ? check_->types[static_cast<size_t>(c)] : PQftype(r, c));
  }
}

Row RowSink::Values(const PGresult* r, int row, int fields) const {
  Row values;
  values.reserve(static_cast<size_t>(fields));
  for (int c = 0; c < fields; ++c) {
    if (PQgetisnull(r, row, c)) {
      values.emplace_back();
    } else {
      values.push_back(Value::Text(ValueText(types_[static_cast<size_t>(c)], PQgetvalue(r, row, c),
                                             PQgetlength(r, row, c), shape_)));
    }
  }
  return values;
}

void RowSink::Take(const PGresult* r) {
  const ExecStatusType status = PQresultStatus(r);
  if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) return;
  if (!described_) Describe(r);
  const int fields = static_cast<int>(names_.size());
  for (int row = 0; row < PQntuples(r) && !overflow_; ++row) {
    if (check_ && check_->marked && !PQgetisnull(r, row, fields) && PQgetvalue(r, row, fields)[0] == 't') {
      // Past the bound as the database server measured it: the rows before it stay, the
      // rest of the piece is let go as it comes.
      Refuse();
      return;
    }
    int64_t bytes = 0;
    for (int c = 0; c < fields; ++c) bytes += PQgetlength(r, row, c);
    if (limit_ > 0 && bytes > limit_) {
      // The rows before it stay; the rest is not read, and the connection, whose input
      // grew for the row, is ended with it (a request after it waits for the renewal).
      // Under the check only the values it does not measure, a few bytes each, can take
      // a row past the bound: the connection stays, as after a row that it refused.
      Refuse();
      if (check_) return;
      throw EndNow{};
    }
    last_bytes_ = static_cast<size_t>(bytes);
    if (!keep_) continue;
    rows_.push_back(Values(r, row, fields));
  }
}

void RowSink::Refuse() {
  try {
    RaiseRowTooLarge(limit_);
  } catch (const ResultTooLarge&) {
    overflow_ = std::current_exception();
  }
}

namespace {

// Whether the values of a column of type `type` take a few bytes as text at most (a
// number of fixed size, a time, a truth value), so that the database server need not
// measure them.
bool ShortText(Oid type) {
  switch (type) {
    case 16:    // bool
    case 18:    // "char"
    case 19:    // name
    case 20:    // int8
    case 21:    // int2
    case 23:    // int4
    case 26:    // oid
    case 700:   // float4
    case 701:   // float8
    case 790:   // money
    case 1082:  // date
    case 1083:  // time
    case 1114:  // timestamp
    case 1184:  // timestamptz
    case 1186:  // interval
    case 1266:  // timetz
    case 2950:  // uuid
      return true;
    default:
      return false;
  }
}

// OPERATOR(...) binds as every other operator, left to right: each in parentheses.
std::string Op(const std::string& left, const char* name, const std::string& right) {
  return "(" + left + " OPERATOR(pg_catalog." + name + ") " + right + ")";
}

// In 64 bits from the first term on.
std::string Sum(const std::vector<std::string>& terms) {
  std::string out;
  for (const std::string& term : terms) {
    const std::string bytes = "COALESCE(" + term + ", 0)";
    out = out.empty() ? "CAST(" + bytes + " AS pg_catalog.int8)" : Op(out, "+", bytes);
  }
  return out;
}

// The measures of a row's columns that the check adds up: the binary strings', the texts'
// in the database's encoding, and the texts' in the connection's.
struct Measures {
  std::vector<std::string> binary, text, converted;
};

// The measures of column `name` of type `type` (one that ShortText leaves out).
void Measure(const std::string& name, Oid type, Measures& m) {
  const std::string in_connection = "pg_catalog.pg_client_encoding()";
  if (type == 17) {  // bytea
    m.binary.push_back(Op(Op("2", "*", "CAST(pg_catalog.octet_length(" + name + ") AS pg_catalog.int8)"), "+", "2"));
    return;
  }
  const bool plain = type == 25 || type == 1042 || type == 1043;  // text, bpchar, varchar
  const std::string as_text = "CAST(" + name + " AS pg_catalog.text)";
  m.text.push_back("pg_catalog.octet_length(" + (plain ? name : as_text) + ")");
  std::string exact = "pg_catalog.octet_length(pg_catalog.convert_to(" + as_text + ", " + in_connection + "))";
  if (type == 1042) {
    // bpchar as text is without its trailing blanks.
    exact = Op(Op(exact, "+", "pg_catalog.octet_length(" + name + ")"), "-", "pg_catalog.octet_length(" + as_text + ")");
  }
  m.converted.push_back(exact);
}

// Whether a row is short by its first measure, which counts every text at the most it
// can take in the connection's encoding; empty when no text is measured.
std::string Short(const Measures& m, int64_t limit) {
  const std::string b = Sum(m.binary);
  const std::string t = Sum(m.text);
  if (t.empty()) return std::string();
  const std::string least = b.empty() ? t : Op(b, "+", Op("4", "*", t));
  return Op(least, "<=", b.empty() ? std::to_string(limit / 4) : std::to_string(limit));
}

// Whether a row is past `limit`, from its measures; empty when nothing is measured.
std::string Past(const Measures& m, int64_t limit) {
  const std::string b = Sum(m.binary);
  const std::string t = Sum(m.text);
  const std::string bound = std::to_string(limit);
  if (t.empty()) {
    if (b.empty()) return std::string();
    return Op(b, ">", bound);
  }
  const std::string most = b.empty() ? t : Op(Op("2", "*", b), "+", t);
  const std::string exact = b.empty() ? Sum(m.converted) : Op(b, "+", Sum(m.converted));
  return "CASE WHEN " + Short(m, limit) + " THEN false WHEN " + Op(most, ">", std::to_string(2 * limit)) +
         " THEN true ELSE " + Op(exact, ">", bound) + " END";
}

// The names that the check gives the query's columns, and their measures.
void Columns(const std::vector<Oid>& types, std::string& names, Measures& measures) {
  for (size_t c = 0; c < types.size(); ++c) {
    const std::string name = "ledger_c" + std::to_string(c + 1);
    names += (c > 0 ? ", " : "") + name;
    if (!ShortText(types[c])) Measure(name, types[c], measures);
  }
}

}  // namespace

std::string RowChecked(const std::string& query, const std::vector<Oid>& types, int64_t limit) {
  std::string names, values;
  Measures measures;
  Columns(types, names, measures);
  for (size_t c = 0; c < types.size(); ++c) {
    const std::string name = "ledger_c" + std::to_string(c + 1);
    values += ShortText(types[c]) ? "ledger_checked." + name + ", "
                                  : "CASE WHEN ledger_checked.ledger_past THEN NULL ELSE ledger_checked." + name + " END, ";
  }
  const std::string past = Past(measures, limit);
  if (past.empty()) return std::string();
  // The query first (in a WITH that the database server folds into the check, unless the
  // query calls a volatile function), so that what the database server shows of a statement
  // that runs (the head of its text) shows it.
  return "WITH ledger_rows AS (SELECT * FROM (" + query + "\n) ledger_query OFFSET 0) SELECT " + values +
         "ledger_checked.ledger_past FROM (SELECT ledger_row.*, " + past + " AS ledger_past FROM ledger_rows ledger_row (" +
         names + ") OFFSET 0) ledger_checked";
}

std::string RowShortWhere(const std::vector<std::string>& values, const std::vector<Oid>& types, int64_t limit) {
  Measures measures;
  for (size_t c = 0; c < types.size() && c < values.size(); ++c) {
    if (!ShortText(types[c])) Measure("(" + values[c] + ")", types[c], measures);
  }
  return Short(measures, limit);
}

bool Unclosed(const std::string& text) {
  for (const sql::Token& token : sql::Tokenize(text, sql::Dialect::Postgres)) {
    if (token.unclosed) return true;
  }
  return false;
}

namespace {

// The rows of a result, all read when it opens. ForwardOnly and Stream move forward only and
// count the rows reached so far; the other types move in both directions.
class RowsRecordset final : public ReadOnlyRecordset {
 public:
  // `overflow`: raised by the move past the last of `rows` (forward only).
  RowsRecordset(std::vector<std::string> names, std::vector<Row> rows, RecordsetType type,
                std::exception_ptr overflow = nullptr, std::vector<bool> bytes = {})
      : names_(std::move(names)),
        rows_(std::move(rows)),
        bytes_(std::move(bytes)),
        forward_(type == RecordsetType::ForwardOnly || type == RecordsetType::Stream),
        seen_(rows_.empty() ? 0 : 1),
        overflow_(std::move(overflow)) {}

  int FieldCount() const override { return static_cast<int>(names_.size()); }
  std::string FieldName(int index) const override {
    if (index < 0 || index >= FieldCount()) throw DbError("column index out of range");
    return names_[static_cast<size_t>(index)];
  }
  Value GetValue(int index) override { return At(index); }
  bool IsBytes(int index) override {
    return !At(index).IsNull() && static_cast<size_t>(index) < bytes_.size() && bytes_[static_cast<size_t>(index)];
  }
  void AppendText(int index, std::string& out) override { At(index).AppendText(out); }
  size_t TextBound(int index) override { return At(index).TextBound(); }
  int64_t RowBytes() override { return IsEOF() || IsBOF() ? 0 : RowTextBytes(rows_[static_cast<size_t>(pos_)]); }
  bool IsEOF() const override { return rows_.empty() || pos_ >= static_cast<long>(rows_.size()); }
  bool IsBOF() const override { return rows_.empty() || pos_ < 0; }
  void MoveNext() override {
    if (IsEOF()) NoCurrentRecord();
    if (overflow_ && pos_ + 1 >= static_cast<long>(rows_.size())) std::rethrow_exception(overflow_);
    if (forward_) {
      // What is behind is let go.
      rows_[static_cast<size_t>(pos_)].clear();
      rows_[static_cast<size_t>(pos_)].shrink_to_fit();
      if (pos_ + 1 < static_cast<long>(rows_.size())) ++seen_;
    }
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
    pos_ = rows_.empty() ? 0 : static_cast<long>(rows_.size()) - 1;
  }
  long RecordCount() override { return forward_ ? seen_ : static_cast<long>(rows_.size()); }

 private:
  void Scrollable() const {
    if (forward_) throw DbError("forward-only recordset");
  }
  const Value& At(int index) const {
    if (IsEOF() || IsBOF()) NoCurrentRecord();
    if (index < 0 || index >= FieldCount()) throw DbError("column index out of range");
    return rows_[static_cast<size_t>(pos_)][static_cast<size_t>(index)];
  }
  std::vector<std::string> names_;
  std::vector<Row> rows_;
  std::vector<bool> bytes_;  // by column: bytea
  bool forward_;
  long pos_ = 0;
  long seen_ = 0;
  std::exception_ptr overflow_;
};

}  // namespace

std::unique_ptr<Recordset> RowSink::Open(RecordsetType type) {
  const bool forward = type == RecordsetType::ForwardOnly || type == RecordsetType::Stream;
  if (overflow_ && (rows_.empty() || !forward)) std::rethrow_exception(overflow_);
  std::vector<bool> bytes;
  for (Oid t : types_) bytes.push_back(t == kByteaType);
  return std::make_unique<RowsRecordset>(std::move(names_), std::move(rows_), type, overflow_, std::move(bytes));
}

PieceRecordset::PieceRecordset(Piece first, Fetch fetch, std::function<void()> done)
    : fetch_(std::move(fetch)), done_(std::move(done)), names_(std::move(first.names)), asked_(1) {
  try {
    Take(std::move(first));
    Advance();
  } catch (...) {
    End();
    throw;
  }
}

std::string PieceRecordset::FieldName(int index) const {
  if (index < 0 || index >= FieldCount()) throw DbError("column index out of range");
  return names_[static_cast<size_t>(index)];
}

const Value& PieceRecordset::At(int index) const {
  if (eof_) NoCurrentRecord();
  if (index < 0 || index >= FieldCount()) throw DbError("column index out of range");
  if (static_cast<size_t>(index) >= row_.size()) NoCurrentRecord();  // left by a failed move
  return row_[static_cast<size_t>(index)];
}

void PieceRecordset::End() {
  piece_.clear();
  if (done_) std::exchange(done_, nullptr)();
}

void PieceRecordset::Take(Piece piece) {
  piece_ = std::move(piece.rows);
  at_ = 0;
  longest_ = std::max(longest_, piece.longest);
  overflow_ = std::move(piece.overflow);
}

void PieceRecordset::Advance() {
  for (;;) {
    if (at_ < piece_.size()) {
      row_ = std::move(piece_[at_++]);
      ++seen_;
      return;
    }
    if (overflow_) {
      // Raised once: the piece came short of its rows, so the next move ends the cursor.
      End();
      std::rethrow_exception(std::exchange(overflow_, nullptr));
    }
    if (static_cast<long>(piece_.size()) < asked_) {
      eof_ = true;
      row_.clear();
      End();
      return;
    }
    const long rows = std::clamp<long>(static_cast<long>(kPieceBytes / std::max<size_t>(longest_, 1)), 1,
                                       std::min(kMostPieceRows, 2 * asked_));
    // The last piece goes first, and the row just left.
    piece_.clear();
    Row().swap(row_);
    Take(fetch_(rows));
    asked_ = rows;
  }
}

CursorReads::CursorReads(RunText run, std::string name, bool held, const AnswerShape& shape)
    : run_(std::move(run)), name_(std::move(name)), held_(held), shape_(shape) {}

// The query after a line of its own, which ends a comment that it ends with.
std::string CursorReads::Declaration(bool hold, const std::string& what) const {
  return "DECLARE " + name_ + " NO SCROLL CURSOR " + (hold ? "WITH HOLD " : "") + "FOR " + what + "\n; ";
}

CursorReads::First CursorReads::Declare(const std::string& query, const std::string& scope, bool probe) const {
  const std::string fetch = "FETCH FORWARD ";
  const int wanted = scope.empty() ? 1 : 2;
  const int64_t limit = RowBytesLimit();
  First first;
  // Without a bound, or for a text that the database server's lexer refuses before
  // anything runs: the declaration and the first piece in one round trip.
  if (limit <= 0 || Unclosed(query)) {
    first.piece = FetchPiece(scope + Declaration(held_, query) + fetch + "1 FROM " + name_, wanted, nullptr);
    return first;
  }
  // The server's own query (a synchronisation's, of many tables that mostly have no row to
  // send) moves onto its first row, which is not sent: a query without rows is then
  // answered by this one round trip. A held cursor is closed within the transaction that
  // declared it, so that the database server keeps none of its rows.
  std::string text = scope + Declaration(held_, query) + fetch + "0 FROM " + name_;
  if (probe) text += "; MOVE FORWARD 1 IN " + name_;
  if (held_) text += "; CLOSE " + name_;
  Columns columns = Describe(text, wanted, probe ? wanted + 1 : -1);
  if (probe && columns.moved == 0) {
    first.closed = held_;
    first.piece.names = std::move(columns.names);
    return first;
  }
  return DeclareChecked(query, std::move(columns), limit);
}

CursorReads::First CursorReads::DeclareChecked(const std::string& query, Columns columns, int64_t limit) const {
  First first;
  const std::string checked = RowChecked(query, columns.types, limit);
  if (!checked.empty()) first.check = std::make_shared<const RowCheck>(RowCheck{std::move(columns.types)});
  std::string text;
  int statement = 0;
  if (held_) {
    text = Declaration(true, checked.empty() ? query : checked);
    statement = 1;
  } else {
    // Declared again also without the check: the database server shows the query while
    // its first row is computed.
    text = "CLOSE " + name_ + "; " + Declaration(false, checked.empty() ? query : checked);
    statement = 2;
  }
  first.piece = FetchPiece(text + "FETCH FORWARD 1 FROM " + name_, statement, first.check);
  // The check's columns are the query's, under names of its own.
  first.piece.names = std::move(columns.names);
  return first;
}

PieceRecordset::Piece CursorReads::Fetch(long rows, const std::shared_ptr<const RowCheck>& check) const {
  return FetchPiece("FETCH FORWARD " + std::to_string(rows) + " FROM " + name_, 0, check);
}

CursorReads::Columns CursorReads::Describe(const std::string& text, int wanted, int move) const {
  Columns columns;
  run_(text, [&](int statement, const PGresult* r) {
    if (statement == move && PQresultStatus(r) == PGRES_COMMAND_OK) {
      columns.moved = std::atol(PQcmdTuples(const_cast<PGresult*>(r)));
    }
    if (statement != wanted || PQresultStatus(r) != PGRES_TUPLES_OK) return;
    for (int c = 0; c < PQnfields(r); ++c) {
      columns.names.emplace_back(PQfname(r, c));
      columns.types.push_back(PQftype(r, c));
    }
  });
  return columns;
}

PieceRecordset::Piece CursorReads::FetchPiece(const std::string& text, int wanted,
                                              std::shared_ptr<const RowCheck> check) const {
  PieceRecordset::Piece piece;
  RowSink rows(true, std::move(check), shape_);
  run_(text, [&](int statement, const PGresult* r) {
    if (statement != wanted) return;
    rows.Take(r);
    if (PQresultStatus(r) == PGRES_SINGLE_TUPLE) piece.longest = std::max(piece.longest, rows.last_bytes());
  });
  piece.names = std::move(rows.names());
  piece.rows = std::move(rows.rows());
  piece.overflow = rows.overflow();
  return piece;
}

}  // namespace plat::db::pg
