// Any Jet statement text, and the rewrite of a rewritten one, is rewritten for ODBC
// without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "message/sql_rewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string once = ToOdbcSql(text);
  (void)ToOdbcSql(once);
  return 0;
}
