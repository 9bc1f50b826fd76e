// The transaction that Begin opens on a PostgreSQL connection, as the connection keeps
// track of it: whether one is open, whether its BEGIN is still to be sent (it goes with the
// transaction's first statement), whether it is a snapshot's, whether it was open on a
// connection since lost, and its id once read before its commit.
#pragma once

#include <string>
#include <utility>

namespace plat::db::pg {

class Transaction {
 public:
  // Opens one: its BEGIN goes with its first statement; no id is read yet.
  void Begin();
  bool open() const { return open_; }

  // BeginSnapshot's transaction, with its savepoint set.
  bool snapshot() const { return snapshot_; }
  void MarkSnapshot() { snapshot_ = true; }

  // The BEGIN still to be sent: taken by the round that sends it.
  bool begin_pending() const { return begin_pending_; }
  bool TakeBegin() { return std::exchange(begin_pending_, false); }
  // A round that sent nothing leaves its BEGIN to the next.
  void PutBackBegin(bool begin) { begin_pending_ = begin; }

  // Whether the transaction was open on a connection since lost: nothing may run in it.
  bool lost() const { return lost_; }
  // A new connection is put in place of the one lost.
  void LoseConnection();

  // Whether the id is still to be read before the commit: on a server that tells it
  // (`tells`), in a transaction that may write.
  bool WantsXid(bool tells, bool read_only) const {
    return tells && open_ && !snapshot_ && !read_only && !xid_read_;
  }
  // The id of the open transaction as read (empty: it has written nothing).
  void SetXid(std::string xid);
  // Read again before the commit (a rollback to a savepoint may undo what wrote it).
  void ForgetXid() { xid_read_ = false; }

  // What the end of a transaction is to do, told before it is closed.
  struct Closing {
    bool wants_xid = false;  // its id is to be read before its COMMIT
    bool may_write = false;  // a commit of a transaction that may have written
  };
  // Closes the transaction for its commit (`commit`) or rollback.
  Closing Close(bool commit, bool tells, bool read_only);
  // A transaction lost with its connection has ended.
  void EndLost();
  // The id that the commit ends, forgotten: empty when it wrote nothing, the id could not
  // be read, or it is a rollback.
  std::string TakeXid(bool commit);

 private:
  bool open_ = false;
  bool begin_pending_ = false;
  bool snapshot_ = false;
  bool lost_ = false;
  bool xid_read_ = false;
  std::string xid_;
};

}  // namespace plat::db::pg
