// The password work of logins and of user saves, done on a pool of threads of its own
// while the set's thread serves the other connections. The connection whose login or save
// waits is paused meanwhile, so its later requests are served after the answer.
//
// A failed login slows the next tries of its user code from its address (CLoginDelays),
// one check of such a pair at a time, and the addresses whose logins wait take their
// turns at the pool one after the other, those with no recent failure before those with
// one, so that a flood of tries from some addresses, under any codes, leaves the logins
// from the others theirs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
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
  std::string address;  // a login's: where its connection comes from (PeerAddress)

  // Set by CPasswordChecks::Add: a login's delay key (CLoginDelays::Key) and the group whose
  // turn it takes at the pool (its address; each save one of its own).
  std::string key, code;

  // Set by the set's thread before the work goes to the pool: the stored hash to verify,
  // or, for a user without one, that the row's own password column matched (`plain`).
  // `refused`: no user of that code with a normal status, or a plain password that does
  // not match; the password is verified against a fixed hash all the same, and refused.
  std::string storedHash;
  bool plain = false;
  bool refused = false;
  bool known = false;  // a user of that code and company exists on the set
  bool submitted = false;
  uint64_t turn = 0;  // where it was handed to the pool among the lane's checks (from 1)

  // Set by the pool thread, read by the set's thread once `done` is. `error`: the work
  // could not be done (no memory for it): the server's failure, never a wrong password.
  bool match = false;
  bool error = false;
  // Set by the set's thread once a matched login has counted for the delays (Decided): a
  // login that runs again counts once.
  mutable bool decided = false;
  // Set by the set's thread while a pass of its lane runs: the pass (CSessionHandler's count
  // of them) in which a login not yet known right first left the work it bounds its floor,
  // and when; the floor then counts from that moment for the rest of that pass.
  mutable uint64_t floor_pass = 0;
  mutable std::chrono::steady_clock::time_point floor_from{};
  std::string hash;  // a save's new hash, or the hash of a plain password to convert
  std::atomic<bool> done{false};
};

// What the failed logins of one account set leave behind, in three tables: for a user code
// and the address its tries come from (its key), for an address, and for a known user (a
// code that names a user of the set, so that this one is bounded by the set's users), how
// many failed in a row and when. A key's failures double the wait before its next check
// starts, from kFirstDelay to at most kLongestDelay; a known user's failures delay, in
// the same way, the tries of that user from every address that has failed itself (and
// never one that has not), so that no number of other codes tried makes the user's delay
// forgotten. A success forgets its key. At most kKept keys and kKept addresses are kept (a
// new one pushes out the one whose last failure is oldest); nothing longer than
// kForgetAfter after its last failure.
class CLoginDelays {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kFirstDelay{250};
  static constexpr std::chrono::milliseconds kLongestDelay{5000};
  static constexpr std::chrono::minutes kForgetAfter{10};
  static constexpr size_t kKept = 4096;
  // A user code is kept to this many bytes, far more than any user's (UserInfo.userid).
  static constexpr size_t kCodeBytes = 64;

  // The key of the tries of `user` from `address`: the code without its trailing blanks
  // (which name the same user), cut to kCodeBytes.
  static std::string Key(const std::string& user, const std::string& address);
  // The code as the user's count knows it: without its trailing blanks, cut to kCodeBytes.
  static std::string Code(const std::string& user);

  // When the key's next check may start: {} when it may now.
  Clock::time_point Until(const std::string& key) const;
  // When the next check of `user` from `address` under `key` may start: the key's delay,
  // and the user's where the address has failed.
  Clock::time_point Until(const std::string& key, const std::string& address, const std::string& user) const;
  // Whether a try from the address failed within kForgetAfter (as far as is kept).
  bool AddressFailed(const std::string& address) const;
  void Failed(const std::string& key, Clock::time_point now);
  // A failure of `user` from `address` under `key`; `known`: the code names a user of the set.
  void Failed(const std::string& key, const std::string& address, const std::string& user, bool known,
              Clock::time_point now);
  void Succeeded(const std::string& key);
  size_t size() const { return keys_.size(); }
  size_t users() const { return users_.size(); }

 private:
  // Failures in a row by name, the latest first; `kept` names at most (0: no bound).
  class Table {
   public:
    explicit Table(size_t kept) : kept_(kept) {}
    Clock::time_point Until(const std::string& name) const;
    bool Has(const std::string& name) const { return by_name_.count(name) != 0; }
    void Failed(const std::string& name, Clock::time_point now);
    void Forget(const std::string& name);
    size_t size() const { return by_name_.size(); }

