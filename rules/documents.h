// The documents of the system, each a header table with line tables, described once (the
// table is in rules/documents.cpp): what becomes of the stored lines before the header is
// written again and before it is deleted, and, for a posted document, the family of
// postings that its lines post once saved and take back when it is un-posted. The
// before-write, before-delete, after-write and un-posting rules read their documents here.
//
// A document's lines are the rows of its line tables that hold the header's key: its code
// (a product structure's: its code and company).
#pragma once

#include <cstdint>
#include <string>

#include "rules/rule_support.h"

class CDbGateway;
class CPosting;
class CTableRecord;

// Before a "W1" write of the header.
enum class OnWrite : uint8_t {
  KeepLines,    // the stored lines stay
  DeleteLines,  // the stored lines go
  Unpost,       // the stored version is un-posted: its lines are taken back and deleted
  // As Unpost, the code trimmed of white space first; a code shorter than two bytes
  // refuses the write.
  UnpostTrimmed,
  // As UnpostTrimmed; the codes "Find_Email", "Find_Doc" and "Find_Bul" are the office
  // poll of the reader in Maker instead, answered in reject and refused (goods receipts).
  UnpostOrPoll,
  UnpostUnlessReturn,  // only a header whose RetFlag is 0 is un-posted
};

// Before a "D3" delete of the header, once the stored header is read.
enum class OnDelete : uint8_t {
  DeleteLines,
  Unpost,
  UnpostVerified,  // un-posted with the verifier mark (Changer) taken from Verifier
};

struct Document {
  const char* header;  // registry names
  const char* lines;
  const char* more_lines;  // rows deleted with the lines and never posted, or nullptr
  const CPosting* posting;  // how the lines post; nullptr: not a posted document
  OnWrite on_write;
  OnDelete on_delete;
};

// The document whose header (or whose first line table) has the table code, or nullptr.
const Document* DocumentOfHeader(const std::string& code);
const Document* DocumentOfLines(const std::string& code);
// The document whose header table has the name, or nullptr.
const Document* DocumentNamed(const std::string& header);

// The condition that picks the rows holding the key of `keyed` (a header, or a row of the
// same table): " where <key column> = ?", one comparison per key column joined by
// " and ", with the values to bind in the rules' value form.
BoundWhere WhereKeyOf(const CTableRecord& keyed);
// Deletes the rows of `table` that hold the key of `keyed`.
void DeleteRowsOfKey(const char* table, const CTableRecord& keyed, CDbGateway& gateway);
// Deletes the stored lines of the document of `header` (its line tables in order), and
// for a posted document what was noted of their postings (rules/line_postings.h).
void DeleteLines(const Document& doc, const CTableRecord& header, CDbGateway& gateway);
