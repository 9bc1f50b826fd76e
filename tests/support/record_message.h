// A request or change message whose body is a record's text, as the clients build them.
#pragma once

#include <string>

#include "tables/record.h"

namespace testsupport {

inline CMessageRecord RecordMessage(const CTableRecord& record, const std::string& msgtype,
                                    const std::string& msgcode, const std::string& src = " ") {
  CMessageRecord m;
  record.ToText(m);
  m.msgtype = msgtype;
  m.msgcode = msgcode;
  m.src = src;
  return m;
}

}  // namespace testsupport
