#include <cmath>

#include "message/text_utils.h"
#include "rules/costing.h"
#include "tables/partners/Customer.h"
#include "tables/system/GlobalConfig.h"

int ConvertPointSteps(double& amount, double& points, double b, double a) {
  if (b < 1 || a < 1) return 0;
  const double due = std::fabs(amount);
  if (!std::isfinite(due) || due < b) return 1;  // no whole step due
  // Every whole step at once, rather than one pass per step: a large amount would hold
  // the main thread, and past about 2^53 steps a single step no longer moves it.
  double steps = std::floor(due / b);
  if (due - steps * b >= b) steps += 1;  // a quotient rounded down below a whole step
  if (amount > 0) {
    amount -= steps * b;
    points += steps * a;
  } else {
    amount += steps * b;
    points -= steps * a;
  }
  return 1;
}

int AccrueCustomerPoints(CCustomerRecord& customer, const CGlobalConfigRecord& rule) {
  // b, the amount of one step, and a, the points of one step.
  return ConvertPointSteps(customer.LRMoney, customer.LastMoney, TextToDouble(rule.content), TextToDouble(rule.tt));
}
