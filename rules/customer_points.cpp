#include <cmath>

#include "message/text_utils.h"
#include "rules/costing.h"
#include "tables/partners/Customer.h"
#include "tables/system/GlobalConfig.h"

int AccrueCustomerPoints(CCustomerRecord& customer, const CGlobalConfigRecord& rule) {
  const double b = TextToDouble(rule.content);  // the amount of one step
  const double a = TextToDouble(rule.tt);       // the points of one step
  if (b < 1 || a < 1) return 0;
  const double amount = std::fabs(customer.LRMoney);
  if (!std::isfinite(amount) || amount < b) return 1;  // no whole step due
  // Every whole step at once, rather than one pass per step: a large amount would hold
  // the main thread, and past about 2^53 steps a single step no longer moves it.
  double steps = std::floor(amount / b);
  if (amount - steps * b >= b) steps += 1;  // a quotient rounded down below a whole step
  if (customer.LRMoney > 0) {
    customer.LRMoney -= steps * b;
    customer.LastMoney += steps * a;
  } else {
    customer.LRMoney += steps * b;
    customer.LastMoney -= steps * a;
  }
  return 1;
}
