// The synchronisation after login: the office events addressed to the user, then every
// changed row of the synchronised master tables, in registry order, as "TS" messages.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "message/message.h"
#include "net/session_context.h"
#include "platform/db/db.h"

class CDbGateway;
class CRowText;
struct TableEntry;

// "0" (every row) for a date shorter than 8 characters, else its first 8 and "-00:00:00".
std::string SinceDate(const std::string& date);

// The statements, in the Jet form, with every value a safe double-quoted literal.
std::string SyncTableStatement(const std::string& table, const std::string& since);
// A synchronisation query as PostgreSQL runs it: of the table itself, none of its children
// ("select * from only ...").
std::string OnlyTheTable(const std::string& statement);
std::string SyncOAEventsStatement(const SessionContext& session, const std::string& since);

// Takes one message.
using SyncSink = std::function<void(CMessageRecord&)>;
// Takes one message as it leaves, rendered as wire text with `size` -200 (scrambled). The
// sink that queues it for a connection counts it in the session's set's share
// (plat::memory).
using SyncWireSink = std::function<void(std::string wire)>;
// Whether more messages are wanted (false once the connection ends); null: always.
using SyncWanted = std::function<bool()>;

// A login's synchronisation that may stop between two rows and go on later, on whichever
// thread, on the same database connection (whose snapshot it reads): the office query,
// then every synchronised master table that is described, each row going from the
// statement straight into its message's wire text (the result's columns found once, no
// record or message made), which its sink counts.
class CSyncRun {
 public:
  // After each row: go on, stop for now (Run returns Paused, and a later Run goes on from
  // the next row), or stop for good (no more is wanted: the connection ends).
  enum class Next { Go, Pause, Stop };
  enum class State { Done, Paused, Stopped };
  using OnError = std::function<void(const std::string& table, const std::string& error)>;

  // Nothing to send when the session has no user code.
  CSyncRun(const SessionContext& session, OnError on_error);
  ~CSyncRun();
  CSyncRun(const CSyncRun&) = delete;
  CSyncRun& operator=(const CSyncRun&) = delete;

  // Queues rows through `queue` until every query is done, `next` says to stop, or a query
  // fails as SyncAll says (raised, its text naming the table).
  State Run(CDbGateway& gateway, const SyncWireSink& queue, const std::function<Next()>& next);

 private:
  struct Query {
    const TableEntry* table;
    std::string sql;
  };
  void Close();

  std::vector<Query> queries_;
  size_t at_ = 0;
  OnError on_error_;
  // The query that runs: its rows, its columns, its messages' header, whether a row of it
  // went out.
  std::unique_ptr<plat::db::Recordset> rs_;
  std::unique_ptr<CRowText> rows_;
  CMessageRecord header_;
  std::string prefix_;
  std::string scratch_;
  bool sent_ = false;
};

// Runs the office query and then every synchronised master table that is described. A
// table whose query fails as missing (plat::db::TableMissing) before its first row, and
// that the database then says it lacks (CDbGateway::TableAbsent), is skipped and reported
// through `on_error`; the others are sent. Any other failure of a query (a
// refusal of the table to the server, a stop by a limit or the server's stop, a cancel, a
// lock, the database's limits, a lost connection), and any failure after a row of the
// table was queued, ends it all: that is raised, its text naming the table, and the client
// must not be told "END".
// Returns 0 without sending anything when the session has no user code.
int SyncAll(const SessionContext& session, CDbGateway& gateway, const SyncWireSink& queue,
            const std::function<void(const std::string& table, const std::string& error)>& on_error,
            const SyncWanted& wanted = nullptr);
// The same, each message handed over as a message.
int SyncAll(const SessionContext& session, CDbGateway& gateway, const SyncSink& queue,
            const std::function<void(const std::string& table, const std::string& error)>& on_error,
            const SyncWanted& wanted = nullptr);
