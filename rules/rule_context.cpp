#include "rules/rule_context.h"

#include "db/gateway.h"
#include "platform/db/db.h"

CLocalDb& RuleContext::local() const {
  if (localDb == nullptr) throw plat::db::DbError("the local work database is not open");
  return *localDb;
}

CDbGateway* RuleContext::AccountSet(int account_set) const {
  if (account_set == gateway.account_set()) return &gateway;
  return accountSets ? accountSets(account_set) : nullptr;
}
