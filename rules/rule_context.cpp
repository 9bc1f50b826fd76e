/*
 * Resolves a request's gateways, answering its own set's number without consulting the accountSets
 * lookup.
 */
#include "rules/rule_context.h"

#include "db/gateway.h"

CLocalDb& RuleContext::local() const { return gateway.LocalDb(); }

CDbGateway* RuleContext::AccountSet(int account_set) const {
  if (account_set == gateway.account_set()) return &gateway;
  return accountSets ? accountSets(account_set) : nullptr;
}
