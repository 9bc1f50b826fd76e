// The one deadline of a request (request_deadline.h).
#include "platform/db/request_deadline.h"

#include <algorithm>

#include "platform/db/postgres/pg_link.h"

namespace plat::db {

namespace {

using Clock = DeadlineClock;

// What one request bounds a step begun at `now` to: cancelled where its limit ends, and ended
// by its deadline, or a moment before it where it `waits` on the step. A step that holds
// requests and begins less than a moment before such a cancel, or after it where the request
// waits, runs into the grace instead, so that the work it holds is not stopped as it begins:
// cancelled a quarter second before its end where the request is held, its answer going by
// that end (a quarter, not a moment: what waits is served a moment before its deadline, and
// its own work then is begun); a moment before it where the request waits, so that the cancel
// has that moment to take before the step's connection is ended, and what waits is not served
// on a connection ended under it. Begun with less than that left, its cancel is past and it is
// stopped at once. A step that holds no request (a task between passes) has no answer to keep:
// it is cancelled at the limit of what waits, at once once that has passed. A login's floor
// puts off the cancel alone, never the end.
StepTime BoundOf(const DeadlineRule& rule, const RequestTimes& r, bool waits, bool holds, Clock::time_point now) {
  StepTime t;
  if (r.due == Clock::time_point::max()) return t;
  const Clock::time_point deadline = r.due + rule.grace;
  t.end = waits ? std::max(r.due, deadline - rule.moment) : deadline;
  t.cancel = r.due;
  if (holds && now + rule.moment > r.due) {
    t.cancel = std::max(r.due, t.end - (waits ? rule.moment : rule.moment / 4));
  }
  if (t.cancel < r.floor) t.cancel = std::min(r.floor, t.end);
  return t;
}

}  // namespace

Clock::time_point DueOf(const DeadlineRule& rule, Clock::time_point arrived, int limits) {
  if (rule.limit <= Clock::duration::zero()) return Clock::time_point::max();
  return arrived + limits * rule.limit;
}

void DueAfterSpoil(const DeadlineRule& rule, Clock::time_point arrived, Clock::time_point spoil, size_t index,
                   size_t count, RequestTimes& times) {
  times.due = std::min(DueOf(rule, arrived, 2), DueOf(rule, spoil));
  if (times.due == Clock::time_point::max() || count <= 1 || index + 1 >= count) return;
  const Clock::duration each = std::max(rule.limit / static_cast<long>(count), rule.moment);
  times.due = std::min(times.due, spoil + static_cast<long>(index + 1) * each);
}

DeadlineRule DeadlineRule::Of(int seconds) {
  DeadlineRule rule;
  rule.limit = seconds > 0 ? std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(seconds))
                           : Clock::duration::zero();
  rule.grace = std::chrono::duration_cast<Clock::duration>(pg::kHardEndGrace);
  rule.moment = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1));
  return rule;
}

StepTime TimeOf(const DeadlineRule& rule, Step step, const std::vector<RequestTimes>& held,
                const std::vector<RequestTimes>& waiting, Clock::time_point now) {
  StepTime t;
  for (const std::vector<RequestTimes>* list : {&held, &waiting}) {
    for (const RequestTimes& r : *list) {
      const StepTime own = BoundOf(rule, r, list == &waiting, !held.empty(), now);
      t.cancel = std::min(t.cancel, own.cancel);
      t.end = std::min(t.end, own.end);
    }
  }
  // After a commit ended or lost the grace is spent: the look-up has what is left of the
  // earliest end.
  if (step == Step::kLookUp) t.cancel = t.end;
  return t;
}

bool JoinsPass(const DeadlineRule& rule, const std::vector<RequestTimes>& held,
               const std::vector<RequestTimes>& waiting, const RequestTimes& arrival, Clock::time_point now) {
  if (held.empty() && waiting.empty()) return true;
  Clock::time_point end = arrival.due;
  for (const std::vector<RequestTimes>* list : {&held, &waiting}) {
    for (const RequestTimes& r : *list) end = std::min(end, std::max(r.due, r.floor));
  }
  return end == Clock::time_point::max() || now + rule.moment < end;
}

}  // namespace plat::db
