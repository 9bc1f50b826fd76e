#include "session/password_checks.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstring>

#include "platform/password_hash.h"
#include "platform/task_pool.h"

namespace {

std::string WithoutTrailingBlanks(const std::string& text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

}  // namespace

std::string CLoginDelays::Key(const std::string& user, const std::string& address) {
  // The address holds no "/": the key parts again as they were.
  return address + "/" + Code(user);
}

std::string CLoginDelays::Code(const std::string& user) { return WithoutTrailingBlanks(user).substr(0, kCodeBytes); }

std::chrono::milliseconds CLoginDelays::DelayAfter(int failures) {
  const int doublings = std::min(std::max(failures, 1) - 1, 30);
  return std::min<std::chrono::milliseconds>(kFirstDelay * (int64_t{1} << doublings), kLongestDelay);
}

CLoginDelays::Clock::time_point CLoginDelays::Table::Until(const std::string& name) const {
  const auto found = by_name_.find(name);
  if (found == by_name_.end()) return {};
  const Entry& e = *found->second;
  return e.last + DelayAfter(e.failures);
}

void CLoginDelays::Table::Failed(const std::string& name, Clock::time_point now) {
  while (!latest_.empty() && now - latest_.back().last > kForgetAfter) {
    by_name_.erase(latest_.back().name);
    latest_.pop_back();
  }
  const auto found = by_name_.find(name);
  if (found != by_name_.end()) {
    Entry& e = *found->second;
    e.failures = std::min(e.failures + 1, 1 << 20);
    e.last = now;
    latest_.splice(latest_.begin(), latest_, found->second);
    return;
  }
  if (kept_ != 0 && by_name_.size() >= kept_) {
    by_name_.erase(latest_.back().name);
    latest_.pop_back();
  }
  latest_.push_front(Entry{name, 1, now});
  by_name_.emplace(name, latest_.begin());
}

void CLoginDelays::Table::Forget(const std::string& name) {
  const auto found = by_name_.find(name);
  if (found == by_name_.end()) return;
  latest_.erase(found->second);
  by_name_.erase(found);
}

CLoginDelays::Clock::time_point CLoginDelays::Until(const std::string& key) const { return keys_.Until(key); }

CLoginDelays::Clock::time_point CLoginDelays::PaceOf(const std::string& user) const {
  const auto found = users_.find(Code(user));
  if (found == users_.end()) return {};
  return found->second.from + DelayAfter(found->second.failures);
}

void CLoginDelays::Paced(const std::string& user, Clock::time_point now) {
  const auto found = users_.find(Code(user));
  if (found != users_.end()) found->second.from = now;
}

void CLoginDelays::Failed(const std::string& key, Clock::time_point now) { keys_.Failed(key, now); }

void CLoginDelays::Failed(const std::string& key, const std::string& user, bool known, Clock::time_point now) {
  keys_.Failed(key, now);
  if (!known) return;
  // Forgotten kForgetAfter after its last failure; the users are the set's, so the walk is
  // over a bounded table, and runs once a failure.
  for (auto it = users_.begin(); it != users_.end();) {
    it = now - it->second.last_failure > kForgetAfter ? users_.erase(it) : std::next(it);
  }
  auto [pace, fresh] = users_.try_emplace(Code(user));
  if (fresh) pace->second.from = now;
  pace->second.failures = std::min(pace->second.failures + 1, 1 << 20);
  pace->second.last_failure = now;
}

void CLoginDelays::Succeeded(const std::string& key) { keys_.Forget(key); }

CPasswordChecks::CPasswordChecks(plat::TaskPool* pool, std::function<void()> wake, std::function<bool()> hook,
                                 int share, std::function<Clock::time_point()> clock)
    : pool_(pool),
      wake_(std::move(wake)),
      hook_(std::move(hook)),
      share_(share),
      clock_(clock ? std::move(clock) : [] { return Clock::now(); }) {}

std::string CPasswordChecks::NetworkOf(const std::string& address) {
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v4);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + ".0/24";
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    const unsigned char* b = v6.s6_addr;
    // An IPv4 address written as IPv6 is of its IPv4 network.
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(b, kMapped, sizeof kMapped) == 0) {
      return std::to_string(b[12]) + "." + std::to_string(b[13]) + "." + std::to_string(b[14]) + ".0/24";
    }
    char text[INET6_ADDRSTRLEN];
    in6_addr net{};
    std::memcpy(net.s6_addr, b, 8);
    if (::inet_ntop(AF_INET6, &net, text, sizeof text) != nullptr) return std::string(text) + "/64";
  }
  return address;
}

