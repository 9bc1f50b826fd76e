/*
 * Keeps one LinePosting row per saved document line, telling later un-posting whether the line
 * posted and to what. NoteLinePosting writes the row and LinesPosted reads rows back in bulk, both
 * relying on the same flag bits in Posted to say which other columns count. The forgetting
 * functions remove the rows together with their LineBooking rows, either for a whole document or
 * for one line. DropUnpostedLines and ExceptNotPosted work the other way round, using the notes to
 * select among the stored lines themselves.
 */
#include "rules/line_postings.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "db/gateway.h"
#include "rules/documents.h"
#include "rules/layer_takes.h"
#include "rules/posting_kinds.h"
#include "rules/rule_support.h"
#include "tables/registry.h"

LEDGER_DEFINE_TABLE(LinePosting)

void NoteLinePosting(CDbGateway& gateway, const Document& doc, const CTableRecord& line, int posted,
                     const PostedTo& to) {
  CLinePostingRecord mark;
  mark.LineTable = doc.lines;
  mark.IDKey = TextAt(line, "IDKey");
  mark.Posted = posted;
  // A line that posted nothing keeps Posted as passed and leaves the target columns unset;
  // LinesPosted reads those columns only when the kept flag is there.
  if (posted != kPostedNothing) {
    // The flags are added to the result, so the bits for parts the posting left out survive for
    // the un-posting.
    mark.Posted |= kPostedToKept | kPostedBooked | (to.returned ? kPostedReturn : 0);
    mark.CompCode = to.company;
    mark.Partner = to.partner;
    mark.Document = to.document;
  }
  gateway.Upsert(mark);
}

std::vector<LineNote> LinesPosted(CDbGateway& gateway, const Document& doc, const std::vector<std::string>& keys) {
  std::unordered_map<std::string, LineNote> noted;
  // A few hundred keys a statement.
  constexpr size_t kKeysAtOnce = 200;
  // With 450 keys, first takes 0, 200 and 400, giving three statements; with no keys nothing is
  // read.
  for (size_t first = 0; first < keys.size(); first += kKeysAtOnce) {
    std::vector<plat::db::Value> params{TextValue(doc.lines)};
    const std::string list = BoundKeyList(keys, first, kKeysAtOnce, params);
    for (std::unique_ptr<CTableRecord>& row :
         ReadRows(gateway, CLinePostingRecord::Desc(),
                  "select * from LinePosting where LineTable = ? and IDKey in (" + list + ")", params)) {
      const auto& mark = static_cast<const CLinePostingRecord&>(*row);
      LineNote note;
      note.posted = mark.Posted;
      if (note.kept()) {
        note.to.company = mark.CompCode;
        note.to.partner = mark.Partner;
        note.to.document = mark.Document;
        note.to.returned = (mark.Posted & kPostedReturn) != 0;
      }
      // Keys pass through Bare here and at the lookup below, so both sides compare in the same
      // form.
      noted[Bare(mark.IDKey)] = note;
    }
  }
  std::vector<LineNote> notes;
  notes.reserve(keys.size());
  // One note comes back per requested key, in request order and with duplicates repeated, so
  // callers can match by position or take front() for a single key.
  for (const std::string& key : keys) {
    auto it = noted.find(Bare(key));
    notes.push_back(it == noted.end() ? LineNote{} : it->second);
  }
  return notes;
}

void ForgetLinePostings(CDbGateway& gateway, const Document& doc, const CTableRecord& header) {
  const BoundWhere where = WhereKeyOf(header);
  // The keys come from a subquery on the line table itself, so once the lines are deleted it would
  // find no notes to remove.
  const std::string lines = "select IDKey from " + std::string(doc.lines) + where.text;
  std::vector<plat::db::Value> params{TextValue(doc.lines)};
  // The table name is bound first, then the header's key values, matching the order of the
  // placeholders in the statement below.
  params.insert(params.end(), where.params.begin(), where.params.end());
  for (const char* notes : {"LinePosting", "LineBooking"}) {
    gateway.ExecuteSql(std::string("delete * from ") + notes + " where LineTable = ? and IDKey in (" + lines + ")",
                       params);
  }
  if (doc.posting == &kStockInLines) ForgetLinePlaces(gateway, lines, where.params);
}

namespace {

// Null when the line's table is unregistered, holds no document's lines, or belongs to a document
// without a posting; callers then leave the notes alone.
const Document* PostedDocumentOfLine(const CTableRecord& line) {
  const TableEntry* entry = FindTableByName(line.desc().name);
  const Document* doc = entry != nullptr ? DocumentOfLines(entry->code) : nullptr;
  return doc != nullptr && doc->posting != nullptr ? doc : nullptr;
}

}  // namespace

void ForgetLineNote(CDbGateway& gateway, const CTableRecord& line) {
  const Document* doc = PostedDocumentOfLine(line);
  if (doc == nullptr) return;
  for (const char* notes : {"LinePosting", "LineBooking"}) {
    gateway.ExecuteSql(std::string("delete * from ") + notes + " where LineTable = ? and IDKey = ?",
                       {TextValue(doc->lines), TextValue(TextAt(line, "IDKey"))});
  }
}

void ForgetDeletedLine(CDbGateway& gateway, const CTableRecord& line) {
  ForgetLineNote(gateway, line);
  const Document* doc = PostedDocumentOfLine(line);
  if (doc != nullptr && doc->posting == &kStockInLines) {
    ForgetLinePlace(gateway, TextAt(line, "IDKey"));
    // Its batch-list row goes with it, as with its document.
    gateway.ExecuteSql("delete * from RecordList where IDKey = ?", {TextValue(TextAt(line, "IDKey"))});
  }
}

void MoveLinePosting(CDbGateway& gateway, const std::string& table, const std::string& old_key,
                     const std::string& new_key) {
  gateway.ExecuteSql("update LinePosting set IDKey = ? where LineTable = ? and IDKey = ?",
                     {TextValue(new_key), TextValue(table), TextValue(old_key)});
}

void DropUnpostedLines(CDbGateway& gateway, const std::string& table, const std::string& code_column,
                       const std::string& code) {
  const TableDesc* desc = FindTableDesc(table);
  if (desc == nullptr) return;
  // Only a note with Posted = 0 selects a line, so a line without any note is kept.
  for (const std::unique_ptr<CTableRecord>& line :
       ReadRows(gateway, *desc,
                "select * from " + table + " where " + code_column + " = " + Quoted(code) +
                    " and IDKey in (select IDKey from LinePosting where LineTable = " + Quoted(table) +
                    " and Posted = 0)")) {
    const std::string& key = TextAt(*line, "IDKey");
    gateway.ExecuteSql("delete * from " + table + " where IDKey = " + Quoted(key));
    gateway.ExecuteSql("delete * from LinePosting where LineTable = " + Quoted(table) + " and IDKey = " + Quoted(key));
  }
}

// The text starts with " and", so it must follow an existing where condition. Lines without a note
// pass it.
std::string ExceptNotPosted(const std::string& table) {
  return " and not exists (select * from LinePosting where LinePosting.LineTable = " + Quoted(table) +
         " and LinePosting.IDKey = " + table + ".IDKey and LinePosting.Posted = 0)";
}
