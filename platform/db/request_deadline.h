// The one deadline of a request (RequestTimeLimit): where its limit ends, fixed as it
// arrives (RequestTimes::due), and the grace of a stopped statement after it; twice its limit
// once it waited while a spoiled pass's requests ran again ahead of it, and for those run
// again, a limit given anew, once, at the spoil.
//
// One rule bounds every step that a request's answer waits for (its statements, its pass's
// commit, a lost commit's look-up, a renewal or a reader's reopen, a task between passes):
// the step is cancelled where the earliest limit of the requests it holds or that wait on it
// ends, and ended by the earliest of their deadlines, less a moment for each one that waits
// on it, which its own service after the step takes. A step that holds requests and begins
// less than a moment before such a cancel (or after it, where what waits is past its limit)
// runs into the grace instead, so that the work it holds is not stopped as it begins: it is
// cancelled a quarter second before its end (a moment before it where that one waits, so that
// the cancel has a moment to take before the connection is ended under it). One begun with
// less than that left is stopped at once, and what it served is answered by its deadline. A
// step that holds no request (a task between passes) does not run into the grace: what waits
// past its limit stops it at once.
//
// TimeOf, a pure function of the time as the wait's pg::NextWaitStep is, is that rule; the
// places that bound a step ask it.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace plat::db {

using DeadlineClock = std::chrono::steady_clock;

// The rule's constants.
struct DeadlineRule {
  // RequestTimeLimit; zero or less: no limit but the server's stop.
  DeadlineClock::duration limit{};
  // The grace of a cancelled statement before its connection is ended (pg::kHardEndGrace).
  DeadlineClock::duration grace{};
  // What a request's service needs on a loaded machine: what a step leaves each request that
  // waits on it, and how near its cancel a step may begin before it runs into the grace; a
  // pass takes no request more once its end is nearer than this.
  DeadlineClock::duration moment{};

  // RequestTimeLimit of `seconds`, the engine's grace and a moment of a second.
  static DeadlineRule Of(int seconds);
};

// One request as its deadline counts.
struct RequestTimes {
  // Where its limit ends, fixed as it arrives: its arrival and its limit (for a message made
  // inside the server, the start of its work), twice its limit once it waited while the
  // requests of a spoiled pass ran again ahead of it; given anew, once, to a request run
  // again at the spoil (DueAfterSpoil). Its deadline is this and the grace. Max: no limit.
  DeadlineClock::time_point due = DeadlineClock::time_point::max();
  // A login not yet known right that waits on a step: the step is not cancelled before this,
  // which leaves another client's work begun near the login's limit a floor of its own; the
  // step still ends a moment before the login's deadline (min: none).
  DeadlineClock::time_point floor{};
};

// Where the limit of a request that arrived at `arrived` ends with `limits` of its limits
// (max: no limit).
DeadlineClock::time_point DueOf(const DeadlineRule& rule, DeadlineClock::time_point arrived, int limits = 1);

// The limits given, at a spoil at `spoil`, to the `count` requests that run again one by one
// and share one limit from it, each within twice its limit of its arrival: the `index`th
// (from 0) is due at the end of its even part of that limit after those before it (a moment
// at least), the last at the shared limit's end. Given once, as the spoil happens; the reruns
// still to come wait on each rerun's steps (TimeOf), so that one that a stop meets again, or
// that begins late in its part, takes no more than the next one's part.
void DueAfterSpoil(const DeadlineRule& rule, DeadlineClock::time_point arrived, DeadlineClock::time_point spoil,
                   size_t index, size_t count, RequestTimes& times);

// What bounds a step.
struct StepTime {
  // A statement of the step still running then is cancelled (max: never).
  DeadlineClock::time_point cancel = DeadlineClock::time_point::max();
  // By then the step, and the grace after its cancel, have ended: the connection of a
  // statement still running is ended, and what waits for a connection or an outcome gives
  // up (max: never).
  DeadlineClock::time_point end = DeadlineClock::time_point::max();
};

enum class Step {
  // Work: statements, a commit, a renewal or a reopen, a task.
  kWork,
  // The look-up of a commit lost after its COMMIT went: the grace is spent, and its
  // statements run to the end, their connection ended there.
  kLookUp,
};

// What `step` may take at `now` under `rule`: `held` are the requests whose answers the step
// holds (its own request, a pass's requests), `waiting` those to be served once it ends (a
// login checked meanwhile, a save waiting for its password's hash, the first request that
// waits while a task runs).
StepTime TimeOf(const DeadlineRule& rule, Step step, const std::vector<RequestTimes>& held,
                const std::vector<RequestTimes>& waiting, DeadlineClock::time_point now);

// Whether `arrival` joins, at `now`, a running pass that holds `held` with `waiting` beside
// it: while the pass's end, the earliest limit among them (a login's floor where it gives one)
// and the arrival's own, is more than a moment away, which the pass's commit keeps.
bool JoinsPass(const DeadlineRule& rule, const std::vector<RequestTimes>& held,
               const std::vector<RequestTimes>& waiting, const RequestTimes& arrival, DeadlineClock::time_point now);

}  // namespace plat::db
