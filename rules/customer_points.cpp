#include "rules/customer_points.h"

#include <cmath>

#include "message/text_utils.h"
#include "tables/partners/Customer.h"
#include "tables/system/GlobalConfig.h"

int AccrueCustomerPoints(CCustomerRecord& customer, const CGlobalConfigRecord& rule) {
  const double step = TextToDouble(rule.content);
  const double points = TextToDouble(rule.tt);
  if (step < 1 || points < 1) return 0;
  // All whole steps at once: a large amount moves in one go, and exactly as far as one
  // step at a time would move it.
  if (customer.LRMoney >= step || customer.LRMoney <= -step) {
    const double steps = std::floor(std::fabs(customer.LRMoney) / step);
    const double sign = customer.LRMoney > 0 ? 1.0 : -1.0;
    customer.LRMoney -= sign * steps * step;
    customer.LastMoney += sign * steps * points;
  }
  return 1;
}
