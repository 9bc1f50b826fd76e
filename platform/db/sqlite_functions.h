// Jet functions that client queries on an SQLite account set may call.
#pragma once

struct sqlite3;

namespace plat::db {

// Registers IIf-companions Nz, Mid, Left, Right, Len, Val, Format, Now and Date (with no
// arguments) on the connection. IIf and SUM are SQLite's own. Texts are bytes: Len, Mid,
// Left and Right count bytes, so a GBK character counts two.
void RegisterJetFunctions(sqlite3* db);

}  // namespace plat::db
