#include "session/request_pass.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "db/commit_batch.h"
#include "platform/db/db.h"

namespace {
// How long the requests run again after a loss wait for the connection when no limit
// bounds a statement: a database server that is gone fails them then, as before.
constexpr int kLostConnectionWait = 10;
// How long after a lost commit what became of it is asked at least, when its limit has
// run out (a commit ended harder at its limit): a moment, so that its requests are still
// answered or their connections ended within a second of their limit.
constexpr std::chrono::milliseconds kSettleWindow{500};
}  // namespace

plat::db::CommitOutcome CRequestPass::Host::SettleCommit(plat::db::Database&, std::chrono::steady_clock::time_point) {
  return plat::db::CommitOutcome::Unknown;
}

void CRequestPass::Host::AwaitConnection(plat::db::Database&, std::chrono::steady_clock::time_point) {}

std::vector<CCommitBatch::Failure> CRequestPass::Commit(std::vector<plat::db::Database*>& unknown,
                                                      std::chrono::steady_clock::time_point deadline, bool& stopped) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<CCommitBatch::Failure> failures;
  {
    // The batch's own limit counts from here, within `deadline`.
    plat::db::ServingLimit limit(deadline);
    failures = batch_.Commit();
    stopped = stopped || limit.stopped();
  }
  const int seconds = batch_.statement_limit();
  // A commit that its limit ended harder is lost at that limit: what became of it is
  // still asked for a moment after.
  const auto settle =
      seconds > 0 ? std::max(std::min(start + std::chrono::seconds(seconds), deadline),
                             std::chrono::steady_clock::now() + kSettleWindow)
                  : std::chrono::steady_clock::time_point::max();
  std::vector<CCommitBatch::Failure> standing;
  for (CCommitBatch::Failure& f : failures) {
    if (!f.unknown) {
      standing.push_back(std::move(f));
      continue;
    }
    switch (host_.SettleCommit(*f.db, settle)) {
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
  if (active_ && !holding_) batch_.AllowAlone();
}

bool CRequestPass::Execute(PassRequest& request) {
  const size_t sent = sink_ != nullptr ? sink_->size() : 0;
  for (;;) {
    request.again_after_loss = false;
    // Tells whether a limit that the host sets for the request stopped any of its work.
    plat::db::ServingLimit watch(std::chrono::steady_clock::time_point::max());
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
    // The requests that have waited behind it count their limits from their arrival.
    if (watch.stopped()) NoteStop();
    // A spoiled batch runs its requests again one by one, this one among them.
    if (ok || !request.again_after_loss || batch_.spoiled() || sink_ == nullptr) return ok;
    // Nothing of its work went to the database: what it sent goes, and it runs again,
    // keeping the deadline it had.
    sink_->erase(sink_->begin() + static_cast<std::ptrdiff_t>(sent), sink_->end());
    request.after_loss = true;
    AwaitLostConnections(request);
  }
}

bool CRequestPass::StoppedSince(std::chrono::steady_clock::time_point arrived) const {
  return arrived != std::chrono::steady_clock::time_point{} && arrived < last_stop_;
}

int CRequestPass::LimitsSince(std::chrono::steady_clock::time_point arrived) const {
  return arrived != std::chrono::steady_clock::time_point{} && arrived < last_spoil_ ? 2 : 1;
}

std::chrono::steady_clock::time_point CRequestPass::StepDeadline(const PassRequest& request) {
  return std::min(request.part_end,
                  request.after_loss ? request.deadline : plat::db::ServingLimit::Shared(request.deadline));
}

void CRequestPass::Run(PassRequest request) {
  if (!active_) {
    Begin();
    NextIsLast();
    Run(std::move(request));
    Finish();
    return;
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
  // The commit writes every request's rows: a request whose limit counts from before its
  // start (it waited behind a stop) bounds it too.
  auto earliest = std::chrono::steady_clock::time_point::max();
  for (const PassRequest& r : requests_) earliest = std::min(earliest, r.deadline);
  std::vector<plat::db::Database*> unknown;
  bool stopped = false;
  const std::vector<CCommitBatch::Failure> failures =
      Commit(unknown, plat::db::ServingLimit::Shared(earliest), stopped);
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
  // The others share one limit from the spoil: however many of them a stop meets again,
  // none is given a limit of its own in its turn, and each in its turn takes an even part of
  // what is left of it, so that one that a stop meets again leaves those behind it their
  // part. One that waited behind an earlier stop before its pass ran is held to twice its
  // limit from its arrival as well.
  const int seconds = batch_.statement_limit();
  const auto limit_from = [seconds](std::chrono::steady_clock::time_point from, int times) {
    return seconds > 0 ? from + times * std::chrono::seconds(seconds) : std::chrono::steady_clock::time_point::max();
  };
  const auto shared_end = limit_from(spoil, 1);
  auto sharing_from = [&](size_t from) {
    size_t n = 0;
    for (size_t j = from; j < requests.size(); ++j) {
      n += runs_again(j, requests[j]) && !dropped(j, requests[j]) && !requests[j].after_loss ? 1 : 0;
    }
    return n;
  };
  if (again > 0) {
    for (size_t i = 0; i < requests.size(); ++i) {
      if (runs_again(i, requests[i]) && !dropped(i, requests[i]) && own[i].empty()) last_spoil_ = spoil;
    }
    for (size_t i = 0; i < requests.size(); ++i) {
      PassRequest& r = requests[i];
      if (!runs_again(i, r)) continue;
      r.after_loss = met_loss(r);
      const auto arrived = r.request.arrived;
      const bool known = arrived != std::chrono::steady_clock::time_point{};
      if (r.after_loss) {
        r.deadline = known ? limit_from(arrived, 1) : limit_from(spoil, 1);
      } else {
        r.deadline = known ? std::min(shared_end, limit_from(arrived, 2)) : shared_end;
      }
    }
  }
  // In the order the requests ran: what stands is delivered, what a failed commit made
  // untrue runs again first, after one line for the log.
  bool told = false;
  for (size_t i = 0; i < requests.size(); ++i) {
    PassRequest& r = requests[i];
    Connection& c = connections[r.connection.get()];
    if (dropped(i, r)) continue;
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
    if (!r.after_loss) {
      const auto part = plat::db::ServingLimit::Share(r.deadline, sharing_from(i));
      if (part < r.deadline) r.part_end = part;
    }
    AwaitLostConnections(r);
    if (!RunAlone(r, own[i].empty() ? nullptr : &own[i])) c.ended = true;
  }
  // What arrived meanwhile has waited behind the stop.
  if (stopped || last_stop_ >= spoil) NoteStop();
  for (const auto& [socket, c] : connections) {
    if (c.ended) End(socket->Ref());
  }
  host_.Flush();
}

void CRequestPass::AwaitLostConnections(const PassRequest& request) {
  // A connection lost under the batch, or under the request run again before this one
  // (a statement ended harder, the database server gone), is opened again before the
  // request runs again, within a statement's limit and the request's own deadline.
  const int seconds = batch_.statement_limit();
  auto own = StepDeadline(request);
  // In its first run, a request run again after a loss counts its limit from its arrival
  // (LimitOf): the wait for its connection too.
  if (own == std::chrono::steady_clock::time_point::max() && request.after_loss && seconds > 0 &&
      request.request.arrived != std::chrono::steady_clock::time_point{}) {
    own = request.request.arrived + std::chrono::seconds(seconds);
  }
  const auto deadline = std::min(std::chrono::steady_clock::now() + (seconds > 0 ? std::chrono::seconds(seconds)
                                                                                 : std::chrono::seconds(kLostConnectionWait)),
                                 own);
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
    bool stopped = false;
    failures = Commit(unknown, StepDeadline(request), stopped);
    if (stopped) NoteStop();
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
      plat::db::ServingLimit limit(StepDeadline(request));
      batch_.Commit();
    }
    batch_.ClearRefusals();
  }
  sink_ = nullptr;
  for (PassOutput& o : sent) host_.Deliver(o);
  host_.Flush();
  return true;
}
