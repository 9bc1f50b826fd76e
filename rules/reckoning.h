// The period-end reckoning: the commands that a client sends as the save of a Report2 row
// (table code "RB") naming the command in text1 and its parameters in text2 to text6, and
// the operations behind them: closing and reopening a period of the seven account-balance
// tables, carrying their balances into a new year, un-booking the vouchers of a period,
// renumbering vouchers and journal entries, a one-value sum, and the month-end stock
// snapshot ("DoCurrentStockMonth", rules/costing.h) of the account set that text2 names.
//
// Each command works through the gateway of its account set and, where it walks rows while
// writing them on an ODBC account set, through a copy in the local work database. Nothing
// is caught: a database error ends the command and passes to the request, whose
// transaction then takes back everything the command wrote.
#pragma once

#include <string>

#include "rules/rule_context.h"

class CMessageRecord;

// The before-write rule of Report2: runs the command that text1 names (compared exactly)
// before the row is saved. "sum" answers in reject and refuses the save (0); every other
// text lets the save go on (1), except a command whose parameters lie outside what it can
// address (a period, a year start onto its own year, an account set that is not 1 to 19
// or not open), which runs nothing and refuses the save with the reason in reject.
int OnReckoning(CMessageRecord& request, const RuleContext& rules);

// The account set 1..19 whose month-end stock snapshot the Report2 row asks for
// ("DoCurrentStockMonth" and its text2), or 0: another command, or a number it refuses.
int ReckoningAccountSet(const CMessageRecord& request);
// The snapshot of that command on `target`, the gateway of the set it names, in a
// transaction of that set's own.
OtherSetPart ReckoningOtherSetPart(const CMessageRecord& request, CDbGateway& target);

// The reckoning operations. No state: each works on the gateway and the local work
// database of the rule context it is given. The int
// results are 1 once the operation has run, 0 when its parameters are refused and
// nothing ran.
class CReckoning {
 public:
  // The total of `column` of `table` over the rows whose `key_column` holds `key_value`;
  // 0 when a name holds anything but letters, digits and "_", or no row matches.
  double SumField(std::string table, std::string column, std::string key_column, std::string key_value,
                  std::string spare, const RuleContext& rules) const;

  // Period close of one balance table for a year and company: the closing balance of
  // `period` becomes the opening balance of `next_period` (netted to one side), and the
  // period's movement is added to DrSum and CrSum. Periods 0 to 12 and 0 to 13; only
  // 1 to 12 hold amounts.
  int ReckonN(std::string year, std::string period, std::string next_period, std::string company,
              const RuleContext& rules) const;
  int ReckonD(std::string year, std::string period, std::string next_period, std::string company,
              const RuleContext& rules) const;
  int ReckonC(std::string year, std::string period, std::string next_period, std::string company,
              const RuleContext& rules) const;
  int ReckonDC(std::string year, std::string period, std::string next_period, std::string company,
               const RuleContext& rules) const;
  int ReckonP(std::string year, std::string period, std::string next_period, std::string company,
              const RuleContext& rules) const;
  int ReckonV(std::string year, std::string period, std::string next_period, std::string company,
              const RuleContext& rules) const;
  int ReckonCus(std::string year, std::string period, std::string next_period, std::string company,
                const RuleContext& rules) const;

  // Reopen: takes the movement of `reopened` (0 to 13) off DrSum and CrSum again; the
  // second text is not read.
  int ReckonNBack(std::string year, std::string unused, std::string reopened, std::string company,
                  const RuleContext& rules) const;
  int ReckonDBack(std::string year, std::string unused, std::string reopened, std::string company,
                  const RuleContext& rules) const;
  int ReckonCBack(std::string year, std::string unused, std::string reopened, std::string company,
                  const RuleContext& rules) const;
  int ReckonDCBack(std::string year, std::string unused, std::string reopened, std::string company,
                   const RuleContext& rules) const;
  int ReckonPBack(std::string year, std::string unused, std::string reopened, std::string company,
                  const RuleContext& rules) const;
  int ReckonVBack(std::string year, std::string unused, std::string reopened, std::string company,
                  const RuleContext& rules) const;
  int ReckonCusBack(std::string year, std::string unused, std::string reopened, std::string company,
                    const RuleContext& rules) const;

  // Year start: writes for every row of the source year and company the row of the target
  // year whose opening balance of period 1 is the source's closing balance of period 12.
  // A target year equal to the source year is refused (it would wipe the source rows).
  int YearBeginN(std::string source_year, std::string target_year, std::string company,
                 const RuleContext& rules) const;
  int YearBeginD(std::string source_year, std::string target_year, std::string company,
                 const RuleContext& rules) const;
  int YearBeginC(std::string source_year, std::string target_year, std::string company,
                 const RuleContext& rules) const;
  int YearBeginDC(std::string source_year, std::string target_year, std::string company,
                  const RuleContext& rules) const;
  int YearBeginP(std::string source_year, std::string target_year, std::string company,
                 const RuleContext& rules) const;
  int YearBeginV(std::string source_year, std::string target_year, std::string company,
                 const RuleContext& rules) const;
  int YearBeginCus(std::string source_year, std::string target_year, std::string company,
                   const RuleContext& rules) const;

  // Un-books the vouchers of a period of a company and year and zeroes the period's
  // movement in every balance row of that company and year (periods 0 to 12).
  int BookingBack(std::string year, std::string unused, std::string period, std::string company,
                  const RuleContext& rules) const;
  int ClearPeriodACSum(std::string year, std::string unused, std::string period, std::string company,
                       const RuleContext& rules) const;
  int ClearPeriodACSumCheck(std::string year, std::string unused, std::string period, std::string company,
                            const RuleContext& rules) const;
  int ClearPeriodACSumCustomer(std::string year, std::string unused, std::string period,
                               std::string company, const RuleContext& rules) const;
  int ClearPeriodACSumDept(std::string year, std::string unused, std::string period, std::string company,
                           const RuleContext& rules) const;
  int ClearPeriodACSumDeptCheck(std::string year, std::string unused, std::string period,
                                std::string company, const RuleContext& rules) const;
  int ClearPeriodACSumPerson(std::string year, std::string unused, std::string period, std::string company,
                             const RuleContext& rules) const;
  int ClearPeriodACSumVendor(std::string year, std::string unused, std::string period, std::string company,
                             const RuleContext& rules) const;

  // Renumbering: the vouchers of a company, year and period, or the cash or bank journal
  // entries of a month (any company), get serials 000001 on in the order of their codes,
  // their lines follow, and the counter of the period or month is set to the last serial.
  int ReorderACVCode(std::string year, std::string period, std::string company, const RuleContext& rules) const;
  int ReorderALKCode(std::string month, std::string unused1, std::string unused2, const RuleContext& rules) const;
  int ReorderABKCode(std::string month, std::string unused1, std::string unused2, const RuleContext& rules) const;
  // Moves the lines of one header to its new code.
  int MoveACVouchersCode(std::string old_code, std::string new_code, const RuleContext& rules) const;
  int MoveACLocalKeepingsCode(std::string old_code, std::string new_code, const RuleContext& rules) const;
  int MoveACBankKeepingsCode(std::string old_code, std::string new_code, const RuleContext& rules) const;
};

extern const CReckoning theReckoning;
