// Saves that post and the deletes that take them back, through the real server over
// loopback on an SQLite account set: in each cycle every client writes a receipt (RecordIn
// and its lines), a stock-out drawing on the receipt's lines (RecordOut, RIKey), a sales order
// (SaleOrder) and a dispatch on it (SaleDispatch, FreeA naming the order's lines) for
// customer C1, and a cash entry (ACLocalKeeping) under a number drawn from the counter as
// the clients draw it; then writes half of each document's lines again with other amounts;
// then deletes the last line of each document by itself and the documents, the dispatch and
// the stock-out before what they draw on. The clients save together and delete together, so the
// time of each kind is the time of its phases.
// With "--last=PATH" the same rounds run on that build's binary too, each build on an
// account set of its own made the same way, the build that goes first in a round going
// second in the next; "--this=PATH" runs another build than this one's as "this". Prints
// the load average before each round, each round's saves/s and deletes/s, their medians,
// this / last of the medians, and what the account sets hold once the rounds are over
// (every document deleted: the balances back to nothing, no line left).
// "--clients=1,8", "--lines=N" (lines of each document), "--rounds=N", "--seconds=S";
// "--smoke" runs two short rounds.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/wire_load.h"
#include "tables/accounting/ACLocalKeeping.h"
#include "tables/accounting/ACLocalKeepings.h"
#include "tables/partners/Customer.h"
#include "tables/registry.h"
#include "tables/sales/SaleDispatch.h"
#include "tables/sales/SaleDispatchs.h"
#include "tables/sales/SaleOrder.h"
#include "tables/sales/SaleOrders.h"
#include "tables/stockdocs/RecordIn.h"
#include "tables/stockdocs/RecordIns.h"
#include "tables/stockdocs/RecordOut.h"
#include "tables/stockdocs/RecordOuts.h"
#include "tables/system/GenericConfig.h"
#include "tests/support/document_rows.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::SessionClient;

bool g_smoke = false;
int g_rounds = 5;
double g_seconds = 4;
int g_lines = 5;
std::string g_clients = "1,8";
constexpr int kMaxClients = 64;
constexpr int kItems = 4;  // the items of each client

int Rounds() { return g_smoke ? 2 : g_rounds; }
double RoundSeconds() { return g_smoke ? 0.5 : g_seconds; }
double WarmUpSeconds() { return std::min(1.0, RoundSeconds() / 4); }

// The two builds: [0] the one to compare with, [1] this one (an empty path: this build's).
const char* const kNames[2] = {"last", "this"};
std::string g_binary[2];
bool Compared() { return !g_binary[0].empty(); }

using testdocs::CashEntry;
using testdocs::CashLine;
using testdocs::kCashCounter;
using testdocs::Receipt;
using testdocs::ReceiptLine;
using testdocs::SalesOrderLine;

// A stock-out drawing on the receipt lines.
CRecordOutRecord StockOut(const std::string& code) { return testdocs::Issue(code); }
CRecordOutsRecord StockOutLine(const std::string& id, const std::string& code, double qty, const std::string& from,
                               const std::string& item) {
  return testdocs::IssueLine(id, code, qty, from, item);
}
// A sales order of customer C1.
CSaleOrderRecord SalesOrder(const std::string& code) {
  CSaleOrderRecord r = testdocs::SalesOrder(code);
  r.CusCode = "C1";
  return r;
}
CSaleDispatchRecord Dispatch(const std::string& code, const std::string& order) {
  CSaleDispatchRecord r;
  r.SDCode = code;
  r.SOCode = order;
  r.CusCode = "C1";
  r.CompCode = "001";
  return r;
}
CSaleDispatchsRecord DispatchLine(const std::string& id, const std::string& code, const std::string& order_line,
                                  double qty, const std::string& item) {
  CSaleDispatchsRecord l;
  l.IDKey = id;
  l.SDCode = code;
  l.FreeA = order_line;
  l.InvCode = item;
  l.Qty = qty;
  l.OrigDiscount = 10 * qty;
  return l;
}
// What one round counted: requests answered, those not answered "Y", and the time of the
// phases of each kind.
struct Counts {
  std::atomic<long> saves{0}, deletes{0}, refused{0};
  double save_seconds = 0, delete_seconds = 0;
  long cycles = 0;
  bool failed = false;
};