bool CPasswordChecks::PacedHere(const PendingCheck& check) const {
  return check.kind == PendingCheck::Kind::Login && !check.known_place && delays_.Paced(check.user);
}

CPasswordChecks::Clock::time_point CPasswordChecks::UntilOf(const PendingCheck& check) const {
  if (check.kind != PendingCheck::Kind::Login) return {};
  Clock::time_point until = delays_.Until(check.key);
  if (PacedHere(check)) until = std::max(until, delays_.PaceOf(check.user));
  return until;
}

void CPasswordChecks::Add(std::shared_ptr<PendingCheck> check) {
  check->seq = ++seqs_;
  all_.emplace(check->seq, check);
  const bool login = check->kind == PendingCheck::Kind::Login;
  if (login) {
    by_arrival_.emplace(check->request.arrived, check->seq);
  } else {
    saves_waiting_.emplace(check->seq, check);
  }
  if (login) {
    check->key = CLoginDelays::Key(check->user, check->address);
    check->code = check->known_place ? "K" + check->address : "N" + NetworkOf(check->address);
  } else {
    check->code = "S" + std::to_string(check->connection);
  }
  auto [group, fresh] = groups_.try_emplace(check->code);
  if (fresh) {
    group->second.turn = 2 * turns_ - 1;
    group->second.order = !login || check->known_place ? 0 : 1;
  }
  ++group->second.count;
  if (login) {
    Key& key = keys_[check->key];
    if (key.busy) {
      check->stage = kBehindKey;  // behind an earlier check of its key
      key.checks.push_back(std::move(check));
      return;
    }
    key.busy = true;
  }
  Release(check);
}

void CPasswordChecks::Release(const std::shared_ptr<PendingCheck>& check) {
  const Clock::time_point until = UntilOf(*check);
  if (until > clock_()) {
    check->stage = kDelayed;
    held_.emplace(until, check->seq);
    newly_delayed_.emplace_back(check->seq, until);
    return;
  }
  IntoGroup(check);
}

void CPasswordChecks::IntoGroup(const std::shared_ptr<PendingCheck>& check) {
  check->stage = kInGroup;
  Group& g = groups_.at(check->code);
  if (g.checks.empty()) turns_order_.emplace(g.order, g.turn, check->code);
  g.checks.emplace(check->seq, check);
}

void CPasswordChecks::OutOfGroup(const PendingCheck& check) {
  Group& g = groups_.at(check.code);
  g.checks.erase(check.seq);
  if (g.checks.empty()) turns_order_.erase({g.order, g.turn, check.code});
}

void CPasswordChecks::ReleaseDue(Clock::time_point now) {
  while (!held_.empty() && held_.top().first <= now) {
    const uint64_t seq = held_.top().second;
    held_.pop();
    const auto found = all_.find(seq);
    if (found == all_.end() || found->second->stage != kDelayed) continue;
    Release(found->second);
  }
}

void CPasswordChecks::EachLoginByArrival(const std::function<bool(const std::shared_ptr<PendingCheck>&)>& f) const {
  // Those made inside the server ({}) count from now: after every other.
  auto it = by_arrival_.upper_bound({Clock::time_point{}, UINT64_MAX});
  for (; it != by_arrival_.end(); ++it) {
    if (!f(all_.at(it->second))) return;
  }
  for (it = by_arrival_.begin(); it != by_arrival_.end() && it->first == Clock::time_point{}; ++it) {
    if (!f(all_.at(it->second))) return;
  }
}

std::vector<std::shared_ptr<PendingCheck>> CPasswordChecks::Waiting() const {
  std::vector<std::shared_ptr<PendingCheck>> out;
  for (const auto& [seq, c] : all_) {
    if (!c->submitted) out.push_back(c);
  }
  return out;
}

