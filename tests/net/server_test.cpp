// The transport with its real worker threads over loopback: a stand-in main thread runs
// the request passes, a stand-in session layer logs in and echoes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "message/text_utils.h"
#include "net/server_engine.h"
#include "net/server_socket.h"
#include "platform/socket.h"
#include "tests/support/test_client.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Frame;
using testsupport::MakeMessage;
using testsupport::TestClient;

const std::string kKey = "Ab3$xy7Q";

// Stands in for the application's main thread: a request pass per " ", logouts noted.
class FakeMain {
 public:
  PostCommandFn Poster() {
    return [this](const std::string& command) {
      std::lock_guard<std::mutex> hold(lock_);
      queue_.push_back(command);
      changed_.notify_all();
    };
  }
  SessionEndFn Ender() {
    return [this](const SessionEnd& end) {
      std::lock_guard<std::mutex> hold(lock_);
      logouts_.push_back(end.user + "," + std::to_string(end.accountSet));
      changed_.notify_all();
    };
  }
  void Run(CConnectionPool& pool) {
    thread_ = std::thread([this, &pool] {
      std::unique_lock<std::mutex> hold(lock_);
      while (true) {
        changed_.wait(hold, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        queue_.pop_front();
        hold.unlock();
        pool.ProcessAll();
        hold.lock();
      }
    });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }
  // Every logout posted so far; complete once the pool and this stand-in have stopped.
  std::vector<std::string> Logouts() {
    std::lock_guard<std::mutex> hold(lock_);
    return logouts_;
  }
  bool WaitForLogout(const std::string& who) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, TestClient::kSafetyLimit, [&] {
      for (const std::string& l : logouts_) {
        if (l == who) return true;
      }
      return false;
    });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> logouts_;
  bool stop_ = false;
  std::thread thread_;
};

// Stands in for the session layer. A login body "user,account set,company,department"
// is accepted when the account set is not 0; requests are echoed with msgcode "R2".
class EchoHandler : public CConnectionHandler {
 public:
  void Login(CServerSocket& connection, CMessageRecord& request) override {
    std::string body = request.socketmsg;
    std::string user = NextToken(body, ",");
    int account = TextToInt(NextToken(body, ","));
    if (account > 0) pool->KickUser(user, account);
    connection.SetStatus(SocketStatus::Open);
    if (account > 0) {
      connection.session.userId = user;
      connection.session.compCode = NextToken(body, ",");
      connection.session.depCode = NextToken(body, ",");
      connection.accountSet = account;
      if (connection.GetSessionUser().empty()) connection.SetSessionUser(user);
    }
    CMessageRecord answer = MakeMessage("AD", "LN", account > 0 ? "Y" : "N");
    connection.QueueReply(answer);
  }
  void Dispatch(CServerSocket& connection, CMessageRecord& request) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      requests_.push_back(request.entdate + "|" + request.socketmsg);
      changed_.notify_all();
    }
    CMessageRecord reply = request;
    reply.msgcode = "R2";
    connection.QueueReply(reply);
  }
  bool WantsNotification(CServerSocket& connection, const CMessageRecord&,
                         int accountSet) override {
    return connection.accountSet == accountSet;
  }
  // Requests of a held account set wait; every request held back is noted.
  bool MustWait(CServerSocket& connection, const CMessageRecord& request) override {
    if (connection.accountSet != held) return false;
    std::lock_guard<std::mutex> hold(lock_);
    waited_.push_back(request.socketmsg);
    changed_.notify_all();
    return true;
  }
  // Waits until the request with body `body` has been held back.
  bool WaitedFor(const std::string& body) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, TestClient::kSafetyLimit, [&] {
      for (const std::string& w : waited_) {
        if (w == body) return true;
      }
      return false;
    });
  }
  // Waits until a request with this body has arrived.
  bool WaitFor(const std::string& body) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, TestClient::kSafetyLimit, [&] {
      for (const std::string& r : requests_) {
        if (r.size() >= body.size() && r.compare(r.size() - body.size(), body.size(), body) == 0) return true;
      }
      return false;
    });
  }

  std::atomic<int> held{-1};  // the held account set; -1: none
  // Waits until `count` requests have arrived; returns them.
  std::vector<std::string> Requests(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, TestClient::kSafetyLimit, [&] { return requests_.size() >= count; });
    return requests_;
  }

  CConnectionPool* pool = nullptr;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  std::vector<std::string> waited_;
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ledger-net.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    app_dir_ = pattern;
    fs::create_directory(app_dir_ / "file");
    CNetSettings settings;
    settings.listenPort = 0;
    settings.transportKey = kKey;
    settings.appDir = app_dir_.string();
    Adjust(settings);
    engine_ =
        std::make_unique<CServerEngine>(settings, main_.Poster(), [this](const std::string& l) {
          std::lock_guard<std::mutex> hold(log_lock_);
          logs_.push_back(l);
        }, main_.Ender());
    handler_.pool = &engine_->pool();
    engine_->pool().SetHandler(&handler_);
    ASSERT_EQ(engine_->Start(), 1);
    port_ = engine_->ListenPort();
    ASSERT_GT(port_, 0);
    engine_->pool().EnsureListener();
    main_.Run(engine_->pool());
  }

  void TearDown() override {
    engine_->Stop();
    EXPECT_EQ(engine_->pool().LiveThreads(), 0);
    main_.Stop();
    engine_.reset();
    fs::remove_all(app_dir_);
  }

  // Lets a fixture change the settings before the server starts.
  virtual void Adjust(CNetSettings&) {}

  // Connects and logs in; true when the answer is "Y".
  bool Login(TestClient& client, const std::string& body) {
    if (!client.IsOpen() && !client.Connect(port_)) return false;
    if (!client.SendMessage(MakeMessage("AD", "LN", body), 'X')) return false;
    CMessageRecord answer;
    return client.ReceiveMessage(answer) && answer.msgcode == "LN" && answer.socketmsg == "Y";
  }

  // Sends a request and returns the body of its echo ("<none>" without one).
  std::string Echo(TestClient& client, const std::string& body) {
    client.SendMessage(MakeMessage("T1", "R1", body), 'X');
    CMessageRecord reply;
    if (!client.ReceiveMessage(reply)) return "<none>";
    return reply.socketmsg;
  }

  Frame Next(TestClient& client) {
    Frame frame;
    if (!client.ReceiveFrame(frame)) frame.letter = '?';
    return frame;
  }

  fs::path FilePath(const std::string& name) { return app_dir_ / "file" / name; }

  void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

  std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  bool Logged(const std::string& part) { return TimesLogged(part) > 0; }
  int TimesLogged(const std::string& part) {
    std::lock_guard<std::mutex> hold(log_lock_);
    int times = 0;
    for (const std::string& line : logs_) times += line.find(part) != std::string::npos;
    return times;
  }

  // Waits, without sleeping, until `done` holds; false when it does not within the limit.
  template <typename Condition>
  static bool WaitUntil(Condition done) {
    const auto give_up = std::chrono::steady_clock::now() + TestClient::kSafetyLimit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::yield();
    }
    return true;
  }

  FakeMain main_;
  EchoHandler handler_;
  std::unique_ptr<CServerEngine> engine_;
  fs::path app_dir_;
  int port_ = 0;
  std::mutex log_lock_;
  std::vector<std::string> logs_;
};

