// Jet functions that client queries on an SQLite account set may call.
#pragma once

struct sqlite3;

namespace plat::db {

// Registers Nz, Mid, Left and Right (as jet_left and jet_right, which the Jet rewriting
// calls), Len, Val, Format, Now and Date (with no arguments) on the connection. IIf and SUM
// are SQLite's own. Texts are bytes: Len, Mid, Left and Right count bytes, so a GBK
// character counts two. LIKE reads GBK texts: a double-byte character is one character
// (one _), never a letter; single-byte letters match without regard to case.
void RegisterJetFunctions(sqlite3* db);

}  // namespace plat::db
