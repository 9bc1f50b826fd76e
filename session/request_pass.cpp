#include "session/request_pass.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "db/commit_batch.h"
#include "platform/db/db.h"

namespace {
// How long the requests run again after a loss wait for the connection when no limit
// bounds a statement: a database server that is gone fails them then, as before.
constexpr std::chrono::seconds kLostConnectionWait{10};
}  // namespace

plat::db::CommitOutcome CRequestPass::Host::SettleCommit(plat::db::Database&, std::chrono::steady_clock::time_point) {
  return plat::db::CommitOutcome::Unknown;
}

void CRequestPass::Host::AwaitConnection(plat::db::Database&, std::chrono::steady_clock::time_point) {}

plat::db::DeadlineRule CRequestPass::Rule() const {
  return plat::db::DeadlineRule::Of(std::max(batch_.statement_limit(), 0));
}

void CRequestPass::Time(PassRequest& request) const {
  if (request.timed) return;
  request.timed = true;
  const auto arrived = request.request.arrived;
  // A message made inside the server counts from its first run.
  request.arrival = arrived != std::chrono::steady_clock::time_point{} ? arrived : std::chrono::steady_clock::now();
  request.times.due = plat::db::DueOf(Rule(), request.arrival, request.waited_beside ? 1 : LimitsSince(arrived));
}

plat::db::StepTime CRequestPass::StepOf(const PassRequest& request) const {
  plat::db::RequestTimes times = request.times;
  if (!request.timed) times.due = plat::db::DueOf(Rule(), std::chrono::steady_clock::now());
  // What waits for the pass's end is served by its deadline: the work ends by it too.
  return plat::db::TimeOf(Rule(), plat::db::Step::kWork, {times}, Waiting(), std::chrono::steady_clock::now());
}

std::vector<plat::db::RequestTimes> CRequestPass::Waiting() const {
  std::vector<plat::db::RequestTimes> waiting = host_.Beside();
  waiting.insert(waiting.end(), behind_.begin(), behind_.end());
  return waiting;
}

std::vector<CCommitBatch::Failure> CRequestPass::Commit(std::vector<plat::db::Database*>& unknown,
                                                      const std::vector<const PassRequest*>& holders) {
  const plat::db::DeadlineRule rule = Rule();
  std::vector<plat::db::RequestTimes> held;
  for (const PassRequest* r : holders) held.push_back(r->times);
  // A commit that holds no answer keeps a limit from now.
  if (held.empty()) {
    held.emplace_back();
    held.back().due = plat::db::DueOf(rule, std::chrono::steady_clock::now());
  }
  // What waits to be served after it keeps its deadline too.
  const std::vector<plat::db::RequestTimes> beside = Waiting();
  std::vector<CCommitBatch::Failure> failures;
  {
    // Every answer that it holds waits for it: it ends by the earliest of their deadlines.
    plat::db::ServingLimit limit(
        plat::db::TimeOf(rule, plat::db::Step::kWork, held, beside, std::chrono::steady_clock::now()));
    failures = batch_.Commit();
  }
  std::vector<CCommitBatch::Failure> standing;
  for (CCommitBatch::Failure& f : failures) {
    if (!f.unknown) {
      standing.push_back(std::move(f));
      continue;
    }
    // What became of it is asked within what is left of the deadlines of the requests that
    // used it: they are answered, or their connections ended, by the earliest end of them.
    std::vector<plat::db::RequestTimes> users;
    for (const PassRequest* r : holders) {
      if (std::find(r->used.begin(), r->used.end(), f.db) != r->used.end()) users.push_back(r->times);
    }
    // What waits beside the pass keeps its deadline here too, as it does at the commit,
    // less a moment for its own service after the look-up.
    if (users.empty()) users = held;
    const plat::db::StepTime look_up =
        plat::db::TimeOf(rule, plat::db::Step::kLookUp, users, beside, std::chrono::steady_clock::now());
    switch (host_.SettleCommit(*f.db, look_up.end)) {
      case plat::db::CommitOutcome::Committed: break;
      case plat::db::CommitOutcome::NotCommitted:
        f.unknown = false;
        standing.push_back(std::move(f));
        break;
      case plat::db::CommitOutcome::Unknown: unknown.push_back(f.db); break;
    }
  }
  return standing;
}

void CRequestPass::End(const ConnectionRef& connection) {
  PassOutput end;
  end.kind = PassOutput::Kind::Kick;
  end.connection = connection;
  host_.Deliver(end);
}

