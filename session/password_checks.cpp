#include "session/password_checks.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <unordered_set>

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

CLoginDelays::Clock::time_point CLoginDelays::Table::Until(const std::string& name) const {
  const auto found = by_name_.find(name);
  if (found == by_name_.end()) return {};
  const Entry& e = *found->second;
  const int doublings = std::min(e.failures - 1, 30);
  const auto delay = std::min<std::chrono::milliseconds>(kFirstDelay * (int64_t{1} << doublings), kLongestDelay);
  return e.last + delay;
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

CLoginDelays::Clock::time_point CLoginDelays::Until(const std::string& key, const std::string& address,
                                                    const std::string& user) const {
  const Clock::time_point own = keys_.Until(key);
  if (!addresses_.Has(address)) return own;
  return std::max(own, users_.Until(Code(user)));
}

bool CLoginDelays::AddressFailed(const std::string& address) const { return addresses_.Has(address); }

void CLoginDelays::Failed(const std::string& key, Clock::time_point now) { keys_.Failed(key, now); }

void CLoginDelays::Failed(const std::string& key, const std::string& address, const std::string& user, bool known,
                          Clock::time_point now) {
  keys_.Failed(key, now);
  addresses_.Failed(address, now);
  if (known) users_.Failed(Code(user), now);
}

void CLoginDelays::Succeeded(const std::string& key) { keys_.Forget(key); }

CPasswordChecks::CPasswordChecks(plat::TaskPool* pool, std::function<void()> wake, std::function<bool()> hook,
                                 int share, std::function<Clock::time_point()> clock)
    : pool_(pool),
      wake_(std::move(wake)),
      hook_(std::move(hook)),
      share_(share),
      clock_(clock ? std::move(clock) : [] { return Clock::now(); }) {}

void CPasswordChecks::Add(std::shared_ptr<PendingCheck> check) {
  if (check->kind == PendingCheck::Kind::Login) {
    check->key = CLoginDelays::Key(check->user, check->address);
    check->code = "A" + check->address;
  } else {
    check->code = "S" + std::to_string(check->connection);
  }
  auto [code, fresh] = codes_.try_emplace(check->code);
  if (fresh) code->second.turn = 2 * turns_ - 1;
  ++code->second.checks;
  checks_.push_back(std::move(check));
}

std::vector<std::shared_ptr<PendingCheck>> CPasswordChecks::Waiting() const {
  std::vector<std::shared_ptr<PendingCheck>> out;
  for (const auto& c : checks_) {
    if (!c->submitted) out.push_back(c);
  }
  return out;
}

std::vector<std::shared_ptr<PendingCheck>> CPasswordChecks::Unsubmitted() const {
  size_t room = SIZE_MAX;
  if (pool_ != nullptr) {
    size_t running = 0;
    for (const auto& c : checks_) running += c->submitted && !c->done.load() ? 1 : 0;
    const size_t threads = std::max<size_t>(1, pool_->size());
    room = running < threads ? threads - running : 0;
  }
  std::vector<std::shared_ptr<PendingCheck>> out;
  if (room == 0) return out;
  // The checks that may go, by address (a save by itself), each's in arrival order.
  struct Candidates {
    bool failed = false;  // an address with a recent failure: behind those without
    int64_t turn = 0;
    std::deque<std::pair<size_t, std::shared_ptr<PendingCheck>>> checks;  // with their place
  };
  std::unordered_map<std::string, Candidates> by_code;
  std::unordered_set<std::string> keys;  // of the logins met so far
  const Clock::time_point now = clock_();
  for (size_t i = 0; i < checks_.size(); ++i) {
    const std::shared_ptr<PendingCheck>& c = checks_[i];
    if (c->kind == PendingCheck::Kind::Login) {
      if (!keys.insert(c->key).second) continue;  // behind an earlier check of its key
      if (c->submitted || delays_.Until(c->key, c->address, c->user) > now) continue;
    } else if (c->submitted) {
      continue;
    }
    Candidates& code = by_code[c->code];
    code.turn = codes_.at(c->code).turn;
    code.failed = c->kind == PendingCheck::Kind::Login && delays_.AddressFailed(c->address);
    code.checks.emplace_back(i, c);
  }
  // Round the groups: those without failures first, then the lowest turn, then the oldest check.
  int64_t turns = turns_;
  while (out.size() < room && !by_code.empty()) {
    auto next = by_code.begin();
    for (auto it = by_code.begin(); it != by_code.end(); ++it) {
      const Candidates& a = it->second;
      const Candidates& b = next->second;
      const bool before = a.failed != b.failed ? !a.failed
                          : a.turn != b.turn   ? a.turn < b.turn
                                               : a.checks.front().first < b.checks.front().first;
      if (before) next = it;
    }
    out.push_back(next->second.checks.front().second);
    next->second.checks.pop_front();
    next->second.turn = 2 * ++turns;
    if (next->second.checks.empty()) by_code.erase(next);
  }
  return out;
}

namespace {

void DoWork(PendingCheck& check, const std::function<bool()>& hook) {
  try {
    if (hook && !hook()) {
      check.match = false;
    } else if (check.kind == PendingCheck::Kind::Save) {
      check.hash = plat::HashPassword(check.password);
    } else if (check.refused) {
      // As much work as a stored hash's check, so that the time tells nothing.
      (void)plat::VerifyPassword(plat::FixedHash(), check.password);
      check.match = false;
    } else if (!check.plain) {
      check.match = plat::VerifyPassword(check.storedHash, check.password);
    } else {
      check.match = true;
      check.hash = plat::HashPassword(check.password);
    }
  } catch (const std::exception&) {
    // Out of memory for the hash: the server's failure, not a wrong password (the login is
    // refused as the server's failure and counts for no delay); the save hashes on its own.
    check.match = false;
    check.error = true;
    check.hash.clear();
  }
}

}  // namespace

void CPasswordChecks::Submit(const std::shared_ptr<PendingCheck>& check) {
  check->submitted = true;
  check->turn = static_cast<uint64_t>(++turns_);
  codes_[check->code].turn = 2 * turns_;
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
    delays_.Failed(check.key, check.address, check.user, check.known, clock_());
  }
}

