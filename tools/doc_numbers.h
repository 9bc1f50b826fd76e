// Resetting document numbers: the twelve document series of an account set start again.
#pragma once

#include <string>
#include <vector>

class CDbGateway;

// The twelve series, in the order in which they are written.
const std::vector<std::string>& DocumentSeries();

// Writes "000000" as the last number of each series (GenericConfig, subid "id"), creating
// a missing row; the next number handed out is then 1.
void ResetDocNumbers(CDbGateway& gateway);
