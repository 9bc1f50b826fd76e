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

std::string SyncTableStatement(const std::string& table, const std::string& since) {
  return "select * from " + table + " " + " where 1 " + SinceClause(since);
}

std::string SyncOAEventsStatement(const SessionContext& s, const std::string& since) {
  return std::string("select * from OAEvents ") + " where ( ( ReceiverCompCode = " +
         QuoteLiteral(s.compCode, '"') + ") " + " or ( ReceiverDepCode = " +
         QuoteLiteral(s.depCode, '"') + ") " + " or ( ReceiverID = " + QuoteLiteral(s.userId, '"') +
         ") ) " + SinceClause(since);
}

int SyncQuery(const TableEntry& table, const std::string& jet_sql, const SessionContext& session,
              CDbGateway& gateway, const SyncWireSink& queue, const SyncWanted& wanted) {
  const TableDesc* desc = table.desc();
  if (desc == nullptr) return 1;
  std::unique_ptr<plat::db::Recordset> rs = gateway.OpenStream(jet_sql);
  // Every message of the query has the same header: only the body differs.
  CMessageRecord header;
  header.sendto = session.userId;
  header.sendroute = "FIRM";
  header.msgtype = table.code;
  header.msgcode = "TS";
  header.size = kSizeScrambled;  // as the reply queue sends it
  std::string prefix;
  header.ToWireText(prefix);
  const CRowText rows(*desc, *rs, gateway.is_odbc());
  // Each row is rendered into `scratch`, which keeps the room of the longest row so far,
  // and its message made from there at its own length: a short row after a long one holds
  // no more than it needs.
  std::string scratch;
  const int share = plat::memory::ShareOf(session.accountSet);
  for (; !rs->IsEOF(); rs->MoveNext()) {
    scratch.assign(prefix);
    rows.Append(*rs, scratch);
    queue(plat::memory::Counted(std::string(scratch), share));
    if (wanted && !wanted()) return 0;
  }
  return 1;
}

int SyncAll(const SessionContext& session, CDbGateway& gateway, const SyncWireSink& queue,
            const std::function<void(const std::string&, const std::string&)>& on_error, const SyncWanted& wanted) {
  if (session.userId.empty() || session.userId == " ") return 0;
  // false once the connection wants no more.
  auto run = [&](const TableEntry& table, const std::string& sql) {
    bool sent = false;  // a row of the table went out
    const SyncWireSink counted = [&](std::shared_ptr<const std::string> wire) {
      sent = true;
      queue(std::move(wire));
    };
    try {
      return SyncQuery(table, sql, session, gateway, counted, wanted) == 1;
    } catch (const plat::db::StatementStopped& e) {
      // The client must not take what it got for all.
      throw plat::db::StatementStopped(FailedAt(table, e), e.sqlstate());
    } catch (const plat::db::DbError& e) {
      // Only a table that is missing before its first row is passed by. Any other failure
      // (a refusal of the table to the server, a cancel, a lock or the database's limits, a
      // lost connection), and any after a row went out, leaves rows untold that the client
      // would take as gone, and the whole ends.
      if (sent || gateway.lost() || !plat::db::TableMissing(e.sqlstate())) {
        throw plat::db::DbError(FailedAt(table, e), e.sqlstate());
      }
      if (on_error) on_error(table.name, e.what());
      return true;
    }
  };
  if (const TableEntry* events = FindTableByName("OAEvents"); events && events->desc()) {
    if (!run(*events, SyncOAEventsStatement(session, SinceDate(session.previousLogon)))) return 1;
  }
  const std::string since = SinceDate(session.syncDate);
  for (const TableEntry* table : SynchronisedTables()) {
    if (table->desc() == nullptr) continue;
    if (!run(*table, SyncTableStatement(table->name, since))) break;
  }
  return 1;
}

int SyncAll(const SessionContext& session, CDbGateway& gateway, const SyncSink& queue,
            const std::function<void(const std::string&, const std::string&)>& on_error, const SyncWanted& wanted) {
  return SyncAll(
      session, gateway,
      [&](std::shared_ptr<const std::string> wire) {
        CMessageRecord m;
        m.FromWireText(*wire);
        queue(m);
      },
      on_error, wanted);
}
