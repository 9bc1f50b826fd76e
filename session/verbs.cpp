#include "session/verbs.h"

#include <iterator>
#include <string>
#include <vector>

#include "session/result_slots.h"
#include "tables/registry.h"

namespace {

// Any message type, code or source.
constexpr const char* kAny = nullptr;
// A source that names one of the cursor operations (compared as this pointer).
constexpr const char* kCursorOperation = "<cursor operation>";

constexpr bool kBeside = true;        // may run on a reader thread
constexpr bool kOnSetThread = false;  // runs on the set's thread, in a pass
constexpr bool kHashes = true;        // a password in the row is hashed first

struct Row {
  const char* table;  // the table by name, matched by its code; kAny: any
  const char* code;
  const char* src;
  Verb verb;
};

using A = VerbAccess;
using H = VerbHandler;
constexpr VerbWait kSessionSet = VerbWait::SessionSet;
constexpr VerbWait kLoginSet = VerbWait::LoginSet;

// In matching order: a request's verb is the first row that it matches.
const Row kRows[] = {
    // table           code   source            handler              access             thread        wait         password
    {"Admin",          "LN",  kAny,             {H::BelowDispatcher, A::None,           kOnSetThread, kLoginSet,   false}},
    {"Admin",          kAny,  kAny,             {H::BelowDispatcher, A::None,           kOnSetThread, kSessionSet, false}},
    {kAny,             "D1",  "Delete",         {H::Statement,       A::OwnTransaction, kOnSetThread, kSessionSet, false}},
    {kAny,             "D1",  kAny,             {H::Dropped,         A::None,           kOnSetThread, kSessionSet, false}},
    {kAny,             "E1",  "ExecuteSQL",     {H::Statement,       A::OwnTransaction, kOnSetThread, kSessionSet, false}},
    {kAny,             "E1",  kAny,             {H::Dropped,         A::None,           kOnSetThread, kSessionSet, false}},
    {"GenericConfig",  "R1",  kAny,             {H::NextNumber,      A::Write,          kOnSetThread, kSessionSet, false}},
    {kAny,             "R1",  kAny,             {H::Read,            A::Read,           kBeside,      kSessionSet, false}},
    {kAny,             "S1",  "Select",         {H::Read,            A::Read,           kBeside,      kSessionSet, false}},
    {kAny,             "S1",  "SetMsgNum",      {H::Read,            A::None,           kBeside,      kSessionSet, false}},
    {kAny,             "S1",  kCursorOperation, {H::Read,            A::None,           kBeside,      kSessionSet, false}},
    // No cursor operation: served on the set's thread, where it answers nothing.
    {kAny,             "S1",  kAny,             {H::Read,            A::None,           kOnSetThread, kSessionSet, false}},
    {"InstantMessage", "W1",  kAny,             {H::InstantMessage,  A::None,           kOnSetThread, kSessionSet, false}},
    {"UserInfo",       "W1",  kAny,             {H::Save,            A::Write,          kOnSetThread, kSessionSet, kHashes}},
    {kAny,             "W1",  kAny,             {H::Save,            A::Write,          kOnSetThread, kSessionSet, false}},
    {kAny,             "D3",  kAny,             {H::Delete,          A::Write,          kOnSetThread, kSessionSet, false}},
    {"UserInfo",       "RRU", kAny,             {H::StoreUser,       A::Write,          kOnSetThread, kSessionSet, kHashes}},
    {kAny,             kAny,  kAny,             {H::Nothing,         A::None,           kOnSetThread, kSessionSet, false}},
};

// A row with its table's code looked up in the registry.
struct Resolved {
  std::string type;  // empty: any
  const Row* row;
};

const std::vector<Resolved>& Rows() {
  static const std::vector<Resolved> rows = [] {
    std::vector<Resolved> out;
    for (const Row& r : kRows) out.push_back({r.table == kAny ? std::string() : TableCodeOf(r.table), &r});
    return out;
  }();
  return rows;
}

bool Matches(const Resolved& r, const CMessageRecord& request) {
  const Row& row = *r.row;
  if (row.code != kAny && request.msgcode != row.code) return false;
  if (row.table != kAny && request.msgtype != r.type) return false;
  if (row.src == kAny) return true;
  if (row.src == kCursorOperation) return CResultSlots::IsCursorOperation(request.src);
  return request.src == row.src;
}

}  // namespace

const Verb& VerbOf(const CMessageRecord& request) {
  for (const Resolved& r : Rows()) {
    if (Matches(r, request)) return r.row->verb;
  }
  return kRows[std::size(kRows) - 1].verb;  // the last row matches everything
}
