// The server's statements with bound values on one PostgreSQL connection (pg_prepared.h).
#include "platform/db/postgres/pg_prepared.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/db/postgres/pg_shape.h"

namespace plat::db::pg {

namespace {

// The text of a double as the server reads it back the same.
std::string DoubleText(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The values of bound parameters as texts, every type left to the server (as the driver
// sent them): a text compares with a column as that column's type.
struct Bound {
  explicit Bound(const std::vector<Value>& params) {
    texts.reserve(params.size());
    for (const Value& v : params) {
      switch (v.kind()) {
        case Value::Kind::Null:
          texts.emplace_back();
          break;
        case Value::Kind::Double:
          texts.push_back(DoubleText(v.AsDouble()));
          break;
        case Value::Kind::Long:
        case Value::Kind::Bool:
          texts.push_back(std::to_string(v.AsLong()));
          break;
        default:
          texts.push_back(v.AsText());
      }
    }
    for (size_t i = 0; i < params.size(); ++i) values.push_back(params[i].IsNull() ? nullptr : texts[i].c_str());
  }
  std::vector<std::string> texts;
  std::vector<const char*> values;
};

}  // namespace

void PreparedRounds::Run(const Connection& c, const Flight& flight, const std::string& sql,
                         const std::vector<Value>& params, const Take& take) {
  const StatementCache::Entry* kept = cache_.Find(sql);
  const bool prepare = kept == nullptr;
  // Whether a failed preparation is told as a run's (only a text prepared now has one).
  const bool seen = prepare && cache_.Seen(sql);
  Statement statement;
  std::string text;
  if (!prepare) {
    statement.name = kept->name;
    statement.markers = kept->markers;
  } else {
    std::vector<PreparedText> texts = PreparedTexts(sql);
    if (texts.size() > 1) {
      RunEach(c, flight, texts, params, take);
      return;
    }
    text = std::move(texts.front().text);
    statement.markers = texts.front().markers;
    statement.name = cache_.Counted(sql);
  }
  try {
    RunPrepared(c, flight, statement, text, prepare, params, take, seen);
  } catch (...) {
    cache_.Failed(sql);
    throw;
  }
  if (!statement.kept) {
    cache_.Failed(sql);
  } else if (prepare && !statement.name.empty()) {
    cache_.Keep(sql, StatementCache::Entry{statement.name, statement.markers});
  }
}

void PreparedRounds::RunEach(const Connection& c, const Flight& flight, const std::vector<PreparedText>& texts,
                             const std::vector<Value>& params, const Take& take) {
  std::vector<std::pair<std::string, Statement>> each;
  int markers = 0;
  for (const PreparedText& text : texts) {
    Statement one;
    one.markers = text.markers;
    markers += one.markers;
    each.emplace_back(text.text, one);
  }
  if (static_cast<int>(params.size()) < markers) throw DbError(kFewerValuesThanMarkers);
  size_t used = 0;
  for (auto& [numbered, one] : each) {
    RunPrepared(c, flight, one, numbered, true,
                std::vector<Value>(params.begin() + static_cast<std::ptrdiff_t>(std::min(used, params.size())),
                                   params.end()),
                take);
    used += static_cast<size_t>(one.markers);
  }
}

void PreparedRounds::RunPrepared(const Connection& c, const Flight& flight, Statement& statement,
                                 const std::string& text, bool prepare, const std::vector<Value>& params,
                                 const Take& take, bool seen) {
  // The values of the markers, no more; fewer are refused before anything is sent.
  if (static_cast<int>(params.size()) < statement.markers) {
    throw DbError(TooFewParameters(static_cast<int>(params.size()), statement.markers));
  }
  const Bound bound(std::vector<Value>(params.begin(), params.begin() + statement.markers));
  const std::string& name = statement.name;
  const bool begin = c.transaction.TakeBegin();
  const int executed = (begin ? 1 : 0) + (prepare ? 1 : 0);
  const int count = static_cast<int>(bound.values.size());
  RoundFailure failed;
  bool preparation_failed = false;  // the first failure was the preparation's
  const Link::Round round = c.link.Run(
      [&](PGconn* conn) {
        if (begin && PQsendQueryParams(conn, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) != 1) return false;
        if (prepare && PQsendPrepare(conn, name.c_str(), text.c_str(), 0, nullptr) != 1) return false;
        return PQsendQueryPrepared(conn, name.c_str(), count, bound.values.data(), nullptr, nullptr, 0) == 1;
      },
      true,
      [&](int command, const PGresult* r) {
        const bool preparing = prepare && command == executed - 1;
        if (!failed.any() && preparing && PQresultStatus(r) == PGRES_FATAL_ERROR) preparation_failed = true;
        failed.Note(r, preparing && !seen ? kPreparing : kExecuting);
        if (command == executed) take(r);
      },
      flight.limits);
  c.sent = round.sent;
  // The round's first command is its BEGIN, its preparation or its run (a text that ran
  // before is told as run, as its failed preparation would be).
  failed.NoteFarewell(round, prepare && !begin && !seen ? kPreparing : kExecuting);
  if (round.cut) return;  // what `take` kept tells why
  failed.AfterCancel(c.link, round);
  const bool prepared = !prepare || (!round.ended && !preparation_failed);
  statement.kept = prepared && !failed.any() && !round.ended;
  if (!name.empty() && prepared && !statement.kept && !c.link.lost()) cache_.Drop(name);
  if (round.ended || failed.any()) failed.Raise(c.link, round, flight, c.scope_time_up, true);
}

}  // namespace plat::db::pg
