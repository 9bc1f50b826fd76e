// The longest requests of the real server on loopback, on one SQLite account set filled
// with the books of a large company, each timed from its request to its last answer:
//  - a first login's synchronisation of every synchronised table (sync date "0", up to
//    "END");
//  - the period close of the account balances ("reckoning_N", closing period 6 into 7 of
//    the year), sent as the save of a Report2 row;
//  - the month-end stock snapshot ("DoCurrentStockMonth" of June from May), sent so too.
// Every statement that serves one request stops at RequestTimeLimit (default 300 s), so
// the benchmark prints how many times the longest of them fits in that default. After
// each command it reads the account set's file to check that the command did its work.
// "--smoke" runs a few seconds with small numbers.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tables/system/Admin.h"
#include "tests/support/record_message.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::RecordMessage;
using testsupport::ServerProcess;
using testsupport::SessionClient;
using Clock = std::chrono::steady_clock;

constexpr double kDefaultRequestTimeLimit = 300;
// How long the benchmark waits for one answer: past the limit, so that a request the
// server stops there is seen as its "N" and not as a silent client.
constexpr auto kAnswerWait = std::chrono::seconds(360);

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The books. Periods 1 to 5 of the year are closed and period 6 holds its movement; the
// stock documents run from January to June, and May's snapshot is stored.
struct Volume {
  int accounts;    // detail accounts of company 001, each with an ACSum row in each year
  int years;       // years of ACSum rows, the last one 2026 (the one closed)
  int items;       // items, each in every warehouse
  int warehouses;
  int receipts;    // stock-in documents a month
  int issues;      // stock-out documents a month
  int lines;       // lines a document
  int months;      // months of documents, January on; the last is the snapshot's
  int stock_rows() const { return items * warehouses; }
};

// A large company's books: a chart of 20,000 detail accounts (sub-accounts per customer,
// vendor and department included) over two years, 5,000 items stocked in 10 warehouses,
// and 150 stock documents of 10 lines each working day (45,000 lines a month).
constexpr Volume kFull{20000, 2, 5000, 10, 1500, 3000, 10, 6};
constexpr Volume kSmoke{400, 2, 100, 5, 30, 60, 5, 6};

std::string Month(int m) { return std::string("2026-") + (m < 10 ? "0" : "") + std::to_string(m); }

// The numbers 0 to count - 1 as the column i of the CTE n.
std::string Numbers(long count) {
  return "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(count) +
         ") ";
}

// The debit or credit of period p of row i.
std::string Amount(bool debit, int p) {
  const std::string step = debit ? "(i * 7 + " : "(i * 11 + ";
  return "(" + step + std::to_string(p * (debit ? 13 : 17)) + ") % 500) * 10.0";
}

