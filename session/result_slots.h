// The numbered result slots of one connection: a "Select" renders the rows of a client's
// query, as records of named tables, into slots; the cursor requests page through them
// and the bulk send streams them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "message/message.h"
#include "platform/memory_shares.h"

class CDbGateway;
namespace plat::db {
struct ClientSqlLimit;
}

class CResultSlots {
 public:
  static constexpr int kSlots = 10000;
  static constexpr int kMaxPairs = 20;
  static constexpr int kMaxRows = 30000;
  static constexpr int kMaxBulkSlots = 30;

  // The bytes that result slots may hold (0: no bound): those of one connection, and those
  // of all connections together (TotalBytes) whose rows count in the same share: one for
  // every connection (0), or one for each account set (1..19), each bounded by `total`.
  struct Bounds {
    int64_t connection = 0;
    int64_t total = 0;
    int share = 0;
  };
  static constexpr int kShares = plat::memory::kShares;

  // Runs the query of a "Select" into its slots; answers nothing. The query is client SQL
  // of one statement that writes nothing (plat::db::ClientSql, ClientAccess::Query), read
  // row by row as it is rendered. A query the database or the server refuses leaves the
  // named slots empty and raises DbError for the caller's log; a request beyond the limits
  // (slot numbers, pairs) raises std::invalid_argument. `limit` stops a query that runs too
  // long; it then fills no slot either. As the 30,000-row cap does, `bounds` keep the rows
  // that fit: the query is read no further once the next row, rendered into all the named
  // slots, would pass either bound, and the slots keep the rows before it; so too at a row
  // whose values and rendering would take the Select past what one running Select may hold
  // meanwhile (twice `bounds.connection`), reckoned before the rendering is made. The
  // return says so for the log ("" when no bound was reached). `before_query`, when given,
  // runs once the named slots are empty, before the query starts; what it raises ends the
  // Select.
  std::string CursorSelect(const CMessageRecord& request, CDbGateway& gateway, const plat::db::ClientSqlLimit& limit,
                           const Bounds& bounds, const std::function<void()>& before_query = nullptr);

  // The ten cursor operations; each fills the fresh `reply`.
  void CursorMoveNext(const CMessageRecord& request, CMessageRecord& reply);
  void CursorMovePrev(const CMessageRecord& request, CMessageRecord& reply);
  void CursorNext(const CMessageRecord& request, CMessageRecord& reply);
  void CursorPrev(const CMessageRecord& request, CMessageRecord& reply);
  void CursorFirst(const CMessageRecord& request, CMessageRecord& reply);
  void CursorLast(const CMessageRecord& request, CMessageRecord& reply);
  void CursorCurrent(const CMessageRecord& request, CMessageRecord& reply);
  void CursorIsEOF(const CMessageRecord& request, CMessageRecord& reply);
  void CursorIsBOF(const CMessageRecord& request, CMessageRecord& reply);
  void CursorCount(const CMessageRecord& request, CMessageRecord& reply);

  // Whether `src` names one of the ten cursor operations.
  static bool IsCursorOperation(const std::string& src);
  // Runs the cursor operation named by `src`; false when `src` names none. A row whose body
  // no frame could hold is not copied into `reply`: BodyLeftOut() then tells its length,
  // and the answer is the refusal of a row too long (the header alone is in `reply`).
  bool RunCursorOperation(const std::string& src, const CMessageRecord& request, CMessageRecord& reply);
  size_t BodyLeftOut() const { return body_left_out_; }

  // Renders a row of values, found by the column map of OdbcFieldMap, as a record of table
  // `name` and appends it to the slot.
  void AppendQueryRowOdbc(const std::string& map, const std::vector<std::string>& values,
                          const std::string& name, const std::string& slot);