// One client's requests, counted; a connection that fails sends nothing more.
class Writer {
 public:
  Writer(SessionClient& client, Counts& counts) : client_(client), counts_(counts) {}

  bool ok() const { return ok_; }
  void Save(const CTableRecord& row) { Send(row, "W1", counts_.saves); }
  void Delete(const CTableRecord& row) { Send(row, "D3", counts_.deletes); }
  // The next number of the cash counter (subid "id"), as a client draws it; empty when refused.
  std::string NextNumber() {
    CGenericConfigRecord g;
    g.mainid = kCashCounter;
    g.subid = "id";
    CMessageRecord m = testsupport::RecordMessage(g, "GC", "R1", "ReadS");
    m.rexmit = " ";
    CMessageRecord reply;
    if (!Ask(m, reply) || reply.dest != "Y") return std::string();
    CGenericConfigRecord back;
    back.FromText(reply);
    return back.content;
  }

 private:
  void Send(const CTableRecord& row, const char* verb, std::atomic<long>& counter) {
    CMessageRecord reply;
    if (!Ask(testsupport::RecordMessage(row, TableCodeOf(row.desc().name), verb), reply)) return;
    ++counter;
    if (reply.dest != "Y") ++counts_.refused;
  }
  bool Ask(const CMessageRecord& request, CMessageRecord& reply) {
    if (!ok_) return false;
    ok_ = client_.Request(request, reply);
    client_.changes.clear();  // the other clients' saves, announced to this one
    return ok_;
  }

  SessionClient& client_;
  Counts& counts_;
  bool ok_ = true;
};

// The documents of one cycle of client `client`, coded by the cycle's serial number. Each
// client moves items of its own, so that its stock-outs take from its own receipts' layers; the
// customer and the cash account are every client's.
struct Cycle {
  std::string receipt, out, order, dispatch, cash;
  int client;

  Cycle(long serial, int client) : client(client) {
    const std::string n = std::to_string(serial);
    receipt = "RK" + n;
    out = "CK" + n;
    order = "SO" + n;
    dispatch = "SD" + n;
  }
  std::string Item(int k) const { return "I" + std::to_string(client) + "." + std::to_string(k % kItems); }
  std::string ReceiptLineId(int k) const { return "R" + receipt.substr(2) + "." + std::to_string(k); }
  std::string OutLineId(int k) const { return "O" + out.substr(2) + "." + std::to_string(k); }
  std::string OrderLineId(int k) const { return "S" + order.substr(2) + "." + std::to_string(k); }
  std::string DispatchLineId(int k) const { return "D" + dispatch.substr(2) + "." + std::to_string(k); }
  std::string CashLineId(int k) const { return cash + "L" + std::to_string(k); }

