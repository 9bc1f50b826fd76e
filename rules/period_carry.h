// What a period's close carried on each balance row (ACSum and its six siblings): the
// movement it added to the row's totals and what it added to the next period's opening.
// A reopen of the period, and a BookingBack of it, take off exactly that, whatever vouchers
// were booked into the period since (the opening goes back to what it was while it is still
// the one the close set: a later close into the same period set its own); a close of a period closed before takes off what that
// close carried first. A row closed by an older server has no note and is reopened as
// before, by the period's movement as it stands. The notes are a table of the server's own
// (PeriodCarry, beside the books; no client names it).
#pragma once

#include "tables/record.h"

#define LEDGER_PeriodCarry_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(SumTable, 20)                                         \
  TEXT(RowKey, 250)                                          \
  LONG(Period)                                               \
  LONG(Next)                                                 \
  DOUBLE(DrSum)                                              \
  DOUBLE(CrSum)                                              \
  DOUBLE(DrBegin)                                            \
  DOUBLE(CrBegin)                                            \
  DOUBLE(DrWas)                                              \
  DOUBLE(CrWas)

// The balance row (its table and its key, KeyOfRow of rules/line_bookings.h) and the
// period closed; the period it opened (Next), what the close added to DrSum and CrSum, and
// the opening of that period it set (DrBegin, CrBegin) in place of DrWas and CrWas.
LEDGER_RECORD_CLASS(PeriodCarry, 3, "")
