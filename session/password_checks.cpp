#include "session/password_checks.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "platform/password_hash.h"
#include "platform/task_pool.h"

CPasswordChecks::CPasswordChecks(plat::TaskPool* pool, std::function<void()> wake, std::function<bool()> hook)
    : pool_(pool), wake_(std::move(wake)), hook_(std::move(hook)) {}

std::vector<std::shared_ptr<PendingCheck>> CPasswordChecks::Unsubmitted() const {
  size_t room = SIZE_MAX;
  if (pool_ != nullptr) {
    size_t running = 0;
    for (const auto& c : checks_) running += c->submitted && !c->done.load() ? 1 : 0;
    const size_t threads = std::max<size_t>(1, pool_->size());
    room = running < threads ? threads - running : 0;
  }
  std::vector<std::shared_ptr<PendingCheck>> out;
  for (const auto& c : checks_) {
    if (out.size() >= room) break;
    if (!c->submitted) out.push_back(c);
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
    } else if (!check.plain) {
      check.match = plat::VerifyPassword(check.storedHash, check.password);
    } else {
      check.match = true;
      check.hash = plat::HashPassword(check.password);
    }
  } catch (const std::exception&) {
    // Out of memory for the hash: the login is refused, the save hashes on its own.
    check.match = false;
    check.hash.clear();
  }
}

}  // namespace

void CPasswordChecks::Submit(const std::shared_ptr<PendingCheck>& check) {
  check->submitted = true;
  if (check->done.load()) return;
  if (pool_ == nullptr) {
    DoWork(*check, hook_);
    check->done = true;
    return;
  }
  pool_->Submit([check, hook = hook_, wake = wake_] {
    DoWork(*check, hook);
    check->done.store(true);
    if (wake) wake();
  });
}

std::vector<std::shared_ptr<PendingCheck>> CPasswordChecks::Ready() const {
  std::vector<std::shared_ptr<PendingCheck>> ready;
  std::vector<bool> turn(checks_.size(), false);
  for (size_t i = 0; i < checks_.size(); ++i) {
    const PendingCheck& c = *checks_[i];
    turn[i] = c.done.load();
    if (c.kind != PendingCheck::Kind::Login) continue;
    for (size_t j = 0; j < i && turn[i]; ++j) {
      const PendingCheck& e = *checks_[j];
      const bool same = e.kind == PendingCheck::Kind::Login && e.accountSet == c.accountSet && e.user == c.user;
      if (same && !turn[j]) turn[i] = false;
    }
  }
  for (size_t i = 0; i < checks_.size(); ++i) {
    if (turn[i]) ready.push_back(checks_[i]);
  }
  return ready;
}

void CPasswordChecks::Remove(const PendingCheck* check) {
  checks_.erase(std::remove_if(checks_.begin(), checks_.end(),
                               [check](const std::shared_ptr<PendingCheck>& c) { return c.get() == check; }),
                checks_.end());
}
