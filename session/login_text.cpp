/*
 * Splits a login text into its fields; each NextToken call shortens the text, so call order
 * matters.
 */
#include "session/login_text.h"

#include "message/text_utils.h"

LoginText ParseLoginText(std::string text) {
  LoginText login;
  login.user = NextToken(text, ".");
  login.password = NextToken(text, ".");
  login.accountSet = TextToInt(NextToken(text, "."));
  login.syncDate = NextToken(text, ".");
  login.company = NextToken(text, ".");
  return login;
}
