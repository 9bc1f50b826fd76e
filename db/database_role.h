// What the login of an ODBC account set may reach beyond its own database.
#pragma once

#include <string>

#include "platform/db/db.h"

// On PostgreSQL: a warning when the connection's role is a superuser or holds a role that
// reads or writes the server's files or runs its programs (client SQL of the account set
// could then reach beyond its database); empty otherwise, and on every other engine.
std::string WideRoleWarning(plat::db::Database& db);
