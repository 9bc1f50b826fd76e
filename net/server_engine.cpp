#include "net/server_engine.h"

CServerEngine::CServerEngine(CNetSettings settings, PostCommandFn post_command, LogFn log,
                             SessionEndFn session_end)
    : pool_(std::move(settings), std::move(post_command), std::move(log), std::move(session_end)) {}

CServerEngine::~CServerEngine() { Stop(); }

int CServerEngine::Start() {
  listenPort = pool_.settings().listenPort;
  return CreateListener();
}

int CServerEngine::CreateListener() {
  std::string error;
  if (!listener_.Open(listenPort, pool_.settings().backlog, &error)) {
    pool_.Log("port " + std::to_string(listenPort) + " cannot be listened on (" + error +
              "); no client can connect");
  } else {
    // A client speaks first (its login), so nothing is lost when a connection is taken
    // only once its first bytes are there: a storm of connects that send nothing then
    // wakes no worker.
    listener_.DeferAcceptUntilData(std::chrono::seconds(10));
  }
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
