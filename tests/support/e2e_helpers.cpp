/*
 * Builds the records and messages that end-to-end tests send to a running server, and drives
 * client sessions to send them and check the answers. A request starts as a table record, which
 * RecordMessage turns into a message; Ask sends it and returns the reply, whose dest is "Y" when
 * accepted. Load helpers skip Ask and read answers in batches through NextAnswer, which passes
 * over change notifications ("TS"). EngineServer ties a server process to its database: Prepare
 * comes first, then OwnRole where wanted, then Start, because Config reads what the first two have
 * set.
 */
#include "tests/support/e2e_helpers.h"

#include <chrono>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "platform/text.h"
#include "tables/collaboration/InstantMessage.h"
#include "tables/partners/DistrictCode.h"
#include "tables/registry.h"
#include "tables/system/Admin.h"
#include "tables/system/GenericConfig.h"
#include "tables/system/Report2.h"
#include "tables/system/SortBy.h"
#include "tables/system/UserInfo.h"
#include "tests/support/table_template.h"

namespace testsupport {

// The fields are joined by dots: with the defaults the text is "admin.", the password, then
// ".1.0.001" for set 1, no synchronisation and company 001.
std::string AdminLogin(int account_set, const std::string& sync_date) {
  return std::string("admin.") + ServerProcess::kAdminPassword + "." + std::to_string(account_set) + "." + sync_date +
         ".001";
}

std::string UserLogin(const std::string& id, const std::string& company, const std::string& sync_date,
                      int account_set) {
  return id + ".pw-" + id + "." + std::to_string(account_set) + "." + sync_date + "." + company;
}

CMessageRecord UserSave(const std::string& id, const std::string& company, const std::string& department,
                        const std::optional<std::string>& password) {
  CUserInfoRecord u;
  u.userid = id;
  u.CompCode = company;
  u.username = "User " + id;
  u.status = GBK_TEXT("正常");
  u.userright = "user";
  u.DepCode = department;
  // Only an absent password gets the default; an empty string that was passed in stays empty.
  u.userpassword = password.value_or("pw-" + id);
  return RecordMessage(u, "UR", "W1");
}

void SaveUser(SessionClient& admin, const std::string& id, const std::string& company, const std::string& department,
              const std::optional<std::string>& password) {
  const CMessageRecord reply = Ask(admin, UserSave(id, company, department, password));
  EXPECT_EQ(reply.dest, "Y") << id << ": " << reply.reject;
}

// A refused login is recorded as a failure, yet the client is still returned, so the result is not
// null here, unlike in the overload that takes a ServerProcess. ASSERT macros cannot be used in a
// function that returns a value.
std::unique_ptr<SessionClient> LoggedIn(int port, const std::string& login, std::vector<CMessageRecord>* sync) {
  auto c = std::make_unique<SessionClient>();
  EXPECT_TRUE(c->Connect(port));
  const std::string answer = c->Login(login, "1.03", sync);
  EXPECT_EQ(answer.substr(0, 2), "Y:") << login << ": " << answer;
  return c;
}

std::unique_ptr<SessionClient> LoggedIn(const ServerProcess& server, const std::string& login) {
  auto c = std::make_unique<SessionClient>();
  const std::string answer = c->Connect(server.port()) ? c->Login(login) : "<no connection>";
  if (answer.substr(0, 2) == "Y:") return c;
  ADD_FAILURE() << login << ": " << answer << "\n" << server.Output();
  return nullptr;
}

bool WaitForNewSetsOpen(const ServerProcess& server, std::initializer_list<int> sets) {
  for (int set : sets) {
    // The colon ends the set number, so the text for set 1 does not match the line of set 12. The
    // sets are awaited one after the other, and the first that fails ends the wait.
    if (!server.WaitForOutput("账套" + std::to_string(set) + ": administrator admin, password from ")) return false;
  }
  return true;
}

CMessageRecord Ask(SessionClient& client, const CMessageRecord& request) {
  CMessageRecord reply;
  EXPECT_TRUE(client.Request(request, reply)) << request.msgtype << " " << request.msgcode;
  return reply;
}

bool NextAnswer(SessionClient& client, CMessageRecord& answer) {
  while (client.Next(answer)) {
    if (answer.msgcode != "TS") return true;
  }
  return false;
}

CMessageRecord NextAnswer(SessionClient& client) {
  CMessageRecord m;
  if (NextAnswer(client, m)) return m;
  // A fresh record is returned because m may still hold the last change notification passed over.
  ADD_FAILURE() << "no answer";
  return CMessageRecord();
}

// Reads while bytes are pending and drops what it reads, so a test that needs an answer's content
// must use NextAnswer instead. With "TS", "W2", "TS" pending the result is 1; if the connection's
// end follows them, Next fails and the result is 2.
int AnswersCame(SessionClient& client) {
  int answers = 0;
  CMessageRecord m;
  while (client.HasPendingBytes()) {
    if (!client.Next(m)) return answers + 1;
    if (m.msgcode != "TS") ++answers;
  }
  return answers;
}

bool Answered(SessionClient& client) { return AnswersCame(client) > 0; }

// The order on the one connection is what counts: the file request must follow the message. A
// failed ASSERT leaves this helper alone, and the calling test runs on unless it checks for fatal
// failures.
void SendQueued(SessionClient& client, const CMessageRecord& request) {
  ASSERT_TRUE(client.SendMessage(request, 'X'));
  ASSERT_TRUE(client.SendFrame('K', "no-such-file"));
  Frame refused;
  ASSERT_TRUE(client.NextFrame("L", refused));
  ASSERT_EQ(refused.payload, "N");
}

void SendLoginQueued(SessionClient& client, const CMessageRecord& login, HoldPoint& queued) {
  // Arming comes before the send, as the worker could otherwise pass the point before it is armed
  // and WaitHeld would wait for nothing. Disarming before the release keeps later logins from
  // being held.
  queued.Arm();
  ASSERT_TRUE(client.SendMessage(login, 'X'));
  ASSERT_TRUE(queued.WaitHeld());
  queued.Disarm();
  queued.Release();
}

// GoogleTest needs unique names of letters, digits and underscores. Any reader count other than 0
// gives "_Readers", so two such counts for one engine would collide.
std::string EngineReadersName(const ::testing::TestParamInfo<EngineReaders>& info) {
  return std::string(testdb::KindName(std::get<0>(info.param))) +
         (std::get<1>(info.param) == 0 ? "_MainThread" : "_Readers");
}

// The record's table must be in the registry, as the lookup's result is dereferenced directly.
std::string CodeOf(const CTableRecord& record) { return FindTableByName(record.desc().name)->code; }

std::string Save(SessionClient& client, const CTableRecord& row) {
  return Ask(client, RecordMessage(row, CodeOf(row), "W1")).dest;
}

std::string Delete(SessionClient& client, const CTableRecord& row, std::string* reject) {
  const CMessageRecord reply = Ask(client, RecordMessage(row, CodeOf(row), "D3"));
  if (reject != nullptr) *reject = reply.reject;
  return reply.dest;
}

// The row is made from the key's own table description, so its dynamic type is that of the key,
// and the key itself stays unchanged.
std::unique_ptr<CTableRecord> ReadRow(SessionClient& client, const CTableRecord& key) {
  const CMessageRecord reply = Ask(client, RecordMessage(key, CodeOf(key), "R1"));
  if (reply.dest != "Y") return nullptr;
  std::unique_ptr<CTableRecord> row = key.desc().make();
  row->FromText(reply);
  return row;
}

std::unique_ptr<SessionClient> LoginOnceServed(ServerProcess& server, const std::string& login,
                                               std::vector<CMessageRecord>* sync) {
  // The limit is checked between attempts, so one already under way may end after it. A refused
  // login is tried again on a new connection, but a failed connect gives up at once.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90 * TimeScale());
  while (std::chrono::steady_clock::now() < limit) {
    auto c = std::make_unique<SessionClient>();
    if (!c->Connect(server.port())) return nullptr;
    // Drops what a refused attempt may have left, so that the caller sees the accepted login's
    // messages alone.
    if (sync != nullptr) sync->clear();
    if (c->Login(login, "1.03", sync).substr(0, 2) == "Y:") return c;
  }
  return nullptr;
}

CMessageRecord ParameterRequest(const std::string& msgcode, const std::string& src, const std::string& key1,
                                const std::string& key2, const std::string& content1) {
  CSortByRecord p;
  p.key1 = key1;
  p.key2 = key2;
  p.content1 = content1;
  return RecordMessage(p, "SB", msgcode, src);
}

CMessageRecord Statement(const std::string& sql) { return ParameterRequest("E1", "ExecuteSQL", sql); }

// For tests that send the login themselves, as SendLoginQueued does, and read its answer later.
// The version "1.03" is the one LoggedIn passes.
CMessageRecord LoginMessage(const std::string& login) {
  CAdminRecord admin;
  admin.testreqid = "1.03";
  admin.text = login;
  return RecordMessage(admin, "AD", "LN");
}

CMessageRecord DistrictSave(const std::string& code, const std::string& name) {
  CDistrictCodeRecord r;
  r.DistCode = code;
  r.CompCode = "001";
  r.DistName = name;
  return RecordMessage(r, "10", "W1");
}

CMessageRecord DistrictRead(const std::string& code) {
  CDistrictCodeRecord r;
  r.DistCode = code;
  r.CompCode = "001";
  return RecordMessage(r, "10", "R1");
}

void SendMessagesWhile(int port, const std::string& sender, const std::string& receiver, size_t bytes,
                       int in_flight, const std::atomic<bool>& pouring, std::atomic<long>& taken,
                       std::atomic<long>& refused) {
  auto client = LoggedIn(port, UserLogin(sender));
  ASSERT_TRUE(client);
  CInstantMessageRecord im;
  im.SenderID = sender;
  im.ReceiverID = receiver;
  im.Content = std::string(bytes, 'c');
  // The flag is read between batches, so the answers of a batch already sent are still collected
  // before the loop ends. The sender must have been saved with the default password.
  for (int n = 0; pouring; ++n) {
    for (int k = 0; k < in_flight; ++k) {
      // Sender, round and position make the key unique: the fourth message of u1's first round is
      // "mu1-0-3".
      im.IDKey = "m" + sender + "-" + std::to_string(n) + "-" + std::to_string(k);
      ASSERT_TRUE(client->SendMessage(RecordMessage(im, "IM", "W1"), 'X'));
    }
    for (int k = 0; k < in_flight; ++k) {
      CMessageRecord answer;
      ASSERT_TRUE(NextAnswer(*client, answer));
      ASSERT_EQ(answer.msgcode, "W2");
      (answer.dest == "Y" ? taken : refused)++;
    }
    // Emptied after each batch so that the list does not grow over a long run.
    client->changes.clear();
  }
}

void SaveDistrictsWhile(int port, const std::string& user, int in_flight, const std::atomic<bool>& pouring,
                        std::atomic<long>& saves, std::atomic<int>* started) {
  auto writer = LoggedIn(port, UserLogin(user));
  ASSERT_TRUE(writer);
  for (int n = 0; pouring; ++n) {
    for (int k = 0; k < in_flight; ++k) {
      // The round number wraps at 500, so round 500 saves the codes of round 0 again. With 4 in
      // flight a writer uses at most 2000 codes, however long it runs.
      const std::string code = user + "-" + std::to_string(n % 500) + "-" + std::to_string(k);
      ASSERT_TRUE(writer->SendMessage(DistrictSave(code, std::string(20, 'n')), 'X'));
    }
    for (int k = 0; k < in_flight; ++k) {
      CMessageRecord answer;
      ASSERT_TRUE(NextAnswer(*writer, answer));
      EXPECT_EQ(answer.dest, "Y");
      ++saves;
    }
    // Raised once per writer, so a test with several writers can wait until the count equals their
    // number.
    if (n == 0 && started != nullptr) ++*started;
    writer->changes.clear();
  }
}

CRecordInRecord Receipt(const std::string& code) {
  CRecordInRecord r;
  r.RICode = code;
  r.VouchType = "01";
  r.CompCode = "001";
  return r;
}

// The line's id doubles as the item code, whereas testdocs::ReceiptLine defaults to the shared
// item "I1"; lines with different ids therefore do not add to each other's stock.
CRecordInsRecord ReceiptLine(const std::string& id, const std::string& receipt, double qty) {
  CRecordInsRecord l;
  l.IDKey = id;
  l.RICode = receipt;
  l.WhCode = "W1";
  l.InvCode = id;
  l.Qty = qty;
  l.UnitCost = 10;
  return l;
}

// The command travels as the save of an "RB" row. The account set is named in the row itself,
// apart from the one the sending client logged in to.
CMessageRecord MonthEndCommand(int account_set) {
  CReport2Record command;
  command.idkey = "month";
  command.text1 = "DoCurrentStockMonth";
  command.text2 = std::to_string(account_set);
  command.text3 = "2026-02";
  command.text4 = "2026-03";
  return RecordMessage(command, "RB", "W1");
}

std::string OdbcSetsConfig(const std::vector<const testdb::Place*>& places) {
  std::string config = "DataCount " + std::to_string(places.size()) + "\n";
  for (size_t i = 0; i < places.size(); ++i) {
    // Sets are numbered from 1, so places[0] fills ODBCFlag1, DataServer1, UID1 and PWD1.
    const std::string n = std::to_string(i + 1);
    config += "ODBCFlag" + n + " Y\nDataServer" + n + " " + places[i]->dsn() + "\nUID" + n + " " + places[i]->uid() +
              "\nPWD" + n + " " + places[i]->pwd() + "\n";
  }
  const std::string base = ServerProcess::Config(1);
  // The settings from "MessageBlock" on are taken over from the one-set configuration, and the set
  // lines before it are replaced by those built above. The word must occur there, or substr throws
  // std::out_of_range.
  return config + base.substr(base.find("MessageBlock"));
}

namespace {

// A size line of /proc/<pid>/status ("VmHWM:", "VmRSS:"), in bytes; -1 when unknown.
long long StatusBytes(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The kernel gives these sizes in kB: "VmRSS:  2048 kB" is read as 2048 and returned as
    // 2097152. A process that has ended has no such file, which leads to -1.
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + field.size()) * 1024;
  }
  return -1;
}

}  // namespace

