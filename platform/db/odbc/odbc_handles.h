// The handles of one ODBC connection and of its statements. This file owns:
// - what the driver says of a failed call (Diagnose): the text of its records and whether
//   they tell that the connection is lost with it (SaysConnectionLost);
// - the connection's handles (Link): its environment and connection, and whether it is lost;
// - a statement's handle (Statement), which keeps its connection's handles alive.
// Included by the ODBC engine's files (odbc_db.cpp, odbc_handles.cpp, and odbc_fetch.h,
// through which odbc_fetch.cpp); not for the rest of the server, which sees
// plat::db::Database only.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>

#include "platform/db/db.h"
#include "platform/db/postgres/postgres_session.h"

namespace plat::db::odbc {

// What the driver says of a failed call, one record after the other, and whether a record's
// SQLSTATE tells that the connection is gone: class 08, a server shutting down or ending
// the session (57P01 to 57P03). A driver that answers a loss with a general state (HY000)
// is asked itself whether the connection is dead (Link::Failure).
struct Diagnosis {
  std::string text;
  std::string first_state;  // the SQLSTATE of the first record
  bool lost = false;
};

bool SaysConnectionLost(const std::string& state);
Diagnosis Diagnose(SQLSMALLINT type, SQLHANDLE handle);


// One connection to the data source, shared by the statements made on it so that its
// handles outlive them. Lost once a failure has shown that the server ended it or went
// away; a lost connection is never used again.
class Link {
 public:
  Link() = default;
  ~Link() {
    if (connected) SQLDisconnect(dbc);
    if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // The text of a failed call on `handle` (this connection or one of its statements);
  // notes whether the connection was lost with it.
  std::string Failure(SQLSMALLINT type, SQLHANDLE handle, std::string* first_state = nullptr) {
    Diagnosis d = Diagnose(type, handle);
    if (d.lost || Dead()) lost = true;
    if (first_state != nullptr) *first_state = d.first_state;
    return d.text;
  }
  // A write refused by a read-only transaction raises ReadOnlyRefusal, any other failure
  // DbError.
  [[noreturn]] void Fail(SQLSMALLINT type, SQLHANDLE handle) {
    std::string state;
    std::string text = Failure(type, handle, &state);
    if (state == kReadOnlyTransaction) throw ReadOnlyRefusal(text, state);
    throw DbError(text, state);
  }

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;
  bool lost = false;
  // Disconnected while statements were still allocated on it, which freed them.
  bool statements_freed = false;

 private:
  // The driver's own knowledge that the connection is down, where it keeps one.
  bool Dead() const {
    if (!connected) return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    return SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE;
  }
};

// An owned statement handle, keeping its connection's handles alive.
class Statement {
 public:
  explicit Statement(std::shared_ptr<Link> link) : link_(std::move(link)) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, link_->dbc, &h_))) link_->Fail(SQL_HANDLE_DBC, link_->dbc);
  }
  ~Statement() {
    if (h_ && !link_->statements_freed) SQLFreeHandle(SQL_HANDLE_STMT, h_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  SQLHSTMT get() const { return h_; }
  const Link* link() const { return link_.get(); }
  // Checks a return code of a call on this statement.
  void Check(SQLRETURN rc) const {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) link_->Fail(SQL_HANDLE_STMT, h_);
  }

 private:
  std::shared_ptr<Link> link_;
  SQLHSTMT h_ = SQL_NULL_HSTMT;
};

}  // namespace plat::db::odbc
