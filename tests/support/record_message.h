// A request or change message whose body is a record's text, as the clients build them.
#pragma once

#include <string>

#include "tables/record.h"
#include "tables/system/Report2.h"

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

// A period-end command, as the clients send it: the save of a Report2 row whose idkey
// names it and whose text1 to text5 are its arguments.
inline CMessageRecord PeriodCommand(const std::string& idkey, const std::string& text1, const std::string& text2,
                                    const std::string& text3, const std::string& text4,
                                    const std::string& text5 = "") {
  CReport2Record r;
  r.idkey = idkey;
  r.text1 = text1;
  r.text2 = text2;
  r.text3 = text3;
  r.text4 = text4;
  r.text5 = text5;
  return RecordMessage(r, "RB", "W1");
}

}  // namespace testsupport
