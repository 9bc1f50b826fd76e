#include "session/sync.h"

#include <algorithm>
#include <memory>

#include "db/gateway.h"
#include "message/text_utils.h"
#include "net/frame.h"
#include "platform/db/db.h"
#include "platform/memory_shares.h"
#include "net/session_context.h"
#include "tables/record.h"
#include "tables/registry.h"

std::string SinceDate(const std::string& date) {
  if (date.size() < 8) return "0";
  return date.substr(0, 8) + "-00:00:00";
}

namespace {

// A failure's text naming the table whose query it ended.
std::string FailedAt(const TableEntry& table, const plat::db::DbError& e) {
  return std::string("the query of ") + table.name + " failed: " + e.what();
}

std::string SinceClause(const std::string& since) {
  if (since == "0") return std::string();
  return " and updatetime > " + QuoteLiteral(since, '"') + " ";
}

}  // namespace

std::string OnlyTheTable(const std::string& statement) {
  // Every synchronisation query begins so; PostgreSQL reads no child that a client gave it.
  const std::string head = "select * from ";
  if (statement.compare(0, head.size(), head) != 0) return statement;
  return head + "only " + statement.substr(head.size());
}

std::string SyncTableStatement(const std::string& table, const std::string& since) {
  return "select * from " + table + " " + " where 1 " + SinceClause(since);
}

std::string SyncOAEventsStatement(const SessionContext& s, const std::string& since) {
  // A receiver company or department under two bytes (empty, or the blank an empty text is
  // stored as) is no one's, as the live relay has it (CChangeFilter): the session's own
  // under two bytes matches no event.
  std::string receivers;
  if (s.compCode.size() >= 2) receivers += " ( ReceiverCompCode = " + QuoteLiteral(s.compCode, '"') + ") or ";
  if (s.depCode.size() >= 2) receivers += " ( ReceiverDepCode = " + QuoteLiteral(s.depCode, '"') + ") or ";
  return std::string("select * from OAEvents ") + " where ( " + receivers + " ( ReceiverID = " +
         QuoteLiteral(s.userId, '"') + ") ) " + SinceClause(since);
}

CSyncRun::CSyncRun(const SessionContext& session, OnError on_error)
    : on_error_(std::move(on_error)) {
  if (session.userId.empty() || session.userId == " ") return;
  if (const TableEntry* events = FindTableByName("OAEvents"); events && events->desc()) {
    queries_.push_back(Query{events, SyncOAEventsStatement(session, SinceDate(session.previousLogon))});
  }
  const std::string since = SinceDate(session.syncDate);
  for (const TableEntry* table : SynchronisedTables()) {
    if (table->desc() == nullptr) continue;
    queries_.push_back(Query{table, SyncTableStatement(table->name, since)});
  }
  // Every message of a query has the same header but for its user and table: only the
  // body differs.
  CMessageRecord header;
  header.sendto = session.userId;
  header.sendroute = "FIRM";
  header.msgcode = "TS";
  header.size = kSizeScrambled;  // as the reply queue sends it
  header_ = header;
}

CSyncRun::~CSyncRun() = default;

void CSyncRun::Close() {
  rows_.reset();
  rs_.reset();
  sent_ = false;
}

CSyncRun::State CSyncRun::Run(CDbGateway& gateway, const SyncWireSink& queue, const std::function<Next()>& next) {
  while (at_ < queries_.size()) {
    const Query& query = queries_[at_];
    try {
      if (!rs_) {
        rs_ = gateway.OpenStream(gateway.is_odbc() && gateway.database().postgres() ? OnlyTheTable(query.sql)
                                                                                   : query.sql);
        CMessageRecord header = header_;
        header.msgtype = query.table->code;
        header.ToWireText(prefix_);
        rows_ = std::make_unique<CRowText>(*query.table->desc(), *rs_, gateway.is_odbc());
      }
      // Each row is rendered into `scratch_`, which keeps the room of the longest row so
      // far, and its message made from there at its own length: a short row after a long
      // one holds no more than it needs.
      while (!rs_->IsEOF()) {
        scratch_.assign(prefix_);
        rows_->Append(*rs_, scratch_);
        sent_ = true;
        queue(std::string(scratch_));
        const Next then = next ? next() : Next::Go;
        if (then == Next::Stop) {
          Close();
          return State::Stopped;
        }
        rs_->MoveNext();
        if (then == Next::Pause) return State::Paused;
      }
    } catch (const plat::db::StatementStopped& e) {
      Close();
      // The client must not take what it got for all.
      throw plat::db::StatementStopped(FailedAt(*query.table, e), e.sqlstate());
    } catch (const plat::db::DbError& e) {
      const bool sent = sent_;
      Close();
      // Only a table that is missing before its first row is passed by, as the database
      // says when asked (a view or function in its place may raise the same SQLSTATE). Any
      // other failure (a refusal of the table to the server, a cancel, a lock or the
      // database's limits, a lost connection), and any after a row went out, leaves rows
      // untold that the client would take as gone, and the whole ends.
      bool absent = false;
      if (!sent && !gateway.lost() && plat::db::TableMissing(e.sqlstate())) {
        try {
          absent = gateway.TableAbsent(query.table->name);
        } catch (const plat::db::DbError&) {
          // Not known: not passed by.
        }
      }
      if (!absent) throw plat::db::DbError(FailedAt(*query.table, e), e.sqlstate());
      if (on_error_) on_error_(query.table->name, e.what());
    }
    Close();
    ++at_;
  }
  return State::Done;
}

int SyncAll(const SessionContext& session, CDbGateway& gateway, const SyncWireSink& queue,
            const std::function<void(const std::string&, const std::string&)>& on_error, const SyncWanted& wanted) {
  if (session.userId.empty() || session.userId == " ") return 0;
  CSyncRun run(session, on_error);
  run.Run(gateway, queue, [&] { return wanted && !wanted() ? CSyncRun::Next::Stop : CSyncRun::Next::Go; });
  return 1;
}

int SyncAll(const SessionContext& session, CDbGateway& gateway, const SyncSink& queue,
            const std::function<void(const std::string&, const std::string&)>& on_error, const SyncWanted& wanted) {
  return SyncAll(
      session, gateway,
      [&](std::string wire) {
        CMessageRecord m;
        m.FromWireText(wire);
        queue(m);
      },
      on_error, wanted);
}
