// The waits of a PostgreSQL connection without a database: a fake server on loopback speaks
// just enough of the protocol (a start-up answered, a query never answered, a cancel request
// taken or left unanswered) to show that a connect ends at its deadline and at the server's
// stop, that a statement past its deadline is cancelled and then ended harder, that a cancel
// left unanswered ends the connection's next round, and that the cancels of one data source
// are not held by another's stalled host. Also the workers' bounded queues.
#include "platform/db/postgres/pg_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/db.h"
#include "platform/db/postgres/pg_workers.h"
#include "platform/process.h"

namespace {

using plat::db::pg::Clock;
using plat::db::pg::Link;

constexpr int32_t kCancelCode = 80877102;
constexpr int32_t kProtocol3 = 196608;

bool ReadAll(int fd, void* to, size_t n) {
  auto* at = static_cast<char*>(to);
  while (n > 0) {
    const ssize_t got = ::recv(fd, at, n, 0);
    if (got <= 0) return false;
    at += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t put = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (put <= 0) return;
    at += static_cast<size_t>(put);
  }
}

std::string Int32(int32_t v) {
  const uint32_t n = htonl(static_cast<uint32_t>(v));
  return std::string(reinterpret_cast<const char*>(&n), 4);
}

std::string Message(char type, const std::string& body) {
  return std::string(1, type) + Int32(static_cast<int32_t>(body.size() + 4)) + body;
}

// A server on loopback that answers a start-up as a database server does, never answers a
// query by itself, and answers a query with a cancel's error once a cancel request came. With
// `hold_cancels` it never answers (nor closes) a cancel request's own connection, as a host
// that stands still, so the sender of the cancel waits.
class FakeServer {
 public:
  explicit FakeServer(bool hold_cancels) : hold_cancels_(hold_cancels) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }

  ~FakeServer() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      ending_ = true;
      changed_.notify_all();
    }
    ::shutdown(listener_, SHUT_RDWR);
    accepter_.join();
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : serving_) t.join();
    for (int fd : sockets_) ::close(fd);
    ::close(listener_);
  }

  plat::db::pg::Params Params() const {
    return {{"host", "127.0.0.1"}, {"port", std::to_string(port_)}, {"dbname", "d"},
            {"user", "u"},         {"sslmode", "disable"},          {"gssencmode", "disable"}};
  }

  // Waits until `count` cancel requests have come (or the safety limit passed).
  bool AwaitCancels(int count) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return cancels_ >= count; });
  }

  // Waits until a query has come.
  bool AwaitQuery() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return queries_ > 0; });
  }

  // Waits until a start-up has come (a connect is under way).
  bool AwaitStartup() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return startups_ > 0; });
  }

  // A server that takes a connection and never answers its start-up.
  void Mute() { mute_ = true; }

  // A server that answers a query with rows without end, as a statement that hands back far
  // more than its reader takes: it writes until its socket takes no more.
  void Flood() { flood_ = true; }

  // Waits until the flood's writes have stood still for a while: the reader's buffers are
  // full and nothing more goes.
  bool AwaitStalled() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return stalled_; });
  }

  // Waits until the flood's writes failed because the peer's connection is gone, as the
  // database server's process of a session finds when its client ends it.
  bool AwaitPeerGone(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, limit, [&] { return peer_gone_; });
  }

 private:
  void Accept() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard<std::mutex> hold(lock_);
      if (ending_) {
        ::close(fd);
        return;
      }
      sockets_.push_back(fd);
      serving_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    for (;;) {
      int32_t length = 0;
      int32_t code = 0;
      if (!ReadAll(fd, &length, 4) || !ReadAll(fd, &code, 4)) return;
      length = static_cast<int32_t>(ntohl(static_cast<uint32_t>(length)));
      code = static_cast<int32_t>(ntohl(static_cast<uint32_t>(code)));
      std::string rest(static_cast<size_t>(std::max(0, length - 8)), '\0');
      if (!rest.empty() && !ReadAll(fd, rest.data(), rest.size())) return;
      if (code == kCancelCode) {
        std::unique_lock<std::mutex> hold(lock_);
        ++cancels_;
        changed_.notify_all();
        // The cancel's connection stays open without an answer while the server lives, or
        // is closed at once: the answer that its sender waits for.
        if (hold_cancels_) changed_.wait(hold, [&] { return ending_; });
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
      if (code != kProtocol3) {
        WriteAll(fd, "N");  // no SSL, no GSS encryption: the start-up comes next
        continue;
      }
      {
        std::lock_guard<std::mutex> hold(lock_);
        ++startups_;
        changed_.notify_all();
      }
      if (mute_) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return ending_; });
        return;
      }
      WriteAll(fd, Message('R', Int32(0)) + Message('K', Int32(4242) + Int32(77)) + Message('Z', "I"));
      break;
    }
    for (;;) {
      char type = 0;
      int32_t length = 0;
      if (!ReadAll(fd, &type, 1) || !ReadAll(fd, &length, 4)) return;
      length = static_cast<int32_t>(ntohl(static_cast<uint32_t>(length)));
      std::string body(static_cast<size_t>(std::max(0, length - 4)), '\0');
      if (!body.empty() && !ReadAll(fd, body.data(), body.size())) return;
      if (type == 'X') return;
      if (type != 'Q') continue;
      if (flood_) {
        FloodRows(fd);
        return;
      }
      // The query runs until a cancel request comes, then fails as a cancelled one.
      const int seen = [&] {
        std::lock_guard<std::mutex> hold(lock_);
        ++queries_;
        changed_.notify_all();
        return cancels_;
      }();
      {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return ending_ || cancels_ > seen; });
        if (ending_) return;
      }
      const std::string fields = std::string("SERROR") + '\0' + "VERROR" + '\0' + "C57014" + '\0' +
                                 "Mcanceling statement due to user request" + '\0' + '\0';
      WriteAll(fd, Message('E', fields) + Message('Z', "I"));
    }
  }

  // Writes one text column's description and then rows of 64 KiB until a write fails or
  // the server ends, noting when the writes stand still and when they failed.
  void FloodRows(int fd) {
    std::string field = std::string("x") + '\0' + Int32(0) + std::string(2, '\0') + Int32(25) +
                        std::string("\xff\xff", 2) + Int32(-1) + std::string(2, '\0');
    const std::string description = Message('T', std::string("\0\x01", 2) + field);
    const std::string row = Message('D', std::string("\0\x01", 2) + Int32(65536) + std::string(65536, 'r'));
    std::string pending = description;
    size_t at = 0;
    for (;;) {
      if (at == pending.size()) {
        pending = row;
        at = 0;
      }
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, 200);
      std::lock_guard<std::mutex> hold(lock_);
      if (ending_) return;
      if (ready == 0) {
        stalled_ = true;
        changed_.notify_all();
        continue;
      }
      const ssize_t put = ::send(fd, pending.data() + at, pending.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (put <= 0) {
        peer_gone_ = true;
        changed_.notify_all();
        return;
      }
      at += static_cast<size_t>(put);
    }
  }

  const bool hold_cancels_;
  std::atomic<bool> mute_{false};
  std::atomic<bool> flood_{false};
  bool stalled_ = false;
  bool peer_gone_ = false;
  int listener_ = -1;
  int port_ = 0;
  std::thread accepter_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool ending_ = false;
  int cancels_ = 0;
  int startups_ = 0;
  int queries_ = 0;
  std::vector<int> sockets_;
  std::vector<std::thread> serving_;
};

// One query that the fake never answers by itself, within `limits`.
Link::Round RunQuery(Link& link, const plat::db::pg::Limits& limits, std::string* error_state = nullptr) {
  return link.Run([](PGconn* c) { return PQsendQuery(c, "select 1") == 1; }, false,
                  [&](int, const PGresult* r) {
                    if (error_state != nullptr && PQresultStatus(r) == PGRES_FATAL_ERROR) {
                      const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                      *error_state = state != nullptr ? state : "";
                    }
                  },
                  limits);
}

plat::db::pg::Limits Until(Clock::duration from_now) {
  plat::db::pg::Limits limits;
  limits.deadline = Clock::now() + from_now;
  return limits;
}

TEST(PgLinkTest, AConnectThatGetsNoAnswerEndsAtItsDeadline) {
  FakeServer server(false);
  server.Mute();
  try {
    Link link(server.Params(), Clock::now() + std::chrono::milliseconds(300));
    ADD_FAILURE() << "connected to a server that never answered";
  } catch (const plat::db::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("timeout expired"), std::string::npos) << e.what();
  }
}

