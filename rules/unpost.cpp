#include "rules/unpost.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/gateway.h"
#include "db/local_db.h"
#include "platform/db/db.h"
#include "rules/documents.h"
#include "rules/layer_takes.h"
#include "rules/line_bookings.h"
#include "rules/line_postings.h"
#include "rules/posting_kinds.h"
#include "rules/rule_support.h"
#include "tables/record.h"

const CUnpost kUnpost;

namespace {

// The stored lines of a document in the order they were written, all read before the
// first undo so that the undos may read and write any table. The order matters: a
// stock-in line's undo sets the moving-average cost from the stock as the lines before it
// left it. On SQLite it is the order of the rows' ids, which a line written again keeps.
// An ODBC database keeps no such order: there a stock-in line goes by its place
// (CostLayerMade), the mark of its first save since it was stored, which writing it
// again keeps too; a line without one, and every line of the other documents, whose undos
// only add up, goes by its key's bytes. On an
// ODBC account set the lines pass through the local work database's table of the same
// name, emptied first, and are read back in the order copied; a line that its local
// upsert refuses is not copied and so not undone (it is still deleted with the others).
std::vector<std::unique_ptr<CTableRecord>> DocumentLines(const Document& doc, const RuleContext& rules,
                                                         const TableDesc& lines, const std::string& select,
                                                         const std::vector<plat::db::Value>& params) {
  CDbGateway& gw = rules.gateway;
  if (!gw.is_odbc()) return ReadRows(gw, lines, select + " order by rowid", params);
  CLocalDb& local = rules.local();
  local.Execute("delete * from " + lines.name + " ");
  struct Written {
    int64_t mark;
    std::unique_ptr<CTableRecord> line;
  };
  std::vector<Written> read;
  std::vector<std::string> keys;
  for (std::unique_ptr<CTableRecord>& line : ReadRows(gw, lines, select, params)) {
    keys.push_back(TextAt(*line, "IDKey"));
    read.push_back({0, std::move(line)});
  }
  if (doc.posting == &kStockInLines && !keys.empty()) {
    const std::vector<int64_t> marks = LinePlaces(gw, keys);
    for (size_t i = 0; i < read.size(); ++i) read[i].mark = marks[i];
  }
  std::stable_sort(read.begin(), read.end(), [](const Written& a, const Written& b) {
    if (a.mark != b.mark) return a.mark < b.mark;
    return TextAt(*a.line, "IDKey") < TextAt(*b.line, "IDKey");
  });
  for (Written& w : read) local.UpsertAndNotify(*w.line);
  std::vector<std::unique_ptr<CTableRecord>> copied;
  auto rs = local.database().Query("select * from " + lines.name + " order by rowid",
                                   plat::db::RecordsetType::Snapshot);
  for (; !rs->IsEOF(); rs->MoveNext()) {
    copied.push_back(lines.make());
    copied.back()->GetFieldsDao(*rs);
  }
  return copied;
}

}  // namespace

int CUnpost::Unpost(const CTableRecord& header, const RuleContext& rules) const {
  const Document* doc = DocumentNamed(header.desc().name);
  if (doc == nullptr || doc->posting == nullptr) return 0;
  const TableDesc* lines = FindTableDesc(doc->lines);
  if (lines == nullptr) throw std::logic_error(std::string("undescribed table ") + doc->lines);
  CDbGateway& gateway = rules.gateway;
  const BoundWhere where = WhereKeyOf(header);
  // The lines whose bookings were noted are taken back by their keys, as they booked; only
  // those noted before are read whole, to be worked out again in the order written.
  std::vector<std::string> keys;
  for (auto rs = gateway.OpenQuery("select IDKey from " + lines->name + where.text, where.params); !rs->IsEOF(); rs->MoveNext()) {
    keys.push_back(rs->GetValue(0).AsText());
  }
  const std::vector<LineNote> notes = LinesPosted(gateway, *doc, keys);
  bool worked_out = false;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!TakesBackAsBooked(notes[i])) {
      worked_out = true;
      continue;
    }
    std::unique_ptr<CTableRecord> line = lines->make();
    TextAt(*line, "IDKey") = keys[i];
    TakeBack(*doc, header, *line, notes[i], rules);
  }
  if (worked_out) {
    const std::vector<std::unique_ptr<CTableRecord>> stored =
        DocumentLines(*doc, rules, *lines, "select * from " + lines->name + where.text, where.params);
    std::vector<std::string> stored_keys;
    stored_keys.reserve(stored.size());
    for (const std::unique_ptr<CTableRecord>& line : stored) stored_keys.push_back(TextAt(*line, "IDKey"));
    const std::vector<LineNote> stored_notes = LinesPosted(gateway, *doc, stored_keys);
    for (size_t i = 0; i < stored.size(); ++i) {
      if (!TakesBackAsBooked(stored_notes[i])) TakeBack(*doc, header, *stored[i], stored_notes[i], rules);
    }
  }
  DeleteLines(*doc, header, gateway);
  return 1;
}

bool TakesBackAsBooked(const LineNote& note) {
  return (note.posted & kPostedHow) == kPostedNothing || (note.posted & kPostedBooked) != 0;
}

void TakeBack(const Document& doc, const CTableRecord& header, const CTableRecord& line, const LineNote& note,
              const RuleContext& rules) {
  switch (note.posted & kPostedHow) {
    case kPostedNothing: return;  // nothing to take back
    case kPostedWithoutHeader:
      if ((note.posted & kPostedBooked) == 0) {
        // Taken back as it posted: with the header's key alone.
        std::unique_ptr<CTableRecord> bare = header.desc().make();
        for (int k = 0; k < header.desc().key_count; ++k) {
          const char* column = header.desc().columns[static_cast<size_t>(k)].name;
          TextAt(*bare, column) = TextAt(header, column);
        }
        doc.posting->Undo(doc, *bare, line, rules, note);
        return;
      }
      break;
    default: break;
  }
  if ((note.posted & kPostedBooked) != 0) {
    // As it booked, whatever the line, the header and the rows hold by now.
    TakeBackBookings(rules.gateway, doc.lines, TextAt(line, "IDKey"));
    doc.posting->TakenBack(doc, line, rules);
    return;
  }
  doc.posting->Undo(doc, header, line, rules, note);
  if (doc.posting->HasOpenQuantity()) AbsorbOpenMoves(rules.gateway, doc.lines, TextAt(line, "IDKey"));
}

void TakeBackStoredLine(const Document& doc, const CTableRecord& line, const RuleContext& rules) {
  CDbGateway& gateway = rules.gateway;
  const std::vector<LineNote> note = LinesPosted(gateway, doc, {TextAt(line, "IDKey")});
  const TableDesc* headers = FindTableDesc(doc.header);
  if (headers == nullptr) throw std::logic_error(std::string("undescribed table ") + doc.header);
  std::unique_ptr<CTableRecord> header = headers->make();
  ReadHeader(doc, line, gateway, *header);
  TakeBack(doc, *header, line, note.front(), rules);
  ForgetLineNote(gateway, line);
}
