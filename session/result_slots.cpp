#include "session/result_slots.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "db/gateway.h"
#include "message/sql_rewrite.h"
#include "message/text_utils.h"
#include "net/frame.h"
#include "platform/db/db.h"
#include "platform/memory_return.h"
#include "platform/memory_shares.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tables/system/SortBy.h"

namespace {

CSortByRecord Parameters(const CMessageRecord& request) {
  CSortByRecord p;
  p.FromText(request);
  return p;
}

int SlotNumber(const std::string& text) { return TextToInt(text); }

bool InRange(int slot) { return slot >= 0 && slot < CResultSlots::kSlots; }

void Answer(CMessageRecord& reply, int slot, bool yes) {
  reply.msgcode = "S2";
  reply.logid = slot;
  reply.dest = yes ? "Y" : "N";
}

}  // namespace

const CResultSlots::Slot* CResultSlots::Find(int slot) const {
  auto it = slots_.find(slot);
  return it == slots_.end() ? nullptr : &it->second;
}

int CResultSlots::RowCount(int slot) const {
  const Slot* s = Find(slot);
  return s ? s->Count() : 0;
}
int CResultSlots::Position(int slot) const {
  const Slot* s = Find(slot);
  return s ? s->position : 0;
}
std::string CResultSlots::TableCode(int slot) const {
  const Slot* s = Find(slot);
  return s ? s->tableCode : std::string();
}