// The statements that fill the account set, one CTE each.
std::vector<std::string> FillStatements(const Volume& v) {
  std::vector<std::string> s;
  const std::string account = "printf('%04d%06d', 1001 + i % 200, i)";

  s.push_back("INSERT INTO Account (AccountCode, CompCode, AccountName, Prop, DrCr, Grade, ExchName, updatetime) " +
              Numbers(v.accounts) + "SELECT " + account +
              ", '001', 'Account ' || i, 'asset', i % 2, 2, 'RMB', '20260101-08:00:00' FROM n");

  // Each year's rows: opening balances of period 1 and of the current period 6, the
  // movement of periods 1 to 6, and the totals of the closed periods 1 to 5.
  std::string columns = "Year, AccountCode, CompCode, ExchName, DrBegin1, CrBegin1, DrBegin6, CrBegin6";
  std::string values = account + ", '001', 'RMB', ((i * 3) % 700) * 10.0, 0, ((i * 5) % 900) * 10.0, 0";
  std::string dr_sum = "0", cr_sum = "0";
  for (int p = 1; p <= 6; ++p) {
    columns += ", Dr" + std::to_string(p) + ", Cr" + std::to_string(p);
    values += ", " + Amount(true, p) + ", " + Amount(false, p);
    if (p <= 5) {
      dr_sum += " + " + Amount(true, p);
      cr_sum += " + " + Amount(false, p);
    }
  }
  columns += ", DrSum, CrSum, Memo, updatetime";
  values += ", " + dr_sum + ", " + cr_sum + ", ' ', '20260601-08:00:00'";
  for (int y = 0; y < v.years; ++y) {
    const int year = 2026 - v.years + 1 + y;
    s.push_back("INSERT INTO ACSum (" + columns + ") " + Numbers(v.accounts) + "SELECT '" + std::to_string(year) +
                "', " + values + " FROM n");
  }

  s.push_back("INSERT INTO Warehouse (WhCode, CompCode, WhName, ValueStyle, updatetime) " + Numbers(v.warehouses) +
              "SELECT printf('W%02d', i + 1), '001', 'Warehouse ' || (i + 1), 'average', '20260101-08:00:00' FROM n");
  s.push_back("INSERT INTO Inventory (InvCode, CompCode, InvName, InvCCode, MUnit, Sale, Purchase, updatetime) " +
              Numbers(v.items) +
              "SELECT printf('I%06d', i), '001', 'Item ' || i, printf('C%02d', i % 40), 'pcs', 1, 1, "
              "'20260101-08:00:00' FROM n");
  s.push_back("INSERT INTO InventoryProp (InvCode, CompCode, SalePrice, RefCost, StandCost, updatetime) " +
              Numbers(v.items) +
              "SELECT printf('I%06d', i), '001', 10 + i % 90, 6 + i % 50, 6 + i % 50, '20260101-08:00:00' FROM n");
  // Stock row i: item i / warehouses in warehouse 1 + i % warehouses.
  const std::string warehouses = std::to_string(v.warehouses);
  const std::string pair =
      "printf('W%02d', 1 + i % " + warehouses + "), printf('I%06d', i / " + warehouses + ")";
  s.push_back("INSERT INTO CurrentStock (CompCode, WhCode, InvCode, Qty, RefCost, SalePrice, FIFOCost, FILOCost, "
              "updatetime) " +
              Numbers(v.stock_rows()) + "SELECT '001', " + pair + ", 50 + i % 200, 6 + (i / " + warehouses +
              ") % 50, 10, 0, 0, '20260601-08:00:00' FROM n");
  s.push_back("INSERT INTO CurrentStockMonth (Month, WhCode, InvCode, InitialQty, InitialMoney, InQty, InMoney, "
              "OutQty, OutMoney, EndQty, EndMoney, updatetime) " +
              Numbers(v.stock_rows()) + "SELECT '" + Month(v.months - 1) + "', " + pair +
              ", 40 + i % 200, 400, 30, 300, 20, 200, 50 + i % 200, 500, '20260601-08:00:00' FROM n");

  // The documents of both directions: document doc is number doc % per_month of month
  // 1 + doc / per_month, dated on one of its first 28 days; its line j takes a stock row
  // spread over the whole stock.
  struct Direction {
    const char *header, *lines, *code, *prefix;
    int per_month;
  };
  for (const Direction& d : {Direction{"RecordIn", "RecordIns", "RICode", "RI", v.receipts},
                             Direction{"RecordOut", "RecordOuts", "ROCode", "RO", v.issues}}) {
    const std::string per_month = std::to_string(d.per_month);
    const std::string code = std::string("printf('") + d.prefix + "%02d%06d', 1 + doc / " + per_month + ", doc % " +
                             per_month + ")";
    const long docs = static_cast<long>(d.per_month) * v.months;
    s.push_back(std::string("INSERT INTO ") + d.header + " (" + d.code +
                ", VouchType, BusType, CompCode, DepCode, PersonCode, EnterDate, Maker, Status, updatetime) " +
                Numbers(docs) + ", h(doc) AS (SELECT i FROM n) SELECT " + code +
                ", 'normal', 'stock', '001', 'D01', 'P01', printf('2026-%02d-%02d', 1 + doc / " + per_month +
                ", 1 + doc % 28), 'admin', 1, '20260601-08:00:00' FROM h");
    const std::string lines = std::to_string(v.lines);
    // The line's stock row, spread so that a month touches many of them.
    const std::string stock = "((doc * 7919 + j * 104729) % " + std::to_string(v.stock_rows()) + ")";
    s.push_back(std::string("INSERT INTO ") + d.lines + " (IDKey, " + d.code +
                ", WhCode, InvCode, Qty, UnitCost, Price, updatetime) " + Numbers(docs * v.lines) +
                ", l(doc, j, i) AS (SELECT i / " + lines + ", i % " + lines + ", i FROM n) SELECT " + code +
                " || printf('%03d', j), " + code + ", printf('W%02d', 1 + " + stock + " % " + warehouses +
                "), printf('I%06d', " + stock + " / " + warehouses +
                "), 1 + i % 20, 5 + i % 50, (1 + i % 20) * (5 + i % 50), '20260601-08:00:00' FROM l");
  }
  return s;
}

