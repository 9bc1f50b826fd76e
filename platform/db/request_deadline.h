// The one deadline of a request (RequestTimeLimit): counted from its arrival, its limit and
// the grace of a stopped statement after it; twice its limit and the grace once another
// request has spoiled its pass. Every wait that the request causes ends by it: its
// statements, its pass's commit, a rerun, a lost commit's look-up, a renewal or a reader's
// reopen that it waits for, and the grace after a cancel. A statement is cancelled at the
// latest one grace before that end, so that the grace too ends by it; work that something
// waiting beside bounds ends a moment before that one's end, which keeps the moment for its
// answer (RequestTimes::beside, RequestTimes::late).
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
  // Its arrival (for a message made inside the server, the start of its work).
  DeadlineClock::time_point from{};
  // Its limits from `from`: two once another request has spoiled its pass, or once it
  // waited while the requests of a spoiled pass ran again ahead of it.
  int limits = 1;
  // Run again after a spoil: the end of the one limit that the requests run again share
  // from the spoil (max: none).
  DeadlineClock::time_point shared = DeadlineClock::time_point::max();
  // Run again with others still to run behind it: the end of its even part of that limit,
  // which holds with no moment after it; the moment goes to those behind it (max: none).
  DeadlineClock::time_point part = DeadlineClock::time_point::max();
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

// Where `request`'s limits end at `now` (max: none): its limits from its arrival, or the end of
// the limit shared from a spoil; its part aside. A piece of work shared out under it
// (ShareOf) takes its part of this.
DeadlineClock::time_point LimitEndOf(const DeadlineRule& rule, const RequestTimes& request,
                                     DeadlineClock::time_point now);

// The end of the part of `deadline` that the first of `parts` pieces of work still to run
// under it takes at `now`: an even part of what is left, a moment at least while a moment is
// left; `deadline` itself once less than a moment is left. Max stays max.
DeadlineClock::time_point ShareOf(const DeadlineRule& rule, DeadlineClock::time_point deadline, size_t parts,
                                  DeadlineClock::time_point now);

}  // namespace plat::db
