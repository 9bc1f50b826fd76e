// Un-posting: before a posted document is written again or deleted, the effects that the
// after-write rules gave its stored lines (open-order stock, stock and cost layers,
// quantities of linked order lines, payables, receivables, partner balances and points,
// cash and bank balances) are taken back line by line, and the lines are deleted.
//
// The un-post takes the document's header record and the rule context: the before-delete
// rules hand over the header as stored, the before-write rules the header as the request
// carries it (the version about to be written). It selects the stored lines by the
// header's code and undoes each, in the order the lines were written (rules/unpost.cpp),
// with the header as it was handed in (through the document's
// posting family, rules/posting_kinds.h), and then deletes the lines and the rows deleted
// with them (rules/documents.h); the header row itself is left alone. A line noted as
// having posted nothing is passed over, one whose note keeps what it posted to is undone
// from there, and one that posted without its header is undone with the header's key
// alone, as it posted (rules/line_postings.h). A database failure
// is raised as DbError and nothing here catches it.
#pragma once

#include "rules/rule_context.h"

class CTableRecord;

class CUnpost {
 public:
  // The un-post of whichever posted document `header` belongs to: 1; 0, changing
  // nothing, for a table that is not the header of a posted document.
  int Unpost(const CTableRecord& header, const RuleContext& rules) const;
};

// The one instance, without state, that every rule uses.
extern const CUnpost kUnpost;