  // The documents and their lines; the lines 0 .. rewritten - 1 of each written again with
  // other amounts, the receipt's more than before, never below what the stock-outs took.
  void Save(Writer& w, int lines, int rewritten) {
    w.Save(Receipt(receipt));
    for (int k = 0; k < lines; ++k) w.Save(ReceiptLine(ReceiptLineId(k), receipt, 10, Item(k)));
    w.Save(StockOut(out));
    for (int k = 0; k < lines; ++k) w.Save(StockOutLine(OutLineId(k), out, 3, ReceiptLineId(k), Item(k)));
    w.Save(SalesOrder(order));
    for (int k = 0; k < lines; ++k) w.Save(SalesOrderLine(OrderLineId(k), order, 10, Item(k)));
    w.Save(Dispatch(dispatch, order));
    for (int k = 0; k < lines; ++k) w.Save(DispatchLine(DispatchLineId(k), dispatch, OrderLineId(k), 4, Item(k)));
    cash = std::string(kCashCounter) + w.NextNumber();
    w.Save(CashEntry(cash));
    for (int k = 0; k < lines; ++k) w.Save(CashLine(CashLineId(k), cash, 5 + k));
    for (int k = 0; k < rewritten; ++k) {
      w.Save(ReceiptLine(ReceiptLineId(k), receipt, 12, Item(k)));
      w.Save(StockOutLine(OutLineId(k), out, 2, ReceiptLineId(k), Item(k)));
      w.Save(SalesOrderLine(OrderLineId(k), order, 9, Item(k)));
      w.Save(DispatchLine(DispatchLineId(k), dispatch, OrderLineId(k), 3, Item(k)));
      w.Save(CashLine(CashLineId(k), cash, 7 + k));
    }
  }
  // The last line of each document by itself, then the document with the rest; what draws
  // on a document goes before it.
  void Delete(Writer& w, int lines) {
    const int last = lines - 1;
    w.Delete(DispatchLine(DispatchLineId(last), dispatch, "", 0, ""));
    w.Delete(Dispatch(dispatch, order));
    w.Delete(SalesOrderLine(OrderLineId(last), order, 0, ""));
    w.Delete(SalesOrder(order));
    w.Delete(StockOutLine(OutLineId(last), out, 0, "", ""));
    w.Delete(StockOut(out));
    w.Delete(ReceiptLine(ReceiptLineId(last), receipt, 0, ""));
    w.Delete(Receipt(receipt));
    w.Delete(CashLine(CashLineId(last), cash, 0));
    w.Delete(CashEntry(cash));
  }
};

// A build's server: bench::SaveServer's `users` users, and the customer the orders and
// dispatches name; the serial numbers of the documents go on from round to round.
struct PostingServer {
  bench::SaveServer s;
  std::atomic<long> serial{1};
  bool ok = false;

  PostingServer(int users, const std::string& binary) : s(false, users, binary) {
    if (!s.ok) return;
    CCustomerRecord customer;
    customer.CusCode = "C1";
    customer.CompCode = "001";
    CMessageRecord reply;
    ok = s.clients[0]->Request(testsupport::RecordMessage(customer, TableCodeOf("Customer"), "W1"), reply) &&
         reply.dest == "Y";
    s.clients[0]->changes.clear();
  }
};