std::vector<std::shared_ptr<PendingCheck>> CPasswordChecks::Unsubmitted() {
  const Clock::time_point now = clock_();
  // Also with no room: the delays that ended leave the heap, so that the wake asked for
  // its next end is a later one.
  ReleaseDue(now);
  size_t room = SIZE_MAX;
  if (pool_ != nullptr) {
    size_t running = 0;
    for (const auto& [seq, c] : in_flight_) running += c->done.load() ? 0 : 1;
    const size_t threads = std::max<size_t>(1, pool_->size());
    room = running < threads ? threads - running : 0;
  }
  std::vector<std::shared_ptr<PendingCheck>> out;
  if (room == 0) return out;
  // The groups in their turns' order, a group's checks in arrival order, each group served
  // put behind the others of its kind as the turn it is given does: the first `room` groups
  // are all that may be reached. A paced user goes once a batch, the others of it held again
  // until the pace lets them go.
  using At = std::map<uint64_t, std::shared_ptr<PendingCheck>>::iterator;
  using Entry = std::tuple<int, int64_t, std::string, At>;
  const auto later = [](const Entry& a, const Entry& b) {
    return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a)) >
           std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b));
  };
  std::priority_queue<Entry, std::vector<Entry>, decltype(later)> round(later);
  for (auto it = turns_order_.begin(); it != turns_order_.end() && round.size() < room; ++it) {
    const std::string& code = std::get<2>(*it);
    round.emplace(std::get<0>(*it), std::get<1>(*it), code, groups_.at(code).checks.begin());
  }
  std::unordered_set<std::string> paced;  // users with a check in this batch, paced
  std::vector<std::shared_ptr<PendingCheck>> repace;
  int64_t turns = turns_;
  while (out.size() < room && !round.empty()) {
    Entry e = round.top();
    round.pop();
    Group& g = groups_.at(std::get<2>(e));
    At& at = std::get<3>(e);
    while (at != g.checks.end()) {
      const std::shared_ptr<PendingCheck>& c = at->second;
      ++at;
      // A delay may have grown since it was let in (a failure counted as its login was decided).
      if (UntilOf(*c) > now || (PacedHere(*c) && !paced.insert(CLoginDelays::Code(c->user)).second)) {
        repace.push_back(c);
        continue;
      }
      out.push_back(c);
      break;
    }
    if (at == g.checks.end()) continue;
    std::get<1>(e) = 2 * ++turns;
    round.push(std::move(e));
  }
  for (const std::shared_ptr<PendingCheck>& c : repace) {
    OutOfGroup(*c);
    c->stage = kDelayed;
    held_.emplace(std::max(UntilOf(*c), now + std::chrono::milliseconds(1)), c->seq);
  }
  return out;
}

namespace {

void DoWork(PendingCheck& check, const std::function<bool()>& hook) {
  try {
    if (hook && !hook()) {
      check.match = false;
    } else if (check.kind == PendingCheck::Kind::Save) {
      check.hash = plat::HashPassword(check.password, check.deadline);
    } else if (check.refused) {
      // As much work as a stored hash's check, so that the time tells nothing.
      (void)plat::VerifyPassword(plat::FixedHash(), check.password, check.deadline);
      check.match = false;
    } else if (!check.plain) {
      check.match = plat::VerifyPassword(check.storedHash, check.password, check.deadline);
      if (check.match && check.foreign) {
        // Made the server's own at this login; without memory for it, at a later one.
        try {
          check.hash = plat::HashPassword(check.password, check.deadline);
        } catch (const std::bad_alloc&) {
          check.hash.clear();
        }
      }
    } else {
      check.match = true;
      check.hash = plat::HashPassword(check.password, check.deadline);
    }
  } catch (const std::exception&) {
    // No memory for the hash came back by the request's limit: the server's failure, not a
    // wrong password (the login is refused as the server's failure and counts for no
    // delay); the save hashes on its own.
    check.match = false;
    check.error = true;
    check.hash.clear();
  }
}

}  // namespace

void CPasswordChecks::Submit(const std::shared_ptr<PendingCheck>& check) {
  if (check->stage == kInGroup) OutOfGroup(*check);
  // Its group is served last now.
  Group& g = groups_.at(check->code);
  if (!g.checks.empty()) turns_order_.erase({g.order, g.turn, check->code});
  g.turn = 2 * ++turns_;
  if (!g.checks.empty()) turns_order_.emplace(g.order, g.turn, check->code);
  by_arrival_.erase({check->request.arrived, check->seq});
  saves_waiting_.erase(check->seq);
  check->stage = kInFlight;
  check->submitted = true;
  check->turn = static_cast<uint64_t>(turns_);
  in_flight_.emplace(check->seq, check);
  if (PacedHere(*check)) delays_.Paced(check->user, clock_());
  if (check->done.load()) return;
  if (pool_ == nullptr) {
    DoWork(*check, hook_);
    check->done = true;
    return;
  }
  pool_->Submit(
      [check, hook = hook_, wake = wake_] {
        DoWork(*check, hook);
        check->done.store(true);
        if (wake) wake();
      },
      share_);
}