TEST(PgLinkTest, TheServersStopEndsAConnectLongBeforeItsDeadline) {
  FakeServer server(false);
  server.Mute();
  auto connect = std::async(std::launch::async, [&] {
    try {
      Link link(server.Params(), Clock::now() + std::chrono::seconds(60));
      return std::string("connected");
    } catch (const plat::db::DbError& e) {
      return std::string(e.what());
    }
  });
  ASSERT_TRUE(server.AwaitStartup());
  plat::RequestStop();
  const std::string said = connect.get();
  plat::ClearStopRequest();
  EXPECT_NE(said.find("the server is stopping"), std::string::npos) << said;
}

TEST(PgLinkTest, TheServersStopEndsAStatementLongBeforeItsDeadline) {
  FakeServer server(false);
  Link link(server.Params(), Clock::now() + std::chrono::seconds(30));
  auto round = std::async(std::launch::async, [&] { return RunQuery(link, Until(std::chrono::seconds(60))); });
  ASSERT_TRUE(server.AwaitQuery());
  plat::RequestStop();
  const Link::Round stopped = round.get();
  plat::ClearStopRequest();
  // Half a second on it is cancelled, and the cancel ends it.
  EXPECT_EQ(stopped.stopped, plat::db::kServingStopped);
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_FALSE(stopped.ended);
}

TEST(PgLinkTest, AStatementPastItsDeadlineIsCancelled) {
  FakeServer server(false);
  Link link(server.Params(), Clock::now() + std::chrono::seconds(30));
  std::string state;
  const Link::Round round = RunQuery(link, Until(std::chrono::milliseconds(200)), &state);
  EXPECT_TRUE(server.AwaitCancels(1));
  EXPECT_TRUE(round.sent);
  EXPECT_TRUE(round.cancelled);
  EXPECT_FALSE(round.stopped.empty());
  EXPECT_FALSE(round.ended);
  EXPECT_EQ(state, "57014");
  EXPECT_FALSE(link.lost());
  // The cancel's answer lets the next round go: it runs, and is cancelled in its turn.
  std::string again;
  const Link::Round next = RunQuery(link, Until(std::chrono::milliseconds(200)), &again);
  EXPECT_TRUE(next.sent) << next.failure;
  EXPECT_FALSE(next.ended);
  EXPECT_EQ(again, "57014");
}

TEST(PgLinkTest, AStatementThatACancelDoesNotEndIsEndedPastTheGrace) {
  FakeServer server(false);
  Link link(server.Params(), Clock::now() + std::chrono::seconds(30));
  plat::db::pg::Limits limits = Until(std::chrono::milliseconds(200));
  limits.cancel = false;  // the server's own statement: never cancelled, ended at the grace
  const Link::Round round = RunQuery(link, limits);
  EXPECT_FALSE(round.stopped.empty());
  EXPECT_FALSE(round.cancelled);
  EXPECT_TRUE(round.ended);
  EXPECT_TRUE(link.lost());
}

TEST(PgLinkTest, ACancelLeftUnansweredEndsTheConnectionsNextRoundAndHoldsNoOtherSourcesCancels) {
  FakeServer stalled(true);
  FakeServer other(false);
  Link held(stalled.Params(), Clock::now() + std::chrono::seconds(30));
  Link free(other.Params(), Clock::now() + std::chrono::seconds(30));
  // The query fails as cancelled, but the cancel's sender still waits for its host.
  std::string state;
  Link::Round first = RunQuery(held, Until(std::chrono::milliseconds(200)), &state);
  ASSERT_TRUE(stalled.AwaitCancels(1));
  EXPECT_EQ(state, "57014");
  EXPECT_FALSE(first.ended);
  // Another data source's cancel goes meanwhile.
  std::string other_state;
  const Link::Round beside = RunQuery(free, Until(std::chrono::milliseconds(200)), &other_state);
  EXPECT_TRUE(other.AwaitCancels(1));
  EXPECT_EQ(other_state, "57014");
  EXPECT_FALSE(beside.ended);
  // The stalled connection's next round waits for its cancel's answer, then ends it.
  const Link::Round next = RunQuery(held, Until(std::chrono::milliseconds(200)));
  EXPECT_TRUE(next.ended);
  EXPECT_FALSE(next.sent);
  EXPECT_NE(next.failure.find("cancel"), std::string::npos) << next.failure;
  EXPECT_TRUE(held.lost());
}