// Writes the books straight into the account set's file in one transaction.
bool Fill(const std::string& path, const Volume& v) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return false;
  sqlite3_busy_timeout(db, 10000);
  bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const std::string& sql : FillStatements(v)) {
    if (!ok) break;
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::fprintf(stderr, "filling failed: %s\n%s\n", error == nullptr ? "" : error, sql.c_str());
      ok = false;
    }
    sqlite3_free(error);
  }
  ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  // Into the file itself, as books stored long before are, so that the commands read the
  // file and not a write-ahead log as long as the fill.
  int log_frames = 0, checkpointed = 0;
  if (ok && (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log_frames, &checkpointed) !=
                 SQLITE_OK ||
             checkpointed != log_frames)) {
    std::fprintf(stderr, "the fill stays in the write-ahead log (%d of %d pages checkpointed): %s\n", checkpointed,
                 log_frames, sqlite3_errmsg(db));
  }
  sqlite3_close_v2(db);
  return ok;
}

// The first column of the first row of a statement on the file, as a number; -1 on failure.
double Scalar(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  double value = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      value = sqlite3_column_double(st, 0);
    } else {
      std::fprintf(stderr, "check failed: %s\n%s\n", sqlite3_errmsg(db), sql.c_str());
    }
    sqlite3_finalize(st);
  }
  sqlite3_close_v2(db);
  return value;
}

// The next message that is not flow control, waiting up to kAnswerWait for it (the
// client's own wait is shorter than a long request).
bool NextAnswer(SessionClient& client, CMessageRecord& message) {
  const auto until = Clock::now() + kAnswerWait;
  while (!client.HasPendingBytes(std::chrono::seconds(1))) {
    if (Clock::now() > until) return false;
  }
  return client.Next(message);
}

// A login with the synchronisation of every synchronised table: the rows up to "END", or
// -1 when the login is refused or the connection ends first.
long FirstLogin(SessionClient& client) {
  CAdminRecord admin;
  admin.testreqid = "1.03";
  admin.text = std::string("admin.") + ServerProcess::kAdminPassword + ".1.0.001";
  if (!client.SendMessage(RecordMessage(admin, "AD", "LN"), 'X')) return -1;
  CMessageRecord m;
  if (!NextAnswer(client, m)) return -1;
  CAdminRecord answer;
  answer.FromText(m);
  if (m.msgtype != "AD" || answer.text.substr(0, 1) != "Y") {
    std::fprintf(stderr, "login refused: %s\n", answer.text.c_str());
    return -1;
  }
  long rows = 0;
  for (;;) {
    if (!NextAnswer(client, m)) {
      std::fprintf(stderr, "the synchronisation ended without END after %ld rows\n", rows);
      return -1;
    }
    CAdminRecord end;
    end.FromText(m);
    if (m.msgtype == "AD" && end.text == "END") return rows;
    ++rows;
  }
}

// Sends a period-end command as the save of a Report2 row; its answer ("Y" or "N" with
// the reason), or "<no answer>".
std::string Command(SessionClient& client, const std::string& idkey, const std::string& text1,
                    const std::string& text2, const std::string& text3, const std::string& text4,
                    const std::string& text5, std::string* reject) {
  if (!client.SendMessage(testsupport::PeriodCommand(idkey, text1, text2, text3, text4, text5), 'X')) {
    return "<no answer>";
  }
  CMessageRecord reply;
  do {
    if (!NextAnswer(client, reply)) return "<no answer>";
  } while (reply.msgcode == "TS");  // change notifications of what the command saved
  *reject = reply.reject;
  return reply.dest;
}

struct Figure {
  std::string what;
  double seconds = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const Volume v = smoke ? kSmoke : kFull;
  ServerProcess server;
  if (!server.Start()) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  const std::string path = server.dir() + "/Data/data1.mdb";
  {
    // The set opens (its tables made) once the server listens: a login waits for it.
    SessionClient probe;
    if (!probe.Connect(server.port()) || FirstLogin(probe) < 0) return 1;
  }
  auto start = Clock::now();
  if (!Fill(path, v)) return 1;
  const long month_in = static_cast<long>(v.receipts) * v.lines, month_out = static_cast<long>(v.issues) * v.lines;
  std::printf("account set: %d accounts with %d ACSum rows (%d in the closed year), %d items in %d warehouses "
              "(%d CurrentStock rows, as many CurrentStockMonth rows of May), %ld stock-in and %ld stock-out "
              "lines over %d months (%ld and %ld in June); filled in %.1f s\n",
              v.accounts, v.accounts * v.years, v.accounts, v.items, v.warehouses, v.stock_rows(), month_in * v.months,
              month_out * v.months, v.months, month_in, month_out, Seconds(start));
  bench::PrintLoadAverage();