void CPasswordChecks::Decided(const PendingCheck& check, bool accepted) {
  if (check.kind != PendingCheck::Kind::Login || !check.match || check.decided) return;
  check.decided = true;
  if (accepted) {
    delays_.Succeeded(check.key);
  } else {
    delays_.Failed(check.key, check.user, check.known, clock_());
  }
}

CPasswordChecks::Clock::time_point CPasswordChecks::NextDelayEnd() const {
  // A passed-over entry's end may come sooner than any that holds: a pass then finds nothing.
  return held_.empty() ? Clock::time_point::max() : held_.top().first;
}

std::vector<std::pair<std::shared_ptr<PendingCheck>, CPasswordChecks::Clock::time_point>>
CPasswordChecks::TakeNewlyDelayed() {
  std::vector<std::pair<std::shared_ptr<PendingCheck>, Clock::time_point>> out;
  for (auto& [seq, until] : newly_delayed_) {
    const auto found = all_.find(seq);
    if (found == all_.end() || found->second->stage != kDelayed || found->second->kind != PendingCheck::Kind::Login) {
      continue;
    }
    out.emplace_back(found->second, until);
  }
  newly_delayed_.clear();
  return out;
}

void CPasswordChecks::AwaitDelays() {
  // What left its delay another way (removed, or let in) is passed over.
  while (!held_.empty()) {
    const auto found = all_.find(held_.top().second);
    if (found != all_.end() && found->second->stage == kDelayed) break;
    held_.pop();
  }
  if (pool_ == nullptr || !wake_) return;
  const Clock::time_point end = NextDelayEnd();
  if (end == Clock::time_point::max()) return;
  if (wake_at_ > clock_() && wake_at_ <= end) return;  // a pass comes by then already
  wake_at_ = end;
  pool_->SubmitAt(end, wake_);
}

std::vector<std::shared_ptr<PendingCheck>> CPasswordChecks::Ready() const {
  // Only what is on the pool or waits to be finished: as many as the pool's threads and
  // what ended since the last pass.
  std::vector<std::shared_ptr<PendingCheck>> ready;
  for (const auto& [seq, c] : in_flight_) {
    if (!c->done.load()) continue;
    bool turn = true;
    if (c->kind == PendingCheck::Kind::Login) {
      for (const auto& [other_seq, e] : in_flight_) {
        const bool before = e->kind == PendingCheck::Kind::Login && e->turn < c->turn &&
                            e->accountSet == c->accountSet && e->user == c->user;
        if (before && !e->done.load()) {
          turn = false;
          break;
        }
      }
    }
    if (turn) ready.push_back(c);
  }
  return ready;
}

void CPasswordChecks::Remove(const PendingCheck* check) {
  const auto found = all_.find(check->seq);
  if (found == all_.end() || found->second.get() != check) return;
  const std::shared_ptr<PendingCheck> c = found->second;
  // A matched password counts once its login is decided; a check that could not be done
  // (the server's failure) counts for nothing.
  if (c->kind == PendingCheck::Kind::Login && c->submitted && c->done.load() && !c->match && !c->error) {
    delays_.Failed(c->key, c->user, c->known, clock_());
  }
  switch (c->stage) {
    case kInGroup: OutOfGroup(*c); break;
    case kInFlight: in_flight_.erase(c->seq); break;
    default: break;
  }
  by_arrival_.erase({c->request.arrived, c->seq});
  saves_waiting_.erase(c->seq);
  if (c->kind == PendingCheck::Kind::Login) {
    const auto key = keys_.find(c->key);
    if (key != keys_.end()) {
      Key& k = key->second;
      if (c->stage == kBehindKey) {
        k.checks.erase(std::find(k.checks.begin(), k.checks.end(), c));
      } else if (!k.checks.empty()) {
        // The next of its key takes its place.
        std::shared_ptr<PendingCheck> next = k.checks.front();
        k.checks.pop_front();
        Release(next);
      } else {
        k.busy = false;
      }
      if (!k.busy && k.checks.empty()) keys_.erase(key);
    }
  }
  const auto group = groups_.find(c->code);
  if (group != groups_.end() && --group->second.count == 0) groups_.erase(group);
  c->stage = -1;
  all_.erase(found);
}
