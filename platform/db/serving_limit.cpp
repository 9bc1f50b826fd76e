// The serving limit of a thread (db.h): the innermost one, kept per thread.
#include <algorithm>

#include "platform/db/db.h"
#include "platform/db/postgres/pg_link.h"
#include "platform/process.h"

namespace plat::db {

namespace {

thread_local ServingLimit* t_current = nullptr;

// Less than this left of a shared deadline, work gets the grace after it instead: a
// request that nothing holds (a save, a login) needs about that on a loaded machine.
constexpr std::chrono::seconds kMoment{1};

}  // namespace

ServingLimit::ServingLimit(int seconds)
    : outer_(t_current),
      deadline_(seconds > 0 ? std::chrono::steady_clock::now() + std::chrono::seconds(seconds)
                            : std::chrono::steady_clock::time_point::max()) {
  if (outer_ != nullptr) deadline_ = std::min(deadline_, outer_->deadline_);
  t_current = this;
}

ServingLimit::ServingLimit(std::chrono::steady_clock::time_point deadline) : outer_(t_current), deadline_(deadline) {
  if (outer_ != nullptr) deadline_ = std::min(deadline_, outer_->deadline_);
  t_current = this;
}

void ServingLimit::MarkStopped() {
  for (ServingLimit* limit = this; limit != nullptr; limit = limit->outer_) limit->stopped_ = true;
}

void ServingLimit::Postpone(std::chrono::steady_clock::duration by) {
  for (ServingLimit* limit = this; limit != nullptr; limit = limit->outer_) {
    if (limit->deadline_ != std::chrono::steady_clock::time_point::max()) limit->deadline_ += by;
  }
}

ServingLimit::~ServingLimit() { t_current = outer_; }

ServingLimit* ServingLimit::Current() { return t_current; }

std::chrono::steady_clock::time_point ServingLimit::Shared(std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return deadline;
  const auto now = std::chrono::steady_clock::now();
  if (now + kMoment <= deadline) return deadline;
  // A quarter second at least, within a quarter second past the grace: the grace may have gone
  // to a stopped statement's end before it.
  const auto grace_end = deadline + pg::kHardEndGrace;
  const auto quarter = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kMoment) / 4;
  return std::max(grace_end, std::min(now + quarter, grace_end + quarter));
}

std::chrono::steady_clock::time_point ServingLimit::Share(std::chrono::steady_clock::time_point deadline,
                                                          size_t parts) {
  if (deadline == std::chrono::steady_clock::time_point::max() || parts <= 1) return deadline;
  const auto now = std::chrono::steady_clock::now();
  if (now + kMoment >= deadline) return deadline;
  const auto part = now + (deadline - now) / static_cast<long>(parts);
  return std::max(part, now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(kMoment));
}

ServingLimit::Apart::Apart() : saved_(t_current) { t_current = nullptr; }

ServingLimit::Apart::~Apart() { t_current = saved_; }

const char* ServingLimit::StopReason(std::chrono::steady_clock::time_point now) const {
  if (plat::StopRequested()) return kServingStopped;
  if (now >= deadline_) return kServingTimeLimit;
  return nullptr;
}

}  // namespace plat::db