TEST_F(ServerTest, MessagesInEveryEncodingReachTheHandlerAndAreAnswered) {
  struct Case {
    char letter;
    int32_t size;
    char reply_letter;
  };
  TestClient client(kKey);
  ASSERT_TRUE(Login(client, "U01,1"));
  int sent = 0;
  for (Case c : {Case{'S', 0, 'X'}, Case{'X', 0, 'X'}, Case{'E', -100, 'E'}, Case{'X', -100, 'E'},
                 Case{'E', 0, 'X'}, Case{'S', -200, 'X'}}) {
    CMessageRecord request = MakeMessage("T1", "R1", "body");
    request.size = c.size;
    request.logtime = std::to_string(++sent);
    ASSERT_TRUE(client.SendMessage(request, c.letter));
    CMessageRecord reply;
    char letter = 0;
    ASSERT_TRUE(client.ReceiveMessage(reply, &letter));
    EXPECT_EQ(letter, c.reply_letter) << c.letter << c.size;
    EXPECT_EQ(reply.logtime, request.logtime);
    // Enciphered text keeps its padding: the request's stays in the body that is
    // echoed, the reply's own comes on top.
    const bool padded = c.letter == 'E' || c.reply_letter == 'E';
    const std::string padding = padded ? reply.socketmsg.substr(4) : "";
    EXPECT_EQ(reply.socketmsg, "body" + padding);
    EXPECT_EQ(padding.find_first_not_of('\x08'), std::string::npos);
  }
}

TEST_F(ServerTest, RequestsOfAHeldAccountSetWaitInOrderWhileTheOthersAreServed) {
  TestClient held(kKey), other(kKey);
  ASSERT_TRUE(Login(held, "U01,1"));
  ASSERT_TRUE(Login(other, "U02,2"));
  handler_.held = 1;
  ASSERT_TRUE(held.SendMessage(MakeMessage("T1", "R1", "first"), 'X'));
  ASSERT_TRUE(held.SendMessage(MakeMessage("T1", "R1", "second"), 'X'));
  ASSERT_TRUE(handler_.WaitedFor("first"));
  EXPECT_EQ(Echo(other, "meanwhile"), "meanwhile");
  // The hold ends and the next pass serves what waited, in its order.
  handler_.held = -1;
  main_.Poster()(" ");
  CMessageRecord reply;
  ASSERT_TRUE(held.ReceiveMessage(reply));
  EXPECT_EQ(reply.socketmsg, "first");
  ASSERT_TRUE(held.ReceiveMessage(reply));
  EXPECT_EQ(reply.socketmsg, "second");
  EXPECT_EQ(handler_.Requests(3), (std::vector<std::string>{" |meanwhile", " |first", " |second"}));
}

TEST_F(ServerTest, OnlyAPlainOrScrambledAnswerReturnIsTheFlowControlWord) {
  TestClient client(kKey);
  ASSERT_TRUE(Login(client, "U01,1"));
  client.SendText("AnswerReturn", 'E');  // arrives padded: a request like any other
  client.SendText("AnswerReturn", 'X');
  client.SendText("AnswerReturn", 'S');
  client.SendMessage(MakeMessage("T1", "R1", "end"), 'S');
  std::vector<std::string> got = handler_.Requests(2);
  EXPECT_EQ(got, (std::vector<std::string>{"AnswerReturn|", " |end"}));
}

