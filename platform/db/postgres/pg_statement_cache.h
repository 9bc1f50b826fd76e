// Which of the server's statement texts stay prepared on one PostgreSQL connection. A text
// is prepared, under a name of its own, once it has been used a few times (kUsesBeforeKept):
// a text used once or twice (a look-up of a table's columns at start) is not worth a
// statement on the database server. At most `most` texts are kept; past that the least
// recently used one is let go, its name deallocated by the engine once no transaction is
// open (DEALLOCATE fails in an aborted transaction). Not thread-safe: one connection's.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plat::db::pg {

class StatementCache {
 public:
  // A text prepared on the connection: its name and the count of its markers.
  struct Entry {
    std::string name;
    int markers = 0;
  };

  static constexpr size_t kMostKept = 256;
  static constexpr int kUsesBeforeKept = 3;

  explicit StatementCache(size_t most = kMostKept) : most_(most) {}

  // The entry kept for `text`, now the most recently used; null when it is not kept.
  const Entry* Find(const std::string& text);

  // Whether `text` ran well at its last use on the connection (kept or counted): a failure
  // of it is then told as a failure to run a prepared statement, as of a text kept.
  bool Seen(const std::string& text) const { return index_.count(text) != 0 || uses_.count(text) != 0; }

  // A use of `text` failed: it counts its uses again from none.
  void Failed(const std::string& text) { uses_.erase(text); }

  // Counts a use of `text`, which is not kept. Returns the name to prepare it under when
  // this use is the one that keeps it; empty: it runs unnamed (prepared at each use).
  std::string Counted(const std::string& text);

  // Keeps `text`, prepared under `entry.name`; the least recently used past the bound is
  // let go.
  void Keep(const std::string& text, Entry entry);

  // Lets the statement named `name` go (a failed use): it is deallocated, and its text is
  // prepared again at a later use.
  void Drop(const std::string& name);

  // The names to deallocate, taken.
  std::vector<std::string> TakeDropped() { return std::exchange(dropped_, {}); }
  bool has_dropped() const { return !dropped_.empty(); }

  // A new connection: nothing is prepared on it.
  void Clear();

  // The connection's statements all stay unnamed (a connection whose own sessions' SQL
  // could EXECUTE a name that the server gave one): no text is kept, its uses still
  // counted for Seen.
  void NameNone() { name_none_ = true; }

  size_t size() const { return index_.size(); }

 private:
  using Order = std::list<std::pair<std::string, Entry>>;  // most recently used first

  size_t most_;
  Order order_;
  std::unordered_map<std::string, Order::iterator> index_;
  // The uses of texts not kept, so far; forgotten all at once when it holds many texts,
  // so that texts used once each cannot make it grow without end.
  std::unordered_map<std::string, int> uses_;
  std::vector<std::string> dropped_;  // let go, to be deallocated
  unsigned long names_ = 0;
  bool name_none_ = false;
};

}  // namespace plat::db::pg