// Cycles of the first `clients` clients for `seconds` (a cycle begun is finished): all of
// them save, then all of them delete, the time of each phase counted to its kind.
void RunCycles(PostingServer& p, int clients, double seconds, Counts& counts) {
  CMessageRecord reply;
  for (auto& c : p.s.clients) {  // what earlier rounds left queued for each client
    c->Request(bench::ReadRequest(0), reply);
    c->changes.clear();
  }
  enum Phase { kStarting, kSaving, kDeleting };
  Phase phase = kStarting;
  Clock::time_point start, mark;
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  const int lines = std::max(1, g_lines);
  const int rewritten = (lines + 1) / 2;
  // Runs once each phase has ended for every client, before any goes on.
  auto phase_ended = [&]() noexcept {
    const Clock::time_point now = Clock::now();
    const double took = std::chrono::duration<double>(now - mark).count();
    if (phase == kStarting) {
      start = now;
      phase = kSaving;
    } else if (phase == kSaving) {
      counts.save_seconds += took;
      phase = kDeleting;
    } else {
      counts.delete_seconds += took;
      ++counts.cycles;
      phase = kSaving;
      if (failed || std::chrono::duration<double>(now - start).count() >= seconds) stop = true;
    }
    mark = now;
  };
  std::barrier sync(clients, phase_ended);
  std::vector<std::thread> threads;
  for (int t = 0; t < clients; ++t) {
    threads.emplace_back([&, t] {
      Writer w(*p.s.clients[static_cast<size_t>(t)], counts);
      sync.arrive_and_wait();
      while (!stop) {
        Cycle cycle(p.serial++, t);
        if (w.ok()) cycle.Save(w, lines, rewritten);
        sync.arrive_and_wait();
        if (w.ok()) cycle.Delete(w, lines);
        if (!w.ok()) failed = true;
        sync.arrive_and_wait();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  counts.failed = failed;
}

// One figure's rounds of both builds.
struct Figure {
  std::string what;
  std::vector<double> of[2];

  void PrintMedians() const {
    if (of[1].empty() || (Compared() && of[0].size() != of[1].size())) {
      std::printf("%s: no figures (a round failed)\n", what.c_str());
      return;
    }
    auto range = [&](int side) {
      const auto [low, high] = std::minmax_element(of[side].begin(), of[side].end());
      char text[64];
      std::snprintf(text, sizeof text, "%.0f - %.0f", *low, *high);
      return std::string(text);
    };
    const double now = bench::Median(of[1]);
    if (!Compared()) {
      std::printf("%s: this %.0f/s (rounds %s; median of %zu rounds)\n", what.c_str(), now, range(1).c_str(),
                  of[1].size());
      return;
    }
    const double last = bench::Median(of[0]);
    std::printf("%s: last %.0f/s (rounds %s), this %.0f/s (rounds %s); this / last %.3f (median of %zu rounds)\n",
                what.c_str(), last, range(0).c_str(), now, range(1).c_str(), last > 0 ? now / last : 0, of[1].size());
  }
};

// What an account set holds once its documents are deleted: the balances the postings
// moved and the lines left, read on the file; a table the build does not keep shows "-".
void PrintLeft(const char* name, PostingServer& p) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((p.s.server.dir() + "/Data/data1.mdb").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    sqlite3_close_v2(db);
    return;
  }
  sqlite3_busy_timeout(db, 10000);
  auto scalar = [&](const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    std::string v = "-";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      v = sqlite3_column_type(s, 0) == SQLITE_NULL ? "0" : reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    }
    sqlite3_finalize(s);
    return v;
  };
  std::printf("  %s, left: stock of W1 %s, open sales-order quantity %s, C1's receivable %s, cash %s; lines %s %s %s "
              "%s %s; notes of lines %s, journal rows %s\n",
              name, scalar("select sum(Qty) from CurrentStock where WhCode = 'W1'").c_str(),
              scalar("select sum(Qty) from CurrentStock where WhCode = 'SaleOrder'").c_str(),
              scalar("select sum(ARMoney) from Customer where CusCode = 'C1'").c_str(),
              scalar("select sum(Money) from ACLocalMoney where LocalCode = '1001'").c_str(),
              scalar("select count(*) from RecordIns").c_str(), scalar("select count(*) from RecordOuts").c_str(),
              scalar("select count(*) from SaleOrders").c_str(), scalar("select count(*) from SaleDispatchs").c_str(),
              scalar("select count(*) from ACLocalKeepings").c_str(),
              scalar("select count(*) from LinePosting").c_str(), scalar("select count(*) from LineBooking").c_str());
  sqlite3_close_v2(db);
}

bool Executable(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

int main(int argc, char** argv) {
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      g_smoke = true;
    } else if (std::strncmp(argv[i], "--last=", 7) == 0) {
      g_binary[0] = argv[i] + 7;
    } else if (std::strncmp(argv[i], "--this=", 7) == 0) {
      g_binary[1] = argv[i] + 7;
    } else if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      g_rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      g_seconds = std::max(0.1, std::atof(argv[i] + 10));
    } else if (std::strncmp(argv[i], "--clients=", 10) == 0) {
      g_clients = argv[i] + 10;
    } else if (std::strncmp(argv[i], "--lines=", 8) == 0) {
      g_lines = std::max(1, std::atoi(argv[i] + 8));
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::fprintf(stderr,
                 "usage: posting_bench [--last=PATH] [--this=PATH] [--clients=1,8] [--lines=5] [--rounds=5] "
                 "[--seconds=4] [--smoke]\n"
                 "  --last  another build's ledgerd to compare with; --this another build than this one's\n");
    return 2;
  }
  // The server starts in a directory of its own: the paths are made absolute first.
  for (std::string& binary : g_binary) {
    if (binary.empty()) continue;
    binary = std::filesystem::absolute(binary).string();
    if (!Executable(binary)) {
      std::fprintf(stderr, "posting_bench: no binary at %s\n", binary.c_str());
      return 2;
    }
  }
  const int lines = std::max(1, g_lines);
  const int per_cycle_saves = 5 * (1 + lines) + 5 * ((lines + 1) / 2);
  std::printf("last: %s\nthis: %s\n%d rounds of %.1f s each; a cycle of a client: %d saves (and a number drawn), "
              "10 deletes (5 lines by themselves, 5 documents of %d lines)\n",
              Compared() ? g_binary[0].c_str() : "none", g_binary[1].empty() ? "this build's ledgerd" : g_binary[1].c_str(),
              Rounds(), RoundSeconds(), per_cycle_saves, lines);
  bench::PrintLoadAverage();

  const std::vector<int> counts = bench::ClientCounts(g_clients.c_str(), kMaxClients);
  if (counts.empty()) {
    std::fprintf(stderr, "posting_bench: no client count in --clients=%s\n", g_clients.c_str());
    return 2;
  }
  std::unique_ptr<PostingServer> servers[2];
  for (int side = Compared() ? 0 : 1; side < 2; ++side) {
    servers[side] = std::make_unique<PostingServer>(*std::max_element(counts.begin(), counts.end()), g_binary[side]);
    if (!servers[side]->ok) {
      std::printf("the %s build's server did not start\n", kNames[side]);
      return 1;
    }
    std::printf("%s: server pid %d\n", kNames[side], servers[side]->s.server.pid());
  }
  std::fflush(stdout);
  auto sides = [&](int first) {
    return Compared() ? std::vector<int>{first, 1 - first} : std::vector<int>{1};
  };

  int status = 0;
  for (int n : counts) {
    Figure saves, deletes;
    saves.what = "saves, " + std::to_string(n) + (n == 1 ? " client" : " clients");
    deletes.what = "deletes, " + std::to_string(n) + (n == 1 ? " client" : " clients");
    std::printf("%d %s\n", n, n == 1 ? "client" : "clients");
    bool kept = true;
    for (auto& p : servers) kept = kept && (!p || p->s.Keep(n));
    if (!kept) {
      std::printf("  the clients could not log in\n");
      status = 1;
      continue;
    }
    for (auto& p : servers) {
      if (!p) continue;
      Counts warm;
      RunCycles(*p, n, WarmUpSeconds(), warm);
    }
    bool failed = false;
    for (int r = 0; r < Rounds() && !failed; ++r) {
      std::printf("  round %d, load average before it %.2f\n", r + 1, bench::LoadAverage());
      std::fflush(stdout);
      for (int side : sides(r % 2)) {
        Counts c;
        RunCycles(*servers[side], n, RoundSeconds(), c);
        if (c.failed || c.save_seconds <= 0 || c.delete_seconds <= 0) {
          std::printf("  round %d failed on the %s build's server\n", r + 1, kNames[side]);
          failed = true;
          break;
        }
        saves.of[side].push_back(static_cast<double>(c.saves) / c.save_seconds);
        deletes.of[side].push_back(static_cast<double>(c.deletes) / c.delete_seconds);
        std::printf("    %s: saves %.0f/s, deletes %.0f/s (%ld cycles; %ld answers not \"Y\")\n", kNames[side],
                    saves.of[side].back(), deletes.of[side].back(), c.cycles, c.refused.load());
        std::fflush(stdout);
      }
    }
    if (failed) {
      status = 1;
      continue;
    }
    saves.PrintMedians();
    deletes.PrintMedians();
    std::fflush(stdout);
  }
  for (int side = 0; side < 2; ++side) {
    if (servers[side]) PrintLeft(kNames[side], *servers[side]);
  }
  std::printf("load average after the run: %.2f\n", bench::LoadAverage());
  return status;
}
