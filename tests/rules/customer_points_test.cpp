// Customer points: whole steps of the accumulated amount become points, in both
// directions, by the rule's amount and points of one step.
#include <gtest/gtest.h>

#include "rules/costing.h"
#include "tables/partners/Customer.h"
#include "tables/system/GlobalConfig.h"

namespace {

TEST(CustomerPoints, WholeStepsMoveAtOnce) {
  struct Case {
    const char* name;
    const char* content;  // b, the amount of one step
    const char* tt;       // a, the points of one step
    double lr_money, last_money;
    int result;
    double lr_after, last_after;
  } cases[] = {
      {"earns two steps", "100", "1", 250, 3, 1, 50, 5},
      {"exactly one step", "100", "1", 100, 0, 1, 0, 1},
      {"takes two steps back", "100", "1", -200, 4, 1, 0, 2},
      {"takes one step back", "100", "1", -100, 0, 1, 0, -1},
      {"less than a step", "100", "1", 99.5, 7, 1, 99.5, 7},
      {"less than a step back", "100", "1", -99.5, 7, 1, -99.5, 7},
      {"grouping marks in the amount", "1,000", "2", 2500, 0, 1, 500, 4},
      {"fractional step and points", "2.5", "1.5", 6, 0, 1, 1, 3},
      {"ten billion steps in one go", "100", "1", 1e12 + 50, 0, 1, 50, 1e10},
      {"a step below 1 is no rule", "0.5", "1", 250, 3, 0, 250, 3},
      {"no amount is no rule", "", "1", 250, 3, 0, 250, 3},
      {"no points is no rule", "100", "0", 250, 3, 0, 250, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CGlobalConfigRecord rule;
    rule.mainid = "Customer";
    rule.subid = "earn";
    rule.CompCode = "001";
    rule.content = c.content;
    rule.tt = c.tt;
    CCustomerRecord customer;
    customer.LRMoney = c.lr_money;
    customer.LastMoney = c.last_money;
    EXPECT_EQ(AccrueCustomerPoints(customer, rule), c.result);
    EXPECT_DOUBLE_EQ(customer.LRMoney, c.lr_after);
    EXPECT_DOUBLE_EQ(customer.LastMoney, c.last_after);
  }
}

}  // namespace