TEST_F(ServerTest, ASecondLoginOfTheSameUserAndAccountSetEndsTheFirst) {
  struct Case {
    const char* second;
    bool first_ends;
  };
  int round = 0;
  for (Case c : {Case{"U01,1", true}, Case{"U01,2", false}, Case{"U02,1", false}}) {
    SCOPED_TRACE(c.second);
    TestClient first(kKey), second(kKey);
    ASSERT_TRUE(Login(first, "U01,1"));
    ASSERT_TRUE(Login(second, c.second));
    const std::string tag = std::to_string(++round);
    if (c.first_ends) {
      EXPECT_TRUE(first.WaitForClose());
      EXPECT_TRUE(main_.WaitForLogout("U01,1"));
    } else {
      EXPECT_EQ(Echo(first, "still " + tag), "still " + tag);
    }
    EXPECT_EQ(Echo(second, "second " + tag), "second " + tag);
  }
}

TEST_F(ServerTest, HalfAFrameWaitsWithoutHoldingUpOthers) {
  TestClient silent(kKey), other(kKey);
  ASSERT_TRUE(silent.Connect(port_));
  CMessageRecord request = MakeMessage("T1", "R1", "late");
  std::string wire;
  request.ToWireText(wire);
  char header[9];
  std::snprintf(header, sizeof header, "++S%05d", static_cast<int>(wire.size()));
  const std::string frame = header + wire;
  ASSERT_TRUE(silent.SendBytes(frame.substr(0, 5)));
  ASSERT_TRUE(Login(other, "U02,1"));
  EXPECT_EQ(Echo(other, "meanwhile"), "meanwhile");
  // Whole at last, it is taken: a stranger's request, dropped at its worker.
  const uint64_t dropped = engine_->pool().StrangerFramesDropped();
  ASSERT_TRUE(silent.SendBytes(frame.substr(5)));
  EXPECT_TRUE(WaitUntil([&] { return engine_->pool().StrangerFramesDropped() > dropped; }));
}

TEST_F(ServerTest, GarbageAndOversizedLengthsNeitherCloseNorBlock) {
  TestClient noisy(kKey), other(kKey);
  ASSERT_TRUE(Login(noisy, "U01,1"));
  std::string garbage = "no frame at all ++S99999 ++X-0001";
  for (int i = 0; i < 3000; ++i) garbage += static_cast<char>(i * 37);
  ASSERT_TRUE(noisy.SendBytes(garbage));
  ASSERT_TRUE(Login(other, "U02,1"));
  EXPECT_EQ(Echo(other, "unaffected"), "unaffected");
  // The garbage is dropped as it is read; a frame that arrives after it is served. A
  // frame that shares a read with garbage is dropped with it, so offer it again.
  bool answered = false;
  for (int attempt = 0; attempt < 100 && !answered; ++attempt) {
    noisy.SendMessage(MakeMessage("T1", "R1", "again"), 'X');
    answered = noisy.HasPendingBytes(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(answered);
  CMessageRecord reply;
  ASSERT_TRUE(noisy.ReceiveMessage(reply));
  EXPECT_EQ(reply.socketmsg, "again");
}

// Peers that never log in and send what no client sends: their connection ends at the
// first such bytes, whether they come with the connection or after a frame, and the log
// shows the address once, then a count.
TEST_F(ServerTest, AConnectionWithoutASessionEndsAtBytesThatStartNoFrame) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"no frame at all", "GET / HTTP/1.0\r\n\r\n"},
      {"a length above the limit", "++S20001" + std::string(100, 'x')},
      {"a negative length", "++X-0001abc"},
      {"a single byte", "x"},
  };
  TestClient member(kKey);
  ASSERT_TRUE(Login(member, "U01,1"));
  int closed = 0;
  for (const Case& c : cases) {
    for (bool after_a_frame : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (after_a_frame ? ", after a frame" : ""));
      TestClient peer(kKey);
      ASSERT_TRUE(peer.Connect(port_));
      if (after_a_frame) {
        // Served first: the bad bytes then reach the connection's worker, not its accept.
        const uint64_t dropped = engine_->pool().StrangerFramesDropped();
        ASSERT_TRUE(peer.SendMessage(MakeMessage("T1", "R1", "first"), 'S'));
        ASSERT_TRUE(WaitUntil([&] { return engine_->pool().StrangerFramesDropped() > dropped; }));
      }
      ASSERT_TRUE(peer.SendBytes(c.bytes));
      EXPECT_TRUE(peer.WaitForClose());
      ++closed;
      EXPECT_EQ(Echo(member, "served " + std::to_string(closed)), "served " + std::to_string(closed));
    }
  }
  EXPECT_EQ(TimesLogged("connection from 127.0.0.1 closed: bytes that start no frame"), 1);
  engine_->Stop();  // the count waiting for its interval comes out
  EXPECT_TRUE(Logged("127.0.0.1: " + std::to_string(closed - 1) + " more connections closed")) << closed;
}