void CRequestPass::Begin() {
  if (active_) Finish();
  active_ = true;
  holding_ = false;
  requests_.clear();
  outbox_.clear();
  connections_.clear();
  sink_ = &outbox_;
  // Requests share their transactions without savepoints; a failure spoils the batch and
  // the pass ends there, its requests run again one by one (Finish).
  batch_.Start(CCommitBatch::Mode::Shared);
}

void CRequestPass::NextIsLast() {
  last_hint_ = true;
  if (active_ && !holding_) batch_.AllowAlone();
}

bool CRequestPass::Execute(PassRequest& request) {
  const size_t sent = sink_ != nullptr ? sink_->size() : 0;
  for (;;) {
    request.again_after_loss = false;
    batch_.BeginRequest();
    bool ok = false;
    try {
      ok = host_.Execute(request);
    } catch (const std::exception&) {
      // The host answers its own failures; one it did not foresee still rolls back.
      ok = false;
    }
    batch_.EndRequest(ok);
    request.used = batch_.used();
    // A spoiled batch runs its requests again one by one, this one among them.
    if (ok || !request.again_after_loss || batch_.spoiled() || sink_ == nullptr) return ok;
    // Nothing of its work went to the database: what it sent goes, and it runs again,
    // keeping the deadline it had.
    sink_->erase(sink_->begin() + static_cast<std::ptrdiff_t>(sent), sink_->end());
    AwaitLostConnections(request);
  }
}

int CRequestPass::LimitsSince(std::chrono::steady_clock::time_point arrived) const {
  return arrived != std::chrono::steady_clock::time_point{} && arrived < last_spoil_ ? 2 : 1;
}

void CRequestPass::Run(PassRequest request) {
  const bool last = std::exchange(last_hint_, false);
  if (!active_) {
    Begin();
    NextIsLast();
    Run(std::move(request));
    Finish();
    return;
  }
  Time(request);
  if (holding_) {
    // It joins only while the batch's end, the earliest limit among the answers it holds,
    // what waits beside them (Host::Beside) and its own, is more than a moment away, which
    // the commit keeps; else what is held commits and is delivered first, and it begins the
    // next batch.
    if (!plat::db::JoinsPass(Rule(), {earliest_held_}, host_.Beside(), request.times,
                             std::chrono::steady_clock::now())) {
      Finish();
      Begin();
      if (last) NextIsLast();
      last_hint_ = false;
      // Timed as it runs: one that waited while the held pass was spoiled and its requests
      // ran again ahead of it has its two limits.
      request.timed = false;
      Time(request);
    }
  }
  Connection& c = connections_[request.connection.get()];
  // Until one of its requests has used a transaction of the batch, the state before the
  // latest one is what a rerun would start from.
  if (!c.frozen) c.restore = host_.SaveState(*request.connection);
  request.first_output = outbox_.size();
  Execute(request);
  request.end_output = outbox_.size();
  if (!holding_ && request.used.empty()) {
    // Nothing before it waits and it saw nothing uncommitted: what it sent leaves now.
    for (PassOutput& o : outbox_) host_.Deliver(o);
    host_.Flush();
    outbox_.clear();
    return;
  }
  holding_ = true;
  request.held = true;
  if (!request.used.empty() && !c.frozen) {
    c.frozen = true;
    c.first_used = requests_.size();
  }
  // The held request whose limit ends first stands for them all in the join rule (a held
  // request's limit does not move while the batch runs).
  if (requests_.empty() || request.times.due < earliest_held_.due) earliest_held_ = request.times;
  requests_.push_back(std::move(request));
  if (batch_.spoiled()) {
    // Nothing of this batch can commit: its requests run again one by one, and the
    // requests that follow start a new one.
    Finish();
    Begin();
  }
}

void CRequestPass::Send(PassOutput output) {
  if (sink_ != nullptr) {
    sink_->push_back(std::move(output));
  } else {
    host_.Deliver(output);
    host_.Flush();
  }
}

