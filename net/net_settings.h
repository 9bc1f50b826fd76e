// What the transport is given at start-up, and the callbacks through which it reaches
// the layer above it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

// Posts a command to the main thread's command channel: " " asks for a request pass.
// Called on the worker threads; must not block.
using PostCommandFn = std::function<void(const std::string& command)>;

// The end of a logged-in connection's session, which the main thread hands to the set's
// thread, where it is carried out as the user's logout.
struct SessionEnd {
  std::string user;    // the session-user key: the user code, leading blanks removed
  int accountSet = 0;  // the session's account set, 1..19
};
// Reports a session's end to the main thread. Called on the worker threads; must not block.
using SessionEndFn = std::function<void(const SessionEnd& end)>;

struct CNetSettings {
  // The TCP port to listen on; 0 picks a free one (tests).
  int listenPort = 40008;
  // Connections the system holds for the listener until it takes them. Room for a burst:
  // when the queue is full, a connecting client waits a second or more for its retry, and
  // a storm of connects from elsewhere would keep every new client waiting so.
  int backlog = 511;
  // The reply window ("MessageBlock"); a value of 1 or less gives 1000.
  int window = 1000;
  // The cipher key of "E" frames: exactly eight bytes (ValidateTransportKey).
  std::string transportKey;
  // The application directory; file transfer uses its folder "file".
  std::string appDir;
  // A connection whose unsent replies pass either limit while its client has taken none of
  // them for `maxReplyStall` (it never answers "RequestReturn", or stopped reading) is
  // closed. A client that keeps taking its replies is never cut off, however long the
  // queue of a large synchronisation grows.
  std::size_t maxWaitingReplies = 100000;
  std::size_t maxWaitingBytes = std::size_t{256} << 20;
  std::chrono::milliseconds maxReplyStall{60000};
  // A connection's part of what its account set's clients may make the server hold
  // (plat::memory): its unsent replies pass its part when they pass `connectionPart` (0:
  // none), or `partFloor` while its set's share is spent. Then its next requests wait (a
  // synchronisation gives its reader up) until its client has taken them back under it,
  // and once its client has taken none of them for `partStall` the connection is closed.
  std::size_t connectionPart = 0;
  std::size_t partFloor = 64 * 1024;
  std::chrono::milliseconds partStall{10000};
  // A real client always reads what it is sent. A connection whose socket has taken none of
  // its answers (they wait unsent because its peer reads nothing) for `maxUnreadAnswers`
  // without a session, or for `maxReplyStall` with one, is closed: its worker and what is
  // queued for it are not held for a peer that never reads.
  std::chrono::milliseconds maxUnreadAnswers{30000};
  // No client sends bytes that start no frame, and none leaves a frame unfinished for
  // long, so a connection without a session that does either is closed: at the first bad
  // start, and when its unfinished frame has waited `maxUnfinishedFrame`. Logged-in
  // connections keep the frame rules as they are. Closings are logged at most once per
  // peer address per `badPeerLogInterval`, with their count.
  std::chrono::milliseconds maxUnfinishedFrame{30000};
  std::chrono::milliseconds badPeerLogInterval{60000};
  // A connection without a session is a stranger's. It is closed when it has sent no login
  // for `loginLimit`, counted from its opening and again from each refused login (while
  // a login of it is being checked, nothing counts). The strangers' connections, counted
  // from their opening until a login's answer gives them a session (a login under way or
  // refused leaves them counted), are bounded per address and in all: a new one past the
  // address's bound is closed at once; past the bound in all it is taken, and the oldest
  // stranger of the address that holds the most is closed for it. `strangersInAll` 0: a
  // quarter of the process's open-file limit, each connection counted with every
  // descriptor it takes (CConnectionPool::kStrangerDescriptors).
  std::chrono::milliseconds loginLimit{30000};
  int strangersPerAddress = 256;
  int strangersInAll = 0;
  // An upload past this many bytes is ended and its partial file removed (0: no bound).
  std::size_t maxUploadBytes = std::size_t{2048} << 20;
  // The file folder holds at most this many bytes (0: no bound): an upload that would pass
  // it is ended as one past `maxUploadBytes` is.
  std::size_t maxFolderBytes = std::size_t{8192} << 20;
  // A port that cannot be bound at start-up is tried again for this long (a connection of
  // another program may hold it for a while as its local port); then the start fails.
  std::chrono::milliseconds bindRetryLimit{30000};
  // Runs on a worker once a login of a connection without a session is queued (tests hold
  // it there); false makes it fail as an allocation that finds no memory does. Empty:
  // nothing.
  std::function<bool()> loginQueuedHook;
  // Runs on a worker as its session ends, once nothing more starts there and before it
  // leaves the pool (tests hold it there). Empty: nothing.
  std::function<void()> endHook;
  // Runs on a worker once it has left the pool, before its session's end is reported
  // (tests hold it there). Empty: nothing.
  std::function<void()> leftHook;
};
