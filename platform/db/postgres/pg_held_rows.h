// The rows that the PostgreSQL engine holds back (Database::UpsertLater) to write them
// together: which rows of one form join one statement, and how the rows held are written
// in statements of a few fixed sizes, with the failure of such a write kept until the
// transaction ends.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/db/db.h"

namespace plat::db::pg {

class HeldRows {
 public:
  static constexpr size_t kMostHeld = 64;

  // Writes the `rows` rows of `params` as one statement of `form`; returns the rows changed.
  using WriteRows = std::function<long(const UpsertForm& form, size_t rows, std::vector<Value> params)>;

  // How a row of `form` with `params` is told apart from the others of one statement: as
  // the engine compares keys, trailing blanks aside.
  static std::string Key(const UpsertForm& form, const std::vector<Value>& params);

  // Whether the rows held must be written before the row with `key` of `form` joins them:
  // one statement takes the rows of one table, each key once (PostgreSQL refuses to
  // change a row twice in one statement), kMostHeld at most.
  bool WriteFirst(const UpsertForm& form, const std::string& key) const;
  // Holds the row of `params` with `key`.
  void Hold(const UpsertForm& form, const std::vector<Value>& params, std::string key);

  bool any() const { return held_.rows > 0; }
  // The rows held are let go unwritten.
  void Drop() { held_ = Held{}; }

  // Writes the rows held, taken from the hold first, in statements of kMostHeld, ..., 4, 2
  // or 1 rows, so that a few texts serve every count, each statement's count of rows
  // changed compared with its rows. `usable` runs first. A failure is kept (failure) and
  // raised.
  void Write(const std::function<void()>& usable, const WriteRows& write);

  // Why a write of held rows failed, until the transaction ends; empty: none did.
  const std::string& failure() const { return failure_; }
  void ClearFailure() { failure_.clear(); }

 private:
  // The rows held for one statement, all of one form.
  struct Held {
    UpsertForm form;
    std::vector<Value> params;
    std::unordered_set<std::string> keys;
    size_t rows = 0;
  };
  Held held_;
  std::string failure_;
};

}  // namespace plat::db::pg
