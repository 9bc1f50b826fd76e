// The password work of logins and of user saves, done on a pool of threads of its own
// while the set's thread serves the other connections. The connection whose login or save
// waits is paused meanwhile, so its later requests are served after the answer.
//
// A failed login slows the next tries of its user code from its address (CLoginDelays),
// one check of such a pair at a time, and a known user's failures pace that user's checks
// from every address but those where the user logged in lately. The logins whose turn
// comes take it at the pool first from such addresses, each address in its turn, then from
// the others, each network (IPv4 /24, IPv6 /64) in its turn, so that any number of tries
// from fresh addresses leaves a user's login from a known one its turn next.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <queue>
#include <set>
#include <tuple>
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
  // A login's: the user logged in from that address lately (CLogonPlaces), set before Add.
  bool known_place = false;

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
  // The stored hash is another's within the bound of costs (plat::HashStanding::Foreign):
  // a match is hashed anew (`hash`) and stored as the server's own.
  bool foreign = false;
  bool known = false;  // a user of that code and company exists on the set
  // Until when its work may wait for memory that a running check gives back: the request's
  // limit ({}: not at all).
  std::chrono::steady_clock::time_point deadline{};
  bool submitted = false;
  uint64_t turn = 0;  // where it was handed to the pool among the lane's checks (from 1)
  // Set by CPasswordChecks: its place in arrival order, and where it waits (CPasswordChecks).
  uint64_t seq = 0;
  int stage = 0;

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
  std::string hash;  // a save's new hash, or the hash of a plain or foreign password to store
  std::atomic<bool> done{false};
};