long long PeakMemory(int pid) { return StatusBytes(pid, "VmHWM:"); }

long long ResidentMemory(int pid) { return StatusBytes(pid, "VmRSS:"); }

// The order matters: the server lets go of its connections first, then the database goes, and the
// role last, because PostgreSQL refuses to drop a role that still owns a database. The drop uses
// the cluster's own data source, as the place no longer exists.
EngineServer::~EngineServer() {
  server_.Stop();
  place_.reset();
  if (role_.empty()) return;
  try {
    plat::db::OpenOdbc("ODBC;DSN=" + std::string(std::getenv("LEDGER_TEST_PG_DSN")) + ";UID=" +
                       std::getenv("LEDGER_TEST_PG_UID") + ";PWD=" + std::getenv("LEDGER_TEST_PG_PWD"))
        ->ExecuteBound("DROP ROLE IF EXISTS " + role_, {});
  } catch (const plat::db::DbError&) {
  }
}

std::string EngineServer::OwnRole() {
  static int roles = 0;
  // Roles belong to the whole cluster, so the process id keeps test processes apart and the
  // counter keeps the servers of one process apart, as in "ledger_set_4711_2".
  role_ = "ledger_set_" + std::to_string(::getpid()) + "_" + std::to_string(++roles);
  std::random_device random;
  role_password_ = "pw" + std::to_string(random()) + std::to_string(random());
  auto db = Direct();
  // CREATE ROLE takes no bound parameters, so name and password stand in the text; both consist of
  // lowercase letters, digits and, in the name, underscores. The block after it changes the owner
  // of the whole current database, which fits because Prepare gives the place a database of its
  // own. to_regnamespace yields null for a missing schema, where a cast to regnamespace would
  // raise an error.
  db->ExecuteBound("CREATE ROLE " + role_ + " LOGIN NOSUPERUSER PASSWORD '" + role_password_ + "'", {});
  // The database's owner owns its schema public; the server makes its own schema where
  // missing, and the functions it calls are kept up to date by their owner.
  db->ExecuteBound("DO $$ DECLARE r record; BEGIN "
              "EXECUTE format('ALTER DATABASE %I OWNER TO " + role_ + "', current_database()); "
              "FOR r IN SELECT c.oid::regclass AS t FROM pg_class c WHERE c.relkind IN ('r', 'p') AND "
              "c.relnamespace IN ('public'::regnamespace, to_regnamespace('ledger_server')) LOOP "
              "EXECUTE format('ALTER TABLE %s OWNER TO " + role_ + "', r.t); END LOOP; "
              "FOR r IN SELECT p.oid::regprocedure AS f FROM pg_proc p WHERE p.pronamespace = 'public'::regnamespace "
              "LOOP EXECUTE format('ALTER ROUTINE %s OWNER TO " + role_ + "', r.f); END LOOP; "
              "IF to_regnamespace('ledger_server') IS NOT NULL THEN "
              "ALTER SCHEMA ledger_server OWNER TO " + role_ + "; END IF; END $$",
                   {});
  return role_;
}

