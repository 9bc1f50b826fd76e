// The worker's reply queue, window and commands, driven from the test thread on a real
// loopback connection (the worker's own thread is not started).
#include "net/server_thread.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "net/connection_pool.h"
#include "net/frame.h"
#include "net/server_socket.h"
#include "platform/socket.h"
#include "tests/support/test_client.h"

namespace {

using testsupport::MakeMessage;
using testsupport::TestClient;

class WorkerTest : public ::testing::Test {
 protected:
  // `small`: both ends' buffers of the connection hold some KiB only, so that one reply
  // fills them.
  void Connect(CNetSettings settings, bool small = false) {
    settings.transportKey = "Ab3$xy7Q";
    pool_ = std::make_unique<CConnectionPool>(
        settings,
        [this](const std::string& command) {
          std::lock_guard<std::mutex> hold(lock_);
          posted_.push_back(command);
        },
        [this](const std::string& line) {
          std::lock_guard<std::mutex> hold(lock_);
          logs_.push_back(line);
        },
        [this](const SessionEnd& end) {
          std::lock_guard<std::mutex> hold(lock_);
          ended_.push_back(end.user + "," + std::to_string(end.accountSet));
        });
    worker_ = std::make_shared<CServerThread>(*pool_);
    std::string error;
    ASSERT_TRUE(listener_.Open(0, 5, &error)) << error;
    if (small) client_.SetReceiveBuffer(4096);
    ASSERT_TRUE(client_.Connect(listener_.LocalPort()));
    ASSERT_FALSE(plat::WaitReadable({listener_.fd()}, TestClient::kSafetyLimit).empty());
    plat::TcpSocket accepted;
    ASSERT_TRUE(listener_.Accept(accepted));
    if (small) {
      const int bytes = 4096;
      setsockopt(accepted.fd(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    worker_->socket().Attach(std::move(accepted));
    worker_->SetStatus(WorkerStatus::Working);
    worker_->socket().SetStatus(SocketStatus::Open);
  }

  void TearDown() override {
    worker_.reset();
    pool_.reset();
  }

  // The worker's wake-ups until nothing waits to be written, each after the socket has
  // room again: what its loop does while output is pending.
  void Pump() {
    while (worker_->SendReplies()) worker_->socket().handle().WaitWritable(TestClient::kSafetyLimit);
  }

  void Queue(int32_t size = 0, const std::string& body = "") {
    CMessageRecord reply = MakeMessage("T1", "R2", body);
    reply.logtime = std::to_string(++queued_);
    reply.size = size;
    worker_->QueueReply(reply);
  }

  // The next frame as "RR" for the flow-control word or the reply's logtime.
  std::string NextToken(TestClient& client) {
    testsupport::Frame frame;
    if (!client.ReceiveFrame(frame)) return "<none>";
    if (frame.letter == 'S' && frame.payload == "RequestReturn") return "RR";
    CMessageRecord message;
    message.FromWireText(frame.payload);
    return std::string(1, frame.letter) + message.logtime;
  }

  bool Logged(const std::string& part) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const std::string& line : logs_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // Whether the end of the session "user,account set" was reported.
  bool Ended(const std::string& who) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const std::string& e : ended_) {
      if (e == who) return true;
    }
    return false;
  }

  bool Posted(const std::string& command) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const std::string& c : posted_) {
      if (c == command) return true;
    }
    return false;
  }

  std::unique_ptr<CConnectionPool> pool_;
  std::shared_ptr<CServerThread> worker_;
  plat::TcpListener listener_;
  TestClient client_;
  int queued_ = 0;
  std::mutex lock_;
  std::vector<std::string> posted_;
  std::vector<std::string> ended_;
  std::vector<std::string> logs_;
};

// A script of steps: "Q<n>" queues n replies, "W" is one wake-up of the worker, "N" a
// send from another thread (SendNow), "A" the client's "AnswerReturn", "E" the
// "AD"/"EDB" message, "R" the moment the client starts reading (at once without it). The
// expected wire is the whole sequence the client reads; a reply that follows shows that
// nothing came before.
struct FlowCase {
  const char* name;
  int window;
  const char* script;
  std::vector<std::string> wire;
  size_t body = 0;  // the bytes of each reply's body
};



