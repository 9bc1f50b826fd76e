/*
 * Converts between a set's number and its label, a GBK prefix followed by digits.
 */
#include "tools/account_choice.h"

#include "message/text_utils.h"
#include "platform/text.h"

// The prefix's two characters take two bytes each in GBK, hence 4.
int AccountSetNumber(const std::string& text) { return LeadingInt(SubTextFrom(text, 4)); }

bool ValidAccountSetChoice(const std::string& text, int low, int high, int* number) {
  const int n = AccountSetNumber(text);
  if (number != nullptr) *number = n;
  return SubText(text, 0, 4) == GBK_TEXT("套账") && n >= low && n <= high;
}

std::string AccountSetName(int number) { return GBK_TEXT("套账") + FormatInt(number); }
