// Un-posting: before a posted document is written again or deleted, the effects that the
// after-write rules gave its stored lines (open-order stock, stock and cost layers,
// quantities of linked order lines, payables, receivables, partner balances and points,
// cash and bank balances) are taken back line by line, and the lines are deleted.
//
// The un-post takes the document's header record and the rule context: the before-delete
// rules hand over the header as stored, the before-write rules the header as the request
// carries it (the version about to be written). It selects the stored lines by the
// header's code and takes each back by its note (rules/line_postings.h): a line whose
// bookings were noted as they booked (rules/line_bookings.h), whatever the header says by
// now; a line noted as having posted nothing is passed over. A line noted before bookings
// were kept is undone as its posting family works it out (rules/posting_kinds.h), in the
// order the lines were written (rules/unpost.cpp): from what its note kept that it posted
// to, or with the header as it was handed in, and one that posted without its header with
// the header's key alone. The lines and the rows deleted with them (rules/documents.h)
// then go; the header row itself is left alone. A database failure is raised as DbError
// and nothing here catches it.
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

struct Document;
struct LineNote;

// Whether a line with `note` is taken back from its key alone: it posted nothing, or its
// bookings were noted (rules/line_bookings.h). TakenBack reads only its IDKey.
bool TakesBackAsBooked(const LineNote& note);
// Takes back what the stored line `line` of `doc` posted, by its note: nothing for a line
// that posted nothing; its bookings, as they were noted; for a note made before bookings
// were kept, what its posting works out with `header` (or its key alone, for a line that
// posted without its header) and the line as stored.
void TakeBack(const Document& doc, const CTableRecord& header, const CTableRecord& line, const LineNote& note,
              const RuleContext& rules);
// Takes back what the stored line `line` of `doc` posted, by its note, and forgets the note
// and its bookings: before the line is written again or deleted by itself. A line noted
// before its bookings were kept is worked out with its header as stored.
void TakeBackStoredLine(const Document& doc, const CTableRecord& line, const RuleContext& rules);
