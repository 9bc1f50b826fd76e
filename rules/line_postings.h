// Whether each saved line of a posted document posted. A line stored while its header is
// not (deleted by another client, renumbered away) and a line that its posting skips post
// nothing; the un-posting of its document must then take nothing back for it. So every
// save of a line that passes the after-write rules notes, in the line's own transaction,
// whether the posting posted, in a table of the server's own (LinePosting, beside the
// books; no client names it, and no column of a line table changes); what it booked is
// noted entry by entry beside it (rules/line_bookings.h, kPostedBooked).
//
// A line without a row counts as posted: a line stored before the rows were kept (an
// account set made by an older server), or saved without its rules. A line written again
// or deleted by itself is taken back by its note first, so its note is always that of its
// last posting. A line of a family that posts without its header (receipts and payments of
// money) is noted so. A note of a line that posted keeps what it posted to (the company,
// the customer or vendor, the order it booked on, whether as a return:
// rules/posting_kinds.h): a note of an older server without bookings is taken back from
// there though its header was written since with others, and one made before these were
// kept with the header that the un-posting is handed. The rows go with their lines when a
// document's lines are deleted or a line's own row is, and follow a line whose key the
// renumbering changes.
#pragma once

#include <string>
#include <vector>

#include "rules/posting_kinds.h"
#include "tables/record.h"

class CDbGateway;
struct Document;

#define LEDGER_LinePosting_COLUMNS(TEXT, LONG, DOUBLE, BOOL) \
  TEXT(LineTable, 20)                                        \
  TEXT(IDKey, 26)                                            \
  LONG(Posted)                                               \
  TEXT(CompCode, 16)                                         \
  TEXT(Partner, 34)                                          \
  TEXT(Document, 20)

// A saved line (its table and IDKey) and what its posting did (CPosting::Post): the first
// result since it was stored that posted, with the parts it left out, kPostedNothing when
// none did; with kPostedToKept, the company, partner and document it posted to (PostedTo,
// its return in kPostedReturn).
LEDGER_RECORD_CLASS(LinePosting, 2, "")

// Notes what the posting of a saved line of `doc` did (CPosting::Post's result) and what it
// posted to.
void NoteLinePosting(CDbGateway& gateway, const Document& doc, const CTableRecord& line, int posted,
                     const PostedTo& to);
// The notes of the stored lines of `doc` (their IDKeys, in order), read at once: kPosted,
// keeping nothing of what it posted to, for a line without a note.
std::vector<LineNote> LinesPosted(CDbGateway& gateway, const Document& doc, const std::vector<std::string>& keys);
// Forgets the notes of the stored lines of the document of `header` and their bookings
// (rules/line_bookings.h), before the lines are deleted.
void ForgetLinePostings(CDbGateway& gateway, const Document& doc, const CTableRecord& header);
// Forgets the note of a line, and its bookings, when the table is the posted lines of a
// document: once the line is taken back.
void ForgetLineNote(CDbGateway& gateway, const CTableRecord& line);
// Forgets the note of a line, its bookings and its place among the lines of its document
// (and a stock-in line's batch-list row), that a delete of its own row (a "D3" of the line
// table) takes away; a line saved again under the key is a new one and gets a note of its
// own.
void ForgetDeletedLine(CDbGateway& gateway, const CTableRecord& line);
// The note of a line of `table` follows the line to its new IDKey.
void MoveLinePosting(CDbGateway& gateway, const std::string& table, const std::string& old_key,
                     const std::string& new_key);
// Deletes the lines of `table` stored under `code` (in `code_column`) that are noted as
// having posted nothing, and their notes: what a header written there would do with them,
// as they have nothing to take back.
void DropUnpostedLines(CDbGateway& gateway, const std::string& table, const std::string& code_column,
                       const std::string& code);
// A condition on a selection of the lines of `table` (named so in it) that leaves out the
// lines noted as having posted nothing: " and not exists (...)".
std::string ExceptNotPosted(const std::string& table);