// A storm of connects that end at once, half of them reset, and connections that end
// without a login: no logout is reported for any of them, and clients are served
// throughout.
TEST_F(ServerTest, AStormOfConnectsHoldsUpNoOneAndReportsNoLogouts) {
  TestClient member(kKey);
  ASSERT_TRUE(Login(member, "U01,1"));
  for (int i = 0; i < 200; ++i) {
    plat::TcpSocket s;
    std::string error;
    ASSERT_TRUE(plat::ConnectTcp("127.0.0.1", port_, s, &error)) << error;
    if (i % 2 == 0) s.Abort();
  }
  EXPECT_EQ(Echo(member, "during"), "during");
  for (int i = 0; i < 3; ++i) {  // served by a worker before they end, still without a session
    TestClient stranger(kKey);
    ASSERT_TRUE(stranger.Connect(port_));
    const uint64_t dropped = engine_->pool().StrangerFramesDropped();
    ASSERT_TRUE(stranger.SendMessage(MakeMessage("T1", "R1", "stranger"), 'S'));
    ASSERT_TRUE(WaitUntil([&] { return engine_->pool().StrangerFramesDropped() > dropped; }));
  }
  TestClient newcomer(kKey);
  ASSERT_TRUE(Login(newcomer, "U02,1"));
  EXPECT_EQ(Echo(newcomer, "after"), "after");
  engine_->Stop();
  main_.Stop();
  std::vector<std::string> logouts = main_.Logouts();
  std::sort(logouts.begin(), logouts.end());
  EXPECT_EQ(logouts, (std::vector<std::string>{"U01,1", "U02,1"}));
}

// The thread of a connection that ended waits for the next connection instead of ending,
// so that a storm makes and ends no thread for each connect; all of them end with the pool.
TEST_F(ServerTest, ThreadsOfEndedConnectionsServeTheNextOnes) {
  std::vector<std::unique_ptr<TestClient>> first;
  for (const char* user : {"U01", "U02", "U03"}) {
    first.push_back(std::make_unique<TestClient>(kKey));
    ASSERT_TRUE(Login(*first.back(), std::string(user) + ",1"));
  }
  first.clear();  // closed
  for (const char* user : {"U01,1", "U02,1", "U03,1"}) ASSERT_TRUE(main_.WaitForLogout(user));
  CConnectionPool& pool = engine_->pool();
  ASSERT_TRUE(WaitUntil([&] { return pool.IdleThreads() == 3; }));
  const int threads = pool.LiveThreads();  // the three kept and the listener
  EXPECT_EQ(threads, 4);
  std::vector<std::unique_ptr<TestClient>> next;
  for (const char* user : {"U04", "U05", "U06"}) {
    next.push_back(std::make_unique<TestClient>(kKey));
    ASSERT_TRUE(Login(*next.back(), std::string(user) + ",1"));
    EXPECT_EQ(Echo(*next.back(), user), user);
  }
  EXPECT_EQ(pool.LiveThreads(), threads);  // no thread made: each came from those kept
}

// With a short limit for unfinished frames: a connection without a session that leaves a
// frame unfinished is closed and logged; a logged-in one keeps waiting for the rest.
class UnfinishedFrameTest : public ServerTest {
 protected:
  void Adjust(CNetSettings& settings) override { settings.maxUnfinishedFrame = std::chrono::milliseconds(1); }
};

TEST_F(UnfinishedFrameTest, EndsOnlyAConnectionWithoutASession) {
  TestClient member(kKey), stranger(kKey);
  ASSERT_TRUE(Login(member, "U01,1"));
  std::string wire;
  MakeMessage("T1", "R1", "late").ToWireText(wire);
  char header[9];
  std::snprintf(header, sizeof header, "++S%05d", static_cast<int>(wire.size()));
  const std::string frame = header + wire;
  ASSERT_TRUE(member.SendBytes(frame.substr(0, 10)));
  ASSERT_TRUE(stranger.Connect(port_));
  ASSERT_TRUE(stranger.SendBytes(frame.substr(0, 10)));
  EXPECT_TRUE(stranger.WaitForClose());
  EXPECT_TRUE(Logged("connection from 127.0.0.1 closed: a frame left unfinished"));
  // The member's half frame has waited longer than the stranger's, and is still taken.
  ASSERT_TRUE(member.SendBytes(frame.substr(10)));
  CMessageRecord reply;
  ASSERT_TRUE(member.ReceiveMessage(reply));
  EXPECT_EQ(reply.socketmsg, "late");
}

// With short limits: connections whose peers read none of their answers are closed, the
// ones without a session by address as other bad peers, a logged-in one by its user, while
// a member that reads is served throughout.
class UnreadAnswersTest : public ServerTest {
 protected:
  void Adjust(CNetSettings& settings) override {
    settings.maxUnreadAnswers = std::chrono::milliseconds(200);
    settings.maxReplyStall = std::chrono::milliseconds(300);
    // The stranger's login limit stays far off: the flood, which fills the loopback's
    // buffers first, takes longer under the sanitizers.
    settings.loginLimit = std::chrono::hours(1);
  }
};

TEST_F(UnreadAnswersTest, APeerThatNeverReadsIsLetGo) {
  TestClient member(kKey);
  ASSERT_TRUE(Login(member, "U01,1"));
  TestClient stranger_peer(kKey), user_peer(kKey);
  ASSERT_TRUE(stranger_peer.Connect(port_));
  ASSERT_TRUE(Login(user_peer, "U02,1"));
  bool stranger_closed = false, user_closed = false;
  std::atomic<int> floods{2};  // still flooding
  // The floods fill the loopback's buffers first, which a busy machine's server takes long
  // to do: only a bound for a server that never lets go.
  const auto flood_bound = TestClient::kSafetyLimit * 6;
  std::thread stranger([&] {
    stranger_closed = stranger_peer.FloodWithoutReading(flood_bound);
    --floods;
  });
  std::thread user([&] {
    user_closed = user_peer.FloodWithoutReading(flood_bound);
    --floods;
  });
  // The member reads all it is sent, its window turned off so that it never owes an answer.
  ASSERT_TRUE(member.SendMessage(MakeMessage("AD", "EDB"), 'X'));
  bool served = true;
  while (served && floods > 0) served = Echo(member, "still here") == "still here";
  EXPECT_TRUE(served);
  stranger.join();
  user.join();
  EXPECT_TRUE(stranger_closed);
  EXPECT_TRUE(user_closed);
  EXPECT_TRUE(WaitUntil([&] { return Logged("connection from 127.0.0.1 closed: answers left unread"); }));
  EXPECT_TRUE(WaitUntil([&] { return Logged("of U02 closed: it has taken none of its answers"); }));
  EXPECT_EQ(TimesLogged("of U02 closed"), 1);
  ASSERT_TRUE(main_.WaitForLogout("U02,1"));
  EXPECT_EQ(Echo(member, "after"), "after");
}

