// The one deadline of a request on a clock of the test's own: what each step of a pass may
// take (its work, its pass's commit, a lost commit's look-up, the join of a running pass),
// and the deadlines given at a spoil to the requests run again.
#include "platform/db/request_deadline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Clock = plat::db::DeadlineClock;
using plat::db::RequestTimes;
using plat::db::Step;
using plat::db::StepTime;
using std::chrono::milliseconds;
using std::chrono::seconds;

// RequestTimeLimit 4 s, the grace 3 s, a moment 1 s: a request alone is due 7 s after its
// arrival, one of a spoiled pass 11 s after.
const plat::db::DeadlineRule kRule = plat::db::DeadlineRule::Of(4);
// The clock's zero: the first request's arrival.
const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
// The longest offset At can take. t0 lies an hour past the clock's epoch, so the subtraction stays
// in range; a longer offset added to t0 would pass the clock's maximum.
const Clock::duration never = Clock::time_point::max() - t0;

// Turns a table's offset into a point of the clock. An offset of never becomes exactly
// time_point::max(), the same value the tests put into due for a request without a limit, so
// unbounded results can be compared with EXPECT_EQ.
Clock::time_point At(Clock::duration d) { return d == never ? Clock::time_point::max() : t0 + d; }

// A request that arrived at `from` (from t0) with `limits` limits.
RequestTimes Arrived(Clock::duration from, int limits = 1) {
  // The due field holds the end of the limit without the grace: arrival plus 4 s for each of
  // `limits`. Arrived({}) is due at 4 s and Arrived({}, 2) at 8 s; the 3 s up to the deadline are
  // added when a step's end is worked out. An argument of {} is a zero duration, an arrival at t0
  // itself. The floor keeps its default.
  RequestTimes r;
  r.due = plat::db::DueOf(kRule, At(from), limits);
  return r;
}

// A request run again after a spoil, due at `due` (within twice its limit from its arrival
// at `from`): the end of the limit shared from the spoil, or of its part of it.
RequestTimes RunAgain(Clock::duration from, Clock::duration due) {
  // Starts from the due of two limits and can only lower it, so a table cannot give a rerun more
  // than twice its limit. RunAgain({}, seconds(6)) takes the earlier of 8 s and 6 s; work that
  // holds it is cancelled at 6 s and ended at 9 s, the grace coming on top.
  RequestTimes r = Arrived(from, 2);
  r.due = std::min(r.due, At(due));
  return r;
}

// A login not yet known right, from `from`, that gives a step it waits on its floor to
// `floor`.
RequestTimes Floored(Clock::duration from, Clock::duration floor) {
  // The due stays that of one limit, so the floor moves only the cancel and not the deadline.
  // Floored({}, seconds(5)) is still due at 4 s with its deadline at 7 s.
  RequestTimes r = Arrived(from);
  r.floor = At(floor);
  return r;
}

