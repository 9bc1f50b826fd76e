// Jet functions that client queries on an SQLite account set may call.
#pragma once

// CallStop, the statement's stop that the functions ask, is the statement watch's.
#include "platform/db/sqlite/sqlite_watcher.h"

struct sqlite3;

namespace plat::db {

// Registers Nz, Mid, Left and Right (as jet_left and jet_right, which the Jet rewriting
// calls), Len, Val, Format, Now and Date (with no arguments) on the connection. IIf and SUM
// are SQLite's own. Texts are bytes: Len, Mid, Left and Right count bytes, so a GBK
// character counts two. LIKE reads GBK texts: a double-byte character is one character
// (one _), never a letter; single-byte letters match without regard to case.
// In place of SQLite's own instr, replace, glob, trim, ltrim, rtrim and printf it registers
// the server's (sqlite_builtins.h), which give the same results, and in place of every JSON
// function (json..., the operators -> and ->>, the aggregates) one that refuses its call. LIKE,
// Format and those ask `stop`, when given, as they go, and end a call with SQLITE_INTERRUPT
// once it says so; without it they never stop. Each runs in time linear in its arguments
// (LIKE's within text times pattern) and refuses a text past the connection's cap on texts
// before it makes it. `stop`, when given, must outlive the connection.
void RegisterJetFunctions(sqlite3* db, CallStop* stop = nullptr);

}  // namespace plat::db
