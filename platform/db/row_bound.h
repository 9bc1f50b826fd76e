// The bound of one row of a result as an engine reads it (SetRowBytesLimit, db.h), and the
// refusal of a row past it: the same bound and text on every engine that reads rows of a
// database server.
#pragma once

#include <cstdint>

namespace plat::db {

// The most bytes that one row may take (0: no bound). Any thread.
int64_t RowBytesLimit();
// Raises ResultTooLarge for a row longer than `limit`, naming the bound and its setting.
[[noreturn]] void RaiseRowTooLarge(int64_t limit);

}  // namespace plat::db