std::vector<std::string> Numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i) {
    std::string token(1, 'X');
    token += std::to_string(i);
    out.push_back(token);
  }
  return out;
}

const FlowCase kFlowCases[] = {
    {"window 2, five replies", 2, "Q5 W W A A Q1 W",
     {"X1", "X2", "RR", "X3", "X4", "RR", "X5", "X6"}},
    {"a full window and an empty list send no RequestReturn", 2, "Q2 W Q1 W A",
     {"X1", "X2", "RR", "X3"}},
    {"AnswerReturn with nothing waiting resets the count", 2, "Q2 W A Q2 W Q1 W",
     {"X1", "X2", "X3", "X4", "RR"}},
    {"a window of 1 or less is 1000", 1, "Q3 W", {"X1", "X2", "X3"}},
    {"EDB turns flow control off", 2, "E Q7 W", Numbered(1, 7)},
    {"a burst of 5000 after EDB", 2, "E Q5000 W", Numbered(1, 5000)},
    // The socket full, another thread takes the window's last replies and its
    // "RequestReturn" and leaves them half written: the worker's next wake-up writes the
    // rest, though its window lets it take nothing (the client waits for "RequestReturn"
    // before it answers).
    {"the window's end sent by another thread into a full socket", 2, "Q3 N R W", {"X1", "X2", "RR"}, 30000},
};

TEST_F(WorkerTest, RepliesLeaveInWindowsAcknowledgedByAnswerReturn) {
  for (const FlowCase& c : kFlowCases) {
    SCOPED_TRACE(c.name);
    CNetSettings settings;
    settings.window = c.window;
    Connect(settings, c.body > 0);
    std::vector<std::string> got;
    std::thread reader;
    auto read = [&] {
      reader = std::thread([&] {
        for (size_t i = 0; i < c.wire.size(); ++i) got.push_back(NextToken(client_));
      });
    };
    if (std::string(c.script).find('R') == std::string::npos) read();
    std::istringstream script(c.script);
    std::string step;
    while (script >> step) {
      if (step[0] == 'Q') {
        for (int n = std::stoi(step.substr(1)); n > 0; --n) Queue(0, std::string(c.body, 'b'));
      } else if (step == "R") {
        read();
      } else if (step == "N") {
        worker_->SendNow();
      } else if (step == "W") {
        Pump();
      } else if (step == "A") {
        worker_->EnqueueRequest("AnswerReturn");
      } else if (step == "E") {
        CMessageRecord edb = MakeMessage("AD", "EDB");
        worker_->socket().OnMessage(edb);
      }
    }
    reader.join();
    EXPECT_EQ(got, c.wire);
    TearDown();
    client_.Close();
    listener_.Close();
    queued_ = 0;
  }
}

TEST_F(WorkerTest, FourRepliesPostThreeWakeupsAndGoOutAtTheFirst) {
  Connect(CNetSettings{});
  for (int i = 0; i < 4; ++i) Queue();
  EXPECT_EQ(worker_->wakeup().Drain(), 3u);
  worker_->OnThreadCommand();
  for (const char* expected : {"X1", "X2", "X3", "X4"}) EXPECT_EQ(NextToken(client_), expected);
  EXPECT_EQ(worker_->WaitingReplies(), 0u);
}

TEST_F(WorkerTest, RepliesLargerThanTheSocketTakesArriveWholeAndInOrder) {
  Connect(CNetSettings{});
  CMessageRecord edb = MakeMessage("AD", "EDB");
  worker_->socket().OnMessage(edb);
  constexpr int kReplies = 200;
  auto body = [](int i) { return std::string(30000, static_cast<char>('a' + i % 26)); };
  for (int i = 0; i < kReplies; ++i) Queue(0, body(i));
  int intact = 0;
  std::thread reader([&] {
    for (int i = 0; i < kReplies; ++i) {
      CMessageRecord message;
      if (client_.ReceiveMessage(message) && message.socketmsg == body(i) &&
          message.logtime == std::to_string(i + 1)) {
        ++intact;
      }
    }
  });
  Pump();  // 6 MB: the socket fills and the worker waits for its room
  reader.join();
  EXPECT_EQ(intact, kReplies);
}

