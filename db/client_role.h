// The role that client SQL logs in as on PostgreSQL: a LOGIN role of the set's database
// that owns none of the server's tables, holds SELECT, INSERT, UPDATE and DELETE on the
// described tables and nothing on the server's own ones, and is a member of no role of the
// server's. The set's role is a member of it, so that the server reads and copies what
// clients make.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/db/db.h"
#include "platform/mutex.h"

// The login of the client role: a user name and its password (empty name: none).
struct ClientLogin {
  std::string uid;
  std::string pwd;
  // Not empty: client statements are refused, for this reason (the role is another set's).
  std::string refused;
};

// The client role's name where the set's settings give none: after the set's database,
// and its schema where the server's tables are not in public ("<database>_client",
// "<database>_<schema>_client_<length of the database's name>", so that no two databases
// and schemas share one); empty when it would be longer than PostgreSQL's names.
std::string DefaultClientRole(const std::string& database, const std::string& schema);

// The passwords that one server gives the client roles it keeps the passwords of, by role:
// account sets on one database share its client role, and so one password, which each set
// keeps in its own file; were each to set its own, the last open would lock the others'
// connections out. Any thread.
class ClientPasswords {
 public:
  // The password of `role` for a set whose file holds `kept` (empty: none): the one an
  // earlier set of this server settled the role on, else `kept`, else one of `make`'s (when
  // not null), which the role is then settled on; empty when there is none.
  std::string Settle(const std::string& role, const std::string& kept, std::string (*make)());
  // Held across a set's arrangement of `role`: sets on one database, whose connect texts
  // may differ, arrange its client role one after the other, not side by side.
  plat::Mutex& Arranging(const std::string& role);
  // Notes that a set of `place` (its database and schema) arranges `role`: empty where none
  // of another place did before, else that one's place.
  std::string Claim(const std::string& role, const std::string& place);

 private:
  plat::Mutex lock_;
  std::map<std::string, std::string> by_role_ GUARDED_BY(lock_);
  std::map<std::string, std::string> claims_ GUARDED_BY(lock_);
  std::map<std::string, std::unique_ptr<plat::Mutex>> arranging_ GUARDED_BY(lock_);
};

// On the set's connection (as the set's role), at the set's open: makes the client role
// where it is missing and the set's role may create roles (its password made by the server,
// shared through `passwords` with this server's other sets of its database, and kept in
// `password_file`, readable by the server's user only, unless `configured` gives one),
// makes the set's role a member of it, gives it its rights on the described tables and the
// schema, takes every other right on the server's tables from it, and hands
// it the tables that are neither described nor the server's. `configured`: the set's
// settings (empty uid: the role's default name). Fills `login` and returns "" when client
// SQL can log in as it; else returns why not (also on another engine: nothing to say).
std::string ArrangeClientRole(plat::db::Database& db, const ClientLogin& configured,
                              const std::string& password_file, ClientPasswords& passwords, ClientLogin* login);

// A client statement (PostgreSQL text) that only makes an index of plain columns of a
// described table (CREATE [UNIQUE] INDEX [IF NOT EXISTS] [name] ON [ONLY] table [USING
// btree|hash] (column [ASC|DESC] [NULLS FIRST|LAST], ...)) or gathers statistics (ANALYZE
// [VERBOSE] [described tables]): what the server runs for the client on its own
// connection, which owns those tables, written anew from the names it checked; empty for
// every other statement. Raises DbError for such an index that the server refuses to run
// (an entry past what a B-tree entry holds, or a name of one of the server's indexes).
std::string ServerStatementForClient(const std::string& text);
