// The before-write rules: before a "W1" write is saved, the rule of the request's table
// code deletes the stored lines of a document header written again or reverses what the
// stored lines of a posted document posted (its document's rule, rules/documents.h),
// answers the clients' office poll (with the goods receipts' code), deletes the stored
// row of a master row written again, quotes a dispatch line's cost, fans office items out
// to their readers or runs a period-end command. A table of codes drives the rules that
// are not a document's.
//
// A rule answers 1 to let the save go ahead and 0 to refuse it; a refusal carries the
// request's reject back to the client (the office poll and the "sum" command answer there).
#pragma once

#include <string>

#include "message/message.h"
#include "rules/rule_context.h"

class CDbGateway;
class COAListToDoRecord;

class CBeforeWrite {
 public:
  // 1 for a table without a rule and for a request whose rexmit is exactly "0".
  int Dispatch(CMessageRecord& request, const RuleContext& rules) const;

  // Whether a write of the table code passes a rule (the code compared exactly).
  static bool HasRule(const std::string& code);
  // The account set other than the request's own that the rule of the write reaches (a
  // period-end command's month-end stock snapshot), or 0.
  static int OtherAccountSet(const CMessageRecord& request);

  // Dispatch line with Batch1 "FIFO" or "FILO": RefCost quoted from the cost layers and
  // written back into the request, so that the save stores it.
  int OnSaleDispatchs(CMessageRecord& request, const RuleContext& rules) const;
  // Office item, once its log lines are gone (its document's rule; the client writes them
  // again): a bulletin raises the event of its company or department.
  int OnOAEverything(CMessageRecord& request, const RuleContext& rules) const;
  // Routing row carrying a reader list: the item is fanned out to the readers (routing,
  // to-do and event rows, a document's approval steps) and the row as sent is refused.
  int OnOAEverythingReader(CMessageRecord& request, const RuleContext& rules) const;
  // To-do row: the event of its reader is written first.
  int OnOAListToDo(CMessageRecord& request, const RuleContext& rules) const;
  // Period-end command carried by a Report2 row.
  int OnReckoning(CMessageRecord& request, const RuleContext& rules) const;

  // Writes the event that tells the to-do row's reader of the row.
  void AddOAEvent(const COAListToDoRecord& todo, CDbGateway& gateway) const;
};

// The one instance, without state, that the request dispatcher uses.
extern const CBeforeWrite kBeforeWrite;