  // A message rendered as the reply queue sends it: its size word, its wire text, and the
  // rest of its text from `tail_at` on in `tail` (null: none).
  using WireSink = std::function<void(int32_t size, std::shared_ptr<const std::string> wire,
                                      std::shared_ptr<const std::string> tail, size_t tail_at)>;
  // "SetMsgNum": queues "BS", "SB" begin, the rows, "SB" end and "BE" through `queue`. A
  // message's text is its header; the row it carries is its tail, shared with the slot's
  // rows and not copied: the slot's rows stay, counted in TotalBytes, until the last
  // message that carries one of them has gone, whatever becomes of the slot meanwhile.
  // What each message takes of its own is counted in the share of `bounds` until it has
  // gone; the passes stop before a row whose message would pass that share's bound, the
  // cursor left on the last row sent, and the return says so for the log ("" when none
  // was reached).
  std::string BulkSend(const CMessageRecord& request, const Bounds& bounds, const WireSink& queue);

  // Slot state, for the tests and the log.
  int RowCount(int slot) const;
  int Position(int slot) const;
  std::string TableCode(int slot) const;
  // The bytes that this object's slots hold (rows shared with a copy count for each).
  int64_t Bytes() const { return bytes_; }
  // The bytes that every share holds now (plat::memory): the rows of every connection's
  // slots, each row once however many copies share it, counted from the moment a row is
  // taken until the last slot that holds it goes, on whichever thread that is, with the
  // messages and output counted beside them.
  static int64_t TotalBytes();

 private:
  // The rows of a slot, shared by copies of the slots (a session state saved for a rerun)
  // until one of them fills the slot again, so a copy costs the slots, not their rows. What
  // they hold is in TotalBytes for as long as they live.
  class Rows {
   public:
    explicit Rows(int share = 0) : share_(share) {}
    Rows(const Rows& other);
    Rows& operator=(const Rows&) = delete;
    ~Rows();
    // Takes `text`, whose `cost` is in TotalBytes already.
    void Add(std::string text, int64_t cost) {
      texts_.push_back(std::move(text));
      bytes_ += cost;
    }
    size_t size() const { return texts_.size(); }
    const std::string& operator[](size_t index) const { return texts_[index]; }
    int64_t bytes() const { return bytes_; }

   private:
    std::vector<std::string> texts_;
    int64_t bytes_ = 0;
    int share_ = 0;  // the part of the total its bytes count in
  };
  struct Slot {
    std::shared_ptr<Rows> rows;
    std::string tableCode;
    int position = 0;
    int Count() const { return rows ? static_cast<int>(rows->size()) : 0; }
    const std::string& Row(int index) const { return (*rows)[static_cast<size_t>(index)]; }
  };
  enum class Move { MoveNext, MovePrev, Next, Prev };
  enum class FixedOp { First, Last, Current, IsEOF, IsBOF, Count };

  Slot& At(int slot) { return slots_[slot]; }
  const Slot* Find(int slot) const;
  Slot* Find(int slot) {
    auto it = slots_.find(slot);
    return it == slots_.end() ? nullptr : &it->second;
  }
  // Loads row `index` of the slot into `reply`: with `row_out`, its header alone, the row
  // itself in *row_out (sharing the slot's rows); else the whole row, but for a body that
  // no frame could hold (body_left_out_).
  void Load(CMessageRecord& reply, const Slot& slot, int index, std::shared_ptr<const std::string>* row_out);
  void Stepped(const CMessageRecord& request, CMessageRecord& reply, Move move,
               std::shared_ptr<const std::string>* row_out = nullptr);
  void Fixed(FixedOp op, const CMessageRecord& request, CMessageRecord& reply);
  // Appends a row whose cost is in TotalBytes already, in `share`.
  void Append(int slot, const std::string& code, std::string text, int64_t cost, int share = 0);
  // Empties a slot.
  void Clear(int slot);

  // Only slots that ever held rows or were named take memory.
  std::unordered_map<int, Slot> slots_;
  int64_t bytes_ = 0;  // what the rows of slots_ hold
  size_t body_left_out_ = 0;  // of the last cursor operation's row
};

// "ExecuteSQL" and "Delete": run the statement in key1 of the request's parameter record
// after expanding its date macros, as client SQL (plat::db::ClientSql): it acts on the
// account set's data and schema only and controls no transaction; `limit` stops it when it
// runs too long. Raises DbError when the database or the server refuses or stops it.
void ExecuteSqlRequest(const CMessageRecord& request, CDbGateway& gateway, const plat::db::ClientSqlLimit& limit);
