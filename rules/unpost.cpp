#include "rules/unpost.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/gateway.h"
#include "db/local_db.h"
#include "platform/db/db.h"
#include "rules/documents.h"
#include "rules/posting_kinds.h"
#include "rules/rule_support.h"
#include "tables/record.h"

const CUnpost kUnpost;

namespace {

// The stored lines of a document, all read before the first undo so that the undos may
// read and write any table. On an ODBC account set they pass through the local work
// database's table of the same name, emptied first; a line that its local upsert refuses
// is not copied and so not undone (it is still deleted with the others).
std::vector<std::unique_ptr<CTableRecord>> DocumentLines(const RuleContext& rules, const TableDesc& lines,
                                                         const std::string& select) {
  CDbGateway& gw = rules.gateway;
  if (!gw.is_odbc()) return ReadRows(gw, lines, select);
  CLocalDb& local = rules.local();
  local.Execute("delete * from " + lines.name + " ");
  for (std::unique_ptr<CTableRecord>& line : ReadRows(gw, lines, select)) local.UpsertAndNotify(*line);
  std::vector<std::unique_ptr<CTableRecord>> copied;
  auto rs = local.database().Query("select * from " + lines.name + " ", plat::db::RecordsetType::Snapshot);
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
  const std::string select = "select * from " + lines->name + WhereKeyOf(header);
  for (const std::unique_ptr<CTableRecord>& line : DocumentLines(rules, *lines, select)) {
    doc->posting->Undo(*doc, header, *line, rules);
  }
  DeleteLines(*doc, header, rules.gateway);
  return 1;
}