TEST_F(WorkerTest, RepliesForAClosedStatusAreDropped) {
  Connect(CNetSettings{});
  worker_->socket().SetStatus(SocketStatus::Closed);
  Queue();
  Pump();
  worker_->socket().SetStatus(SocketStatus::Open);
  Queue();
  Pump();
  EXPECT_EQ(NextToken(client_), "X2");
}

TEST_F(WorkerTest, EncipheredRepliesKeepTheirMode) {
  Connect(CNetSettings{});
  Queue(-100, "body");
  Queue(7, "body");
  Pump();
  testsupport::Frame frame;
  ASSERT_TRUE(client_.ReceiveFrame(frame));
  EXPECT_EQ(frame.letter, 'E');
  EXPECT_EQ(frame.payload.size() % 8, 0u);
  EXPECT_EQ(frame.payload.back(), '\x08');
  EXPECT_EQ(NextToken(client_), "X2");  // every other size leaves scrambled
}

TEST_F(WorkerTest, AReplyTooLargeForTheSendBufferIsDroppedAndLogged) {
  Connect(CNetSettings{});
  Queue(0, std::string(40000, 'b'));
  Queue(0, std::string(30000, 'c'));  // above the receivers' limit, but it fits: sent whole
  Pump();
  CMessageRecord message;
  ASSERT_TRUE(client_.ReceiveMessage(message));
  EXPECT_EQ(message.logtime, "2");
  EXPECT_EQ(message.socketmsg, std::string(30000, 'c'));
  EXPECT_TRUE(Logged("does not fit"));
}

struct BacklogCase {
  size_t max_replies, max_bytes;
  int replies;
  size_t body;
};

TEST_F(WorkerTest, AClientThatNeverAnswersIsClosedWhenItsRepliesPassTheLimit) {
  for (BacklogCase c : {BacklogCase{3, 1 << 20, 4, 10}, BacklogCase{1000, 500, 2, 300}}) {
    CNetSettings settings;
    settings.window = 2;
    settings.maxWaitingReplies = c.max_replies;
    settings.maxWaitingBytes = c.max_bytes;
    settings.maxReplyStall = std::chrono::milliseconds(0);  // stalled from the start
    Connect(settings);
    worker_->socket().SetSessionUser("  U01");
    worker_->socket().accountSet = 1;
    for (int i = 0; i < c.replies; ++i) Queue(0, std::string(c.body, 'r'));
    EXPECT_EQ(worker_->WaitingReplies(), 0u);
    EXPECT_TRUE(Logged("takes none"));
    Queue();  // refused from now on
    EXPECT_EQ(worker_->WaitingReplies(), 0u);
    worker_->OnThreadCommand();  // the end it posted to itself
    EXPECT_TRUE(worker_->Ended());
    EXPECT_TRUE(client_.WaitForClose());
    EXPECT_TRUE(Ended("U01,1"));
    TearDown();
    client_.Close();
    listener_.Close();
    logs_.clear();
    posted_.clear();
    ended_.clear();
  }
}

TEST_F(WorkerTest, AClientThatTookRepliesLatelyKeepsAnyBacklog) {
  CNetSettings settings;
  settings.window = 2;
  settings.maxWaitingReplies = 3;  // a large synchronisation queues far more than this
  Connect(settings);
  worker_->socket().accountSet = 1;
  for (int i = 0; i < 10; ++i) Queue(0, "row");
  EXPECT_EQ(worker_->WaitingReplies(), 10u);
  EXPECT_FALSE(worker_->Ended());
  EXPECT_FALSE(Logged("takes none"));
}

// The places given in a connection's part to other clients' instant messages count until
// the messages are queued or let go: the messages of one pass, queued only as it ends,
// stay within the part together.
TEST_F(WorkerTest, PlacesGivenToOthersMessagesCountInThePartUntilQueued) {
  CNetSettings settings;
  settings.connectionPart = 100000;
  Connect(settings);
  worker_->socket().accountSet = 1;
  std::shared_ptr<const void> first = worker_->TakesFromOthers(40000);
  std::shared_ptr<const void> second = worker_->TakesFromOthers(40000);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_FALSE(worker_->TakesFromOthers(40000)) << "a third passes the part beside the two places";
  second.reset();  // its pass let it go
  std::shared_ptr<const void> third = worker_->TakesFromOthers(40000);
  EXPECT_TRUE(third);
  // Queued, a message counts as itself, its place given back.
  EXPECT_TRUE(worker_->QueueFromOthers(0, std::make_shared<const std::string>(std::string(40000, 'm')), true));
  first.reset();
  EXPECT_FALSE(worker_->TakesFromOthers(40000)) << "the queued message and the third's place";
  third.reset();
  EXPECT_TRUE(worker_->TakesFromOthers(40000));
}