// A stranger whose answers wait to be written is closed at its login limit all the same,
// however long its answers may wait otherwise, and logged for it.
class StrangersWritesTest : public ServerTest {
 protected:
  void Adjust(CNetSettings& settings) override {
    settings.maxUnreadAnswers = std::chrono::hours(1);
    // Long enough for the flood to fill the loopback's buffers first, so that the worker
    // waits in a write as the limit passes (on a machine too busy for that, it is closed
    // between its writes, as any stranger is).
    settings.loginLimit = std::chrono::seconds(3);
  }
};

TEST_F(StrangersWritesTest, AStrangerIsClosedAtItsLoginLimitWhileItsAnswersWait) {
  TestClient member(kKey);
  ASSERT_TRUE(Login(member, "U01,1"));
  TestClient stranger(kKey);
  stranger.SetReceiveBuffer(4096);
  ASSERT_TRUE(stranger.Connect(port_));
  // Only a bound for a server that never lets go: the file requests' answers fill the
  // loopback's buffers, and the worker waits in its write.
  EXPECT_TRUE(stranger.FloodWithoutReading(TestClient::kSafetyLimit));
  EXPECT_TRUE(WaitUntil([&] { return Logged("connection from 127.0.0.1 closed: no login within the login limit"); }));
  EXPECT_EQ(Echo(member, "still here"), "still here");
}

TEST_F(ServerTest, BroadcastReachesTheConnectionsThatWantIt) {
  TestClient one(kKey), two(kKey);
  ASSERT_TRUE(Login(one, "U01,1"));
  ASSERT_TRUE(Login(two, "U02,2"));
  CMessageRecord change = MakeMessage("13", "TS", "row of set 1");
  EXPECT_EQ(engine_->Broadcast(change, 1), 1);
  CMessageRecord to_two = MakeMessage("13", "TS", "row of set 2");
  engine_->Broadcast(to_two, 2);
  CMessageRecord got;
  char letter = 0;
  ASSERT_TRUE(one.ReceiveMessage(got, &letter));
  EXPECT_EQ(letter, 'X');
  EXPECT_EQ(got.socketmsg, "row of set 1");
  ASSERT_TRUE(two.ReceiveMessage(got));
  EXPECT_EQ(got.socketmsg, "row of set 2");  // nothing of set 1 came before it
}

TEST_F(ServerTest, InstantMessagesGoByCompanyThenDepartmentThenUser) {
  struct Case {
    const char *comp, *dep, *id;
    bool to_one, to_two;
  };
  TestClient one(kKey), two(kKey);
  ASSERT_TRUE(Login(one, "U01,1,C1,D1"));
  ASSERT_TRUE(Login(two, "U02,2,C2,D2"));
  int n = 0;
  for (Case c : {Case{"C1", "D2", "U02", true, false}, Case{" ", "D2", "U01", false, true},
                 Case{"", "", "U01", true, false}, Case{"C", "D", "U", false, false},
                 Case{"C9", "D1", "U01", false, false}}) {
    CMessageRecord im = MakeMessage("IM", "W1", "note " + std::to_string(++n));
    EXPECT_EQ(engine_->pool().SendToUser(im, c.comp, c.dep, c.id), c.to_one || c.to_two ? 1 : 0);
    EXPECT_EQ(im.msgcode, "TS");
    CMessageRecord marker = MakeMessage("13", "TS", "marker " + std::to_string(n));
    engine_->Broadcast(marker, 1);
    engine_->Broadcast(marker, 2);
    for (auto [client, expected] : {std::pair{&one, c.to_one}, std::pair{&two, c.to_two}}) {
      CMessageRecord got;
      ASSERT_TRUE(client->ReceiveMessage(got));
      if (expected) {
        EXPECT_EQ(got.socketmsg, im.socketmsg);
        ASSERT_TRUE(client->ReceiveMessage(got));
      }
      EXPECT_EQ(got.socketmsg, marker.socketmsg);
    }
  }
}

// File transfer answers: the letter and its one-byte payload, as "CY", "LN", "PA".
std::string Answer(const Frame& frame) { return frame.letter + frame.payload; }

TEST_F(ServerTest, UploadsWriteFilesDirectlyInTheFileFolder) {
  struct Case {
    const char* name;
    const char* existing;  // nullptr: no file before
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"empty.txt", nullptr, {}},
      {"exists.txt", "older and longer content", {"new"}},
      {"bin.dat", nullptr, {std::string("a\0b", 3), std::string(999, 'x'), "end"}},
      {"a..b", nullptr, {"dots inside a name are fine"}},
  };
  TestClient client(kKey);
  ASSERT_TRUE(Login(client, "U01,1"));
  for (const Case& c : cases) {
    if (c.existing != nullptr) WriteFile(FilePath(c.name), c.existing);
    ASSERT_TRUE(client.SendFrame('B', c.name));
    EXPECT_EQ(Answer(Next(client)), "CY") << c.name;
    std::string expected;
    for (const std::string& piece : c.pieces) {
      client.SendFrame('M', piece);
      expected += piece;
    }
    client.SendFrame('N', "");
    client.SendFrame('M', "after the end");  // ignored
    // A download of the same file orders the check after the upload's end.
    client.SendFrame('K', c.name);
    EXPECT_EQ(Answer(Next(client)), "LY");
    client.SendFrame('T', "");
    EXPECT_EQ(ReadFile(FilePath(c.name)), expected) << c.name;
  }
}