  int failures = 0;
  std::vector<Figure> figures;
  SessionClient client;
  if (!client.Connect(server.port())) return 1;
  start = Clock::now();
  const long synced = FirstLogin(client);
  if (synced < 0) return 1;
  figures.push_back({"first login's synchronisation", Seconds(start)});
  std::printf("first login's synchronisation: %ld rows in %.3f s\n", synced, figures.back().seconds);
  std::fflush(stdout);

  std::string reject;
  start = Clock::now();
  std::string answer = Command(client, "bench close", "reckoning_N", "2026", "6", "7", "001", &reject);
  figures.push_back({"period close", Seconds(start)});
  std::string amounts_checked = "ABS(DrSum - (Dr1 + Dr2 + Dr3 + Dr4 + Dr5 + Dr6)) < 0.005 AND "
                                "ABS(CrSum - (Cr1 + Cr2 + Cr3 + Cr4 + Cr5 + Cr6)) < 0.005 AND "
                                "ABS((DrBegin7 - CrBegin7) - (DrBegin6 + Dr6 - CrBegin6 - Cr6)) < 0.005";
  const double closed =
      Scalar(path, "SELECT COUNT(*) FROM ACSum WHERE Year = '2026' AND CompCode = '001' AND " + amounts_checked);
  std::printf("period close (reckoning_N, 2026 period 6 into 7): %d ACSum rows in %.3f s; answer %s%s%s; "
              "%.0f rows closed as expected\n",
              v.accounts, figures.back().seconds, answer.c_str(), answer == "Y" ? "" : " ",
              answer == "Y" ? "" : reject.c_str(), closed);
  if (answer != "Y" || closed != v.accounts) ++failures;
  std::fflush(stdout);

  start = Clock::now();
  answer = Command(client, "bench stock month", "DoCurrentStockMonth", "1", Month(v.months - 1), Month(v.months), "",
                   &reject);
  figures.push_back({"month-end stock snapshot", Seconds(start)});
  const std::string june = "Month = '" + Month(v.months) + "'";
  const double written = Scalar(path, "SELECT COUNT(*) FROM CurrentStockMonth WHERE " + june);
  const double opened = Scalar(path, "SELECT COUNT(*) FROM CurrentStockMonth WHERE " + june + " AND InitialQty > 0");
  const double in_qty = Scalar(path, "SELECT TOTAL(InQty) FROM CurrentStockMonth WHERE " + june);
  const double out_qty = Scalar(path, "SELECT TOTAL(OutQty) FROM CurrentStockMonth WHERE " + june);
  const std::string in_month = "EnterDate LIKE '" + Month(v.months) + "-%'";
  const double lines_in = Scalar(path, "SELECT TOTAL(Qty) FROM RecordIns WHERE RICode IN (SELECT RICode FROM "
                                       "RecordIn WHERE " + in_month + ")");
  const double lines_out = Scalar(path, "SELECT TOTAL(Qty) FROM RecordOuts WHERE ROCode IN (SELECT ROCode FROM "
                                        "RecordOut WHERE " + in_month + ")");
  std::printf("month-end stock snapshot (DoCurrentStockMonth, %s from %s): %d CurrentStock rows and %ld document "
              "lines in %.3f s; answer %s%s%s; %.0f CurrentStockMonth rows written, %.0f opening with stock, "
              "received %.0f of %.0f and issued %.0f of %.0f\n",
              Month(v.months).c_str(), Month(v.months - 1).c_str(), v.stock_rows(), month_in + month_out,
              figures.back().seconds, answer.c_str(), answer == "Y" ? "" : " ", answer == "Y" ? "" : reject.c_str(),
              written, opened, in_qty, lines_in, out_qty, lines_out);
  // The month's rows are what the documents book: its movements those of its documents.
  if (answer != "Y" || in_qty != lines_in || out_qty != lines_out) {
    ++failures;
  }

  const Figure longest = *std::max_element(figures.begin(), figures.end(),
                                           [](const Figure& a, const Figure& b) { return a.seconds < b.seconds; });
  std::printf("the longest request, the %s (%.3f s), fits %.0f times in the default RequestTimeLimit of %.0f s\n",
              longest.what.c_str(), longest.seconds, kDefaultRequestTimeLimit / longest.seconds,
              kDefaultRequestTimeLimit);
  return failures == 0 ? 0 : 1;
}