// A place reserved for a read's answers holds back what is queued after it until it is
// closed, whichever thread sends.
TEST_F(WorkerTest, RepliesQueuedAfterAReservedPlaceLeaveAfterItsAnswers) {
  Connect(CNetSettings{});
  Queue();
  CServerThread::Reservation place = worker_->Reserve();
  Queue();
  Pump();
  CMessageRecord answer = MakeMessage("T1", "R2");
  answer.logtime = "R";
  auto wire = std::make_shared<std::string>();
  answer.ToWireText(*wire);
  ASSERT_TRUE(worker_->QueueReserved(place, kSizeScrambled, wire, false));
  worker_->CloseReserved(place);  // sends, as a reader does
  Pump();
  for (const char* expected : {"X1", "XR", "X2"}) EXPECT_EQ(NextToken(client_), expected);
}

// A script of what is queued: "C<n>[:row]" a change (of that row), "A<n>" an answer of no
// rows, "S<n>:row" an answer of one row (a save's), "P[:row]" a place for a read (of one row,
// or of any), "R<n>" its answer, "X" the place closed, "W" the worker's wake-ups until
// nothing more leaves now. The changes are 20 KB, so that each of their turns takes one.
struct OrderCase {
  const char* name;
  const char* script;
  std::vector<std::string> wire;
};

const OrderCase kOrderCases[] = {
    {"an answer goes behind a turn of the changes queued before it, not behind them all", "C1 C2 A3",
     {"C1", "A3", "C2"}},
    {"a change goes after the answers queued before it", "A1 C2", {"A1", "C2"}},
    {"a change waits for a place taken before it", "P C1 W R2 X", {"R2", "C1"}},
    {"a listing's answer goes after all the changes queued before its place", "C1 C2 P R3 X", {"C1", "C2", "R3"}},
    {"a save's answer goes after its row's change", "C1:j C2:k S3:k", {"C1", "C2", "S3"}},
    {"a save's answer goes before another row's change", "C1:j C2:j S3:k", {"C1", "S3", "C2"}},
    {"a read by key goes after its row's change, before another row's", "C1:j C2:j C3:k P:k R4 X",
     {"C1", "C3", "R4", "C2"}},
};

TEST_F(WorkerTest, ChangesAndAnswersLeaveInTheOrderThatTheClientsCopyNeeds) {
  for (const OrderCase& c : kOrderCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    listener_.Close();
    client_.Close();
    Connect(CNetSettings{});
    auto wire = [](const std::string& name, size_t body) {
      CMessageRecord m = MakeMessage("T1", "R2", std::string(body, 'b'));
      m.logtime = name;
      auto text = std::make_shared<std::string>();
      m.ToWireText(*text);
      return std::shared_ptr<const std::string>(text);
    };
    auto row_of = [](const std::string& step) {
      const size_t colon = step.find(':');
      return colon == std::string::npos ? nullptr : std::make_shared<const std::string>(step.substr(colon + 1));
    };
    CServerThread::Reservation place;
    std::istringstream steps(c.script);
    for (std::string step; steps >> step;) {
      const std::string name = step.substr(0, step.find(':'));
      switch (step[0]) {
        case 'C': ASSERT_TRUE(worker_->QueueFromOthers(kSizeScrambled, wire(name, 20000), false, row_of(step))); break;
        case 'A': worker_->QueueWire(kSizeScrambled, wire(name, 0), false); break;
        case 'S': worker_->QueueWire(kSizeScrambled, wire(name, 0), false, nullptr, 0, false, row_of(step)); break;
        case 'P': place = worker_->Reserve([row = row_of(step)] { return row; }); break;
        case 'R': ASSERT_TRUE(worker_->QueueReserved(place, kSizeScrambled, wire(name, 0), false)); break;
        case 'X': worker_->CloseReserved(place); break;
        case 'W': Pump(); break;
      }
    }
    Pump();
    std::vector<std::string> got;
    for (size_t i = 0; i < c.wire.size(); ++i) got.push_back(NextToken(client_).substr(1));
    EXPECT_EQ(got, c.wire);
  }
}

