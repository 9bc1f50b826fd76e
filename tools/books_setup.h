// Setting up the books of an account set: the initialisation wizard's writes (company and
// administrator, the start of the books with its periods, the account-code structure and
// the document-number rule, the chart of accounts, check items and voucher types), the
// restart of the books, and the counters that hand out master-data codes.
#pragma once

#include <string>

#include "tools/progress.h"

class CDbGateway;
namespace plat::db {
class Database;
}

// Days of `month` in `year`: February has 29 in every year divisible by 4; 0 for a month
// outside 1 .. 12.
int DaysInMonth(int year, int month);

// The start of the books, written in the wizard and by the restart: the GlobalConfig rows
// "account"/"status" ("1"), "initial" (the year text and the period as "%02d"), "year" and
// "period" (the texts as given) of company "001", and the twelve Period rows of type "11"
// of the year, closed (2) before the starting period and open (1) from it on.
void WriteBooksStart(CDbGateway& gateway, const std::string& year_text, const std::string& period_text);

// Step 1 of the wizard, in one transaction: empties the account set, then writes company
// "001" with its name and the administrator (level "一级"), whose password is stored as the
// sessions store it.
void InitAccountSet(CDbGateway& gateway, const std::string& comp_name, const std::string& user_id,
                    const std::string& user_name, const std::string& password, CToolProgress* progress);

// What step 2 of the wizard takes.
struct BooksStructure {
  std::string year, period;       // trimmed texts
  std::string levels;             // the number of code levels, as typed
  std::string lengths[6];         // the code length of each level, as typed
  bool year_part = true, month_part = true, day_part = true;
  std::string extra_code;         // trimmed, at most 2 bytes
};

// Step 2: the start of the books, the account-code structure ("AccountLength"/"Length") and
// the document-number rule (GenericDefine "VCode Set"/"rule"), in one transaction.
void WriteBooksStructure(CDbGateway& gateway, const BooksStructure& structure);

// A template account code reshaped to a level-2 length of `level2_length`: the rest after
// its first four bytes is padded with leading "0" to that length. `grade` becomes 1 for a
// code of at most four bytes, else 2.
std::string ReshapeAccountCode(const std::string& code, int level2_length, int* grade);

// The chart of accounts of `templates` (Account rows of company "001") written for company
// `comp`, every code reshaped.
void ImportChartOfAccounts(CDbGateway& gateway, plat::db::Database& templates, const std::string& comp,
                           int level2_length);

// The four voucher types, and the check items of `templates` (ACCheck rows of company
// "INSIDESP"), written for company `comp`.
void CreateVoucherTypes(CDbGateway& gateway, plat::db::Database& templates, const std::string& comp);

// Step 3, in one transaction: the enterprise type ("Business"/"Type" = "001"), the chart of
// accounts and the voucher types.
void FinishBooks(CDbGateway& gateway, plat::db::Database& templates, int level2_length);

// The restart of the books, in one transaction: deletes the balances, the vouchers and
// the periods of type "11", writes the start of the books anew and the voucher counter
// ("ACVoucher"/"id") back to "000000".
void RestartFinance(CDbGateway& gateway, const std::string& year_text, const std::string& period_text);

// The next code of counter `counter` for company `comp` (GenericConfig, subid "id" and the
// company), which then moves on by one ("%06d"). A counter without a stored number starts
// at "000001".
std::string NextNumber(CDbGateway& gateway, const std::string& counter, const std::string& comp);
