// The server's statements with bound values on one PostgreSQL connection (the extended
// protocol): each text prepared and run in one round trip with the transaction's BEGIN
// where it is still to be sent, kept prepared under a name as the statement cache says,
// a text of several statements run one by one, and the values of the markers as texts.
#pragma once

#include <libpq-fe.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/postgres/pg_failure.h"
#include "platform/db/postgres/pg_link.h"
#include "platform/db/postgres/pg_shape.h"
#include "platform/db/postgres/pg_statement_cache.h"
#include "platform/db/postgres/pg_transaction.h"

namespace plat::db::pg {

class PreparedRounds {
 public:
  // The connection that a round runs on, and what of its transaction the round changes.
  struct Connection {
    Link& link;
    Transaction& transaction;  // its BEGIN, where it is still to be sent, goes first
    bool& sent;           // the last round went to the database server
    // Whether the client scope's own time is up (RoundFailure::Raise).
    std::function<bool()> scope_time_up;
  };
  using Take = std::function<void(const PGresult*)>;

  // Runs the server's statement `sql` (? markers) with `params` under `flight`, in one
  // round trip with the transaction's BEGIN and its preparation where they are still to
  // come: unnamed until the text has been used a few times, then prepared under a name and
  // kept for the connection while it is among the texts used most recently
  // (StatementCache). Each result of the statement goes to `take`.
  void Run(const Connection& c, const Flight& flight, const std::string& sql, const std::vector<Value>& params,
           const Take& take);

  // The texts prepared on the connection.
  StatementCache& cache() { return cache_; }

 private:
  // A statement of the server's prepared on the connection.
  struct Statement {
    std::string name;  // empty: unnamed, prepared again at each use
    int markers = 0;
    bool kept = false;  // its last use went well
  };

  // Several statements: each prepared and run on its own, unnamed, with the values of its
  // markers, in order; the last one's rows changed count. A text given fewer values than
  // all its markers is refused before any of it runs.
  void RunEach(const Connection& c, const Flight& flight, const std::vector<PreparedText>& texts,
               const std::vector<Value>& params, const Take& take);
  // Prepares `statement` (its `text`) where `prepare`, and runs it with the values of its
  // markers; `statement.kept` tells whether it stays prepared for the next use. A failed
  // use lets it go (DEALLOCATE at the next statement outside a transaction): it is prepared
  // again at the next. `seen`: the text ran well before on the connection, so that a
  // failure to prepare it again is told as the failure of a statement already prepared,
  // whether or not it was kept.
  void RunPrepared(const Connection& c, const Flight& flight, Statement& statement, const std::string& text,
                   bool prepare, const std::vector<Value>& params, const Take& take, bool seen = false);

  StatementCache cache_;
};

}  // namespace plat::db::pg
