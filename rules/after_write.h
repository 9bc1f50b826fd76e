// The after-write rules: once a "W1" write of a posted document's line has been saved,
// the line posts by its document's family (rules/documents.h, rules/posting_kinds.h):
// stock and cost layers, open-order quantities and the progress of order lines,
// dispatches and sales posts on orders, customers and points, cash and bank balances,
// receivables and payables. A document is posted line by line, each line reading its
// header as stored. A 0 (the line's header is not stored, or the line is marked not to
// post) changes nothing and does not reach the client; a database failure is raised and
// ends the request's unit of work. A line whose document's lines post only under their
// header, written while that header is not stored (deleted by another client, renumbered
// away), is stored and noted as posting nothing.
#pragma once

#include "message/message.h"
#include "rules/rule_context.h"

class CAfterWrite {
 public:
  // Posts the saved line of the request's table code; 1 for a table whose rows post
  // nothing, and for a request whose rexmit is exactly "0".
  int Dispatch(const CMessageRecord& request, const RuleContext& rules) const;
  // Whether Dispatch posts anything for the request (its table's lines post, its rexmit is
  // not "0").
  static bool Posts(const CMessageRecord& request);
};

// The one instance, without state, that the request dispatcher uses.
extern const CAfterWrite kAfterWrite;