// Records what a connection's requests ask of the session layer.
class TurnsHandler : public CConnectionHandler {
 public:
  void Login(CServerSocket&, CMessageRecord&) override {}
  void Dispatch(CServerSocket&, CMessageRecord& request) override { on_main.push_back(request.logtime); }
  bool WantsNotification(CServerSocket&, const CMessageRecord&, int) override { return false; }
  bool IsRead(const CMessageRecord& request) const override { return request.msgcode == "R1"; }
  ReadStart StartRead(CServerSocket&, const CMessageRecord& request, bool) override {
    std::lock_guard<std::mutex> hold(lock);
    started.push_back(request.logtime);
    return ReadStart::Started;
  }
  bool ReadsOnSetThread(CServerSocket&) override { return false; }
  std::vector<std::string> Started() {
    std::lock_guard<std::mutex> hold(lock);
    return started;
  }

  std::vector<std::string> on_main;
  std::mutex lock;
  std::vector<std::string> started;
};

// A read starts once every earlier request has been answered, one read at a time, and a
// request for the main thread waits for the read before it.
TEST_F(WorkerTest, ReadsAndMainThreadRequestsTakeTurns) {
  Connect(CNetSettings{});
  TurnsHandler handler;
  pool_->SetHandler(&handler);
  for (const char* request : {"W1 a", "R1 b", "R1 c", "W1 d", "R1 e"}) {
    CMessageRecord m = MakeMessage("10", std::string(request, 2));
    m.logtime = request + 3;
    std::string wire;
    m.ToWireText(wire);
    worker_->EnqueueRequest(wire);
  }
  using List = std::vector<std::string>;
  EXPECT_EQ(handler.Started(), List{});
  worker_->ProcessRequests(100);  // a pass: "a", then "b" waits for the pass's end
  EXPECT_EQ(handler.on_main, List{"a"});
  EXPECT_EQ(handler.Started(), List{});
  worker_->AfterPass();
  EXPECT_EQ(handler.Started(), List{"b"});
  worker_->ProcessRequests(100);  // nothing while a read runs
  EXPECT_EQ(handler.on_main, List{"a"});
  worker_->ReadDone();
  EXPECT_EQ(handler.Started(), (List{"b", "c"}));
  worker_->ReadDone();
  EXPECT_EQ(handler.Started(), (List{"b", "c"}));  // "d" is the main thread's
  worker_->ProcessRequests(100);
  EXPECT_EQ(handler.on_main, (List{"a", "d"}));
  EXPECT_EQ(handler.Started(), (List{"b", "c"}));
  worker_->AfterPass();
  EXPECT_EQ(handler.Started(), (List{"b", "c", "e"}));
  worker_->ReadDone();
  pool_->SetHandler(nullptr);
}

// Makes an answer of 40,000 bytes for each request, held as a pass holds it until it ends.
class MakingHandler : public CConnectionHandler {
 public:
  void Login(CServerSocket&, CMessageRecord&) override {}
  void Dispatch(CServerSocket& connection, CMessageRecord& request) override {
    served.push_back(request.logtime);
    made.push_back(connection.thread()->Making(40000));
  }
  bool WantsNotification(CServerSocket&, const CMessageRecord&, int) override { return false; }

  std::vector<std::string> served;
  std::vector<std::shared_ptr<const void>> made;
};

// The answers that a pass has made for a connection count in its part before they are
// queued: the pass serves none of its next requests once they pass it, and the later pass
// that finds them queued or let go serves the rest.
TEST_F(WorkerTest, AnswersAPassMakesCountInThePartAsTheyAreMade) {
  CNetSettings settings;
  settings.connectionPart = 100000;
  Connect(settings);
  worker_->socket().accountSet = 1;
  MakingHandler handler;
  pool_->SetHandler(&handler);
  for (const char* request : {"a", "b", "c", "d", "e"}) {
    CMessageRecord m = MakeMessage("10", "W1");
    m.logtime = request;
    std::string wire;
    m.ToWireText(wire);
    worker_->EnqueueRequest(wire);
  }
  using List = std::vector<std::string>;
  bool more = false;
  EXPECT_EQ(worker_->ProcessRequests(100, &more), 3u);
  EXPECT_EQ(handler.served, (List{"a", "b", "c"}));
  EXPECT_TRUE(more);
  handler.made.clear();  // the pass has ended: its answers queued or let go
  EXPECT_EQ(worker_->ProcessRequests(100, &more), 2u);
  EXPECT_EQ(handler.served, (List{"a", "b", "c", "d", "e"}));
  handler.made.clear();
  pool_->SetHandler(nullptr);
}

