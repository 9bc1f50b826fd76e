// The master-data text import: a GBK text file, lines ended by CR LF, LF or CR, one field
// separator for the whole file (",", the full-width "，" or the tab, whichever of them, in
// that order, the first line holds), up to six fields a line in a fixed order per target.
// Every line is data; blanks around a field and one double quote at each end of the first
// five fields are dropped.
#pragma once

#include <string>
#include <vector>

#include "tools/progress.h"

class CDbGateway;

enum class ImportTarget { Inventory, InventoryProp, Customer, Vendor };

// The target's table name ("Inventory", "InventoryProp", "Customer", "Vendor").
const char* ImportTableName(ImportTarget target);
// Fields a line of the target holds: 6, or 5 for item properties.
int ImportFieldCount(ImportTarget target);

// At most the first 3,000,000 bytes of the file (or of the open file `fd`, when not
// negative), up to its first zero byte; false when the file cannot be opened or read (a
// folder, say).
bool ReadImportFile(const std::string& path, std::string* text, int fd = -1);

// The separator of the text: the first of ",", "，" and the tab whose first occurrence
// lies before the first line end; "" when none does (or the text has no line end).
std::string FindSeparator(const std::string& text);

// The line of `text` that starts at `*pos`, up to the next CR or LF; `*pos` moves behind
// that one byte (so CR LF leaves an empty line) or to the end.
std::string NextLine(const std::string& text, size_t* pos);

// The first `count` fields of `line`, trimmed, the first five without their quotes; missing
// fields are empty, what follows the last one is ignored.
std::vector<std::string> SplitFields(const std::string& line, const std::string& separator, int count);

// At most `limit` bytes of `text`, never half a character.
std::string CutText(const std::string& text, size_t limit);

// The mnemonic code of a name as the imports store it: at most 19 bytes.
std::string ImportMnemonic(const std::string& name);

enum class ImportResult { Done, CannotOpen, NoSeparator };

// What an import did with the lines of its file. A line of blanks only counts for nothing;
// a line refused is one that wrote no row of its own (the line step skipped it, or the
// row failed its length check).
struct ImportSummary {
  long lines = 0;          // lines read that hold anything
  long rows = 0;           // rows written by the line steps
  long refused = 0;        // lines refused
  long first_refused = 0;  // the first refused line's number in the file (from 1), 0 for none
  std::string why;         // why that line was refused
};

// The summary as a log line's text: the counts, and the first refused line with its reason.
std::string ImportSummaryText(const ImportSummary& summary);

// Imports the file into the account set for company "001", in one transaction: nothing is
// written when the file cannot be read or has no separator, and nothing stays when a
// database error ends the import. The progress counts the file's lines.
// With `fd` (not negative), the file is read from that descriptor, the file that the
// tool's check opened, and `path` only names it.
ImportResult ImportMasterData(CDbGateway& gateway, ImportTarget target, const std::string& path,
                              CToolProgress* progress, ImportSummary* summary = nullptr, int fd = -1);
