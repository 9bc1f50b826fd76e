// One connection of the PostgreSQL engine through libpq (pg_link.h): its connect, with the
// host names resolved on its data source's resolver, and its waits, with the cancel requests
// sent on its data source's cancel worker (pg_workers.h).
#include "platform/db/postgres/pg_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

#include "platform/db/db.h"
#include "platform/db/postgres/pg_shape.h"
#include "platform/db/postgres/pg_workers.h"
#include "platform/process.h"

namespace plat::db::pg {

namespace {

// Ends the connection's session at once, whatever holds the connection next or for how
// long: its socket is reset rather than only shut down (the database server's process of
// it, also one blocked writing rows that nobody reads any more, sees the connection gone at
// once and ends its transaction, letting its locks go), and the descriptor then names
// /dev/null until libpq lets it go, so that its number stays libpq's and reads there end.
void Sever(PGconn* conn) {
  const int fd = PQsocket(conn);
  if (fd < 0) return;
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // Without a descriptor to put in its place, the socket is only shut down.
  if (null < 0 || ::dup3(null, fd, O_CLOEXEC) < 0) ::shutdown(fd, SHUT_RDWR);
  if (null >= 0) ::close(null);
}

// What a connect that ran out of its time says, as libpq's own connect_timeout does.
constexpr const char* kTimeoutExpired = "timeout expired";

// A name that libpq would resolve itself (a host, not an address or a socket's folder).
bool NeedsResolving(const std::string& host) {
  if (host.empty() || host.front() == '/' || host.front() == '@') return false;
  unsigned char buf[sizeof(struct in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buf) != 1 && ::inet_pton(AF_INET6, host.c_str(), buf) != 1;
}

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t comma = list.find(',', at);
    out.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) return out;
    at = comma + 1;
  }
}

// How long a wait watches its socket alone before it watches the server's stop beside. The
// stop's descriptor is one for the whole process, and each wait that watches it joins and
// leaves its queue of waiters, which one lock guards: every connection's every round would
// take that lock twice. Most answers come well within this; a stop is seen this much later
// at most.
constexpr std::chrono::milliseconds kSocketAlone{10};

// Milliseconds to `until` for poll, rounded up.
int PollTimeout(Clock::time_point until, Clock::time_point now) {
  const long long left =
      until <= now ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
  return static_cast<int>(std::min<long long>(left, INT_MAX));
}

// Waits for `events` on `fd` until `until`, and for the server's stop beside where
// `watch_stop` once the socket has been watched alone for kSocketAlone: the revents of
// `fd`, 0 at the time or at the stop.
short PollFor(int fd, short events, Clock::time_point until, bool watch_stop) {
  Clock::time_point now = Clock::now();
  pollfd p[2] = {{fd, events, 0}, {plat::StopFd(), POLLIN, 0}};
  if (watch_stop && until - now > kSocketAlone) {
    const int n = ::poll(p, 1, static_cast<int>(kSocketAlone.count()));
    if (n > 0) return p[0].revents;
    now = Clock::now();
  }
  const int n = ::poll(p, watch_stop ? 2 : 1, PollTimeout(until, now));
  if (watch_stop && (p[1].revents & POLLIN) != 0) plat::DrainStopFdUnlessStopping();
  return n > 0 ? p[0].revents : 0;
}