// Puts each request in the lane that its message type names.
class LanesHandler : public CConnectionHandler {
 public:
  void Login(CServerSocket&, CMessageRecord&) override {}
  void Dispatch(CServerSocket&, CMessageRecord& request) override { on_main.push_back(request.logtime); }
  bool WantsNotification(CServerSocket&, const CMessageRecord&, int) override { return false; }
  int LaneOf(CServerSocket&, const CMessageRecord& request) override { return std::stoi(request.msgtype); }

  std::vector<std::string> on_main;
};

// A connection's requests keep their order across lanes: a pass of one lane takes only
// that lane's requests, and a request of another lane waits until what the first took is
// answered, then asks for a pass of its own lane.
TEST_F(WorkerTest, ARequestOfAnotherLaneWaitsForTheAnswersBeforeIt) {
  Connect(CNetSettings{});
  LanesHandler handler;
  pool_->SetHandler(&handler);
  for (const char* request : {"1 a", "1 b", "2 c", "1 d"}) {
    CMessageRecord m = MakeMessage(std::string(request, 1), "W1");
    m.logtime = request + 2;
    std::string wire;
    m.ToWireText(wire);
    worker_->EnqueueRequest(wire);
  }
  using List = std::vector<std::string>;
  worker_->ProcessRequests(100, nullptr, false, 1);
  EXPECT_EQ(handler.on_main, (List{"a", "b"}));
  worker_->ProcessRequests(100, nullptr, false, 2);  // lane 1's answers are not queued yet
  EXPECT_EQ(handler.on_main, (List{"a", "b"}));
  worker_->AfterPass();
  worker_->ProcessRequests(100, nullptr, false, 1);  // "c" is lane 2's
  EXPECT_EQ(handler.on_main, (List{"a", "b"}));
  worker_->ProcessRequests(100, nullptr, false, 2);
  EXPECT_EQ(handler.on_main, (List{"a", "b", "c"}));
  worker_->ProcessRequests(100, nullptr, false, 1);
  EXPECT_EQ(handler.on_main, (List{"a", "b", "c"}));
  worker_->AfterPass();
  worker_->ProcessRequests(100, nullptr, false, 1);
  EXPECT_EQ(handler.on_main, (List{"a", "b", "c", "d"}));
  worker_->AfterPass();
  pool_->SetHandler(nullptr);
}

TEST_F(WorkerTest, ReceivedTextsQueueForTheMainThreadAndWakeIt) {
  Connect(CNetSettings{});
  worker_->EnqueueRequest("one");
  worker_->EnqueueRequest("AnswerReturn");
  EXPECT_TRUE(Posted(" "));
  std::lock_guard<std::mutex> hold(lock_);
  EXPECT_EQ(posted_.size(), 1u);  // the acknowledgement is no request
}

// Connections that ask for a pass before the main thread takes them post one pass between
// them; one that asks once a pass has taken them posts the next, so none is left waiting.
TEST_F(WorkerTest, AsksForAPassPostOneUntilAPassTakesThem) {
  Connect(CNetSettings{});
  auto posts = [this] {
    std::lock_guard<std::mutex> hold(lock_);
    return std::count(posted_.begin(), posted_.end(), std::string(" "));
  };
  pool_->WantPass(1);
  pool_->WantPass(2);
  pool_->WantPass(1);
  EXPECT_EQ(posts(), 1);
  pool_->ProcessAll();
  pool_->WantPass(2);
  EXPECT_EQ(posts(), 2);
  pool_->WantPass(1);
  EXPECT_EQ(posts(), 2);
}

