// The login text of a login request: "user.password.set.syncdate.company".
#pragma once

#include <cstdint>
#include <string>

struct LoginText {
  std::string user;
  std::string password;
  int32_t accountSet = 0;  // as sent; a valid set is 1 to 19
  std::string syncDate;    // the client's last synchronisation date
  std::string company;
};

// Cuts the text at its dots; missing parts are empty and anything after the company
// is ignored.
LoginText ParseLoginText(std::string text);