CPasswordChecks::Clock::time_point CPasswordChecks::NextDelayEnd() const {
  Clock::time_point first = Clock::time_point::max();
  std::unordered_set<std::string> keys;
  const Clock::time_point now = clock_();
  for (const auto& c : checks_) {
    if (c->kind != PendingCheck::Kind::Login || !keys.insert(c->key).second || c->submitted) continue;
    const Clock::time_point until = delays_.Until(c->key, c->address, c->user);
    if (until > now) first = std::min(first, until);
  }
  return first;
}

std::vector<std::pair<std::shared_ptr<PendingCheck>, CPasswordChecks::Clock::time_point>> CPasswordChecks::Delayed()
    const {
  std::vector<std::pair<std::shared_ptr<PendingCheck>, Clock::time_point>> out;
  std::unordered_set<std::string> keys;
  const Clock::time_point now = clock_();
  for (const auto& c : checks_) {
    if (c->kind != PendingCheck::Kind::Login || !keys.insert(c->key).second || c->submitted) continue;
    const Clock::time_point until = delays_.Until(c->key, c->address, c->user);
    if (until > now) out.emplace_back(c, until);
  }
  return out;
}

void CPasswordChecks::AwaitDelays() {
  if (pool_ == nullptr || !wake_) return;
  const Clock::time_point end = NextDelayEnd();
  if (end == Clock::time_point::max()) return;
  if (wake_at_ > clock_() && wake_at_ <= end) return;  // a pass comes by then already
  wake_at_ = end;
  pool_->SubmitAt(end, wake_);
}

std::vector<std::shared_ptr<PendingCheck>> CPasswordChecks::Ready() const {
  std::vector<std::shared_ptr<PendingCheck>> ready;
  for (const auto& c : checks_) {
    if (!c->done.load()) continue;
    bool turn = true;
    if (c->kind == PendingCheck::Kind::Login) {
      for (const auto& e : checks_) {
        const bool before = e->kind == PendingCheck::Kind::Login && e->submitted && e->turn < c->turn &&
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
  const auto found = std::find_if(checks_.begin(), checks_.end(),
                                  [check](const std::shared_ptr<PendingCheck>& c) { return c.get() == check; });
  if (found == checks_.end()) return;
  const PendingCheck& c = **found;
  // A matched password counts once its login is decided; a check that could not be done
  // (the server's failure) counts for nothing.
  if (c.kind == PendingCheck::Kind::Login && c.submitted && c.done.load() && !c.match && !c.error) {
    delays_.Failed(c.key, c.address, c.user, c.known, clock_());
  }
  const auto code = codes_.find(c.code);
  if (code != codes_.end() && --code->second.checks == 0) codes_.erase(code);
  checks_.erase(found);
}
