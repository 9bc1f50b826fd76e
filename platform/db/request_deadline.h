// The one deadline of a request (RequestTimeLimit): where its limit ends, fixed as it
// arrives (RequestTimes::due), and the grace of a stopped statement after it; twice its limit
// and the grace once it waited while a spoiled pass's requests ran again ahead of it, and for
// those run again, a limit given anew, once, at the spoil. Every wait that the request causes
// ends by it: its statements, its pass's commit, a rerun, a lost commit's look-up, a renewal
// or a reader's reopen that it waits for, and the grace after a cancel. A statement is
// cancelled at the latest one grace before that end, so that the grace too ends by it; work
// that something waiting beside bounds ends a moment before that one's end, which keeps the
// moment for its answer (RequestTimes::beside, RequestTimes::late).
//
// One pure function of the time (TimeOf), as the wait's pg::NextWaitStep is, gives what each
// step of a pass may take; the places that bound a request's work ask it.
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
  // What a request that nothing holds needs on a loaded machine: less than this left before
  // a cancel, a request's work may run into the grace; a pass takes no request more once
  // its end is nearer than this.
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
  // Run again with others still to run behind it: the end of its even part of the limit
  // that the requests run again were given at the spoil, which holds with no moment after
  // it; the moment goes to those behind it (max: none).
  DeadlineClock::time_point part = DeadlineClock::time_point::max();
  // A login not yet known right: work that it bounds is not cancelled before this, which
  // leaves another client's work begun near its limit a floor of its own; the work still
  // ends a moment before the login's deadline (min: none).
  DeadlineClock::time_point floor{};
  // Its deadline as it is, with no moment past it: after a loss of its connection (`late`,
  // where set, bounds the work it bounds in its place).
  bool kept = false;
  // It waits beside the pass, to be served once the pass ends: the work it bounds (a
  // statement, a commit, a lost commit's look-up, which spends what is left to its end)
  // ends a moment before its deadline, which its own service then takes.
  bool beside = false;
  // It waits beside, ready to be served, and its limit is a moment or less away: the work
  // it bounds runs into its grace, cancelled two moments before the grace ends and ended a
  // moment before that end, so that work begun now is not stopped as it begins (and its
  // connection ended after a cancel that came too late), and a moment is left for its own
  // service also where the cancel does not take.
  bool late = false;
};

// Where the limit of a request that arrived at `arrived` ends with `limits` of its limits
// (max: no limit).
DeadlineClock::time_point DueOf(const DeadlineRule& rule, DeadlineClock::time_point arrived, int limits = 1);

// The limits given, at a spoil at `spoil`, to the `count` requests that run again one by one
// and share one limit from it, each within twice its limit of its arrival: the `index`th
// (from 0) takes its even part of that limit after those before it (RequestTimes::part, max
// for the last). Given once, as the spoil happens: a rerun that a stop meets again leaves
// those behind it their part.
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
  // kJoin: whether the request joins the pass.
  bool joins = true;
};

enum class Step {
  // `request`'s own work: its statements, a renewal or a reopen it waits for; it ends also
  // by the deadlines of `held`, what waits for it to end (a login checked meanwhile, whose
  // pass ends after the request; the requests that wait while a task of their lane runs,
  // `request` null). Such work leaves them their grace (a `late` one a moment of it):
  // theirs are given `kept`.
  kWork,
  kCommit,  // the commit of the pass that holds `held`
  kLookUp,  // the look-up of a commit lost after its COMMIT went, whose answers `held` wait for
            // (those `beside` served after it)
  kJoin,    // whether `request` joins the running pass that holds `held`
};

// What `step` may take at `now` under `rule`.
StepTime TimeOf(const DeadlineRule& rule, Step step, const std::vector<RequestTimes>& held,
                const RequestTimes* request, DeadlineClock::time_point now);

}  // namespace plat::db