// A round that its reader cuts (EndNow) while the database server's process of the session
// is blocked writing rows that nobody reads any more: the connection is reset, so that
// process finds its client gone at once, ends its transaction and lets its locks go, rather
// than waiting without end on a connection that only its own side shut down.
TEST(PgLinkTest, ACutRoundLeavesNoPeerWritingIntoIt) {
  FakeServer server(false);
  server.Flood();
  Link link(server.Params(), Clock::now() + std::chrono::seconds(30));
  bool stalled = false;
  const Link::Round round = link.Run([](PGconn* c) { return PQsendQuery(c, "select rows") == 1; }, false,
                                     [&](int, const PGresult*) {
                                       // The first row: the reader stops reading until the
                                       // writer's socket takes no more, then cuts the round.
                                       stalled = server.AwaitStalled();
                                       throw plat::db::pg::EndNow{};
                                     },
                                     Until(std::chrono::seconds(60)));
  ASSERT_TRUE(stalled);
  EXPECT_TRUE(round.cut);
  EXPECT_TRUE(link.lost());
  // The link is still held (as a connection that its owner renews later is): its peer sees
  // it gone all the same.
  EXPECT_TRUE(server.AwaitPeerGone(std::chrono::seconds(20)));
}

// The wait's policy on a clock of the test's own: each case a moment of a round's wait.
TEST(PgWaitStepTest, EachMomentOfAWaitGetsItsStep) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  using Act = plat::db::pg::WaitStep::Act;
  const Clock::time_point t0 = Clock::now();
  const std::function<bool()> scope_stop = [] { return false; };
  struct Case {
    const char* name;
    Clock::duration deadline;  // from t0
    bool cancel, commit, scope;
    bool stopped;
    Clock::duration stopped_at, cancel_sent, stop_asked, now;  // from t0
    bool stopping;
    Act act;
    const char* why;  // nullptr: none begins
    Clock::duration until;  // from t0; meaningful for a wait
    bool watch_stop;
    Clock::duration end = Clock::duration::zero();  // the request's end, from t0; zero: none
  };
  const Clock::duration never = Clock::time_point::max() - t0;
  const Clock::duration long_ago = -seconds(100);
  const std::vector<Case> cases = {
      {"before its deadline it waits for it, and for the stop", seconds(2), true, false, false, false, {}, long_ago,
       {}, milliseconds(100), false, Act::kWait, nullptr, seconds(2), true},
      {"no deadline: it waits for the answer or the stop alone", never, true, false, false, false, {}, long_ago, {},
       milliseconds(100), false, Act::kWait, nullptr, never, true},
      {"at its deadline it is stopped and a cancel goes", seconds(2), true, false, false, false, {}, long_ago, {},
       seconds(2), false, Act::kCancel, plat::db::kServingTimeLimit, {}, true},
      {"once the cancel went it waits for the grace or the next cancel", seconds(2), true, false, false, true,
       seconds(2), seconds(2), {}, seconds(2), false, Act::kWait, nullptr, seconds(2) + milliseconds(500), true},
      {"half a second on, a cancel goes again", seconds(2), true, false, false, true, seconds(2), seconds(2), {},
       seconds(2) + milliseconds(500), false, Act::kCancel, nullptr, {}, true},
      {"past the grace the connection is ended", seconds(2), true, false, false, true, seconds(2),
       seconds(4) + milliseconds(500), {}, seconds(5), false, Act::kEnd, nullptr, {}, true},
      {"never cancelled: it waits out the grace", seconds(2), false, false, false, true, seconds(2), long_ago, {},
       seconds(2), false, Act::kWait, nullptr, seconds(5), true},
      {"at the stop it runs on for the patience, the stop no longer watched", seconds(10), true, false, false, false,
       {}, long_ago, {}, milliseconds(100), true, Act::kWait, nullptr, milliseconds(500), false},
      {"past the patience the stop stops it", seconds(10), true, false, false, false, {}, long_ago, {},
       milliseconds(500), true, Act::kCancel, plat::db::kServingStopped, {}, false},
      {"at the stop the grace is the patience", seconds(10), true, false, false, true, milliseconds(500),
       milliseconds(500), {}, milliseconds(1000), true, Act::kEnd, nullptr, {}, false},
      {"at the stop a COMMIT within its deadline is only cancelled", seconds(10), true, true, false, true,
       milliseconds(500), milliseconds(1500), {}, milliseconds(1800), true, Act::kWait, nullptr, seconds(2), false},
      {"a COMMIT at the stop is ended past its deadline and the patience", seconds(2), true, true, false, true,
       milliseconds(500), seconds(2), {}, seconds(2) + milliseconds(100), true, Act::kEnd, nullptr, {}, false},
      {"the client scope's stop is asked half a second on", seconds(10), true, false, true, false, {}, long_ago, {},
       milliseconds(500), false, Act::kAskScope, nullptr, {}, true},
      {"and the wait ends when it is due again", seconds(10), true, false, true, false, {}, long_ago,
       milliseconds(500), milliseconds(600), false, Act::kWait, nullptr, seconds(1), true},
      {"the grace waits no longer than the request's end", seconds(2), true, false, false, true, seconds(2),
       milliseconds(2600), {}, milliseconds(2600), false, Act::kWait, nullptr, seconds(3), true, seconds(3)},
      {"at the request's end the connection is ended, whatever is left of the grace", seconds(2), true, false, false,
       true, seconds(2), milliseconds(2600), {}, seconds(3), false, Act::kEnd, nullptr, {}, true, seconds(3)},
      {"an end before the deadline stops it there, a cancel first", seconds(5), true, false, false, false, {},
       long_ago, {}, seconds(2), false, Act::kCancel, plat::db::kServingTimeLimit, {}, true, seconds(2)},
      {"then, its cancel sent, it is ended", seconds(5), true, false, false, true, seconds(2), seconds(2), {},
       seconds(2), false, Act::kEnd, nullptr, {}, true, seconds(2)},
      {"one never cancelled is ended at the end alone", seconds(5), false, false, false, true, seconds(2), long_ago,
       {}, seconds(2), false, Act::kEnd, nullptr, {}, true, seconds(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::db::pg::Limits limits;
    limits.deadline = c.deadline == never ? Clock::time_point::max() : t0 + c.deadline;
    limits.end = c.end == Clock::duration::zero() ? Clock::time_point::max() : t0 + c.end;
    limits.cancel = c.cancel;
    limits.commit = c.commit;
    limits.stop = c.scope ? &scope_stop : nullptr;
    plat::db::pg::WaitState state;
    state.since = t0;
    state.stopped = c.stopped;
    state.stopped_at = t0 + c.stopped_at;
    state.cancel_sent = t0 + c.cancel_sent;
    state.stop_asked = t0 + c.stop_asked;
    const plat::db::pg::WaitStep step = plat::db::pg::NextWaitStep(limits, state, t0 + c.now, c.stopping);
    EXPECT_EQ(step.act, c.act);
    EXPECT_EQ(step.why == nullptr ? std::string() : std::string(step.why),
              c.why == nullptr ? std::string() : std::string(c.why));
    if (c.act == Act::kWait) {
      EXPECT_EQ(step.until, c.until == never ? Clock::time_point::max() : t0 + c.until);
      EXPECT_EQ(step.watch_stop, c.watch_stop);
    }
  }
}

TEST(BoundedWorkerTest, JobsRunInTheirOrderAndNoneIsTakenPastTheBound) {
  plat::db::pg::BoundedWorker worker(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex lock;
  std::vector<int> ran;
  std::promise<void> second_done;
  std::promise<void> first_started;
  ASSERT_TRUE(worker.Submit([&, released] {
    first_started.set_value();
    released.wait();
    std::lock_guard<std::mutex> hold(lock);
    ran.push_back(1);
  }));
  ASSERT_TRUE(worker.Submit([&] {
    {
      std::lock_guard<std::mutex> hold(lock);
      ran.push_back(2);
    }
    second_done.set_value();
  }));
  // The first holds the thread, the second waits: a third is refused, as the bound says.
  first_started.get_future().wait();
  EXPECT_FALSE(worker.Submit([] {}));
  release.set_value();
  second_done.get_future().wait();
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  }
  std::promise<void> third_done;
  EXPECT_TRUE(worker.Submit([&] { third_done.set_value(); }));
  third_done.get_future().wait();
}

TEST(BoundedWorkerTest, EachDataSourceHasWorkersOfItsOwn) {
  plat::db::pg::SourceWorkers& one = plat::db::pg::WorkersOf("one");
  EXPECT_EQ(&one, &plat::db::pg::WorkersOf("one"));
  EXPECT_NE(&one, &plat::db::pg::WorkersOf("two"));
}

}  // namespace
