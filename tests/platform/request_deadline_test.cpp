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
const Clock::duration never = Clock::time_point::max() - t0;

Clock::time_point At(Clock::duration d) { return d == never ? Clock::time_point::max() : t0 + d; }

// A request that arrived at `from` (from t0) with `limits` limits.
RequestTimes Arrived(Clock::duration from, int limits = 1) {
  RequestTimes r;
  r.due = plat::db::DueOf(kRule, At(from), limits);
  return r;
}

// A request run again after a spoil: the limit it was given then ends at `due` (within
// twice its limit from its arrival at `from`), its part of it at `part`.
RequestTimes RunAgain(Clock::duration from, Clock::duration due, Clock::duration part = never) {
  RequestTimes r = Arrived(from, 2);
  r.due = std::min(r.due, At(due));
  r.part = At(part);
  return r;
}

RequestTimes Kept(Clock::duration from) {
  RequestTimes r = Arrived(from);
  r.kept = true;
  return r;
}

// What waits beside a pass, to be served at its end, from `from`.
RequestTimes Beside(Clock::duration from) {
  RequestTimes r = Kept(from);
  r.beside = true;
  return r;
}

// A login not yet known right waiting beside, from `from`, that gives the work it bounds its
// floor to `floor`.
RequestTimes Floored(Clock::duration from, Clock::duration floor) {
  RequestTimes r = Beside(from);
  r.floor = At(floor);
  return r;
}

// The same, ready to be served with a moment or less left of its limit.
RequestTimes Late(Clock::duration from) {
  RequestTimes r = Beside(from);
  r.late = true;
  return r;
}

