// What the rules of one request work with, handed down from the request dispatcher: the
// gateway of the request's account set (and through it the set's own local work database,
// the rules' scratch area on ODBC account sets), the session that sent the request, and
// the gateways of the other account sets (the month-end snapshot names its account set in
// the command).
#pragma once

#include <functional>
#include <string>

class CDbGateway;
class CHeldNumbers;
class CLocalDb;
struct SessionContext;

// What the part of a write that reaches another account set did, run on that set's thread
// before the write runs on its own set's (RunOtherSetPart).
struct OtherSetPart {
  int result = 0;       // as the rule gives it
  std::string reject;   // the reject text it set
  std::string failure;  // not empty: it raised this
  // Its commit was lost after the COMMIT was sent and what became of it is not known: no
  // answer to the write would be sure.
  bool unknown = false;
  // It failed for the loss of its connection before its COMMIT went (a session that the
  // database ended while it was idle among them): nothing of it is kept, and it may run
  // again once the connection is open again.
  bool lost = false;
};

struct RuleContext {
  CDbGateway& gateway;
  const SessionContext& session;
  // The gateway of account set 1..19, or nullptr; empty: only the request's own.
  std::function<CDbGateway*(int account_set)> accountSets;
  // The part of the write that reaches another set, already done there; null: the rules
  // do it themselves.
  const OtherSetPart* otherDone = nullptr;
  // The numbers that the set's counters handed to sessions still logged in; null: none
  // known (a renumbering then holds none).
  const CHeldNumbers* heldNumbers = nullptr;

  // The local work database of the context's account set (CDbGateway::LocalDb); raises
  // DbError when it cannot be made.
  CLocalDb& local() const;
  // The gateway of an account set: the request's own for its number, another's through
  // accountSets, or nullptr.
  CDbGateway* AccountSet(int account_set) const;
  // The same context on another account set's gateway, and so on its local work database.
  RuleContext On(CDbGateway& other) const { return {other, session, accountSets}; }
};
