// The server's own versions of SQLite's built-in functions whose one call can take time
// quadratic in its arguments: instr, replace, glob, trim, ltrim and rtrim. Each gives what
// SQLite 3.40's own gives for every argument (the same value, type and error), and each asks
// the statement's stop as it goes. printf too, whose one call SQLite lets run as long as a
// width or precision says, however far past the cap on texts; and stand-ins that refuse
// every call of SQLite's JSON functions.
// Internal to platform/db.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "platform/db/sqlite/sqlite_watcher.h"

namespace plat::db {

// The steps of one function call: asks the stop given to the function (its user data) once
// every kStepsPerAsk steps, so that ordinary calls never ask and a long one asks a few
// times a millisecond. Once the stop has said so, every later Add says so too. Without a
// stop it never stops.
class CallSteps {
 public:
  static constexpr int64_t kStepsPerAsk = int64_t{1} << 16;

  explicit CallSteps(sqlite3_context* ctx) : stop_(static_cast<CallStop*>(sqlite3_user_data(ctx))) {}

  // Counts `n` more steps; true when the call is to end now.
  bool Add(int64_t n = 1) {
    if (stop_ == nullptr) return false;
    if ((left_ -= n) > 0) return false;
    if (!stopped_) {
      left_ = kStepsPerAsk;
      stopped_ = stop_->StopNow();
    }
    return stopped_;
  }
  // Whether the stop has said so.
  bool stopped() const { return stopped_; }

 private:
  CallStop* stop_;
  int64_t left_ = kStepsPerAsk;
  bool stopped_ = false;
};

// Ends a call that its statement's stop ended: SQLITE_INTERRUPT, as the progress handler's
// stop ends a statement.
inline void ResultStopped(sqlite3_context* ctx) { sqlite3_result_error_code(ctx, SQLITE_INTERRUPT); }

// Registers instr/2, replace/3, glob/2, trim, ltrim and rtrim with 1 and 2 arguments and
// printf on the connection, in place of SQLite's own. `stop` may be null (never stop).
void RegisterStoppableBuiltins(sqlite3* db, CallStop* stop);

// Whether `name` is one of SQLite's JSON functions (a name that begins with "json", any case,
// or the operators -> and ->>).
bool IsJsonName(const char* name);
// Why a use of the JSON function `name` is refused.
std::string JsonRefusal(const std::string& name);

// Registers, for every JSON function of the library (each name with each of its counts of
// arguments and with any count, the aggregates and window functions as such), a function of
// the server's that refuses its call with JsonRefusal, told to `stop` too (when given).
// SQLite calls a function of the application in place of its built-in of the same name,
// except while it prepares the statements of its own that VACUUM and ALTER TABLE run: none
// of those evaluates an expression of the schema (VACUUM copies rows as they are stored;
// the check of a table's rows that ALTER TABLE ADD COLUMN runs prepares its statement
// apart, where these are called).
void RegisterJsonStandIns(sqlite3* db, CallStop* stop);

}  // namespace plat::db
