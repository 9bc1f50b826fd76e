/*
 * Keeps one process-wide set of services that SetRuleServices replaces whole and the lookups read
 * afresh on each call.
 */
#include "rules/rule_services.h"

#include <string>

#include "platform/db/db.h"

namespace {

// Built on first use, so callers do not depend on the initialisation order of other files'
// statics.
RuleServices& Current() {
  static RuleServices services;
  return services;
}

}  // namespace

void SetRuleServices(RuleServices services) { Current() = std::move(services); }

CLocalDb& RuleLocalDb() {
  CLocalDb* local = Current().localDb;
  if (local == nullptr) throw plat::db::DbError("the local work database is not open");
  return *local;
}

CDbGateway* FindRuleGateway(int account_set) {
  const RuleServices& s = Current();
  return s.gateway ? s.gateway(account_set) : nullptr;
}

CDbGateway& RuleGateway(int account_set) {
  CDbGateway* gateway = FindRuleGateway(account_set);
  if (gateway == nullptr) throw plat::db::DbError("no account set " + std::to_string(account_set));
  return *gateway;
}
