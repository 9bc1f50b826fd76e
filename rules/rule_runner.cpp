#include "rules/rule_runner.h"

#include "db/gateway.h"
#include "rules/after_write.h"
#include "rules/before_delete.h"
#include "rules/before_write.h"
#include "rules/line_bookings.h"
#include "rules/posting_kinds.h"
#include "rules/reckoning.h"
#include "tables/registry.h"

namespace {

// The gateway's unit of work while it is in scope; undone unless kept.
class Unit {
 public:
  explicit Unit(CDbGateway& gateway) : gateway_(gateway) { gateway_.BeginUnit(); }
  ~Unit() {
    if (open_) {
      try {
        gateway_.EndUnit(false);
      } catch (...) {
        // The request's transaction is undone on the way out anyway.
      }
    }
  }
  Unit(const Unit&) = delete;
  Unit& operator=(const Unit&) = delete;

  void End(bool keep) {
    open_ = false;
    gateway_.EndUnit(keep);
  }

 private:
  CDbGateway& gateway_;
  bool open_ = true;
};

}  // namespace

int RunBeforeWriteHooks(CMessageRecord& request, const RuleContext& rules) {
  return kBeforeWrite.Dispatch(request, rules);
}

int RunAfterWriteHooks(CMessageRecord& request, const RuleContext& rules) {
  return kAfterWrite.Dispatch(request, rules);
}

int RunBeforeDeleteHooks(CMessageRecord& request, const RuleContext& rules) {
  return kBeforeDelete.Dispatch(request, rules);
}

int SaveWithRules(CMessageRecord& request, const RuleContext& rules, SaveHandler save) {
  CDbGateway& gateway = rules.gateway;
  // A write that passes no rule has nothing to undo. The columns that the postings keep
  // are theirs also where the rules are skipped.
  if (request.rexmit == "0") KeepPostedColumnsOf(request, gateway);
  if (request.rexmit == "0" || !CBeforeWrite::HasRule(request.msgtype)) return save(request, gateway);
  Unit unit(gateway);
  if (RunBeforeWriteHooks(request, rules) == 0) {
    unit.End(true);
    return 0;
  }
  const int saved = save(request, gateway);
  unit.End(saved != 0);
  return saved;
}

bool SavesOnlyItsRow(const CMessageRecord& request) {
  // A stock-in line's save reads the issues drawn on it and keeps its batch-list row.
  const TableEntry* entry = FindTableByCode(request.msgtype);
  if (entry != nullptr && entry->desc() != nullptr && SaveCountsIssues(*entry->desc())) return false;
  return request.rexmit == "0" || (!CBeforeWrite::HasRule(request.msgtype) && !CAfterWrite::Posts(request));
}

int OtherAccountSetOfWrite(const CMessageRecord& request) { return CBeforeWrite::OtherAccountSet(request); }

OtherSetPart RunOtherSetPart(const CMessageRecord& request, CDbGateway& other) {
  return ReckoningOtherSetPart(request, other);
}

bool RefusesDeleteOfMissingRow(const char* table) { return CBeforeDelete::RefusesMissingRow(table); }