void CRequestPass::Finish() {
  if (!active_) return;
  // The commit and the requests run again count their limits as the pass gives them, not
  // within a limit of a request in a pass of its own that finishes this one (client SQL).
  plat::db::ServingLimit::Apart apart;
  active_ = false;
  sink_ = nullptr;
  const bool spoiled = batch_.spoiled();
  std::vector<plat::db::Database*> unknown;
  std::vector<const PassRequest*> holders;
  for (const PassRequest& r : requests_) holders.push_back(&r);
  const std::vector<CCommitBatch::Failure> failures = Commit(unknown, holders);
  const auto spoil = std::chrono::steady_clock::now();
  std::vector<PassRequest> requests;
  std::vector<PassOutput> outbox;
  std::unordered_map<CServerSocket*, Connection> connections;
  requests.swap(requests_);
  outbox.swap(outbox_);
  connections.swap(connections_);
  holding_ = false;

  auto used = [](const PassRequest& r, const plat::db::Database* db) {
    return std::find(r.used.begin(), r.used.end(), db) != r.used.end();
  };
  auto used_failed = [&](const PassRequest& r) {
    return std::any_of(failures.begin(), failures.end(), [&](const CCommitBatch::Failure& f) { return used(r, f.db); });
  };
  auto used_unknown = [&](const PassRequest& r) {
    return std::any_of(unknown.begin(), unknown.end(), [&](const plat::db::Database* db) { return used(r, db); });
  };
  // A commit that a limit stopped on a database that one request of the pass alone used
  // stopped that request's own work: it answers so, as a request whose own commit failed,
  // and is not run to meet the same stop again.
  std::vector<std::vector<CCommitBatch::Failure>> own(requests.size());
  for (const CCommitBatch::Failure& f : failures) {
    if (!f.stopped) continue;
    size_t users = 0, user = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
      if (!used(requests[i], f.db)) continue;
      ++users;
      user = i;
    }
    if (users == 1) own[user].push_back(f);
  }
  size_t ended = 0;
  for (const PassRequest& r : requests) {
    Connection& c = connections[r.connection.get()];
    if (used_failed(r)) c.again = true;
    if (used_unknown(r) && !c.ended) {
      c.ended = true;
      ++ended;
    }
  }
  if (ended > 0) {
    PassOutput note;
    note.kind = PassOutput::Kind::LogView;
    note.text = "the outcome of the commit of the batch is not known: " + std::to_string(ended) +
                (ended == 1 ? " connection is" : " connections are") + " ended without an answer";
    host_.Deliver(note);
  }
  auto runs_again = [&connections](size_t i, const PassRequest& r) {
    const Connection& c = connections[r.connection.get()];
    return c.again && !c.ended && i >= c.first_used && r.again;
  };
  // From its first request that used a batch on, nothing of an ended connection is sent.
  auto dropped = [&connections](size_t i, const PassRequest& r) {
    const Connection& c = connections[r.connection.get()];
    return c.ended && i >= c.first_used;
  };
  size_t again = 0;
  for (size_t i = 0; i < requests.size(); ++i) again += runs_again(i, requests[i]) ? 1 : 0;
  // A request that runs again after its batch lost a connection (lost still, or its commit
  // failed for the loss) keeps the deadline it had: told for all before the first runs
  // again, whose wait may renew the connection.
  auto met_loss = [&failures](const PassRequest& r) {
    for (plat::db::Database* db : r.used) {
      if (db->lost()) return true;
      for (const CCommitBatch::Failure& f : failures) {
        if (f.db == db && f.lost) return true;
      }
    }
    return false;
  };
  // The others are given their deadlines once, here, as the spoil happens: one limit from it
  // that they share, within twice their limit from their arrival, each its even part of it
  // after those before it, so that one that a stop meets again leaves those behind it their
  // part, and none is given a limit of its own in its turn. What waited beside the pass keeps
  // the one limit that bounded the work it waited behind.
  const plat::db::DeadlineRule rule = Rule();
  if (again > 0) {
    for (size_t i = 0; i < requests.size(); ++i) {
      if (runs_again(i, requests[i]) && !dropped(i, requests[i]) && own[i].empty()) last_spoil_ = spoil;
    }
    std::vector<bool> keeps(requests.size(), false);
    size_t sharing = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
      PassRequest& r = requests[i];
      if (!runs_again(i, r)) continue;
      keeps[i] = r.waited_beside || met_loss(r);
      if (!keeps[i] && !dropped(i, r)) ++sharing;
    }
    size_t index = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
      PassRequest& r = requests[i];
      if (!runs_again(i, r) || keeps[i] || dropped(i, r)) continue;
      plat::db::DueAfterSpoil(rule, r.arrival, spoil, index++, sharing, r.times);
    }
  }
  // What stands and waits for no request of its connection that runs again is delivered
  // first, so that the reruns of other connections' requests hold none of it past its own
  // deadline; then, in the order the requests ran, what stands is delivered, what a failed
  // commit made untrue runs again first, after one line for the log.
  std::vector<bool> delivered(requests.size(), false);
  {
    std::unordered_map<CServerSocket*, bool> rerun_before;
    for (size_t i = 0; i < requests.size(); ++i) {
      const PassRequest& r = requests[i];
      bool& behind = rerun_before[r.connection.get()];
      if (runs_again(i, r)) behind = true;
      if (behind || dropped(i, r) || runs_again(i, r)) continue;
      for (size_t o = r.first_output; o < r.end_output; ++o) host_.Deliver(outbox[o]);
      delivered[i] = true;
    }
  }
  bool told = false;
  // The reruns still to come wait on each rerun: its steps end by their deadlines too, so that
  // one begun late in its part takes no more than the limit of the next, and what kept its
  // one limit is not held past it by the reruns ahead of it.
  struct Behind {
    std::vector<plat::db::RequestTimes>& behind;
    std::vector<plat::db::RequestTimes> saved;
    explicit Behind(std::vector<plat::db::RequestTimes>& b) : behind(b), saved(std::move(b)) {}
    ~Behind() { behind = std::move(saved); }
  } restore_behind{behind_};
  for (size_t i = 0; i < requests.size(); ++i) {
    PassRequest& r = requests[i];
    Connection& c = connections[r.connection.get()];
    if (delivered[i] || dropped(i, r)) continue;
    if (!runs_again(i, r)) {
      for (size_t o = r.first_output; o < r.end_output; ++o) host_.Deliver(outbox[o]);
      continue;
    }
    if (!told) {
      told = true;
      PassOutput note;
      note.kind = PassOutput::Kind::LogView;
      note.text = std::string(spoiled ? "a request of the batch failed" : "the commit of the batch failed") + ": " +
                  std::to_string(again) + (again == 1 ? " request runs" : " requests run") + " again one by one";
      host_.Deliver(note);
    }
    host_.Flush();
    if (c.restore) {
      c.restore();
      c.restore = nullptr;
    }
    behind_.clear();
    for (size_t j = i + 1; j < requests.size(); ++j) {
      if (runs_again(j, requests[j]) && !dropped(j, requests[j])) behind_.push_back(requests[j].times);
    }
    AwaitLostConnections(r);
    if (!RunAlone(r, own[i].empty() ? nullptr : &own[i])) c.ended = true;
  }
  for (const auto& [socket, c] : connections) {
    if (c.ended) End(socket->Ref());
  }
  host_.Flush();
}