   private:
    struct Entry {
      std::string name;
      int failures = 0;
      Clock::time_point last;
    };
    size_t kept_;
    std::list<Entry> latest_;
    std::unordered_map<std::string, std::list<Entry>::iterator> by_name_;
  };
  Table keys_{kKept};
  Table addresses_{kKept};
  Table users_{0};
};

class CPasswordChecks {
 public:
  using Clock = std::chrono::steady_clock;

  // `pool` null: the work runs at once on the calling thread. `wake` asks the set's thread
  // for a pass when work is done or a delay has passed; `hook`, when set, runs on the pool
  // thread before each piece of work, and false refuses it (tests hold checks here).
  // `share`: the lane's share of the pool (its account set). `clock`: the time (empty:
  // the steady clock's; tests give their own).
  CPasswordChecks(plat::TaskPool* pool, std::function<void()> wake, std::function<bool()> hook, int share = 0,
                  std::function<Clock::time_point()> clock = {});

  // Queues a check.
  void Add(std::shared_ptr<PendingCheck> check);
  // The checks not yet handed to the pool, in arrival order.
  std::vector<std::shared_ptr<PendingCheck>> Waiting() const;
  // The checks whose turn to be handed to the pool has come, in the order to hand them
  // over: a login only while no earlier check of its key is here (one at a time) and once
  // its delay has passed; the addresses with no recent failure before the others, and
  // among those alike each address (each save) with such checks in its turn, the one whose
  // last turn is oldest first (one new here before the one served last), an address's
  // checks in arrival order; at most as many as leave the pool's threads busy with this lane's
  // checks, so that the lane's checks are read (PrepareLoginCheck) just before their work
  // (the pool is every account set's: each set's checks take their turns there).
  std::vector<std::shared_ptr<PendingCheck>> Unsubmitted() const;
  // Hands the work to the pool: a login's verification (or a plain password's hash), a
  // save's hash. A login whose outcome is known already (`done` set) is not sent.
  void Submit(const std::shared_ptr<PendingCheck>& check);
  // When the first login held by its delay alone may be handed over (max: none).
  Clock::time_point NextDelayEnd() const;
  // The logins not yet handed over, each the first of its key, that their delays hold now,
  // with the end of each one's delay, in arrival order.
  std::vector<std::pair<std::shared_ptr<PendingCheck>, Clock::time_point>> Delayed() const;
  // Has the pool ask for a pass then (`wake`), unless one is asked for by that time.
  void AwaitDelays();
  // The checks whose turn has come, in arrival order: done, and for a login no login of
  // the same user on the same account set handed to the pool before it still waiting, so
  // that such logins finish in the order they were handed over (the later kicks the
  // earlier; a try held by its delay counts from the delay's end).
  std::vector<std::shared_ptr<PendingCheck>> Ready() const;
  // A login's check that has ended counts as it is removed when its password did not
  // match: it delays the key's next (and the user's, the address's). One that matched
  // counts once its login has been decided (Decided).
  void Remove(const PendingCheck* check);
  // The login of a check whose password matched was `accepted`, or refused after all (the
  // user's level, the client's version): a refusal counts as a wrong password does, so
  // that neither its answer nor the next try's time tells the password was right.
  void Decided(const PendingCheck& check, bool accepted);
  bool empty() const { return checks_.empty(); }
  // Every check here, in arrival order.
  const std::deque<std::shared_ptr<PendingCheck>>& all() const { return checks_; }
  const CLoginDelays& delays() const { return delays_; }

 private:
  struct Code {
    // Twice the number of the turn it had last; a group new here is put just before the
    // group served last (one less than its).
    int64_t turn = 0;
    size_t checks = 0;  // its checks here
  };

  plat::TaskPool* pool_;
  std::function<void()> wake_;
  std::function<bool()> hook_;
  int share_;
  std::function<Clock::time_point()> clock_;
  std::deque<std::shared_ptr<PendingCheck>> checks_;
  std::unordered_map<std::string, Code> codes_;
  int64_t turns_ = 0;  // the turns given so far
  CLoginDelays delays_;
  Clock::time_point wake_at_{};  // the pass asked of the pool for the end of a delay
};
