// Any record body read into any described table (texts, whole numbers, yes/no values and
// doubles) renders a body that, read and rendered again, settles: a fixed point. Length checks and the statement builders take every value without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "message/message.h"
#include "tables/record.h"
#include "tables/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<const TableEntry*> tables = DescribedTables();
  if (size == 0 || tables.empty()) return 0;
  const TableEntry& entry = *tables[data[0] % tables.size()];
  CMessageRecord request;
  request.socketmsg.assign(reinterpret_cast<const char*>(data + 1), size - 1);

  // A double below the body's eight decimals renders as "0.00000000" and reads back as
  // exactly 0, which renders as "0": the body settles after the second reading.
  std::unique_ptr<CTableRecord> first = entry.desc()->make();
  first->FromText(request);
  CMessageRecord rendered;
  first->ToText(rendered);
  std::unique_ptr<CTableRecord> second = entry.desc()->make();
  second->FromText(rendered);
  CMessageRecord settled;
  second->ToText(settled);
  std::unique_ptr<CTableRecord> third = entry.desc()->make();
  third->FromText(settled);
  CMessageRecord again;
  third->ToText(again);
  if (settled.socketmsg != again.socketmsg) std::abort();

  (void)first->CheckLengths();
  (void)first->BuildInsertSql(entry.name);
  (void)first->BuildUpdateSql(entry.name);
  std::string wire;
  first->ToMessage(wire);
  return 0;
}
