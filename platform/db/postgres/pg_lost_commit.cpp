// The settling of a PostgreSQL connection's lost commits (pg_lost_commit.h): the marks of
// its commits set up once, and the look-up of a commit lost with its connection.
#include "platform/db/postgres/pg_lost_commit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/db/postgres/pg_link.h"

namespace plat::db::pg {

namespace {

using Clock = std::chrono::steady_clock;

// A token that no other connection has: 128 random bits in hex.
std::string MarkToken() {
  std::random_device random;
  std::string text;
  for (int i = 0; i < 4; ++i) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
    text += hex;
  }
  return text;
}

// A generation of the table of commit marks (odbc::kMarksGenerationLink): 62 random bits.
long long MarksGeneration() {
  std::random_device random;
  const unsigned long long high = random();
  const unsigned long long bits = (high << 32 | random()) & 0x3FFFFFFFFFFFFFFFull;
  return static_cast<long long>(bits);
}

}  // namespace

void LostCommits::KeepMarks(const Run& run, const std::function<bool()>& lost, bool client) {
  bool usable = false;
  std::optional<long long> generation;
  std::string backend;
  client_ = client;
  try {
    // The client role makes nothing: its backend's pid, the usable functions, then the
    // generation.
    run(client ? std::string("SELECT pg_backend_pid();") + odbc::kClientMarksUsable + ";" +
                     odbc::kClientMarksGeneration
               : odbc::MarksSetUp(MarksGeneration()) + ";" + odbc::kMarksUsable + ";" + odbc::kMarksGeneration,
        [&](int statement, const PGresult* r) {
          const ExecStatusType status = PQresultStatus(r);
          if ((status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) || PQntuples(r) != 1) return;
          if (statement == 0 && client && !PQgetisnull(r, 0, 0)) backend = PQgetvalue(r, 0, 0);
          if (statement == 1) usable = std::strcmp(PQgetvalue(r, 0, 0), "t") == 0;
          if (statement == 2 && !PQgetisnull(r, 0, 0)) generation = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
        });
  } catch (const DbError&) {
    if (lost()) throw;
  }
  // The client role's token begins with its backend's pid: the function that writes its
  // marks writes none for a token of another backend's (odbc::ClientMarkFunctions).
  marks_ = usable && generation.has_value() && (!client || !backend.empty());
  generation_ = generation.value_or(0);
  link_ = client ? backend + "." + MarkToken() : MarkToken();
}

void LostCommits::TakeMarks(const LostCommits& other) {
  marks_ = other.marks_;
  client_ = other.client_;
  link_ = other.link_;
  generation_ = other.generation_;
}

std::vector<Value> LostCommits::MarkParams() const {
  if (!marks_) return {};
  return {Value::Text(link_), Value::Long(seq_)};
}

void LostCommits::Lost(const std::string& xid, const std::string& backend) {
  lost_ = odbc::LostCommit{xid, backend, link_, seq_, marks_, generation_, client_, Clock::now()};
}

CommitOutcome LostCommits::Outcome(Database& db, const odbc::XactFunctions& xact, int server_major,
                                   Clock::time_point deadline) {
  if (!lost_) return CommitOutcome::Unknown;
  if (Clock::now() - lost_->at > std::chrono::hours(odbc::kMarksKeptHours / 2)) {
    lost_.reset();  // its mark may be pruned: never to be known
    return CommitOutcome::Unknown;
  }
  // The look-up's statements wait on the database until its deadline, the end of its
  // requests' one deadline: past it their connection is ended, no grace after it. One asked
  // for with no time left (a look-up in the background, its requests long answered) gets a
  // few seconds.
  const Clock::time_point now = Clock::now();
  StepTime bound;
  if (deadline > now) {
    bound.cancel = bound.end = deadline;
  } else {
    bound.cancel = now + kLookUpLeast;
    bound.end = bound.cancel + kHardEndGrace;
  }
  ServingLimit limit(bound);
  const odbc::LostCommit lost = *lost_;
  const std::optional<CommitOutcome> verdict = odbc::LookUpLostCommit(db, xact, server_major, lost, deadline);
  if (!verdict) return CommitOutcome::Unknown;
  lost_.reset();
  return *verdict;
}

}  // namespace plat::db::pg
