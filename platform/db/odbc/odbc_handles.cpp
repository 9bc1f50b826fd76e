// What the driver says of a failed ODBC call, and whether the connection is lost with it
// (odbc_handles.h).
#include "platform/db/odbc/odbc_handles.h"

#include <algorithm>
#include <cctype>

namespace plat::db::odbc {

// Class 08 matches by its first two characters, so 08S01 counts; 57014, a cancelled statement,
// does not, as the session outlives it. An empty state gives false.
bool SaysConnectionLost(const std::string& state) {
  return state.compare(0, 2, "08") == 0 || state == "57P01" || state == "57P02" || state == "57P03";
}

Diagnosis Diagnose(SQLSMALLINT type, SQLHANDLE handle) {
  Diagnosis out;
  SQLCHAR state[8];
  SQLCHAR text[2048];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  for (SQLSMALLINT i = 1;; ++i) {
    // Records count from 1; the first call that finds none ends the loop.
    SQLRETURN rc = SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &len);
    if (!SQL_SUCCEEDED(rc)) break;
    // The driver reports the message's full length even when it cut the text to fit: 3000 gives
    // 2047 characters here.
    const std::string message(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(std::min<SQLSMALLINT>(len, sizeof text - 1)));
    if (i == 1) out.first_state = reinterpret_cast<const char*>(state);
    // One record is enough, and later ones cannot clear it.
    out.lost = out.lost || SaysConnectionLost(reinterpret_cast<const char*>(state));
    if (!out.text.empty()) out.text += "; ";
    out.text += "[";
    out.text += reinterpret_cast<const char*>(state);
    out.text += "] ";
    out.text += message;
  }
  while (!out.text.empty() && (out.text.back() == '\n' || out.text.back() == '\r')) out.text.pop_back();
  // Without any record, first_state stays empty and lost false.
  if (out.text.empty()) out.text = "ODBC call failed";
  return out;
}

}  // namespace plat::db::odbc
