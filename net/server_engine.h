// The server object: the one object through which the rest of the system reaches the
// network side. Start opens the listening port; Broadcast offers every saved change to
// the connected clients.
#pragma once

#include <memory>
#include <string>

#include "net/connection_pool.h"
#include "platform/socket.h"

class CServerEngine {
 public:
  CServerEngine(CNetSettings settings, PostCommandFn post_command, LogFn log, SessionEndFn session_end);
  // Stops first (Stop).
  ~CServerEngine();
  CServerEngine(const CServerEngine&) = delete;
  CServerEngine& operator=(const CServerEngine&) = delete;

  // Main thread, once: creates the listening socket on the settings' port. A port that
  // cannot be bound is tried again for the settings' bindRetryLimit, with one log line;
  // then 0, with the reason in Failure(). Start the first listener afterwards with
  // pool().EnsureListener().
  int Start();
  // Creates the listening socket (backlog from the settings, address reuse on).
  int CreateListener();
  // Why Start failed.
  const std::string& Failure() const { return failure_; }
  // Any thread: offers a saved change of `accountSet` to the connections.
  int Broadcast(CMessageRecord& message, int accountSet);
  // Ends every connection and worker, waits for their threads, closes the listener.
  // Not to be called inside a pass.
  void Stop();

  CConnectionPool& pool() { return pool_; }
  // The port actually listened on (0 when not listening).
  int ListenPort() const { return listener_.LocalPort(); }
  int listenPort = 0;

 private:
  CConnectionPool pool_;
  plat::TcpListener listener_;
  std::string failure_;
};