namespace {

// What a row takes: its text, its string in the slot's vector with the vector's room to
// grow, and the allocator's header.
constexpr int64_t kRowOverhead = 2 * static_cast<int64_t>(sizeof(std::string)) + 16;
int64_t CostOf(const std::string& text) { return static_cast<int64_t>(text.capacity()) + kRowOverhead; }

// Counts `bytes` more in the share's total (plat::memory, with what else the set's clients
// hold) unless that would pass `bound` (0: none).
bool Reserve(int64_t bytes, int64_t bound, int share = 0) { return plat::memory::Reserve(share, bytes, bound); }

std::string InMiB(int64_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// What one running Select may hold beside its slots while it renders a row: the row's
// values as the engine holds them and their rendering, each as much as one connection's
// results may hold (none without that bound). A row that the slots could keep fits it.
int64_t StatementAllowance(const CResultSlots::Bounds& bounds) {
  return bounds.connection > 0 ? 2 * bounds.connection : 0;
}

}  // namespace

CResultSlots::Rows::Rows(const Rows& other) : texts_(other.texts_), bytes_(other.bytes_), share_(other.share_) {
  plat::memory::Add(share_, bytes_);
}

CResultSlots::Rows::~Rows() {
  plat::memory::Release(share_, bytes_);
  // Freed here rather than after the body, so that the note follows the release.
  std::vector<std::string>().swap(texts_);
  plat::NoteReleased(static_cast<std::size_t>(bytes_));
}

int64_t CResultSlots::TotalBytes() { return plat::memory::HeldByAll(); }

void CResultSlots::Append(int slot, const std::string& code, std::string text, int64_t cost, int share) {
  Slot& s = At(slot);
  s.tableCode = code;
  if (!s.rows) {
    s.rows = std::make_shared<Rows>(share);
  } else if (s.rows.use_count() > 1) {
    // A saved copy keeps the rows it had, and a message that carries one of them reads it.
    s.rows = std::make_shared<Rows>(*s.rows);
  } else {
    // Alone now: the last message that carried them has let them go, on its worker; what
    // it read of them comes before this change.
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  s.rows->Add(std::move(text), cost);
  bytes_ += cost;
}

void CResultSlots::Clear(int slot) {
  Slot& s = At(slot);
  if (s.rows) bytes_ -= s.rows->bytes();
  s.rows.reset();
  s.position = 0;
}

void CResultSlots::AppendQueryRowOdbc(const std::string& map, const std::vector<std::string>& values,
                                      const std::string& name, const std::string& slot) {
  const TableEntry* entry = FindTableByName(name);
  if (entry == nullptr || entry->desc() == nullptr) return;
  std::unique_ptr<CTableRecord> record = entry->desc()->make();
  record->GetFieldsFromMap(map, values);
  std::string text;
  record->ToMessage(text);
  const int64_t cost = CostOf(text);
  Reserve(cost, 0);
  Append(SlotNumber(slot), entry->code, std::move(text), cost);
}

std::string CResultSlots::CursorSelect(const CMessageRecord& request, CDbGateway& gateway,
                                      const plat::db::ClientSqlLimit& limit, const Bounds& bounds,
                                      const std::function<void()>& before_query) {
  const int share = bounds.share >= 0 && bounds.share < kShares ? bounds.share : 0;
  CSortByRecord p = Parameters(request);
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string names = p.key1;
  std::string slots = p.content1;
  std::string refused;
  while (!names.empty()) {
    std::string name = NextToken(names, ",");
    std::string slot = NextToken(slots, ",");
    if (!InRange(SlotNumber(slot))) {
      refused = "Select names slot " + slot + ", beyond 0 to 9999";
      continue;
    }
    pairs.emplace_back(name, slot);
  }
  if (refused.empty() && pairs.size() > static_cast<size_t>(kMaxPairs)) {
    refused = "Select names more than 20 tables";
  }
  // Every slot the Select names starts empty, also when the Select is refused.
  for (const auto& pair : pairs) Clear(SlotNumber(pair.second));
  if (!refused.empty()) throw std::invalid_argument(refused);
  if (before_query) before_query();
  std::string note;
  try {
    const std::string query = ExpandDateMacros(p.key2);
    // One statement that writes nothing: whatever it would leave is undone before the
    // next request. Its rows are read as they are rendered, none held beyond the current
    // one (on PostgreSQL through a cursor, a piece at a time).
    plat::db::ClientSql client_sql(gateway.ClientDatabase(), plat::db::Database::ClientAccess::Query, limit);
    std::unique_ptr<plat::db::Recordset> rs = gateway.OpenClientStream(query);
    // Each pair's table, its columns found in the result once for all its rows. A name
    // that is no table of the registry fills nothing.
    struct Target {
      int slot;
      const char* code;
      CRowText text;
    };
    std::vector<Target> targets;
    if (!rs->IsEOF()) {
      targets.reserve(pairs.size());
      for (const auto& pair : pairs) {
        const TableEntry* entry = FindTableByName(pair.first);
        if (entry == nullptr || entry->desc() == nullptr) continue;
        targets.push_back(Target{SlotNumber(pair.second), entry->code, CRowText(*entry->desc(), *rs, gateway.is_odbc())});
      }
    }
    // Every row's message begins with a fresh record's header.
    std::string header;
    CMessageRecord().ToWireText(header);
    // A row is rendered for each pair in turn into `scratch`, kept for the next, and copied
    // from there at its length; what the statement holds so meanwhile (the row's values as
    // the engine holds them, the scratch and the copies of the row not yet taken) is
    // reckoned before each rendering is made, within the statement's allowance.
    const int64_t allowance = StatementAllowance(bounds);
    std::string scratch;
    // The current row rendered for each pair: its slot, table code, text and cost.
    struct Rendered {
      int slot;
      const char* code;
      std::string text;
      int64_t cost;
    };
    std::vector<Rendered> row;
    int n = 0;
    for (; !rs->IsEOF() && n < kMaxRows; ++n) {
      row.clear();
      const int64_t values = targets.empty() ? 0 : rs->RowBytes();
      int64_t held = 0;  // the copies of the row made so far
      int64_t cost = 0;
      bool fits = true;
      for (const Target& target : targets) {
        const size_t bound = header.size() + target.text.Bound(*rs);
        const int64_t room = static_cast<int64_t>(std::max(bound, scratch.capacity()));
        if (allowance > 0 && values + held + room > allowance) {
          note = "its slots hold the first " + std::to_string(n) + " rows: the next would take the " +
                 InMiB(allowance) + " that one Select may hold while it renders a row (twice ResultMemoryLimit)";
          fits = false;
          break;
        }
        if (bound > scratch.capacity()) {
          // Made anew at the size reckoned: a growing text could take twice that.
          std::string().swap(scratch);
          scratch.reserve(bound);
        }
        scratch.assign(header);
        target.text.Append(*rs, scratch);
        std::string text(scratch);  // at its length, as the slot keeps it
        const int64_t one = CostOf(text);
        cost += one;
        if (bounds.connection > 0 && bytes_ + cost > bounds.connection) {
          note = "its slots hold the first " + std::to_string(n) + " rows: the next would pass the " +
                 InMiB(bounds.connection) + " that one connection's results may hold (ResultMemoryLimit)";
          fits = false;
          break;
        }
        held += static_cast<int64_t>(text.capacity());
        row.push_back(Rendered{target.slot, target.code, std::move(text), one});
      }
      if (fits && !Reserve(cost, bounds.total, share)) {
        note = "its slots hold the first " + std::to_string(n) + " rows: the next would pass the " +
               InMiB(bounds.total) +
               (share == 0 ? " that the results of all connections may hold together (TotalResultMemoryLimit)"
                           : " that the results of account set " + std::to_string(share) +
                                 " may hold together (its share of TotalResultMemoryLimit)");
        fits = false;
      }
      if (!fits) break;
      for (Rendered& r : row) Append(r.slot, r.code, std::move(r.text), r.cost, share);
      rs->MoveNext();
    }
    rs.reset();
    client_sql.End();
  } catch (const plat::db::ResultTooLarge& e) {
    // As at a bound: the slots keep the rows before the one too long to read.
    note = std::string("its slots hold the rows before one that could not be read: ") + e.what();
  } catch (...) {
    // A refused query leaves its slots empty, not half filled.
    for (const auto& pair : pairs) Clear(SlotNumber(pair.second));
    throw;
  }
  return note;
}

void CResultSlots::Load(CMessageRecord& reply, const Slot& slot, int index,
                       std::shared_ptr<const std::string>* row_out) {
  const std::string& row = slot.Row(index);
  const std::string::size_type lf = row.find('\n');
  const size_t body = lf == std::string::npos ? 0 : row.size() - lf - 1;
  if (row_out == nullptr && MessageFrameFits('X', body)) {
    reply.FromWireText(row);
    return;
  }
  // The header alone: the body stays in the slot, for the caller to carry or to tell.
  reply.FromWireText(lf == std::string::npos ? row : row.substr(0, lf));
  if (row_out != nullptr) {
    // The row itself, kept with the rows it belongs to for as long as the caller holds it.
    *row_out = std::shared_ptr<const std::string>(slot.rows, &row);
  } else {
    body_left_out_ = body;
  }
}

void CResultSlots::Stepped(const CMessageRecord& request, CMessageRecord& reply, Move move,
                           std::shared_ptr<const std::string>* row_out) {
  const int number = TextToInt(Parameters(request).content1);
  int step = 0;
  int slot = number;
  if (number >= kSlots) {
    step = number / kSlots;
    slot = number % kSlots;
  }
  const bool stepped = number >= kSlots;
  const Slot* s = InRange(slot) ? Find(slot) : nullptr;
  const int c = s ? s->Count() : 0;
  const int p = s ? s->position : 0;
  bool yes = false;
  int target = p;
  switch (move) {
    case Move::MoveNext: yes = stepped && p + step < c; target = p + step; break;
    case Move::MovePrev: yes = stepped && p - step >= 0; target = p - step; break;
    case Move::Next: yes = stepped && p + step <= c; target = p + step; break;
    case Move::Prev: yes = number > 0 && p > step; target = p - step; break;
  }
  // A row must exist for the moves that return one.
  if ((move == Move::Next || move == Move::Prev) && (target < 1 || target > c)) yes = false;
  if (yes && s != nullptr) {
    At(slot).position = target;
    if (move == Move::Next || move == Move::Prev) Load(reply, *s, target - 1, row_out);
  }
  Answer(reply, slot, yes);
  if (move == Move::Next || move == Move::Prev) reply.msgtype = s ? s->tableCode : std::string(" ");
  if (reply.msgtype.empty()) reply.msgtype = " ";
}

void CResultSlots::CursorMoveNext(const CMessageRecord& rq, CMessageRecord& r) { Stepped(rq, r, Move::MoveNext); }
void CResultSlots::CursorMovePrev(const CMessageRecord& rq, CMessageRecord& r) { Stepped(rq, r, Move::MovePrev); }
void CResultSlots::CursorNext(const CMessageRecord& rq, CMessageRecord& r) { Stepped(rq, r, Move::Next); }
void CResultSlots::CursorPrev(const CMessageRecord& rq, CMessageRecord& r) { Stepped(rq, r, Move::Prev); }

void CResultSlots::Fixed(FixedOp op, const CMessageRecord& request, CMessageRecord& reply) {
  const int slot = TextToInt(Parameters(request).content1);
  Slot* s = InRange(slot) ? Find(slot) : nullptr;
  const int c = s ? s->Count() : 0;
  const int p = s ? s->position : 0;
  bool yes = false;
  int row = 0;
  switch (op) {
    case FixedOp::First: yes = c > 0; row = 1; break;
    case FixedOp::Last: yes = c > 0; row = c; break;
    case FixedOp::Current: yes = p > 0 && p <= c; row = p; break;
    case FixedOp::IsEOF: yes = p >= c; break;
    case FixedOp::IsBOF: yes = p <= 1; break;
    case FixedOp::Count: break;
  }
  if (yes && row > 0) {
    s->position = row;
    Load(reply, *s, row - 1, nullptr);
  }
  Answer(reply, slot, yes);
  if (op == FixedOp::Count) reply.dest = FormatInt(c);
}

void CResultSlots::CursorFirst(const CMessageRecord& rq, CMessageRecord& r) { Fixed(FixedOp::First, rq, r); }
void CResultSlots::CursorLast(const CMessageRecord& rq, CMessageRecord& r) { Fixed(FixedOp::Last, rq, r); }
void CResultSlots::CursorCurrent(const CMessageRecord& rq, CMessageRecord& r) { Fixed(FixedOp::Current, rq, r); }
void CResultSlots::CursorIsEOF(const CMessageRecord& rq, CMessageRecord& r) { Fixed(FixedOp::IsEOF, rq, r); }
void CResultSlots::CursorIsBOF(const CMessageRecord& rq, CMessageRecord& r) { Fixed(FixedOp::IsBOF, rq, r); }
void CResultSlots::CursorCount(const CMessageRecord& rq, CMessageRecord& r) { Fixed(FixedOp::Count, rq, r); }

namespace {

using CursorOp = void (CResultSlots::*)(const CMessageRecord&, CMessageRecord&);
const std::pair<const char*, CursorOp> kCursorOps[] = {
    {"MoveNext", &CResultSlots::CursorMoveNext}, {"MovePrev", &CResultSlots::CursorMovePrev},
    {"Next", &CResultSlots::CursorNext},         {"First", &CResultSlots::CursorFirst},
    {"Last", &CResultSlots::CursorLast},         {"Prev", &CResultSlots::CursorPrev},
    {"Current", &CResultSlots::CursorCurrent},   {"IsEOF", &CResultSlots::CursorIsEOF},
    {"IsBOF", &CResultSlots::CursorIsBOF},       {"Count", &CResultSlots::CursorCount},
};

}  // namespace

bool CResultSlots::IsCursorOperation(const std::string& src) {
  for (const auto& op : kCursorOps) {
    if (src == op.first) return true;
  }
  return false;
}

bool CResultSlots::RunCursorOperation(const std::string& src, const CMessageRecord& request,
                                      CMessageRecord& reply) {
  body_left_out_ = 0;
  for (const auto& op : kCursorOps) {
    if (src == op.first) {
      (this->*op.second)(request, reply);
      return true;
    }
  }
  return false;
}

std::string CResultSlots::BulkSend(const CMessageRecord& request, const Bounds& bounds, const WireSink& queue) {
  const int share = bounds.share >= 0 && bounds.share < kShares ? bounds.share : 0;
  CSortByRecord p = Parameters(request);
  std::string list = p.content1;
  const int passes = TextToInt(NextToken(list, ","));
  const int direction = TextToInt(NextToken(list, ","));
  std::vector<int> slots;
  while (!list.empty()) slots.push_back(TextToInt(NextToken(list, ",")));
  if (slots.size() > static_cast<size_t>(kMaxBulkSlots)) {
    throw std::invalid_argument("SetMsgNum lists more than 30 slots");
  }
  for (int slot : slots) {
    if (!InRange(slot)) throw std::invalid_argument("SetMsgNum names a slot beyond 0 to 9999");
  }

  // Every message is `m`'s header with the body of `row` (none before the first row): the
  // row's body is carried from its slot, neither copied into `m` nor into the message,
  // whose own text is its header alone. What a message takes is counted in the share from
  // its making until its last holder lets it go; a row's message that would pass `bound`
  // is not made (false).
  CMessageRecord m;
  std::shared_ptr<const std::string> row;
  auto send = [&](int64_t bound) {
    m.size = m.size == kSizeEnciphered ? kSizeEnciphered : kSizeScrambled;
    std::string text;
    m.ToWireText(text);
    std::shared_ptr<const std::string> head = plat::memory::Counted(std::move(text), share, bound);
    if (!head) return false;
    const std::string::size_type lf = row ? row->find('\n') : std::string::npos;
    if (lf == std::string::npos) {
      queue(m.size, std::move(head), nullptr, 0);
    } else {
      queue(m.size, std::move(head), row, lf + 1);
    }
    return true;
  };
  m.msgtype = "BS";
  send(0);
  m.msgtype = "SB";
  m.msgcode = "RRR";
  m.sendto = "begin";
  m.recvfrom = "0";
  send(0);

  std::string note;
  int counted = 0;
  if ((direction == 1 || direction == 2) && slots.empty()) {
    // Passes over no slot move nothing and find no end: each would count, so the count is
    // the passes asked for, without making them.
    m.dest = "Y";
    counted = std::max(passes, 0);
  } else if (direction == 1 || direction == 2) {
    m.dest = "Y";
    CSortByRecord step = p;
    while (counted < passes && m.dest != "N" && note.empty()) {
      for (int slot : slots) {
        step.content1 = FormatInt(slot + kSlots);
        CMessageRecord rq;
        step.ToText(rq);
        // A step whose message cannot be made is undone: the cursor stays on the last row
        // sent, and the end messages are as after it.
        const CMessageRecord before = m;
        const std::shared_ptr<const std::string> before_row = row;
        const Slot* s = InRange(slot) ? Find(slot) : nullptr;
        const int before_position = s ? s->position : 0;
        Stepped(rq, m, direction == 1 ? Move::Next : Move::Prev, &row);
        m.msgcode = "RRR";
        if (m.dest != "N" && !send(bounds.total)) {
          if (s != nullptr) At(slot).position = before_position;
          m = before;
          row = before_row;
          note = "its messages stop after " + std::to_string(counted) + " passes: the next would pass the " +
                 InMiB(bounds.total) +
                 (share == 0 ? " that the results of all connections may hold together (TotalResultMemoryLimit)"
                             : " that the results of account set " + std::to_string(share) +
                                   " may hold together (its share of TotalResultMemoryLimit)");
          break;
        }
      }
      if (m.dest != "N" && note.empty()) ++counted;
    }
  }
  m.msgtype = "SB";
  m.msgcode = "RRR";
  m.sendto = "end";
  m.recvfrom = FormatInt(counted);
  send(0);
  m.msgtype = "BE";
  m.sendto = " ";
  send(0);
  return note;
}

void ExecuteSqlRequest(const CMessageRecord& request, CDbGateway& gateway, const plat::db::ClientSqlLimit& limit) {
  const std::string statement = ExpandDateMacros(Parameters(request).key1);
  // An index of the set's tables, or their statistics, which only their owner makes.
  if (gateway.RunForClient(statement, limit)) return;
  plat::db::ClientSql client_sql(gateway.ClientDatabase(), plat::db::Database::ClientAccess::Statements, limit);
  gateway.ExecuteClientSql(statement);
  client_sql.End();
}
