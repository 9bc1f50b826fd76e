// The transaction that Begin opens on a PostgreSQL connection (pg_transaction.h): how its
// state moves as it opens, reads its id, is lost with its connection and ends.
#include "platform/db/postgres/pg_transaction.h"

namespace plat::db::pg {

void Transaction::Begin() {
  open_ = true;
  begin_pending_ = true;
  xid_read_ = false;
  xid_.clear();
}

void Transaction::LoseConnection() {
  begin_pending_ = false;
  lost_ = open_;
}

void Transaction::SetXid(std::string xid) {
  xid_ = std::move(xid);
  xid_read_ = true;
}

Transaction::Closing Transaction::Close(bool commit, bool tells, bool read_only) {
  Closing closing;
  closing.wants_xid = commit && WantsXid(tells, read_only);
  // Without a look-up, any commit of a transaction that may have written is unknown once
  // its COMMIT was sent and the connection lost.
  closing.may_write = commit && !snapshot_ && !read_only;
  open_ = false;
  snapshot_ = false;
  return closing;
}

void Transaction::EndLost() {
  lost_ = false;
  begin_pending_ = false;
}

std::string Transaction::TakeXid(bool commit) {
  const std::string xid = commit && xid_read_ ? xid_ : std::string();
  xid_read_ = false;
  xid_.clear();
  return xid;
}

}  // namespace plat::db::pg