// The addresses of `host` by `deadline`: the data source's resolver looks it up, and tells
// its end on a descriptor that is waited on beside the server's stop; a look-up that the
// deadline or the stop comes before is left to end by itself. Raises DbError.
std::vector<std::string> Resolve(const std::string& host, Clock::time_point deadline, BoundedWorker& resolver) {
  struct Lookup {
    Mutex lock;
    bool given_up GUARDED_BY(lock) = false;  // the connect went on without it: it is not run
    int status GUARDED_BY(lock) = 0;
    std::vector<std::string> addresses GUARDED_BY(lock);
    const int done = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Lookup() {
      if (done >= 0) ::close(done);
    }
  };
  auto lookup = std::make_shared<Lookup>();
  if (lookup->done < 0) throw DbError("[08001] could not translate host name \"" + host + "\" to address: no descriptor");
  const bool queued = resolver.Submit([lookup, host] {
    {
      MutexLock hold(lookup->lock);
      if (lookup->given_up) return;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    std::vector<std::string> addresses;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      char text[INET6_ADDRSTRLEN] = {0};
      const void* at = a->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                                               : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
      if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && ::inet_ntop(a->ai_family, at, text, sizeof text)) {
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
      }
    }
    if (found != nullptr) ::freeaddrinfo(found);
    MutexLock hold(lookup->lock);
    lookup->status = status;
    lookup->addresses = std::move(addresses);
    const uint64_t one = 1;
    ssize_t n = ::write(lookup->done, &one, sizeof one);
    (void)n;
  });
  if (!queued) {
    throw DbError("[08001] could not translate host name \"" + host +
                  "\" to address: the data source's earlier look-ups have not ended");
  }
  const auto give_up = [&] {
    MutexLock hold(lookup->lock);
    lookup->given_up = true;
  };
  for (;;) {
    if (plat::StopRequested()) {
      give_up();
      throw DbError("[08001] the connect was stopped: the server is stopping");
    }
    if (PollFor(lookup->done, POLLIN, deadline, true) != 0) break;
    if (Clock::now() >= deadline) {
      give_up();
      throw DbError("[08001] could not translate host name \"" + host + "\" to address within the time limit");
    }
  }
  MutexLock hold(lookup->lock);
  if (lookup->status != 0 || lookup->addresses.empty()) {
    throw DbError("[08001] could not translate host name \"" + host + "\" to address: " +
                  (lookup->status != 0 ? ::gai_strerror(lookup->status) : "no address"));
  }
  return lookup->addresses;
}

// One host of a connect's list, as libpq takes it: its name, its address (empty: the name
// is resolved here, or is one already) and its port (empty: the default).
struct Host {
  std::string name, address, port;
};

// The last value of `key` in `params` (a later one wins), empty when none.
std::string Last(const Params& params, const char* key) {
  std::string value;
  for (const auto& p : params) {
    if (p.first == key) value = p.second;
  }
  return value;
}

// The hosts of the connect in their order; one without a name when it names none (libpq's
// default). Lists whose lengths do not match give one entry of them all, which libpq
// refuses with its own words.
std::vector<Host> HostsOf(const Params& params) {
  const std::string name = Last(params, "host");
  const std::string address = Last(params, "hostaddr");
  const std::string port = Last(params, "port");
  const std::vector<std::string> names = name.empty() ? std::vector<std::string>{} : Split(name);
  const std::vector<std::string> addresses = address.empty() ? std::vector<std::string>{} : Split(address);
  const std::vector<std::string> ports = port.empty() ? std::vector<std::string>{} : Split(port);
  const size_t n = std::max({names.size(), addresses.size(), size_t{1}});
  auto fits = [n](const std::vector<std::string>& list) { return list.empty() || list.size() == n; };
  if (!fits(names) || !fits(addresses) || !(ports.size() <= 1 || ports.size() == n)) return {Host{name, address, port}};
  std::vector<Host> out(n);
  for (size_t i = 0; i < n; ++i) {
    if (!names.empty()) out[i].name = names[i];
    if (!addresses.empty()) out[i].address = addresses[i];
    if (!ports.empty()) out[i].port = ports.size() == 1 ? ports[0] : ports[i];
  }
  return out;
}

// `params` for the one host `host` at `address`.
Params ForHost(const Params& params, const Host& host, const std::string& address) {
  Params out;
  for (const auto& p : params) {
    if (p.first != "host" && p.first != "hostaddr" && p.first != "port") out.push_back(p);
  }
  if (!host.name.empty()) out.emplace_back("host", host.name);
  if (!address.empty()) out.emplace_back("hostaddr", address);
  if (!host.port.empty()) out.emplace_back("port", host.port);
  return out;
}

// The share of the time to `deadline` of the first of `left` tries.
Clock::time_point ShareOf(Clock::time_point deadline, size_t left) {
  if (deadline == Clock::time_point::max() || left <= 1) return deadline;
  const Clock::time_point now = Clock::now();
  return deadline <= now ? deadline : now + (deadline - now) / static_cast<long>(left);
}

// The key of the data source a connect names: its hosts, port, database and user.
std::string SourceKey(const Params& params) {
  std::string key;
  for (const char* k : {"host", "hostaddr", "port", "dbname", "user"}) key += Last(params, k) + '\n';
  return key;
}

}  // namespace

