#include "rules/after_write.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "rules/documents.h"
#include "rules/posting_kinds.h"
#include "tables/record.h"

const CAfterWrite kAfterWrite;

int CAfterWrite::Dispatch(const CMessageRecord& request, const RuleContext& rules) const {
  if (request.rexmit == "0") return 1;
  const Document* doc = DocumentOfLines(request.msgtype);
  if (doc == nullptr || doc->posting == nullptr) return 1;
  const TableDesc* desc = FindTableDesc(doc->lines);
  if (desc == nullptr) throw std::logic_error(std::string("undescribed table ") + doc->lines);
  // The saved line, as the request carries it.
  std::unique_ptr<CTableRecord> line = desc->make();
  line->FromText(request);
  return doc->posting->Post(*doc, *line, rules);
}
