// The password work of logins and of user saves, done on a pool of threads of its own
// while the set's thread serves the other connections. The connection whose login or save
// waits is paused meanwhile, so its later requests are served after the answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "message/message.h"

namespace plat {
class TaskPool;
}

// One login or save waiting for its password work.
struct PendingCheck {
  enum class Kind { Login, Save };
  Kind kind = Kind::Login;
  uint64_t connection = 0;  // CServerSocket::serial
  CMessageRecord request;   // the login or the save as it came
  // A login's text, cut into its parts; a save's password.
  int accountSet = 0;
  std::string user, password, syncDate, company;

  // Set by the set's thread before the work goes to the pool: the stored hash to verify,
  // or, for a user without one, that the row's own password column matched (`plain`).
  std::string storedHash;
  bool plain = false;
  bool submitted = false;

  // Set by the pool thread, read by the set's thread once `done` is.
  bool match = false;
  std::string hash;  // a save's new hash, or the hash of a plain password to convert
  std::atomic<bool> done{false};
};

class CPasswordChecks {
 public:
  // `pool` null: the work runs at once on the calling thread. `wake` asks the set's thread
  // for a pass when work is done; `hook`, when set, runs on the pool thread before each
  // piece of work, and false refuses it (tests hold checks here).
  CPasswordChecks(plat::TaskPool* pool, std::function<void()> wake, std::function<bool()> hook);

  // Queues a check, in arrival order.
  void Add(std::shared_ptr<PendingCheck> check) { checks_.push_back(std::move(check)); }
  // The checks not yet handed to the pool, at most as many as leave the pool's threads
  // busy with this lane's checks (the pool is every account set's: another set's checks
  // are queued between them); the others wait for those handed over to end.
  std::vector<std::shared_ptr<PendingCheck>> Unsubmitted() const;
  // Hands the work to the pool: a login's verification (or a plain password's hash), a
  // save's hash. A login whose outcome is known already (`done` set) is not sent.
  void Submit(const std::shared_ptr<PendingCheck>& check);
  // The checks whose turn has come, in arrival order: done, and for a login no earlier
  // login of the same user on the same account set still waiting, so that such logins
  // finish in the order they came (the later kicks the earlier).
  std::vector<std::shared_ptr<PendingCheck>> Ready() const;
  void Remove(const PendingCheck* check);
  bool empty() const { return checks_.empty(); }

 private:
  plat::TaskPool* pool_;
  std::function<void()> wake_;
  std::function<bool()> hook_;
  std::deque<std::shared_ptr<PendingCheck>> checks_;
};