// Two bounds are checked for each step. The cancel follows the earliest due of the requests held
// or waiting; the end follows the earliest deadline, with a moment taken off for those waiting, as
// they are served only afterwards. With one held from 1 s and one waiting from 0 s, the cancel is
// the earlier of 5 s and 4 s, and the end the earlier of 8 s and 7 - 1 = 6 s. A look-up has no
// separate cancel: both values are its end.
TEST(RequestDeadlineTest, EachStepEndsByTheDeadlinesOfTheRequestsItServes) {
  // All times are offsets from t0. There is no field for a step that must not begin: such a row
  // expects a cancel that already lies before `now`, as with now at 6.9 s and cancel at 6.75 s.
  struct Case {
    const char* name;
    Step step;
    std::vector<RequestTimes> held;     // whose answers the step holds
    std::vector<RequestTimes> waiting;  // served once it ends
    Clock::duration now;
    Clock::duration cancel, end;  // from t0
    bool unlimited = false;       // RequestTimeLimit 0
  };
  // Rows near a limit depend on how much of it is left at `now`. Work that holds an answer and
  // begins at 3.5 s has only 0.5 s to its 4 s cancel, less than a moment, so the cancel moves to a
  // quarter second before the 7 s deadline, 6.75 s. If another request with that deadline waits on
  // it, the cancel is two moments before the deadline, 5 s, and the end one moment before, 6 s. A
  // floor moves the cancel later, but not past the end: a floor of 6.5 s gives 6 s.
  const std::vector<Case> cases = {
      {"a request alone is cancelled at its limit from its arrival, ended one grace after", Step::kWork,
       {Arrived({})}, {}, milliseconds(100), seconds(4), seconds(7)},
      {"one that waited in line counts from its arrival all the same", Step::kWork, {Arrived({})}, {},
       milliseconds(2500), seconds(4), seconds(7)},
      {"less than a moment before its cancel it runs into the grace, its answer sent by its deadline", Step::kWork,
       {Arrived({})}, {}, milliseconds(3500), milliseconds(6750), seconds(7)},
      {"one served a moment before its deadline has the same", Step::kWork, {Arrived({})}, {}, seconds(6),
       milliseconds(6750), seconds(7)},
      {"with less than a quarter second of its deadline left it is not begun", Step::kWork, {Arrived({})}, {},
       milliseconds(6900), milliseconds(6750), seconds(7)},
      {"past its deadline it is not begun either", Step::kWork, {Arrived({})}, {}, seconds(9), milliseconds(6750),
       seconds(7)},
      {"another request spoiled its pass: twice its limit", Step::kWork, {Arrived({}, 2)}, {}, seconds(1), seconds(8),
       seconds(11)},
      {"run again it keeps to the limit shared from the spoil", Step::kWork, {RunAgain({}, seconds(6))}, {},
       seconds(5), seconds(6), seconds(9)},
      {"or to its part of it", Step::kWork, {RunAgain({}, milliseconds(5500))}, {}, seconds(4), milliseconds(5500),
       milliseconds(8500)},
      {"no limit: nothing but the stop bounds it", Step::kWork, {Arrived({})}, {}, seconds(100), never, never, true},

      {"a login waiting on it cancels work at its limit and ends it a moment before its deadline", Step::kWork,
       {Arrived(seconds(1))}, {Arrived({})}, seconds(1), seconds(4), seconds(6)},
      {"its own deadline stays where it is the earlier", Step::kWork, {Arrived({})}, {Arrived(seconds(2))},
       milliseconds(100), seconds(4), seconds(7)},
      {"a rerun's part that ends before the login's limit cancels it there", Step::kWork,
       {RunAgain({}, milliseconds(3500))}, {Arrived({})}, seconds(2), milliseconds(3500), seconds(6)},
      {"work begun less than a moment before the limit of what waits runs into its grace, cancelled two moments and "
       "ended a moment before its deadline",
       Step::kWork, {Arrived(milliseconds(3800))}, {Arrived({})}, milliseconds(3800), seconds(5), seconds(6)},
      {"the same begun in that one's last second", Step::kWork, {Arrived(seconds(3))}, {Arrived({})},
       milliseconds(3200), seconds(5), seconds(6)},
      {"what waits past its limit still bounds a rerun: cancelled two moments and ended a moment before its "
       "deadline",
       Step::kWork, {RunAgain(milliseconds(500), seconds(8))}, {Arrived({})}, milliseconds(4500), seconds(5),
       seconds(6)},
      {"a task is cancelled at the limit of the first request that waits as it begins, ended a moment before its "
       "deadline",
       Step::kWork, {}, {Arrived(milliseconds(1700))}, seconds(2), milliseconds(5700), milliseconds(7700)},
      {"a task holds no answer: it is cancelled at that limit also when it begins less than a moment before it",
       Step::kWork, {}, {Arrived(milliseconds(1700))}, milliseconds(5500), milliseconds(5700), milliseconds(7700)},
      {"a task whose waiting request's limit has passed is stopped at once", Step::kWork, {}, {Arrived({})},
       milliseconds(4500), seconds(4), seconds(6)},
      {"a task that nothing waits for has no bound", Step::kWork, {}, {}, seconds(1), never, never},

      {"a login not yet known right puts off the cancel of work to its floor, not the end", Step::kWork,
       {Arrived(seconds(2))}, {Floored({}, seconds(5))}, seconds(2), seconds(5), seconds(6)},
      {"a floor past that end cancels the work there", Step::kWork, {Arrived(seconds(5))},
       {Floored({}, milliseconds(6500))}, seconds(5), seconds(6), seconds(6)},
      {"a floor before the limit's end puts off nothing", Step::kWork, {Arrived(seconds(1))},
       {Floored({}, seconds(3))}, seconds(1), seconds(4), seconds(6)},

      {"a pass's commit ends by the earliest deadline it holds", Step::kWork,
       {Arrived({}), Arrived(milliseconds(200)), Arrived(milliseconds(300))}, {}, seconds(1), seconds(4), seconds(7)},
      {"a spoiled request among them: the others' deadline holds", Step::kWork, {Arrived({}, 2), Arrived(seconds(3))},
       {}, seconds(4), seconds(7), seconds(10)},
      {"a commit with less than a quarter second of a deadline it holds left is not begun", Step::kWork,
       {Arrived({}), Arrived(seconds(2))}, {}, milliseconds(6800), milliseconds(6750), seconds(7)},
      {"the same login bounds the pass's commit by its deadline less a moment", Step::kWork, {Arrived(seconds(2))},
       {Arrived({})}, milliseconds(2100), seconds(4), seconds(6)},

      {"a lost commit's look-up has what is left of the earliest end", Step::kLookUp,
       {Arrived({}), Arrived(milliseconds(500))}, {}, milliseconds(2500), seconds(7), seconds(7)},
      {"one whose commit ran into the grace has what is left of its deadline", Step::kLookUp,
       {Arrived({}), Arrived(milliseconds(500))}, {}, milliseconds(4500), seconds(7), seconds(7)},
      {"the look-up of a spoiled pass's rerun ends by the rerun's end", Step::kLookUp, {RunAgain({}, seconds(8))}, {},
       seconds(7), seconds(11), seconds(11)},
      {"a login served after the look-up is left a moment of its end", Step::kLookUp, {Arrived(seconds(2))},
       {Arrived({})}, milliseconds(2100), seconds(6), seconds(6)},
      {"one whose end is the later bounds nothing", Step::kLookUp, {Arrived({})}, {Arrived(seconds(2))},
       milliseconds(2100), seconds(7), seconds(7)},
      {"and a look-up begun near the login's limit as before, a moment before its end", Step::kLookUp,
       {Arrived(seconds(3))}, {Arrived({})}, milliseconds(3900), seconds(6), seconds(6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Of(0) is the rule without a limit; the other rows share kRule, on which their expected
    // numbers rest.
    const plat::db::DeadlineRule rule = c.unlimited ? plat::db::DeadlineRule::Of(0) : kRule;
    // Copies, since the table is const and the dues of an unlimited row are replaced below.
    std::vector<RequestTimes> held = c.held, waiting = c.waiting;
    // The helpers work out every due with kRule, even in an unlimited row. Without this step the
    // row would pair a rule that has no limit with a request due at 4 s.
    if (c.unlimited) {
      for (RequestTimes& r : held) r.due = Clock::time_point::max();
      for (RequestTimes& r : waiting) r.due = Clock::time_point::max();
    }
    // The present is passed in as an argument, so the rows need no sleeping and the bounds can be
    // compared exactly.
    const StepTime t = plat::db::TimeOf(rule, c.step, held, waiting, t0 + c.now);
    // On a failure the message gives the actual value as clock ticks from t0, to be set against
    // the offsets in the table.
    EXPECT_EQ(t.cancel, At(c.cancel)) << (t.cancel - t0).count();
    EXPECT_EQ(t.end, At(c.end)) << (t.end - t0).count();
    // Whatever the step, the grace after a cancel ends by the end.
    EXPECT_LE(t.cancel, t.end);
  }
}

// What counts here is the end of the limit, not the deadline after the grace. A pass holding a
// request due at 4 s takes an arrival at 1 s, with 3 s left, but none at 3.2 s, with 0.8 s left,
// although its deadline is 7 s.
TEST(RequestDeadlineTest, ARequestJoinsARunningPassWhileItsEndIsMoreThanAMomentAway) {
  struct Case {
    const char* name;
    std::vector<RequestTimes> held, waiting;
    RequestTimes arrival;
    Clock::duration now;
    bool joins;
    bool unlimited = false;
  };
  // The arrival's own due counts along with those of the pass: held is due at 7 s but the arrival
  // at 4 s, so at 3.1 s only 0.9 s is left and it does not join. A floor replaces the earlier due
  // of its request: 5.5 s instead of 4 s leaves 1.3 s at 4.2 s. A pass that holds nothing accepts
  // even an arrival whose limit is long over.
  const Case cases[] = {
      {"a pass whose end is far takes an arrival", {Arrived({})}, {}, Arrived(milliseconds(200)), seconds(1), true},
      {"a pass whose end is less than a moment away takes none", {Arrived({})}, {}, Arrived(milliseconds(3200)),
       milliseconds(3200), false},
      {"its end is the earliest limit it holds, also the arrival's own", {Arrived(seconds(3))}, {}, Arrived({}),
       milliseconds(3100), false},
      {"and that of what waits beside it", {Arrived(seconds(1))}, {Arrived({})}, Arrived(milliseconds(1500)),
       milliseconds(3500), false},
      {"a login's floor is the pass's end", {Arrived(seconds(4))}, {Floored({}, milliseconds(5500))},
       Arrived(seconds(4)), milliseconds(4200), true},
      {"a rerun's part is the pass's end", {RunAgain({}, milliseconds(5500))}, {}, Arrived(seconds(5)),
       milliseconds(4600), false},
      {"a pass that holds nothing takes any", {}, {}, Arrived({}), seconds(20), true},
      {"no limit: a pass takes every arrival", {Arrived({})}, {}, Arrived(seconds(50)), seconds(60), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const plat::db::DeadlineRule rule = c.unlimited ? plat::db::DeadlineRule::Of(0) : kRule;
    std::vector<RequestTimes> held = c.held, waiting = c.waiting;
    RequestTimes arrival = c.arrival;
    // The unlimited row has no waiting requests, so only the held ones and the arrival carry a due
    // made with kRule that must be replaced.
    if (c.unlimited) {
      for (RequestTimes& r : held) r.due = Clock::time_point::max();
      arrival.due = Clock::time_point::max();
    }
    EXPECT_EQ(plat::db::JoinsPass(rule, held, waiting, arrival, t0 + c.now), c.joins);
  }
}

// The limit is shared out again from the spoil: each request gets a part of 4 s / count, at least
// a moment, and is due when its own part ends, but no later than 8 s after its arrival. For index
// 1 of 8, half a second is raised to 1 s, so the due is 3 + 2 * 1 = 5 s. For index 2 of 4 after a
// spoil at 6 s, 6 + 3 * 1 = 9 s is cut to 8 s.
TEST(RequestDeadlineTest, ASpoilGivesTheRequestsRunAgainTheirDeadlinesOnce) {
  struct Case {
    const char* name;
    Clock::duration arrived, spoil;
    size_t index, count;
    Clock::duration due;  // from t0
  };
  // Divided in the clock's own ticks, so the expected dues round as a division of its duration
  // does. The last of three is expected at exactly 7 s instead of 3 s + 3 * third, because rounded
  // thirds can fall short of the full limit.
  const Clock::duration third = Clock::duration(seconds(4)) / 3;
  const Case cases[] = {
      {"one alone takes the limit from the spoil", {}, seconds(3), 0, 1, seconds(7)},
      {"within twice its limit from its arrival", {}, seconds(5), 0, 1, seconds(8)},
      {"the first of three takes its third", {}, seconds(3), 0, 3, seconds(3) + third},
      {"the second the next third", {}, seconds(3), 1, 3, seconds(3) + 2 * third},
      {"the last the rest", {}, seconds(3), 2, 3, seconds(7)},
      {"a part is a moment at least", {}, seconds(3), 1, 8, seconds(5)},
      {"a part past twice its limit is cut there", {}, seconds(6), 2, 4, seconds(8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request starts with its first due, which the call replaces even by a later one: after a
    // spoil at 3 s, a request alone moves from 4 s to 7 s.
    RequestTimes r = Arrived(c.arrived);
    plat::db::DueAfterSpoil(kRule, At(c.arrived), At(c.spoil), c.index, c.count, r);
    EXPECT_EQ(r.due, At(c.due));
  }
  // Without a limit there is nothing to share out: the first of two gets no part of its own but
  // stays unbounded.
  RequestTimes r;
  plat::db::DueAfterSpoil(plat::db::DeadlineRule::Of(0), t0, At(seconds(3)), 0, 2, r);
  EXPECT_EQ(r.due, Clock::time_point::max());
}

}  // namespace