Link::Link(const Params& given, Clock::time_point deadline, const SetUp& set_up)
    : workers_(&WorkersOf(SourceKey(given))), cancel_state_(std::make_shared<CancelState>()) {
  // The hosts are begun one after the other here, each once the one before has had its
  // share of the time left (libpq walking a list itself keeps no time of its own for each
  // host: a first host that never answers would take it all); a host that has not answered
  // by then goes on beside the next, so that one that answers late keeps what is left of the
  // connect's time, and the first that answers serves. A name that does not resolve is passed
  // over. The walk begins after the last host that failed its set-up, and goes round the list.
  const std::vector<Host> hosts = HostsOf(given);
  const size_t first = workers_->first_host.load() % hosts.size();
  std::string failures;
  std::vector<Try> tries;
  // Lets go of the tries still under way.
  struct Abandon {
    std::vector<Try>& tries;
    ~Abandon() {
      for (Try& t : tries) PQfinish(t.conn);
    }
  } abandon{tries};
  for (size_t i = 0; i < hosts.size(); ++i) {
    const size_t at = (first + i) % hosts.size();
    const Host& host = hosts[at];
    const Clock::time_point until = ShareOf(deadline, hosts.size() - i);
    std::vector<std::string> addresses{host.address};
    if (host.address.empty() && NeedsResolving(host.name)) {
      try {
        addresses = Resolve(host.name, until, workers_->resolver);
      } catch (const DbError& e) {
        if (hosts.size() == 1 || plat::StopRequested()) throw;
        const std::string text = e.what();
        failures += text.compare(0, 8, "[08001] ") == 0 ? text.substr(8) : text;
        failures += "\n";
        continue;
      }
    }
    for (size_t a = 0; a < addresses.size(); ++a) {
      Try t;
      t.server = "server at \"" + (addresses[a].empty() ? host.name : addresses[a]) + "\"" +
                 (host.port.empty() ? std::string() : ", port " + host.port);
      t.host = at;
      t.many = hosts.size() > 1 || addresses.size() > 1;
      std::string failure;
      if (StartTry(ForHost(given, host, addresses[a]), t, failure)) {
        tries.push_back(std::move(t));
      } else {
        failures += failure;
      }
      const bool last = i + 1 == hosts.size() && a + 1 == addresses.size();
      Try answered;
      if (!Race(tries, last ? deadline : ShareOf(until, addresses.size() - a), deadline, failures, answered)) {
        if (plat::StopRequested()) throw DbError(ConnectionFailure("08001", failures, nullptr));
        continue;
      }
      if (hosts.size() > 1) answered_ = std::string(PQhost(conn_)) + ":" + PQport(conn_);
      if (!set_up) return;
      try {
        // Within the share of the host begun last: one that takes the connection and then
        // answers nothing leaves the next hosts their time.
        set_up(*this, last ? deadline : std::max(until, ShareOf(deadline, hosts.size() - i)));
        return;
      } catch (const DbError& e) {
        const ServingLimit* serving = ServingLimit::Current();
        const bool callers = serving != nullptr && Clock::now() >= serving->deadline();
        if ((hosts.size() == 1 && addresses.size() == 1) || plat::StopRequested() || callers) {
          Forget();
          throw;
        }
        Forget();
        // The data source's next connects begin after it.
        if (hosts.size() > 1) workers_->first_host.store((answered.host + 1) % hosts.size());
        failures += "connection to " + answered.server + " was made, and the session's set-up failed: " + e.what() +
                    "\n";
        break;
      }
    }
  }
  // What is still under way has what is left.
  Try answered;
  if (!tries.empty() && Race(tries, deadline, deadline, failures, answered)) {
    if (hosts.size() > 1) answered_ = std::string(PQhost(conn_)) + ":" + PQport(conn_);
    if (!set_up) return;
    try {
      set_up(*this, deadline);
    } catch (const DbError&) {
      Forget();
      throw;
    }
    return;
  }
  throw DbError(ConnectionFailure("08001", failures, nullptr));
}

void Link::Forget() {
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = nullptr;
  answered_.clear();
  lost_ = false;
  farewell_.reset();
  cancel_.reset();
  // A cancel of the set-up's still on its way belongs to the connection let go.
  cancel_state_ = std::make_shared<CancelState>();
  cancel_sent_ = Clock::time_point{};
}