// Every post of a pass, also one that no connection's request made (a password check
// that has ended), tells the main thread that a pass is due: a box that serves a wake-up
// that brought a logout with it still runs the pass.
TEST_F(WorkerTest, APassPostedForAFinishedCheckIsKnownAsPosted) {
  Connect(CNetSettings{});
  auto posts = [this] {
    std::lock_guard<std::mutex> hold(lock_);
    return std::count(posted_.begin(), posted_.end(), std::string(" "));
  };
  EXPECT_FALSE(pool_->PassPosted());
  pool_->PostPass();
  EXPECT_TRUE(pool_->PassPosted());
  pool_->PostPass();
  pool_->WantPass(1);
  EXPECT_EQ(posts(), 1);  // one pass serves them all
  pool_->ProcessAll();
  EXPECT_FALSE(pool_->PassPosted());
  pool_->PostPass();
  EXPECT_EQ(posts(), 2);
}

// What the worker's socket makes of the bytes of one read, by whether the connection
// has a session: bytes that start no frame end only a connection without one, and only
// its unfinished frame has a time limit.
struct ArrivalCase {
  const char* name;
  std::string bytes;
  bool session;
  bool refused;
  bool limited;  // an unfinished frame waits under the time limit (when not refused)
};

const ArrivalCase kArrivalCases[] = {
    {"no frame at all", "garbage here", false, true, false},
    {"one byte that starts no frame", "x", false, true, false},
    {"the same on a logged-in connection", "x", true, false, false},
    {"a length above the limit", "++S20001abc", false, true, false},
    {"a negative length", "++X-0001abc", false, true, false},
    {"garbage on a logged-in connection", "garbage here", true, false, false},
    {"an oversized length on a logged-in connection", "++S99999abc", true, false, false},
    {"a whole frame", "++S00003abc", false, false, false},
    {"half a frame", "++S00010abc", false, false, true},
    {"half a header", "++S0", false, false, true},
    {"a frame and half the next", "++S00001a++S00009b", false, false, true},
    {"half a frame on a logged-in connection", "++S00010abc", true, false, false},
};

TEST_F(WorkerTest, WhatStartsNoFrameOrStaysUnfinishedEndsOnlyAConnectionWithoutASession) {
  const auto limit = std::chrono::milliseconds(30000);
  for (const ArrivalCase& c : kArrivalCases) {
    SCOPED_TRACE(c.name);
    Connect(CNetSettings{});
    CServerSocket& socket = worker_->socket();
    if (c.session) socket.accountSet = 1;
    ASSERT_TRUE(client_.SendBytes(c.bytes));
    ASSERT_TRUE(socket.handle().WaitReadable(TestClient::kSafetyLimit));
    socket.ReceiveFrames();
    const auto after = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.Refused(), c.refused);
    const auto wait_now = socket.UnfinishedFrameWait(after, limit);
    if (c.refused) {
      // ends at once: what it still holds does not matter
    } else if (c.limited) {
      EXPECT_GT(wait_now.count(), 0);
      EXPECT_LE(wait_now, limit);
      EXPECT_EQ(socket.UnfinishedFrameWait(after + limit, limit).count(), 0);
    } else {
      EXPECT_EQ(wait_now.count(), -1);
      EXPECT_EQ(socket.UnfinishedFrameWait(after + 2 * limit, limit).count(), -1);
    }
    TearDown();
    client_.Close();
    listener_.Close();
  }
}

TEST_F(WorkerTest, TheRestOfAFrameEndsItsWaitAndTheNextFrameStartsItsOwn) {
  const auto limit = std::chrono::milliseconds(30000);
  Connect(CNetSettings{});
  CServerSocket& socket = worker_->socket();
  auto read = [&](const std::string& bytes) {
    ASSERT_TRUE(client_.SendBytes(bytes));
    ASSERT_TRUE(socket.handle().WaitReadable(TestClient::kSafetyLimit));
    socket.ReceiveFrames();
  };
  read("++S00005ab");
  const auto first = std::chrono::steady_clock::now();
  read("c");  // still unfinished: its wait goes on from the first bytes
  EXPECT_EQ(socket.UnfinishedFrameWait(first + limit, limit).count(), 0);
  EXPECT_FALSE(socket.Refused());
  read("de++S00002x");  // the frame is whole, the next one has begun
  const auto second = std::chrono::steady_clock::now();
  EXPECT_GT(socket.UnfinishedFrameWait(second + limit / 2, limit).count(), 0);
  read("y");
  EXPECT_EQ(socket.UnfinishedFrameWait(second + 2 * limit, limit).count(), -1);
}

}  // namespace
