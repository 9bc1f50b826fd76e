// The one deadline of a request (request_deadline.h).
#include "platform/db/request_deadline.h"

#include <algorithm>

#include "platform/db/postgres/pg_link.h"

namespace plat::db {

namespace {

using Clock = DeadlineClock;

// The request's own work at `now`: cancelled where its limit ends, ended one grace after.
// One whose cancel is less than a moment away may run into the grace, cancelled a quarter
// second before its deadline, so that its answer goes by it, and ended there: one with less
// than that quarter second left (a stopped statement's end may have taken the grace) is not
// begun, its statements stopped at once, and what it served is answered by its deadline (a
// moment before it is what the work that a request waits behind leaves it, so the quarter
// second stays short of that). What waits `beside` is to be served
// after the work it bounds: that work ends a moment before its deadline, which keeps the
// moment for its answer, also where a cancel does not take; what a `late` one bounds is
// cancelled a moment before that end. A part of the limit given at a spoil holds as it is. A
// login's floor puts the cancel off to it, within that end.
StepTime WorkOf(const DeadlineRule& rule, const RequestTimes& r, Clock::time_point now) {
  const Clock::time_point base = r.due;
  StepTime t;
  if (base == Clock::time_point::max()) return t;
  const Clock::time_point end = base + rule.grace;
  const Clock::duration quarter = rule.moment / 4;
  if (r.late) {
    t.end = end - rule.moment;
    t.cancel = std::max(base, t.end - rule.moment);
  } else if (r.kept || now + rule.moment <= base) {
    t.cancel = base;
    t.end = r.beside ? std::max(base, end - rule.moment) : end;
  } else {
    t.cancel = end - quarter;
    t.end = end;
  }
  if (r.part < t.cancel) {
    t.cancel = r.part;
    t.end = std::min(t.end, r.part + rule.grace);
  }
  // A floor puts off the cancel alone, never the end.
  if (t.cancel < r.floor) t.cancel = std::min(r.floor, t.end);
  return t;
}

// The earliest of the held requests' own bounds.
StepTime EarliestOf(const DeadlineRule& rule, const std::vector<RequestTimes>& held, Clock::time_point now) {
  StepTime t;
  for (const RequestTimes& r : held) {
    const StepTime own = WorkOf(rule, r, now);
    t.cancel = std::min(t.cancel, own.cancel);
    t.end = std::min(t.end, own.end);
  }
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
  times.part = Clock::time_point::max();
  if (times.due == Clock::time_point::max() || count <= 1 || index + 1 >= count) return;
  const Clock::duration each = std::max(rule.limit / static_cast<long>(count), rule.moment);
  const Clock::time_point part = spoil + static_cast<long>(index + 1) * each;
  if (part < times.due) times.part = part;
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
                const RequestTimes* request, Clock::time_point now) {
  switch (step) {
    case Step::kWork: {
      StepTime t = request != nullptr ? WorkOf(rule, *request, now) : StepTime{};
      const StepTime waiting = EarliestOf(rule, held, now);
      t.cancel = std::min(t.cancel, waiting.cancel);
      t.end = std::min(t.end, waiting.end);
      return t;
    }
    // The pass's commit writes every request's rows: it ends by the earliest of their
    // deadlines.
    case Step::kCommit: return EarliestOf(rule, held, now);
    // After a commit ended or lost, the grace is spent: the look-up has what is left of the
    // earliest end (for what is served after it, a moment before its deadline), and its
    // statements run to that end, their connection ended there.
    case Step::kLookUp: {
      StepTime t;
      for (const RequestTimes& r : held) t.end = std::min(t.end, WorkOf(rule, r, now).end);
      t.cancel = t.end;
      return t;
    }
    // A request joins while the pass's end, the earliest limit among the requests it holds
    // (a login's floor where it gives one) and the request's own, is still more than a
    // moment away: the pass's commit keeps a moment of it.
    case Step::kJoin: {
      StepTime t;
      if (held.empty() || request == nullptr) return t;
      Clock::time_point end = std::min(request->due, request->part);
      for (const RequestTimes& r : held) end = std::min({end, std::max(r.due, r.floor), r.part});
      t.joins = end == Clock::time_point::max() || now + rule.moment < end;
      return t;
    }
  }
  return StepTime{};
}

}  // namespace plat::db
