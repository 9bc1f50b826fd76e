// The account-set choice of the tool dialogs: the text of an account-set box is "套账"
// followed by the set's number ("套账3", or "套账 3" and "套账3x" alike).
#pragma once

#include <string>

// The number after the first four bytes of `text` as the C library reads a leading
// integer (blanks, a sign, digits); 0 when there are no digits.
int AccountSetNumber(const std::string& text);

// Whether `text` begins with "套账" and its number lies in `low` .. `high`; the number
// goes to `number` in either case.
bool ValidAccountSetChoice(const std::string& text, int low, int high, int* number);

// "套账" and the number, as the lists of the dialogs show it.
std::string AccountSetName(int number);
