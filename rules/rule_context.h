// What the rules of one request work with, handed down from the request dispatcher: the
// gateway of the request's account set (and through it the set's own local work database,
// the rules' scratch area on ODBC account sets), the session that sent the request, and
// the gateways of the other account sets (the month-end snapshot names its account set in
// the command).
#pragma once

#include <functional>

class CDbGateway;
class CLocalDb;
struct SessionContext;

struct RuleContext {
  CDbGateway& gateway;
  const SessionContext& session;
  // The gateway of account set 1..19, or nullptr; empty: only the request's own.
  std::function<CDbGateway*(int account_set)> accountSets;

  // The local work database of the context's account set (CDbGateway::LocalDb); raises
  // DbError when it cannot be made.
  CLocalDb& local() const;
  // The gateway of an account set: the request's own for its number, another's through
  // accountSets, or nullptr.
  CDbGateway* AccountSet(int account_set) const;
  // The same context on another account set's gateway, and so on its local work database.
  RuleContext On(CDbGateway& other) const { return {other, session, accountSets}; }
};
