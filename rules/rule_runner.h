// The three rule runners of a request: before a write, after a write, before a delete.
// Each looks up the rules of the request's table code and runs them in turn on what the
// dispatcher hands down (rules/rule_context.h); a request whose rexmit is exactly "0" runs
// none. A rule that refuses returns 0 and may put its reason into the request's reject.
#pragma once

#include "message/message.h"
#include "rules/rule_context.h"

class CDbGateway;

int RunBeforeWriteHooks(CMessageRecord& request, const RuleContext& rules);
int RunAfterWriteHooks(CMessageRecord& request, const RuleContext& rules);
int RunBeforeDeleteHooks(CMessageRecord& request, const RuleContext& rules);

// The save of a "W1" write: the table's own, 1 when the row was stored.
using SaveHandler = int (*)(const CMessageRecord& request, CDbGateway& gateway);

// A write and its before-write rules as one unit of work inside the request's open
// transaction: the rules run, then `save`. 1 when the row was saved. When a rule refuses
// (0), what the rules wrote stays and nothing is saved. When the save refuses the row
// after the rules let it go ahead, everything the rules did (lines deleted, postings
// reversed) is undone, so that a refused write leaves the stored document as it was. A
// database error undoes the unit too and is raised on.
int SaveWithRules(CMessageRecord& request, const RuleContext& rules, SaveHandler save);

// Whether a "W1" write of the request runs no rule before or after its save and its save
// writes its row and nothing else (a stock-in line's save also reads its issues and keeps
// its batch-list row).
bool SavesOnlyItsRow(const CMessageRecord& request);

// The account set other than the request's own that the rules of a "W1" write reach (the
// month-end stock snapshot that a period-end command names), or 0 when they reach none.
int OtherAccountSetOfWrite(const CMessageRecord& request);
// That write's part on the other set, run on `other` (the gateway of the set that
// OtherAccountSetOfWrite names) in a transaction of that set's own, its change messages
// sent once it has committed. The write then runs on its own set with the part in its
// rules' context (RuleContext::otherDone).
OtherSetPart RunOtherSetPart(const CMessageRecord& request, CDbGateway& other);

// Whether a before-delete rule of the table refuses the delete of a row that is not there
// ("记录不存在").
bool RefusesDeleteOfMissingRow(const char* table);