// What the failed logins of one account set leave behind: for a user code and the address
// its tries come from (its key) how many failed in a row and when, and for a known user (a
// code that names a user of the set, so that these are bounded by the set's users) how
// many failed and when its pace last let a check go. A key's failures double the wait
// before its next check starts, from kFirstDelay to at most kLongestDelay; a known user's
// failures, in the same way, make the period of that user's pace: one check of the user a
// period from any address but one where the user logged in lately, the period counted from
// the check the pace last let go (the first failure's time at first), so that a failure
// lengthens the period but does not begin it again. A success forgets its key. At most
// kKept keys are kept (a new one pushes out the one whose last failure is oldest); nothing
// longer than kForgetAfter after its last failure.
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
  // When the user's pace lets its next check go ({}: the user is not paced).
  Clock::time_point PaceOf(const std::string& user) const;
  // Whether the user's failures pace its checks.
  bool Paced(const std::string& user) const { return users_.count(Code(user)) != 0; }
  // The user's pace let a check go now.
  void Paced(const std::string& user, Clock::time_point now);
  void Failed(const std::string& key, Clock::time_point now);
  // A failure of `user` under `key`; `known`: the code names a user of the set.
  void Failed(const std::string& key, const std::string& user, bool known, Clock::time_point now);
  void Succeeded(const std::string& key);
  size_t size() const { return keys_.size(); }
  size_t users() const { return users_.size(); }

  // The wait after `failures` in a row.
  static std::chrono::milliseconds DelayAfter(int failures);

 private:
  // Failures in a row by name, the latest first; `kept` names at most (0: no bound).
  class Table {
   public:
    explicit Table(size_t kept) : kept_(kept) {}
    Clock::time_point Until(const std::string& name) const;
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
  struct UserPace {
    int failures = 0;
    Clock::time_point last_failure;
    Clock::time_point from;  // the period counts from here
  };
  Table keys_{kKept};
  std::unordered_map<std::string, UserPace> users_;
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
  // The checks whose turn to be handed to the pool has come, in the order to hand them
  // over: a login only while no earlier check of its key is on the pool (one at a time),
  // once its key's delay has passed, and, for a paced user from an address it has not
  // logged in from lately, once the user's pace lets one go (one such a period); the
  // logins from addresses known for their user and the saves first, each address (each
  // save) in its turn, then the others, each network in its turn; among those alike the
  // one whose last turn is oldest first (one new here before the one served last), a
  // group's checks in arrival order; at most as many as leave the pool's threads busy with
  // this lane's checks, so that the lane's checks are read (PrepareLoginCheck) just before
  // their work (the pool is every account set's: each set's checks take their turns there).
  // It costs what it hands over (and what waited for a delay whose end has come), not what
  // else waits.
  std::vector<std::shared_ptr<PendingCheck>> Unsubmitted();
  // Hands the work to the pool: a login's verification (or a plain password's hash), a
  // save's hash. A login whose outcome is known already (`done` set) is not sent.
  void Submit(const std::shared_ptr<PendingCheck>& check);
  // When the first login held by a delay may be handed over (max: none).
  Clock::time_point NextDelayEnd() const;
  // The logins held by a delay since the last call, each the first of its key, with the end
  // of its delay (which stays as it was while it is held), in the order they were held:
  // each is looked at once, however many wait.
  std::vector<std::pair<std::shared_ptr<PendingCheck>, Clock::time_point>> TakeNewlyDelayed();
  // Has the pool ask for a pass then (`wake`), unless one is asked for by that time.
  void AwaitDelays();
  // The checks whose turn has come, in arrival order: done, and for a login no login of
  // the same user on the same account set handed to the pool before it still waiting, so
  // that such logins finish in the order they were handed over (the later kicks the
  // earlier; a try held by its delay counts from the delay's end).
  std::vector<std::shared_ptr<PendingCheck>> Ready() const;
  // A login's check that has ended counts as it is removed when its password did not
  // match: it delays the key's next (and paces the user's). One that matched counts once
  // its login has been decided (Decided).
  void Remove(const PendingCheck* check);
  // The login of a check whose password matched was `accepted`, or refused after all (the
  // user's level, the client's version): a refusal counts as a wrong password does, so
  // that neither its answer nor the next try's time tells the password was right.
  void Decided(const PendingCheck& check, bool accepted);
  bool empty() const { return all_.empty(); }
  // Every check here, in arrival order (by PendingCheck::seq).
  const std::map<uint64_t, std::shared_ptr<PendingCheck>>& all() const { return all_; }
  // The checks not yet handed to the pool, in arrival order.
  std::vector<std::shared_ptr<PendingCheck>> Waiting() const;
  // How many checks wait for their turn (in a group, or for a delay, or behind their key).
  size_t waiting() const { return all_.size() - in_flight_.size(); }
  const CLoginDelays& delays() const { return delays_; }
  // Whether the login waits behind an earlier check of its key.
  static bool BehindKey(const PendingCheck& check) { return check.stage == kBehindKey; }
  // When a check not yet handed over may go as far as the delays say ({}: now).
  Clock::time_point DueOf(const PendingCheck& check) const { return UntilOf(check); }
  // The checks handed over and not yet removed (on the pool, or waiting to be finished).
  const std::map<uint64_t, std::shared_ptr<PendingCheck>>& in_flight() const { return in_flight_; }
  // The saves not yet handed over.
  const std::map<uint64_t, std::shared_ptr<PendingCheck>>& saves_waiting() const { return saves_waiting_; }
  // Calls `f` for the logins not yet handed over, the earliest to arrive first (one made
  // inside the server counts from `now`), until it returns false: so that what looks for
  // the earliest deadline among them stops where no later one can come before it.
  void EachLoginByArrival(const std::function<bool(const std::shared_ptr<PendingCheck>&)>& f) const;

  // The group whose turn a login from `address` takes when the address is not known for its
  // user: its IPv4 /24 or IPv6 /64 network (the address itself when it is neither).
  static std::string NetworkOf(const std::string& address);

 private:
  // Where a check waits (PendingCheck::stage).
  enum Stage { kBehindKey = 0, kDelayed = 1, kInGroup = 2, kInFlight = 3 };
  struct Group {
    // Twice the number of the turn it had last; a group new here is put just before the
    // group served last (one less than its).
    int64_t turn = 0;
    int order = 0;  // 0: known addresses and saves, 1: the others
    size_t count = 0;  // its checks here, wherever they wait
    std::map<uint64_t, std::shared_ptr<PendingCheck>> checks;  // those whose turn may come, by arrival
  };
  struct Key {
    std::deque<std::shared_ptr<PendingCheck>> checks;  // behind the one out, in arrival order
    bool busy = false;  // one of its checks is out of this queue: waiting its turn, or on the pool
  };
  // A check whose turn may come: into its group, or held until its delay ends.
  void Release(const std::shared_ptr<PendingCheck>& check);
  void IntoGroup(const std::shared_ptr<PendingCheck>& check);
  void OutOfGroup(const PendingCheck& check);
  // Moves into their groups the held checks whose delay has ended.
  void ReleaseDue(Clock::time_point now);
  // When the check may go as far as the delays say.
  Clock::time_point UntilOf(const PendingCheck& check) const;
  bool PacedHere(const PendingCheck& check) const;

  plat::TaskPool* pool_;
  std::function<void()> wake_;
  std::function<bool()> hook_;
  int share_;
  std::function<Clock::time_point()> clock_;
  uint64_t seqs_ = 0;
  std::map<uint64_t, std::shared_ptr<PendingCheck>> all_;
  std::map<uint64_t, std::shared_ptr<PendingCheck>> in_flight_;  // handed over, not yet removed
  std::map<uint64_t, std::shared_ptr<PendingCheck>> saves_waiting_;
  // The logins not yet handed over, by arrival (and place).
  std::set<std::pair<Clock::time_point, uint64_t>> by_arrival_;
  std::unordered_map<std::string, Group> groups_;
  // The groups with checks, in their turns' order: (order, turn) and code.
  std::set<std::tuple<int, int64_t, std::string>> turns_order_;
  std::unordered_map<std::string, Key> keys_;
  // The checks held by a delay, the soonest end first (end, seq); one whose stage has moved
  // on since is passed over.
  std::priority_queue<std::pair<Clock::time_point, uint64_t>, std::vector<std::pair<Clock::time_point, uint64_t>>,
                      std::greater<>>
      held_;
  std::vector<std::pair<uint64_t, Clock::time_point>> newly_delayed_;  // for TakeNewlyDelayed
  int64_t turns_ = 0;  // the turns given so far
  CLoginDelays delays_;
  Clock::time_point wake_at_{};  // the pass asked of the pool for the end of a delay
};
