// Any login request payload is read as a message, its record and its login text without
// fault; no part of the login text but the last holds a dot, and the parts with the
// dots between them never exceed the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "message/message.h"
#include "session/login_text.h"
#include "tables/system/Admin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CMessageRecord request;
  request.FromWireText(std::string(reinterpret_cast<const char*>(data), size));
  CAdminRecord admin;
  admin.FromText(request);
  const LoginText login = ParseLoginText(admin.text);
  for (const std::string* part : {&login.user, &login.password, &login.syncDate, &login.company}) {
    if (part->find('.') != std::string::npos) std::abort();
  }
  if (login.user.size() + login.password.size() + login.syncDate.size() + login.company.size() >
      admin.text.size()) {
    std::abort();
  }
  return 0;
}
