// The session layer of the server: the login and logout, the request dispatcher with its
// verbs and replies, the next numbers, instant messages and user updates, and the change
// filter, plugged into the transport as its connection handler.
#pragma once

#include <functional>
#include <string>

#include "net/server_socket.h"

class CAdminRecord;
class CConnectionPool;
class CDbGateway;
class CResultSlots;

struct SessionServices {
  // The gateway of an account set 1..19 (opened or not), or nullptr outside that range.
  std::function<CDbGateway*(int account_set)> gateway;
  // The pool, for the kick of a user's other connections and the instant-message relay.
  CConnectionPool* pool = nullptr;
  // "WebFlag" from the configuration; only "Y" counts as set, the answer carries the text.
  std::string webFlag;
  // A line for the log view (the time is put in front there).
  std::function<void(const std::string& line)> logView;
  // A line for the login log, appended as it stands.
  std::function<void(const std::string& text)> loginLog;
  // Whether a tool holds the account set; its requests and logins then wait. Empty: never.
  std::function<bool(int account_set)> accountSetHeld;
};

class CSessionHandler : public CConnectionHandler {
 public:
  explicit CSessionHandler(SessionServices services);

  void Login(CServerSocket& connection, CMessageRecord& request) override;
  void Dispatch(CServerSocket& connection, CMessageRecord& request) override;
  bool WantsNotification(CServerSocket& connection, const CMessageRecord& change,
                         int accountSet) override;
  // A login to a held account set, or any request of a session on one, waits.
  bool MustWait(CServerSocket& connection, const CMessageRecord& request) override;

  // The end of a connection's session: "user,account set" as the connection posts it.
  void UserOffline(const std::string& text);

 private:
  // "N" when refused, else the user's level; fills `candidate`.
  std::string VerifyLogin(const CAdminRecord& login, SessionContext& candidate);
  void SendLoginAnswer(CServerSocket& connection, const std::string& answer);
  void Route(CServerSocket& connection, CMessageRecord& request, CDbGateway& gateway,
             CMessageRecord& reply, bool& reply_due);
  void NextNumber(CMessageRecord& request, CDbGateway& gateway, CMessageRecord& reply);
  // Queues the answer to `request`; one too long for a frame becomes "N" with a reject.
  void SendInOneFrame(CServerSocket& connection, const CMessageRecord& request, CMessageRecord& reply);
  CResultSlots& SlotsOf(CServerSocket& connection);
  void Log(const std::string& line);

  SessionServices services_;
};

// A database message for a reply's reject: GBK, one line, without the separators of the
// wire text, at most 200 bytes.
std::string RejectText(const std::string& error);