// Two clients upload the same name: each writes a file of its own, the name takes the one
// that ends, whole, and the other's cut removes nothing but its own file.
TEST_F(ServerTest, AnUploadIsItsSendersUntilItIsWhole) {
  WriteFile(FilePath("shared.txt"), "before");
  TestClient first(kKey), second(kKey);
  ASSERT_TRUE(Login(first, "U01,1"));
  ASSERT_TRUE(Login(second, "U02,1"));
  ASSERT_TRUE(first.SendFrame('B', "shared.txt"));
  EXPECT_EQ(Answer(Next(first)), "CY");
  first.SendFrame('M', std::string(3000, '1'));
  ASSERT_TRUE(second.SendFrame('B', "shared.txt"));
  EXPECT_EQ(Answer(Next(second)), "CY");
  second.SendFrame('M', std::string(1000, '2'));
  // Mid-upload, the name still shows the file it had.
  first.SendFrame('K', "shared.txt");
  EXPECT_EQ(Answer(Next(first)), "LY");
  first.SendFrame('T', "");
  EXPECT_EQ(ReadFile(FilePath("shared.txt")), "before");
  second.SendFrame('M', std::string(1000, '2'));
  second.SendFrame('N', "");
  second.SendFrame('K', "shared.txt");  // answered once the end was taken
  EXPECT_EQ(Answer(Next(second)), "LY");
  second.SendFrame('T', "");
  EXPECT_EQ(ReadFile(FilePath("shared.txt")), std::string(2000, '2'));
  EXPECT_EQ(fs::status(FilePath("shared.txt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  first.SendFrame('M', std::string(3000, '1'));
  first.Close();  // cut mid-upload
  ASSERT_TRUE(main_.WaitForLogout("U01,1"));
  EXPECT_EQ(ReadFile(FilePath("shared.txt")), std::string(2000, '2'));
  size_t entries = 0;
  for (auto& entry : fs::directory_iterator(app_dir_ / "file")) entries += entry.path().filename() != "";
  EXPECT_EQ(entries, 1u);
}

TEST_F(ServerTest, DownloadsComeInPiecesOfAtMost999Bytes) {
  struct Case {
    size_t size;
    std::vector<size_t> pieces;
  };
  TestClient client(kKey);
  ASSERT_TRUE(Login(client, "U01,1"));
  for (Case c : {Case{2000, {999, 999, 2}}, Case{0, {}}, Case{999, {999}}}) {
    std::string content;
    for (size_t i = 0; i < c.size; ++i) content += static_cast<char>(i * 7);
    WriteFile(FilePath("d.bin"), content);
    client.SendFrame('K', "d.bin");
    EXPECT_EQ(Answer(Next(client)), "LY");
    client.SendFrame('Q', "");
    std::string received;
    for (size_t expected : c.pieces) {
      Frame piece = Next(client);
      EXPECT_EQ(piece.letter, 'M');
      EXPECT_EQ(piece.payload.size(), expected);
      received += piece.payload;
    }
    EXPECT_EQ(Answer(Next(client)), "PA");
    EXPECT_EQ(received, content);
    client.SendFrame('Q', "");  // nothing left to send
    EXPECT_EQ(Answer(Next(client)), "PA");
    client.SendFrame('T', "");
  }
}

TEST_F(ServerTest, AMissingFileIsRefusedAndItsPiecesAreOnlyTheEnd) {
  TestClient client(kKey);
  ASSERT_TRUE(Login(client, "U01,1"));
  client.SendFrame('K', "missing.txt");
  EXPECT_EQ(Answer(Next(client)), "LN");
  client.SendFrame('Q', "");
  EXPECT_EQ(Answer(Next(client)), "PA");
  EXPECT_FALSE(fs::exists(FilePath("missing.txt")));
}

TEST_F(ServerTest, NamesOutsideTheFileFolderAreRefusedWithoutTouchingFiles) {
  WriteFile(app_dir_ / "secret.txt", "keep");
  fs::create_directory(FilePath("sub"));
  TestClient client(kKey);
  ASSERT_TRUE(Login(client, "U01,1"));
  for (const char* name : {"../secret.txt", "..\\secret.txt", "sub/x", "c:x", "", ".", "..", "x\\y",
                           "/tmp/x", "sub"}) {
    client.SendFrame('B', name);
    EXPECT_EQ(Answer(Next(client)), "CN") << name;
    client.SendFrame('M', "overwritten");
    client.SendFrame('N', "");
    client.SendFrame('K', name);
    EXPECT_EQ(Answer(Next(client)), "LN") << name;
  }
  EXPECT_EQ(ReadFile(app_dir_ / "secret.txt"), "keep");
  EXPECT_TRUE(fs::is_empty(FilePath("sub")));
  size_t entries = 0;
  for (auto& entry : fs::directory_iterator(app_dir_)) entries += entry.path().filename() != "";
  EXPECT_EQ(entries, 2u);  // file/ and secret.txt
}

// A connection without a session keeps nothing but its login: its other requests, in
// every encoding, are dropped at its worker and counted, and never reach the handler.
TEST_F(ServerTest, AStrangersRequestsAreDroppedAtItsWorker) {
  TestClient client(kKey);
  ASSERT_TRUE(client.Connect(port_));
  const uint64_t before = engine_->pool().StrangerFramesDropped();
  for (char letter : {'X', 'E', 'S'}) {
    ASSERT_TRUE(client.SendMessage(MakeMessage("T1", "R1", std::string("early ") + letter), letter));
  }
  ASSERT_TRUE(client.SendMessage(MakeMessage("AD", "W1", "not a login"), 'X'));
  ASSERT_TRUE(Login(client, "U01,1"));
  EXPECT_EQ(Echo(client, "after"), "after");
  EXPECT_EQ(engine_->pool().StrangerFramesDropped() - before, 4u);
  for (const std::string& request : handler_.Requests(1)) {
    EXPECT_EQ(request.find("early"), std::string::npos) << request;
  }
}

TEST_F(ServerTest, FileTransferNeedsASession) {
  WriteFile(FilePath("there.txt"), "content");
  TestClient client(kKey);
  ASSERT_TRUE(client.Connect(port_));
  const uint64_t dropped = engine_->pool().StrangerFramesDropped();
  client.SendFrame('B', "new.txt");
  EXPECT_EQ(Answer(Next(client)), "CN");
  client.SendFrame('M', "x");
  client.SendFrame('N', "");
  client.SendFrame('Q', "");  // no end frame: ignored
  client.SendFrame('T', "");
  client.SendFrame('K', "there.txt");
  EXPECT_EQ(Answer(Next(client)), "LN");
  EXPECT_FALSE(fs::exists(FilePath("new.txt")));
  EXPECT_EQ(engine_->pool().StrangerFramesDropped() - dropped, 4u);  // the steps it may not send
}

TEST_F(ServerTest, APeerThatLeavesMidDownloadEndsOnlyItsOwnConnection) {
  WriteFile(FilePath("big.bin"), std::string(8 << 20, 'b'));
  TestClient leaver(kKey), other(kKey);
  ASSERT_TRUE(Login(leaver, "U01,1"));
  leaver.SendFrame('K', "big.bin");
  EXPECT_EQ(Answer(Next(leaver)), "LY");
  leaver.SendFrame('Q', "");
  leaver.Close();
  EXPECT_TRUE(main_.WaitForLogout("U01,1"));
  ASSERT_TRUE(Login(other, "U02,1"));
  EXPECT_EQ(Echo(other, "fine"), "fine");
}

TEST_F(ServerTest, StopEndsEveryConnectionAndThread) {
  TestClient one(kKey), two(kKey);
  ASSERT_TRUE(Login(one, "U01,1"));
  ASSERT_TRUE(two.Connect(port_));
  two.SendBytes("++S001");  // half a header
  engine_->Stop();
  EXPECT_EQ(engine_->pool().LiveThreads(), 0);
  EXPECT_TRUE(one.WaitForClose());
  EXPECT_TRUE(two.WaitForClose());
  EXPECT_TRUE(main_.WaitForLogout("U01,1"));
}

// A port that another socket holds is tried again, with one log line: the start fails
// with the reason once the limit has passed, and succeeds once the port is let go.
TEST_F(ServerTest, APortInUseIsTriedAgainAndFailsTheStartOnlyWhenItStaysTaken) {
  auto engine_on = [this](int port, std::chrono::milliseconds limit) {
    CNetSettings settings;
    settings.listenPort = port;
    settings.bindRetryLimit = limit;
    return std::make_unique<CServerEngine>(
        settings, nullptr,
        [this](const std::string& l) {
          std::lock_guard<std::mutex> hold(log_lock_);
          logs_.push_back(l);
        },
        nullptr);
  };
  auto taken = engine_on(port_, std::chrono::milliseconds(300));
  EXPECT_EQ(taken->Start(), 0);
  EXPECT_EQ(taken->ListenPort(), 0);
  EXPECT_NE(taken->Failure().find("port " + std::to_string(port_) + " cannot be listened on"), std::string::npos);
  EXPECT_EQ(TimesLogged("trying again"), 1);

  plat::TcpListener holder;
  std::string error;
  ASSERT_TRUE(holder.Open(0, 5, &error)) << error;
  const int held_port = holder.LocalPort();
  auto freed = engine_on(held_port, std::chrono::duration_cast<std::chrono::milliseconds>(TestClient::kSafetyLimit));
  auto started = std::async(std::launch::async, [&freed] { return freed->Start(); });
  ASSERT_TRUE(WaitUntil([this] { return TimesLogged("trying again") == 2; }));
  holder.Close();
  EXPECT_EQ(started.get(), 1);
  EXPECT_EQ(freed->ListenPort(), held_port);
}

// A lane's thread runs its tasks before the pass of the same wake-up, also the tasks it kept
// while a tool held its set: what waited for the hold (a logout) is done before the requests
// that waited beside it are served (a login of the same user again).
// The file folder holds at most its bound: an upload that would pass it is ended, its file
// removed and logged, whoever sent the uploads before; room that a removed file leaves
// is taken again.
class FolderBoundTest : public ServerTest {
  void Adjust(CNetSettings& settings) override { settings.maxFolderBytes = 100000; }
};

TEST_F(FolderBoundTest, AnUploadPastTheFolderBoundIsEnded) {
  WriteFile(FilePath("old.bin"), std::string(30000, 'o'));
  TestClient client(kKey);
  ASSERT_TRUE(Login(client, "U01,1"));
  const auto upload = [&](const std::string& name, int pieces) {
    client.SendFrame('B', name);
    EXPECT_EQ(Answer(Next(client)), "CY") << name;
    for (int i = 0; i < pieces; ++i) client.SendFrame('M', std::string(10000, 'x'));
    client.SendFrame('N', "");
    client.SendFrame('K', name);  // answered once the end was taken
    const std::string answer = Answer(Next(client));
    client.SendFrame('T', "");
    return answer;
  };
  EXPECT_EQ(upload("a.bin", 4), "LY");  // 70,000 bytes in the folder, with old.bin
  EXPECT_EQ(upload("b.bin", 4), "LN");  // would be 110,000
  EXPECT_TRUE(Logged("upload of b.bin by U01 from 127.0.0.1 ended: the file folder would pass"));
  EXPECT_FALSE(fs::exists(FilePath("b.bin")));
  EXPECT_EQ(upload("old.bin", 2), "LY");  // replaces 30,000 bytes with 20,000: 60,000
  EXPECT_EQ(upload("c.bin", 4), "LY");    // 100,000
  EXPECT_EQ(upload("d.bin", 1), "LN");
  fs::remove(FilePath("a.bin"));
  EXPECT_EQ(upload("d.bin", 4), "LY");
  std::uintmax_t total = 0;
  for (auto& entry : fs::directory_iterator(app_dir_ / "file")) total += entry.file_size();
  EXPECT_LE(total, 100000u);
}

// Two uploads of one name that end together, over and over: each counts the file it
// displaced alone, so that the folder's count stays what the folder holds and later uploads
// are held to the bound by it.
TEST_F(FolderBoundTest, UploadsOfOneNameEndingTogetherKeepTheBound) {
  TestClient small(kKey), large(kKey);
  ASSERT_TRUE(Login(small, "U01,1"));
  ASSERT_TRUE(Login(large, "U02,1"));
  const auto begin = [this](TestClient& client, const std::string& name, const std::string& bytes) {
    client.SendFrame('B', name);
    EXPECT_EQ(Answer(Next(client)), "CY") << name;
    for (size_t at = 0; at < bytes.size(); at += 10000) client.SendFrame('M', bytes.substr(at, 10000));
  };
  const auto end = [](TestClient& client, const std::string& name) {
    client.SendFrame('N', "");
    client.SendFrame('K', name);
  };
  const auto ended = [this](TestClient& client) {
    const std::string answer = Answer(Next(client));
    client.SendFrame('T', "");
    return answer;
  };
  for (int i = 0; i < 100; ++i) {
    begin(small, "same.bin", "s");
    begin(large, "same.bin", std::string(60000, 'l'));
    end(small, "same.bin");
    end(large, "same.bin");
    EXPECT_EQ(ended(small), "LY") << i;
    EXPECT_EQ(ended(large), "LY") << i;
  }
  // What is left fills the folder up to its bound, and no further.
  for (int i = 0; i < 10; ++i) {
    const std::string name = "fill" + std::to_string(i) + ".bin";
    begin(small, name, std::string(10000, 'f'));
    end(small, name);
    (void)ended(small);
  }
  std::uintmax_t total = 0;
  for (auto& entry : fs::directory_iterator(app_dir_ / "file")) total += entry.file_size();
  EXPECT_LE(total, 100000u);
}

TEST(LaneThreads, TasksKeptForAHoldRunBeforeThePassAfterIt) {
  class Lanes : public CConnectionHandler {
   public:
    void Login(CServerSocket&, CMessageRecord&) override {}
    void Dispatch(CServerSocket&, CMessageRecord&) override {}
    bool WantsNotification(CServerSocket&, const CMessageRecord&, int) override { return false; }
    bool LaneWaits(int lane) override { return lane == 1 && waiting; }
    bool LaneHeld(int lane) override { return lane == 1 && held; }
    // A pass of a held set serves nothing; the first after the hold serves what waited.
    void BeginPass(int lane) override {
      if (lane != 1 || held || !waiting) return;
      waiting = false;
      Note("pass");
    }
    void Note(const std::string& what) {
      std::lock_guard<std::mutex> hold(lock);
      events.push_back(what);
      changed.notify_all();
    }
    std::atomic<bool> held{true}, waiting{true};
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
  } lanes;
  CConnectionPool pool(CNetSettings{}, nullptr, nullptr, nullptr);
  pool.SetHandler(&lanes);
  pool.StartLanes(2, nullptr);
  plat::Mutex& set_lock = pool.LaneLock(1);
  set_lock.Lock();  // as a tool's work does
  pool.RunOnLane(1, [&lanes] { lanes.Note("logout"); });
  pool.PostPass(1);
  set_lock.Unlock();
  lanes.held = false;  // as the tool's end does: the lock let go, the hold cleared, a pass posted
  pool.PostPass(1);
  {
    std::unique_lock<std::mutex> hold(lanes.lock);
    ASSERT_TRUE(lanes.changed.wait_for(hold, TestClient::kSafetyLimit, [&] { return lanes.events.size() == 2; }));
    EXPECT_EQ(lanes.events, (std::vector<std::string>{"logout", "pass"}));
  }
  pool.StopAll();
}

}  // namespace
