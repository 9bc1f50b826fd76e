#include "rules/after_write.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "db/gateway.h"
#include "rules/documents.h"
#include "rules/line_bookings.h"
#include "rules/line_postings.h"
#include "rules/posting_kinds.h"
#include "rules/rule_support.h"
#include "tables/record.h"

const CAfterWrite kAfterWrite;

namespace {

// The document whose lines post when the request saves one; null when nothing posts.
const Document* PostingDocument(const CMessageRecord& request) {
  if (request.rexmit == "0") return nullptr;
  const Document* doc = DocumentOfLines(request.msgtype);
  return doc != nullptr && doc->posting != nullptr ? doc : nullptr;
}

}  // namespace

bool CAfterWrite::Posts(const CMessageRecord& request) { return PostingDocument(request) != nullptr; }

int CAfterWrite::Dispatch(const CMessageRecord& request, const RuleContext& rules) const {
  const Document* doc = PostingDocument(request);
  if (doc == nullptr) return 1;
  const TableDesc* desc = FindTableDesc(doc->lines);
  if (desc == nullptr) throw std::logic_error(std::string("undescribed table ") + doc->lines);
  // The saved line, as the request carries it.
  std::unique_ptr<CTableRecord> line = desc->make();
  line->FromText(request);
  PostedTo to;
  CLineBook book(doc->lines, TextAt(*line, "IDKey"));
  const int posted = doc->posting->Post(*doc, *line, rules, to, book);
  // Its posting before this save was taken back (rules/before_write.h): what it booked
  // now is noted, and that it booked nothing where its header is not stored.
  book.Note(rules.gateway);
  NoteLinePosting(rules.gateway, *doc, *line, posted & ~kHeaderNotStored, to);
  return posted & kPostedHow;
}

