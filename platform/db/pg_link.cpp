// One connection of the PostgreSQL engine through libpq (pg_link.h), with the threads of its
// own that it starts: the cancel requests on their way and the host name look-ups of a connect.
#include "platform/db/pg_link.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/db/db.h"
#include "platform/db/pg_shape.h"
#include "platform/process.h"

namespace plat::db::pg {

namespace {

// The cancel requests on their way, of all connections: each holds a thread until the
// database server's postmaster answers, which one that stands still never does.
std::atomic<int> cancels_in_flight{0};
constexpr int kMostCancels = 16;

// How often a wait looks at the server's stop and the client scope's own stop.
constexpr std::chrono::milliseconds kLook{500};

void Quiet(void*, const char*) {}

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

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? "," : "") + items[i];
  return out;
}

// The addresses of `host` by `deadline`: the resolver runs on a thread of its own, which
// is left to end by itself when the deadline comes first. Raises DbError.
std::vector<std::string> Resolve(const std::string& host, Clock::time_point deadline) {
  struct Lookup {
    std::mutex lock;
    std::condition_variable done_changed;
    bool done = false;
    int status = 0;
    std::vector<std::string> addresses;
  };
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host] {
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
    std::lock_guard<std::mutex> hold(lookup->lock);
    lookup->done = true;
    lookup->status = status;
    lookup->addresses = std::move(addresses);
    lookup->done_changed.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(lookup->lock);
  while (!lookup->done) {
    if (plat::StopRequested()) throw DbError("[08001] the connect was stopped: the server is stopping");
    const Clock::time_point until = std::min(deadline, Clock::now() + kLook);
    if (lookup->done_changed.wait_until(hold, until, [&] { return lookup->done; })) break;
    if (Clock::now() >= deadline) {
      throw DbError("[08001] could not translate host name \"" + host + "\" to address within the time limit");
    }
  }
  if (lookup->status != 0 || lookup->addresses.empty()) {
    throw DbError("[08001] could not translate host name \"" + host + "\" to address: " +
                  (lookup->status != 0 ? ::gai_strerror(lookup->status) : "no address"));
  }
  return lookup->addresses;
}

// `params` with every host name given its addresses (hostaddr), each address a host of
// the list of its own, so that libpq resolves nothing itself, which would wait without a
// deadline.
Params Resolved(const Params& params, Clock::time_point deadline) {
  std::string host, port;
  bool hostaddr = false;
  for (const auto& p : params) {
    if (p.first == "host") host = p.second;
    if (p.first == "port") port = p.second;
    if (p.first == "hostaddr") hostaddr = true;
  }
  if (hostaddr || host.empty()) return params;
  const std::vector<std::string> hosts = Split(host);
  if (std::none_of(hosts.begin(), hosts.end(), NeedsResolving)) return params;
  const std::vector<std::string> ports = Split(port);
  std::vector<std::string> out_hosts, out_addrs, out_ports;
  for (size_t i = 0; i < hosts.size(); ++i) {
    const std::string& name = hosts[i];
    const std::string this_port = ports.size() == hosts.size() ? ports[i] : port;
    std::vector<std::string> addrs = NeedsResolving(name) ? Resolve(name, deadline) : std::vector<std::string>{""};
    for (const std::string& a : addrs) {
      out_hosts.push_back(name);
      out_addrs.push_back(a);
      out_ports.push_back(this_port);
    }
  }
  Params out;
  for (const auto& p : params) {
    if (p.first != "host" && p.first != "port") out.push_back(p);
  }
  out.emplace_back("host", Joined(out_hosts));
  out.emplace_back("hostaddr", Joined(out_addrs));
  if (!port.empty()) out.emplace_back("port", Joined(out_ports));
  return out;
}

// Waits for `events` on `fd` until `until`; the revents, 0 at the time.
short PollFor(int fd, short events, Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  pollfd p{fd, events, 0};
  const int n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, kLook.count())));
  return n > 0 ? p.revents : 0;
}

}  // namespace

Link::Link(const Params& given, Clock::time_point deadline) {
  const Params params = Resolved(given, deadline);
  std::vector<const char*> keys, values;
  for (const auto& p : params) {
    keys.push_back(p.first.c_str());
    values.push_back(p.second.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectStartParams(keys.data(), values.data(), 0);
  if (conn_ == nullptr) throw DbError("[08001] out of memory");
  PQsetNoticeProcessor(conn_, Quiet, nullptr);
  const auto fail = [&](const std::string& message) {
    PQfinish(conn_);
    conn_ = nullptr;
    throw DbError(ConnectionFailure("08001", message, nullptr));
  };
  if (PQstatus(conn_) == CONNECTION_BAD) fail(PQerrorMessage(conn_));
  PostgresPollingStatusType status = PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) fail(PQerrorMessage(conn_));
    // The socket may change from one poll to the next (another address, another host).
    const int fd = PQsocket(conn_);
    if (fd < 0) fail(PQerrorMessage(conn_));
    const short want = status == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    for (;;) {
      if (plat::StopRequested()) fail("the connect was stopped: the server is stopping");
      if (Clock::now() >= deadline) fail("timeout expired");
      if (PollFor(fd, want, deadline) != 0) break;
    }
    status = PQconnectPoll(conn_);
  }
  if (PQsetnonblocking(conn_, 1) != 0) fail(PQerrorMessage(conn_));
  PGcancel* cancel = PQgetCancel(conn_);
  if (cancel != nullptr) cancel_ = std::shared_ptr<PGcancel>(cancel, PQfreeCancel);
}

