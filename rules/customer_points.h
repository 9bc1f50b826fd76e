// Customer points: whole steps of the amount a customer has accumulated towards points
// (LRMoney) are turned into points (LastMoney), and taken back when the amount falls below
// minus a step, by the points rule of the account set (GlobalConfig "Customer" / "earn" /
// "001": content is the amount of a step, tt the points of a step).
#pragma once

class CCustomerRecord;
class CGlobalConfigRecord;

// Converts in the record only; the caller writes the customer. 0, the customer unchanged,
// when the rule's step or points are below 1; else 1.
int AccrueCustomerPoints(CCustomerRecord& customer, const CGlobalConfigRecord& rule);
