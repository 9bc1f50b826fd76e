// The synchronisation after login: the office events addressed to the user, then every
// changed row of the synchronised master tables, in registry order, as "TS" messages.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "message/message.h"

class CDbGateway;
struct SessionContext;
struct TableEntry;

// "0" (every row) for a date shorter than 8 characters, else its first 8 and "-00:00:00".
std::string SinceDate(const std::string& date);

// The statements, in the Jet form, with every value a safe double-quoted literal.
std::string SyncTableStatement(const std::string& table, const std::string& since);
std::string SyncOAEventsStatement(const SessionContext& session, const std::string& since);

// Takes one message.
using SyncSink = std::function<void(CMessageRecord&)>;
// Takes one message as it leaves, rendered as wire text with `size` -200 (scrambled).
using SyncWireSink = std::function<void(std::shared_ptr<const std::string> wire)>;
// Whether more messages are wanted (false once the connection ends); null: always.
using SyncWanted = std::function<bool()>;

// Queues every row of one query as a "TS" message to the session's user; returns 1, or 0
// when no more were wanted. Each row goes from the statement straight into the message's
// wire text: the result's columns are found once, and no record or message is made.
int SyncQuery(const TableEntry& table, const std::string& jet_sql, const SessionContext& session,
              CDbGateway& gateway, const SyncWireSink& queue, const SyncWanted& wanted = nullptr);

// Runs the office query and then every synchronised master table that is described. A
// table that the database lacks (plat::db::TableMissing) before its first row is skipped
// and reported through `on_error`; the others are sent. Any other failure of a query (a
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