Link::~Link() {
  // Non-blocking: the goodbye is sent if the socket takes it at once, and the socket closed.
  if (conn_ != nullptr) PQfinish(conn_);
}

void Link::End() {
  ::shutdown(PQsocket(conn_), SHUT_RDWR);
  lost_ = true;
}

void Link::SendCancel() {
  if (!cancel_ || cancelling_->load()) return;
  if (cancels_in_flight.fetch_add(1) >= kMostCancels) {
    cancels_in_flight.fetch_sub(1);
    return;
  }
  cancelling_->store(true);
  try {
    std::thread([cancel = cancel_, busy = cancelling_] {
      char error[256];
      PQcancel(cancel.get(), error, sizeof error);
      busy->store(false);
      cancels_in_flight.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    cancelling_->store(false);
    cancels_in_flight.fetch_sub(1);
  }
}

bool Link::AwaitResult(const Limits& limits, Clock::time_point since, Round& round) {
  Clock::time_point& cancelled = round.stopped_at;
  for (;;) {
    const int flushed = PQflush(conn_);
    if (flushed < 0 || PQstatus(conn_) == CONNECTION_BAD) return true;  // PQgetResult tells it
    if (flushed == 0 && !PQisBusy(conn_)) return true;
    const Clock::time_point now = Clock::now();
    const char* why = nullptr;
    if (now >= limits.deadline) {
      why = limits.at_deadline != nullptr ? limits.at_deadline : kServingTimeLimit;
    } else if (plat::StopRequested() && now - since >= kStopPatience) {
      // One that runs on at the stop, so that none runs on once the connections close; the
      // short ones that the stop itself makes (a logout's) end by themselves.
      why = kServingStopped;
    } else if (limits.stop != nullptr && now - stop_asked_ >= kLook) {
      stop_asked_ = now;
      if ((*limits.stop)()) why = kClientSqlStopped;
    }
    if (why == nullptr && !round.stopped.empty()) why = round.stopped.c_str();
    Clock::time_point until = std::min(limits.deadline, now + kLook);
    if (why != nullptr) {
      if (round.stopped.empty()) {
        round.stopped = why;
        cancelled = now;
      }
      const bool stopping = plat::StopRequested();
      const auto grace = stopping ? std::chrono::duration_cast<Clock::duration>(kStopPatience)
                                  : std::chrono::duration_cast<Clock::duration>(kHardEndGrace);
      // At the stop a COMMIT within its own deadline is only cancelled: one that waits for
      // its disk or a standby ends by itself, and the stop's last resort bounds it.
      if (!(limits.commit && stopping && now < limits.deadline) && now - cancelled >= grace) {
        // Ended harder: the socket shut down, the connection gone whatever the server does.
        ::shutdown(PQsocket(conn_), SHUT_RDWR);
        lost_ = true;
        round.ended = true;
        return false;
      }
      // Again every half second while it runs: a cancel that reached the database server
      // before the statement did is lost.
      if (limits.cancel && now - cancel_sent_ >= kLook) {
        cancel_sent_ = now;
        SendCancel();
        round.cancelled = true;
      }
      until = std::min(cancelled + grace, now + kLook);
    }
    const short revents = PollFor(PQsocket(conn_), static_cast<short>(POLLIN | (flushed == 1 ? POLLOUT : 0)), until);
    if ((revents & (POLLIN | POLLERR | POLLHUP)) != 0 && PQconsumeInput(conn_) == 0) return true;
  }
}

Link::Round Link::Run(const std::function<bool(PGconn*)>& send, bool pipeline,
                      const std::function<void(int command, const PGresult* result)>& take, const Limits& limits) {
  Round round;
  // A cancel sent for the last round and still on its way could reach this one: the round
  // waits for it to be answered (within the grace, and no later than its own deadline's),
  // and a connection whose cancel stays unanswered is ended, nothing of the round sent.
  const Clock::time_point until = std::min(Clock::now(), limits.deadline) + kHardEndGrace;
  while (cancelling_->load()) {
    if (Clock::now() >= until) {
      ::shutdown(PQsocket(conn_), SHUT_RDWR);
      lost_ = true;
      round.ended = true;
      round.failure = "the cancel of the connection's last statement was not answered";
      return round;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Clock::time_point since = Clock::now();
  // The client scope's stop is asked once the statement has run half a second, and every
  // half second after.
  stop_asked_ = since;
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
    if (!AwaitResult(limits, since, round)) return round;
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
        ::shutdown(PQsocket(conn_), SHUT_RDWR);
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