TEST(RequestDeadlineTest, EachStepEndsByTheDeadlinesOfTheRequestsItServes) {
  struct Case {
    const char* name;
    Step step;
    std::vector<RequestTimes> held;
    std::vector<RequestTimes> request;  // none or one
    Clock::duration now;
    Clock::duration cancel, end;  // from t0
    bool joins;
    bool unlimited = false;  // RequestTimeLimit 0
  };
  const std::vector<Case> cases = {
      {"a request alone is cancelled at its limit from its arrival, ended one grace after", Step::kWork, {},
       {Arrived({})}, milliseconds(100), seconds(4), seconds(7), true},
      {"one that waited in line counts from its arrival all the same", Step::kWork, {}, {Arrived({})},
       milliseconds(2500), seconds(4), seconds(7), true},
      {"less than a moment before its cancel it runs into the grace, its answer sent by its deadline", Step::kWork,
       {}, {Arrived({})}, milliseconds(3500), milliseconds(6750), seconds(7), true},
      {"one served a moment before its deadline has the same", Step::kWork, {}, {Arrived({})}, seconds(6),
       milliseconds(6750), seconds(7), true},
      {"with less than a quarter second of its deadline left it is not begun", Step::kWork, {}, {Arrived({})},
       milliseconds(6900), milliseconds(6750), seconds(7), true},
      {"past its deadline it is not begun either", Step::kWork, {}, {Arrived({})}, seconds(9), milliseconds(6750),
       seconds(7), true},
      {"after a loss its deadline stays as it is", Step::kWork, {}, {Kept({})}, milliseconds(3500), seconds(4),
       seconds(7), true},
      {"another request spoiled its pass: twice its limit", Step::kWork, {}, {Arrived({}, 2)}, seconds(1), seconds(8),
       seconds(11), true},
      {"run again it keeps to the limit shared from the spoil", Step::kWork, {}, {RunAgain({}, seconds(6))},
       seconds(5), seconds(6), seconds(9), true},
      {"its part of the shared limit holds with no moment past it", Step::kWork, {},
       {RunAgain({}, seconds(6), milliseconds(5500))}, seconds(5), milliseconds(5500), milliseconds(8500), true},
      {"a part past the shared limit's own end does not lengthen it", Step::kWork, {},
       {RunAgain({}, seconds(6), seconds(7))}, seconds(4), seconds(6), seconds(9), true},
      {"no limit: nothing but the stop bounds it", Step::kWork, {}, {Arrived({})}, seconds(100), never, never, true,
       true},
      {"a login checked meanwhile ends it at its limit, with its grace left to it", Step::kWork, {Kept({})},
       {Arrived(milliseconds(3800))}, milliseconds(3800), seconds(4), seconds(7), true},
      {"its own deadline stays where it is the earlier", Step::kWork, {Kept(seconds(2))}, {Arrived({})},
       milliseconds(100), seconds(4), seconds(7), true},
      {"a task ends by the limit of the first request that waits as it begins", Step::kWork,
       {Kept(milliseconds(1700))}, {}, milliseconds(5500), milliseconds(5700), milliseconds(8700), true},
      {"a task whose waiting request's limit has passed is stopped at once", Step::kWork, {Kept({})}, {},
       milliseconds(4500), seconds(4), seconds(7), true},
      {"a task that nothing waits for has no bound", Step::kWork, {}, {}, seconds(1), never, never, true},
      {"a login ready a moment before its limit lets work begun then run into its grace, ended a moment before "
       "its deadline",
       Step::kWork, {Late({})}, {Arrived(seconds(3))}, milliseconds(3990), seconds(5), seconds(6), true},
      {"the same where the work began in the login's last second and no cancel takes", Step::kWork, {Late({})},
       {Arrived(seconds(3))}, milliseconds(3200), seconds(5), seconds(6), true},
      {"the work's own deadline stays where it is the earlier", Step::kWork, {Late({})},
       {RunAgain({}, seconds(8), seconds(5))}, milliseconds(3990), seconds(5), seconds(6), true},
      {"a task begun then is bounded so too", Step::kWork, {Late({})}, {}, milliseconds(3500), seconds(5), seconds(6),
       true},
      {"a login waiting beside cancels work at its limit and ends it a moment before its deadline", Step::kWork,
       {Beside({})}, {Arrived(seconds(1))}, seconds(1), seconds(4), seconds(6), true},
      {"a save waiting beside past its limit still bounds a rerun: cancelled at once, ended a moment before its "
       "deadline",
       Step::kWork, {Beside({})}, {RunAgain(milliseconds(500), seconds(8))}, milliseconds(4500), seconds(4),
       seconds(6), true},
      {"a login not yet known right puts off the cancel of work begun near its limit to its floor, not the end",
       Step::kWork, {Floored({}, seconds(5))}, {Arrived(milliseconds(3500))}, milliseconds(3500), seconds(5),
       seconds(6), true},
      {"a floor past that end cancels the work there", Step::kWork, {Floored({}, milliseconds(6500))},
       {Arrived(seconds(5))}, seconds(5), seconds(6), seconds(6), true},
      {"a floor before the limit's end puts off nothing", Step::kWork, {Floored({}, seconds(3))},
       {Arrived(seconds(1))}, seconds(1), seconds(4), seconds(6), true},
      {"and a pass's commit is bounded so too", Step::kCommit, {Arrived(seconds(3)), Floored({}, seconds(5))}, {},
       milliseconds(3600), seconds(5), seconds(6), true},

      {"a pass's commit ends by the earliest deadline it holds", Step::kCommit,
       {Arrived({}), Arrived(milliseconds(200)), Arrived(milliseconds(300))}, {}, seconds(1), seconds(4), seconds(7),
       true},
      {"a spoiled request among them: the others' deadline holds", Step::kCommit,
       {Arrived({}, 2), Arrived(seconds(3))}, {}, seconds(4), seconds(7), seconds(10), true},
      {"the commit of a rerun keeps to its part", Step::kCommit, {RunAgain({}, seconds(8), seconds(6))}, {}, seconds(5),
       seconds(6), seconds(9), true},
      {"a commit that holds nothing has no bound", Step::kCommit, {}, {}, seconds(1), never, never, true},

      {"a lost commit's look-up has what is left of the earliest end", Step::kLookUp,
       {Arrived({}), Arrived(milliseconds(500))}, {}, milliseconds(2500), seconds(7), seconds(7), true},
      {"one whose commit ran into the grace has what is left of its deadline", Step::kLookUp,
       {Arrived({}), Arrived(milliseconds(500))}, {}, milliseconds(4500), seconds(7), seconds(7), true},
      {"a commit with less than a quarter second of a deadline it holds left is not begun", Step::kCommit,
       {Arrived({}), Arrived(seconds(2))}, {}, milliseconds(6800), milliseconds(6750), seconds(7), true},
      {"the look-up of a spoiled pass's rerun ends by the rerun's end", Step::kLookUp,
       {RunAgain({}, seconds(8))}, {}, seconds(7), seconds(11), seconds(11), true},
      {"a login served after the look-up is left a moment of its end", Step::kLookUp,
       {Arrived(seconds(2)), Beside({})}, {}, milliseconds(2100), seconds(6), seconds(6), true},
      {"one whose end is the later bounds nothing", Step::kLookUp, {Arrived({}), Beside(seconds(2))}, {},
       milliseconds(2100), seconds(7), seconds(7), true},
      {"the same login bounds the pass's commit by its deadline less a moment", Step::kCommit,
       {Arrived(seconds(2)), Beside({})}, {}, milliseconds(2100), seconds(4), seconds(6), true},
      {"one ready a moment before its limit bounds a commit begun then by its grace less two moments",
       Step::kCommit, {Arrived(seconds(3)), Late({})}, {}, milliseconds(3900), seconds(5), seconds(6), true},
      {"and a look-up as before, a moment before its end", Step::kLookUp, {Arrived(seconds(3)), Late({})}, {},
       milliseconds(3900), seconds(6), seconds(6), true},

      {"a pass whose end is far takes an arrival", Step::kJoin, {Arrived({})}, {Arrived(milliseconds(200))},
       seconds(1), never, never, true},
      {"a pass whose end is less than a moment away takes none", Step::kJoin, {Arrived({})},
       {Arrived(milliseconds(3200))}, milliseconds(3200), never, never, false},
      {"its end is the earliest limit it holds, also the arrival's own", Step::kJoin, {Arrived(seconds(3))},
       {Arrived({})}, milliseconds(3100), never, never, false},
      {"what is ready a moment before its limit takes none", Step::kJoin, {Late({})}, {Arrived(seconds(1))},
       milliseconds(3500), never, never, false},
      {"a login's floor is the pass's end", Step::kJoin, {Floored({}, milliseconds(5500))},
       {Arrived(seconds(4))}, milliseconds(4200), never, never, true},
      {"a rerun's part is the pass's end", Step::kJoin, {RunAgain({}, seconds(8), milliseconds(5500))},
       {Arrived(seconds(5))}, milliseconds(4600), never, never, false},
      {"a pass that holds nothing takes any", Step::kJoin, {}, {Arrived({})}, seconds(20), never, never, true},
      {"no limit: a pass takes every arrival", Step::kJoin, {Arrived({})}, {Arrived(seconds(50))}, seconds(60), never,
       never, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const plat::db::DeadlineRule rule = c.unlimited ? plat::db::DeadlineRule::Of(0) : kRule;
    std::vector<RequestTimes> held = c.held, request = c.request;
    if (c.unlimited) {
      for (RequestTimes& r : held) r.due = Clock::time_point::max();
      for (RequestTimes& r : request) r.due = Clock::time_point::max();
    }
    const StepTime t = plat::db::TimeOf(rule, c.step, held, request.empty() ? nullptr : &request.front(),
                                        t0 + c.now);
    if (c.step == Step::kJoin) {
      EXPECT_EQ(t.joins, c.joins);
      continue;
    }
    EXPECT_EQ(t.cancel, At(c.cancel)) << (t.cancel - t0).count();
    EXPECT_EQ(t.end, At(c.end)) << (t.end - t0).count();
    // Whatever the step, the grace after a cancel ends by the end.
    EXPECT_LE(t.cancel, t.end);
  }
}

TEST(RequestDeadlineTest, ASpoilGivesTheRequestsRunAgainTheirDeadlinesOnce) {
  struct Case {
    const char* name;
    Clock::duration arrived, spoil;
    size_t index, count;
    Clock::duration due, part;  // from t0
  };
  const Clock::duration third = Clock::duration(seconds(4)) / 3;
  const Case cases[] = {
      {"one alone takes the limit from the spoil", {}, seconds(3), 0, 1, seconds(7), never},
      {"within twice its limit from its arrival", {}, seconds(5), 0, 1, seconds(8), never},
      {"the first of three takes its third", {}, seconds(3), 0, 3, seconds(7), seconds(3) + third},
      {"the second the next third", {}, seconds(3), 1, 3, seconds(7), seconds(3) + 2 * third},
      {"the last the rest", {}, seconds(3), 2, 3, seconds(7), never},
      {"a part is a moment at least", {}, seconds(3), 1, 8, seconds(7), seconds(5)},
      {"a part past its due is none", {}, seconds(6), 2, 4, seconds(8), never},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestTimes r = Arrived(c.arrived);
    plat::db::DueAfterSpoil(kRule, At(c.arrived), At(c.spoil), c.index, c.count, r);
    EXPECT_EQ(r.due, At(c.due));
    EXPECT_EQ(r.part, At(c.part));
  }
  RequestTimes r;
  plat::db::DueAfterSpoil(plat::db::DeadlineRule::Of(0), t0, At(seconds(3)), 0, 2, r);
  EXPECT_EQ(r.due, Clock::time_point::max());
  EXPECT_EQ(r.part, Clock::time_point::max());
}

}  // namespace
