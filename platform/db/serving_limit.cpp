// The serving limit of a thread (db.h): the innermost one, kept per thread; and whether its
// reads run again after any loss (ReadsRunAgain), the innermost one's word.
#include <algorithm>

#include "platform/db/db.h"
#include "platform/db/postgres/pg_link.h"
#include "platform/process.h"

namespace plat::db {

namespace {

thread_local ServingLimit* t_current = nullptr;
thread_local bool t_reads_run_again = false;

using Clock = std::chrono::steady_clock;

// One grace after `deadline` (max stays max).
Clock::time_point GraceAfter(Clock::time_point deadline) {
  // Adding the grace to max would overflow the time point, so an unlimited deadline is passed
  // through.
  return deadline == Clock::time_point::max() ? deadline : deadline + pg::kHardEndGrace;
}

}  // namespace

// Zero or negative seconds set no deadline here, yet Nest still applies that of an enclosing
// limit.
ServingLimit::ServingLimit(int seconds)
    : outer_(t_current),
      deadline_(seconds > 0 ? Clock::now() + std::chrono::seconds(seconds) : Clock::time_point::max()),
      end_(GraceAfter(deadline_)) {
  Nest();
}

ServingLimit::ServingLimit(Clock::time_point deadline)
    : outer_(t_current), deadline_(deadline), end_(GraceAfter(deadline)) {
  Nest();
}

ServingLimit::ServingLimit(const StepTime& step) : outer_(t_current), deadline_(step.cancel), end_(step.end) {
  Nest();
}

// Clamps to the enclosing limit, so an inner one can only shorten the time: 30 s inside 10 s ends
// at the 10.
void ServingLimit::Nest() {
  if (outer_ != nullptr) {
    deadline_ = std::min(deadline_, outer_->deadline_);
    end_ = std::min(end_, outer_->end_);
  }
  // A step may come with its end before its cancel; with cancel at 10 s and end at 8 s, the end
  // becomes 10 s.
  end_ = std::max(end_, deadline_);
  t_current = this;
}

void ServingLimit::MarkStopped() {
  for (ServingLimit* limit = this; limit != nullptr; limit = limit->outer_) limit->stopped_ = true;
}

// Enclosing limits move too, since each holds its own copy of the times; max is skipped because
// adding to it would overflow.
void ServingLimit::Postpone(Clock::duration by) {
  for (ServingLimit* limit = this; limit != nullptr; limit = limit->outer_) {
    if (limit->deadline_ != Clock::time_point::max()) limit->deadline_ += by;
    if (limit->end_ != Clock::time_point::max()) limit->end_ += by;
  }
}

ServingLimit::~ServingLimit() { t_current = outer_; }

ServingLimit* ServingLimit::Current() { return t_current; }

// With no current limit, one made during this scope has no outer, so it is neither clamped by the
// saved limit nor marks it stopped.
ServingLimit::Apart::Apart() : saved_(t_current) { t_current = nullptr; }

ServingLimit::Apart::~Apart() { t_current = saved_; }

ReadsRunAgain::ReadsRunAgain(bool on) : saved_(t_reads_run_again) { t_reads_run_again = on; }

ReadsRunAgain::~ReadsRunAgain() { t_reads_run_again = saved_; }

bool ReadsRunAgain::active() { return t_reads_run_again; }

// A requested stop is reported ahead of a passed deadline; null means work may go on.
const char* ServingLimit::StopReason(Clock::time_point now) const {
  if (plat::StopRequested()) return kServingStopped;
  if (now >= deadline_) return kServingTimeLimit;
  return nullptr;
}

}  // namespace plat::db