void CRequestPass::AwaitLostConnections(const PassRequest& request) {
  // A connection lost under the batch, or under the request run again before this one
  // (a statement ended harder, the database server gone), is opened again before the
  // request runs again, within the request's deadline as it is.
  auto deadline = StepOf(request).cancel;
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    deadline = std::chrono::steady_clock::now() + kLostConnectionWait;
  }
  for (plat::db::Database* db : request.used) {
    if (db->lost()) host_.AwaitConnection(*db, deadline);
  }
}

bool CRequestPass::RunAlone(PassRequest& request, const std::vector<CCommitBatch::Failure>* own) {
  std::function<void()> restore = host_.SaveState(*request.connection);
  std::vector<PassOutput> sent;
  sink_ = &sent;
  std::vector<CCommitBatch::Failure> failures;
  if (own != nullptr) {
    failures = *own;
  } else {
    batch_.Start();
    Execute(request);
    std::vector<plat::db::Database*> unknown;
    failures = Commit(unknown, {&request});
    if (!unknown.empty()) {
      sink_ = nullptr;
      return false;
    }
    // A request that a limit stopped has answered so and is not run again.
    if (!request.again) failures.clear();
  }
  if (!failures.empty()) {
    // Its own commit failed: it runs once more with that database refusing it, and
    // answers as a request that failed there.
    sent.clear();
    restore();
    for (const CCommitBatch::Failure& f : failures) batch_.Refuse(*f.db, f.error);
    batch_.Start();
    Execute(request);
    {
      plat::db::ServingLimit limit(StepOf(request));
      batch_.Commit();
    }
    batch_.ClearRefusals();
  }
  sink_ = nullptr;
  for (PassOutput& o : sent) host_.Deliver(o);
  host_.Flush();
  return true;
}