// SQLite needs no place, so a null place_ is what tells Config and Direct that the set is an
// SQLite file.
bool EngineServer::Prepare(testdb::Kind kind, std::string* why_not) {
  if (kind == testdb::Kind::Sqlite) return true;
  place_ = testdb::Place::Make(kind, testdb::EveryTable(), why_not);
  return place_ != nullptr;
}

bool EngineServer::Start(const std::string& config) { return server_.Start(config.empty() ? Config() : config); }

std::string EngineServer::Config() const {
  if (!place_) return ServerProcess::DefaultConfig();
  // The data source stays the place's; only the login changes. A configuration text fetched before
  // OwnRole still names the old login.
  if (!role_.empty()) return ServerProcess::Config(1, "N", place_->dsn(), role_, role_password_);
  return ServerProcess::Config(1, "N", place_->dsn(), place_->uid(), place_->pwd());
}

// `create` matters for SQLite alone. The file is an SQLite database in spite of its .mdb ending,
// and its path must match the one the server uses for set 1.
std::unique_ptr<plat::db::Database> EngineServer::Direct(bool create) const {
  if (place_) return place_->Connect();
  return plat::db::OpenSqlite(server_.dir() + "/Data/data1.mdb", create);
}

// Counts over a new connection, so rows of a transaction still open in the server are not
// included.
long EngineServer::Rows(const std::string& table) const {
  auto rs = Direct()->Query("select count(*) from " + table, plat::db::RecordsetType::ForwardOnly);
  return rs->GetValue(0).AsLong();
}

// The number comes back as text in the row's content; a refusal is told apart by its "N: " prefix,
// so a test should check for that before it converts the result.
std::string NextNumber(SessionClient& client, const std::string& mainid) {
  CGenericConfigRecord g;
  g.mainid = mainid;
  g.subid = "id";
  CMessageRecord m = RecordMessage(g, "GC", "R1", "ReadS");
  m.rexmit = " ";
  const CMessageRecord reply = Ask(client, m);
  if (reply.dest != "Y") return "N: " + reply.reject;
  CGenericConfigRecord back;
  back.FromText(reply);
  return back.content;
}

}  // namespace testsupport
