// The amounts of one account-balance row (ACSum and its six siblings by check item,
// customer, department, department and check item, person and vendor) held as arrays by
// period number, so that the period-end reckoning can address the period that a command
// names. Element 0 of each array belongs to no period: only Clear writes it, so period 0
// reads zero amounts.
#pragma once

class CTableRecord;
class CACSumDeptCheckRecord;

struct CACSumAmounts {
  double Cr[13];       // element N: column CrN, the credit movement of period N
  double Dr[13];       // DrN, the debit movement
  double CrBegin[13];  // CrBeginN, the opening credit balance
  double DrBegin[13];  // DrBeginN, the opening debit balance
  double DrSum;
  double CrSum;
  double DrInitial;
  double CrInitial;
  double DrYearSum;
  double CrYearSum;

  // Sets every element, 0 included, and the six single values to 0.
  CACSumAmounts& Clear();

  // Copies periods 1 to 12 and the six summary columns of a balance row (any of the
  // seven balance tables; DeptCheck has its own name below). Element 0 is not touched.
  // Raises std::invalid_argument for a record of another table.
  void LoadFrom(const CTableRecord& balance_row);
  void LoadFromDeptCheck(const CACSumDeptCheckRecord& row);

  // Writes periods 1 to 12 back into the row. The six summary columns are not written:
  // a caller that changes one changes it on the record itself.
  void StoreTo(CTableRecord& balance_row) const;
  void StoreToDeptCheck(CACSumDeptCheckRecord& row) const;
};

// One amount column of a balance row on the record itself, by its name ("DrSum",
// "DrYearSum"); raises std::invalid_argument for a name that is no amount column.
double& BalanceAmount(CTableRecord& balance_row, const char* column);