bool Link::StartTry(const Params& params, Try& t, std::string& failure) {
  std::vector<const char*> keys, values;
  for (const auto& p : params) {
    keys.push_back(p.first.c_str());
    values.push_back(p.second.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  t.conn = PQconnectStartParams(keys.data(), values.data(), 0);
  if (t.conn == nullptr) throw DbError("[08001] out of memory");
  PQsetNoticeReceiver(t.conn, Hear, this);
  if (PQstatus(t.conn) != CONNECTION_BAD && PQsocket(t.conn) >= 0) return true;
  failure = PQerrorMessage(t.conn);
  PQfinish(t.conn);
  t.conn = nullptr;
  return false;
}

bool Link::Race(std::vector<Try>& tries, Clock::time_point until, Clock::time_point deadline, std::string& failures,
                Try& answered) {
  const auto fail = [&](size_t i, const std::string& message) {
    const Try& t = tries[i];
    failures += message == kTimeoutExpired && t.many ? "connection to " + t.server + " failed: " + message + "\n"
                                                     : message;
    PQfinish(t.conn);
    tries.erase(tries.begin() + static_cast<std::ptrdiff_t>(i));
  };
  while (!tries.empty()) {
    if (plat::StopRequested()) {
      while (!tries.empty()) fail(0, "the connect was stopped: the server is stopping");
      return false;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      while (!tries.empty()) fail(0, kTimeoutExpired);
      return false;
    }
    if (now >= until) return false;
    std::vector<pollfd> fds;
    for (const Try& t : tries) {
      fds.push_back({PQsocket(t.conn), static_cast<short>(t.status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0});
    }
    fds.push_back({plat::StopFd(), POLLIN, 0});
    const int n = ::poll(fds.data(), fds.size(), PollTimeout(std::min(until, deadline), now));
    if (n <= 0) continue;
    if ((fds.back().revents & POLLIN) != 0) plat::DrainStopFdUnlessStopping();
    // From the last, so that a try that fails leaves the places of those before it.
    for (size_t i = tries.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      Try& t = tries[i];
      t.status = PQconnectPoll(t.conn);
      // The socket may change from one poll to the next (another address).
      if (t.status == PGRES_POLLING_FAILED || (t.status != PGRES_POLLING_OK && PQsocket(t.conn) < 0)) {
        fail(i, PQerrorMessage(t.conn));
        continue;
      }
      if (t.status != PGRES_POLLING_OK) continue;
      PGconn* won = t.conn;
      answered = t;
      answered.conn = nullptr;
      tries.erase(tries.begin() + static_cast<std::ptrdiff_t>(i));
      if (PQsetnonblocking(won, 1) != 0) {
        failures += PQerrorMessage(won);
        PQfinish(won);
        continue;
      }
      // The others go: this one serves.
      for (Try& other : tries) PQfinish(other.conn);
      tries.clear();
      conn_ = won;
      PGcancel* cancel = PQgetCancel(conn_);
      if (cancel != nullptr) cancel_ = std::shared_ptr<PGcancel>(cancel, PQfreeCancel);
      return true;
    }
  }
  return false;
}

void Link::Hear(void* link, const PGresult* notice) {
  // A notice is never FATAL: an error in its place came while no command ran.
  const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity == nullptr || (std::strcmp(severity, "FATAL") != 0 && std::strcmp(severity, "PANIC") != 0)) return;
  const char* state = PQresultErrorField(notice, PG_DIAG_SQLSTATE);
  Link& self = *static_cast<Link*>(link);
  self.farewell_ = Farewell{state != nullptr ? state : "", severity, PQresultErrorMessage(notice),
                            ResultFailure(notice, nullptr) +
                                (self.shape_.optional_errors ? OptionalFailureFields(notice) : std::string())};
}

bool Link::EndedWhileIdle(Clock::time_point deadline, Round& round) {
  pollfd p{PQsocket(conn_), POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;  // nothing waits: the usual case
  // libpq's message may still hold the last round's failure: only what it adds now is
  // of this loss.
  const size_t known = std::strlen(PQerrorMessage(conn_));
  farewell_.reset();
  const Clock::time_point until = std::min(deadline, Clock::now() + kHardEndGrace);
  for (;;) {
    const bool read = PQconsumeInput(conn_) == 1;
    PQisBusy(conn_);  // parses what came: an error between rounds reaches Hear
    if (!read || PQstatus(conn_) == CONNECTION_BAD) break;
    // Something else came (a notice, a setting's new value): the session goes on.
    if (!farewell_) return false;
    // The session's end is said, and its socket closes next.
    if (Clock::now() >= until || plat::StopRequested()) break;
    PollFor(PQsocket(conn_), POLLIN, until, true);
  }
  const std::string message = PQerrorMessage(conn_);
  round.failure = message.size() >= known ? message.substr(known) : message;
  round.farewell = std::move(farewell_);
  farewell_.reset();
  if (PQstatus(conn_) != CONNECTION_BAD) Sever(conn_);
  lost_ = true;
  round.ended = true;
  return true;
}

Link::~Link() {
  // Non-blocking: the goodbye is sent if the socket takes it at once, and the socket closed.
  if (conn_ != nullptr) PQfinish(conn_);
}

void Link::End() {
  Sever(conn_);
  lost_ = true;
}

void Link::SendCancel() {
  if (!cancel_) return;
  {
    MutexLock hold(cancel_state_->lock);
    if (cancel_state_->busy) return;
    cancel_state_->busy = true;
  }
  const bool queued = workers_->cancels.Submit([cancel = cancel_, state = cancel_state_] {
    char error[256];
    PQcancel(cancel.get(), error, sizeof error);
    MutexLock hold(state->lock);
    state->busy = false;
    state->answered.notify_all();
  });
  // Past the data source's bound of cancels on their way none goes: the grace ends the
  // statement harder.
  if (!queued) {
    MutexLock hold(cancel_state_->lock);
    cancel_state_->busy = false;
  }
}

WaitStep NextWaitStep(const Limits& limits, const WaitState& state, Clock::time_point now, bool stopping) {
  WaitStep step;
  step.watch_stop = !stopping;
  // Its cancel comes at its deadline, and at its end at the latest.
  const Clock::time_point cancel_at = std::min(limits.deadline, limits.end);
  if (!state.stopped) {
    if (now >= cancel_at) {
      step.why = limits.at_deadline != nullptr ? limits.at_deadline : kServingTimeLimit;
    } else if (stopping && now - state.since >= kStopPatience) {
      // One that runs on at the stop, so that none runs on once the connections close; the
      // short ones that the stop itself makes (a logout's) end by themselves.
      step.why = kServingStopped;
    } else if (limits.stop != nullptr && now - state.stop_asked >= kLook) {
      step.act = WaitStep::kAskScope;
      return step;
    }
  }
  const Clock::time_point deadline = now < cancel_at ? cancel_at : Clock::time_point::max();
  if (!state.stopped && step.why == nullptr) {
    step.until = deadline;
    if (stopping) step.until = std::min(step.until, state.since + kStopPatience);
    if (limits.stop != nullptr) step.until = std::min(step.until, state.stop_asked + kLook);
    return step;
  }
  const Clock::time_point stopped_at = state.stopped ? state.stopped_at : now;
  const auto grace = stopping ? std::chrono::duration_cast<Clock::duration>(kStopPatience)
                              : std::chrono::duration_cast<Clock::duration>(kHardEndGrace);
  // At the stop a COMMIT within its own deadline is only cancelled: one that waits for its
  // disk or a standby ends by itself, and the stop's last resort bounds it.
  const bool only_cancelled = limits.commit && stopping && now < limits.deadline;
  // The grace ends by the request's end.
  const Clock::time_point hard_end = std::min(stopped_at + grace, limits.end);
  // A cancel goes at the stop, also one whose grace is spent as it begins.
  const bool cancel_due = limits.cancel && state.cancel_sent < stopped_at;
  if (!only_cancelled && now >= hard_end && !cancel_due) {
    step.act = WaitStep::kEnd;
    return step;
  }
  // Again every half second while it runs: a cancel that reached the database server
  // before the statement did is lost.
  if (limits.cancel && (cancel_due || now - state.cancel_sent >= kLook)) {
    step.act = WaitStep::kCancel;
    return step;
  }
  step.until = deadline;
  if (!only_cancelled) step.until = std::min(step.until, hard_end);
  if (limits.cancel) step.until = std::min(step.until, state.cancel_sent + kLook);
  return step;
}

bool Link::AwaitResult(const Limits& limits, WaitState& state, Round& round) {
  for (;;) {
    const int flushed = PQflush(conn_);
    if (flushed < 0 || PQstatus(conn_) == CONNECTION_BAD) return true;  // PQgetResult tells it
    if (flushed == 0 && !PQisBusy(conn_)) return true;
    const Clock::time_point now = Clock::now();
    const WaitStep step = NextWaitStep(limits, state, now, plat::StopRequested());
    const auto begin_stop = [&](const char* why) {
      if (why == nullptr || state.stopped) return;
      state.stopped = true;
      state.stopped_at = now;
      round.stopped = why;
    };
    begin_stop(step.why);
    switch (step.act) {
      case WaitStep::kAskScope:
        state.stop_asked = now;
        if ((*limits.stop)()) begin_stop(kClientSqlStopped);
        continue;
      case WaitStep::kCancel:
        state.cancel_sent = cancel_sent_ = now;
        SendCancel();
        round.cancelled = true;
        continue;
      case WaitStep::kEnd:
        // Ended harder: the socket shut down, the connection gone whatever the server does.
        Sever(conn_);
        lost_ = true;
        round.ended = true;
        return false;
      case WaitStep::kWait: break;
    }
    const short revents = PollFor(PQsocket(conn_), static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)),
                                  step.until, step.watch_stop);
    if ((revents & (POLLIN | POLLERR | POLLHUP)) != 0 && PQconsumeInput(conn_) == 0) return true;
  }
}

Link::Round Link::Run(const std::function<bool(PGconn*)>& send, bool pipeline,
                      const std::function<void(int command, const PGresult* result)>& take, const Limits& limits) {
  Round round;
  // A cancel sent for the last round and still on its way could reach this one: the round
  // waits for it to be answered (within the grace, and no later than its own deadline's),
  // and a connection whose cancel stays unanswered is ended, nothing of the round sent.
  const Clock::time_point until = std::min(std::min(Clock::now(), limits.deadline) + kHardEndGrace, limits.end);
  {
    MutexLock hold(cancel_state_->lock);
    if (!cancel_state_->answered.wait_until(hold.native(), until, [&]() REQUIRES(cancel_state_->lock) { return !cancel_state_->busy; })) {
      hold.Unlock();
      Sever(conn_);
      lost_ = true;
      round.ended = true;
      round.failure = "the cancel of the connection's last statement was not answered";
      return round;
    }
  }
  // A session that the database server ended while it waited for a command (an
  // administrator's pg_terminate_backend, a restart) has been told so at once: what waits
  // on the idle connection shows the loss before anything of the round goes. A read that
  // runs again after any loss goes without the system call: it meets the loss once sent.
  if (limits.idle_check && PQtransactionStatus(conn_) == PQTRANS_IDLE && EndedWhileIdle(limits.deadline, round)) {
    return round;
  }
  WaitState wait;
  wait.since = Clock::now();
  // The client scope's stop is asked once the statement has run half a second, and every
  // half second after.
  wait.stop_asked = wait.since;
  // A cancel sent for an earlier round counts for when the next goes.
  wait.cancel_sent = cancel_sent_;
  const auto broken = [&] {
    round.failure = PQerrorMessage(conn_);
    round.ended = true;
    lost_ = true;
  };
  if (pipeline && PQenterPipelineMode(conn_) != 1) {
    broken();
    return round;
  }
  if (!send(conn_) || (pipeline && PQpipelineSync(conn_) != 1)) {
    // A pipeline may hold commands queued before the one refused: the connection cannot
    // be trusted with the next round.
    if (PQstatus(conn_) == CONNECTION_BAD || pipeline) {
      broken();
      return round;
    }
    // Nothing of it went: the connection is as it was.
    round.failure = PQerrorMessage(conn_);
    return round;
  }
  round.sent = true;
  std::exception_ptr failure;
  int command = 0;
  bool next_command = true;
  for (;;) {
    if (next_command) {
      // Rows one at a time: each counted as it comes, none held by libpq beyond it.
      PQsetSingleRowMode(conn_);
      next_command = false;
    }
    if (!AwaitResult(limits, wait, round)) return round;
    PGresult* result = PQgetResult(conn_);
    if (result == nullptr) {
      if (!pipeline || PQstatus(conn_) == CONNECTION_BAD) break;
      ++command;
      next_command = true;
      continue;
    }
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_PIPELINE_SYNC) {
      PQclear(result);
      break;
    }
    if (!failure) {
      try {
        take(command, result);
      } catch (const EndNow&) {
        PQclear(result);
        Sever(conn_);
        lost_ = true;
        round.cut = true;
        return round;
      } catch (...) {
        failure = std::current_exception();
      }
    }
    PQclear(result);
    if (!pipeline && (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY)) {
      ++command;
    }
  }
  if (PQstatus(conn_) == CONNECTION_BAD) {
    broken();
  } else if (pipeline) {
    PQexitPipelineMode(conn_);
  }
  if (failure) std::rethrow_exception(failure);
  return round;
}

}  // namespace plat::db::pg
