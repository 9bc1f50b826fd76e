#include "net/server_engine.h"

#include <algorithm>
#include <thread>

CServerEngine::CServerEngine(CNetSettings settings, PostCommandFn post_command, LogFn log,
                             SessionEndFn session_end)
    : pool_(std::move(settings), std::move(post_command), std::move(log), std::move(session_end)) {}

CServerEngine::~CServerEngine() { Stop(); }

int CServerEngine::Start() {
  listenPort = pool_.settings().listenPort;
  return CreateListener();
}

int CServerEngine::CreateListener() {
  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds limit = pool_.settings().bindRetryLimit;
  const Clock::time_point until = Clock::now() + limit;
  const std::string port = "port " + std::to_string(listenPort);
  std::string error;
  bool told = false;
  while (!listener_.Open(listenPort, pool_.settings().backlog, &error)) {
    if (Clock::now() >= until) {
      failure_ = port + " cannot be listened on (" + error + ")";
      pool_.Log(failure_);
      return 0;
    }
    if (!told) {
      told = true;
      pool_.Log(port + " cannot be listened on now (" + error + "); trying again for up to " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s");
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(250), until - Clock::now()));
  }
  // A client speaks first (its login), so nothing is lost when a connection is taken
  // only once its first bytes are there: a storm of connects that send nothing then
  // wakes no worker.
  listener_.DeferAcceptUntilData(std::chrono::seconds(10));
  pool_.SetListener(&listener_);
  return 1;
}

int CServerEngine::Broadcast(CMessageRecord& message, int accountSet) {
  pool_.Broadcast(message, accountSet);
  return 1;
}

void CServerEngine::Stop() {
  pool_.StopAll();
  listener_.Close();
}
