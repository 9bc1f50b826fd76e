// What the rules reach besides the gateway of the request they run for: the local work
// database, their scratch area on ODBC account sets, and the gateway of any account set
// by its number (the month-end snapshot names its account set in the command). The
// server sets them once at start-up; a test sets its own.
#pragma once

#include <functional>

class CDbGateway;
class CLocalDb;

struct RuleServices {
  CLocalDb* localDb = nullptr;
  // The gateway of account set 1..19, or nullptr.
  std::function<CDbGateway*(int account_set)> gateway;
};

void SetRuleServices(RuleServices services);

// The local work database; raises DbError when none is set.
CLocalDb& RuleLocalDb();
// The gateway of an account set; raises DbError when there is none for the number.
CDbGateway& RuleGateway(int account_set);
// As RuleGateway, or nullptr.
CDbGateway* FindRuleGateway(int account_set);
