// The real server binary with logged-in connections that send nothing for a long time
// beside ones that work: an idle connection is served as soon as it sends, and thousands of
// them take nothing from an active one, whose answers all come, in the order asked.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/db.h"
#include "tables/partners/DistrictCode.h"
#include "tests/support/e2e_helpers.h"
#include "tests/support/server_process.h"

namespace {

using testsupport::AdminLogin;
using testsupport::LoggedIn;
using testsupport::RecordMessage;
using testsupport::SaveUser;
using testsupport::UserLogin;
using testsupport::ServerProcess;
using testsupport::SessionClient;

CMessageRecord Save(const std::string& code, const std::string& company, const std::string& name) {
  CDistrictCodeRecord r;
  r.DistCode = code;
  r.CompCode = company;
  r.DistName = name;
  return RecordMessage(r, "10", "W1");
}

CMessageRecord Read(const std::string& code, const std::string& company) {
  CDistrictCodeRecord r;
  r.DistCode = code;
  r.CompCode = company;
  return RecordMessage(r, "10", "R1");
}

std::string DistName(const CMessageRecord& m) {
  CDistrictCodeRecord r;
  r.FromText(m);
  return r.DistName;
}

// Two thousand; under the sanitizers, whose every login costs some times as much, five
// hundred.
constexpr int kIdle = testsupport::kSanitized ? 500 : 2000;
// A descriptor for each connection here and in the server.
constexpr rlim_t kFilesNeeded = 2 * kIdle + 512;

class IdleConnectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Raised before the server starts: it inherits the limit.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kFilesNeeded) {
      files.rlim_cur = std::min(files.rlim_max, kFilesNeeded);
      setrlimit(RLIMIT_NOFILE, &files);
    }
    ASSERT_TRUE(server_.Start()) << server_.Output();
    admin_ = Connect(AdminLogin());
  }

  std::unique_ptr<SessionClient> Connect(const std::string& login) { return LoggedIn(server_.port(), login); }

  // The next answer that is not a change notification.
  static bool Answer(SessionClient& c, CMessageRecord& reply) {
    do {
      if (!c.Next(reply)) return false;
    } while (reply.msgcode == "TS");
    return true;
  }

  ServerProcess server_;
  std::unique_ptr<SessionClient> admin_;
};

// A connection that has sent nothing while another kept the server busy for many passes is
// served as soon as it sends: a read, a save and the read of what it saved.
TEST_F(IdleConnectionsTest, AConnectionIdleForLongIsServedAtOnceWhenItSends) {
  SaveUser(*admin_, "u1");
  std::unique_ptr<SessionClient> idle = Connect(UserLogin("u1"));
  // Rows of another company: nothing of them is announced to the idle connection.
  CMessageRecord reply;
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(admin_->Request(Save("b" + std::to_string(i % 10), "002", "n" + std::to_string(i)), reply));
    ASSERT_EQ(reply.dest, "Y") << reply.reject;
    ASSERT_TRUE(admin_->Request(Read("b" + std::to_string(i % 10), "002"), reply));
    ASSERT_EQ(reply.dest, "Y");
    admin_->changes.clear();
  }
  EXPECT_TRUE(idle->changes.empty());
  ASSERT_TRUE(idle->Request(Read("b3", "002"), reply));
  EXPECT_EQ(reply.msgcode, "R2");
  EXPECT_EQ(DistName(reply), "n193");
  ASSERT_TRUE(idle->Request(Save("i1", "001", "mine"), reply));
  EXPECT_EQ(reply.msgcode, "W2");
  EXPECT_EQ(reply.dest, "Y") << reply.reject;
  ASSERT_TRUE(idle->Request(Read("i1", "001"), reply));
  EXPECT_EQ(DistName(reply), "mine");
}

// Many logged-in connections (kIdle) that send nothing beside one that sends saves
// and reads without waiting for their answers: every answer comes, in the order of the
// requests, each read with what the save before it stored; and the idle ones are still
// served afterwards.
TEST_F(IdleConnectionsTest, ManyIdleConnectionsLeaveAnActiveOneItsAnswersInOrder) {
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < kFilesNeeded) GTEST_SKIP() << "at most " << files.rlim_max << " descriptors";
  SaveUser(*admin_, "a1");
  SaveUser(*admin_, "t0", "001", "D1", "");
  {
    // Copies of "t0", each in a company of its own, so that no login of one is announced
    // to another; stamped long ago, so that their logins synchronise no user.
    auto db = plat::db::OpenSqlite(server_.dir() + "/Data/data1.mdb", false);
    plat::db::Transaction transaction(*db);
    db->ExecuteBound("CREATE TEMP TABLE idle AS SELECT * FROM UserInfo WHERE userid = 't0'", {});
    for (int i = 0; i < kIdle; ++i) {
      const std::string n = std::to_string(i);
      db->ExecuteBound("UPDATE idle SET userid = ?, CompCode = ?, updatetime = '20200101-00:00:00'",
                       {plat::db::Value::Text("i" + n), plat::db::Value::Text("I" + n)});
      db->ExecuteBound("INSERT INTO UserInfo SELECT * FROM idle", {});
    }
    transaction.Commit();
  }
  admin_.reset();  // it would hear of every login
  std::vector<std::unique_ptr<SessionClient>> idle(kIdle);
  std::atomic<int> next{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> logins;
  for (int t = 0; t < 16; ++t) {
    logins.emplace_back([&] {
      for (int i = next++; i < kIdle; i = next++) {
        auto c = std::make_unique<SessionClient>();
        const std::string n = std::to_string(i);
        if (!c->Connect(server_.port()) || c->Login("i" + n + "..1.29991231.I" + n).substr(0, 2) != "Y:") {
          ++refused;
          continue;
        }
        idle[static_cast<size_t>(i)] = std::move(c);
      }
    });
  }
  for (std::thread& t : logins) t.join();
  ASSERT_EQ(refused.load(), 0);

  std::unique_ptr<SessionClient> active = Connect(UserLogin("a1"));
  constexpr int kPairs = 300;
  for (int k = 0; k < kPairs; ++k) {
    const std::string code = "k" + std::to_string(k % 7);
    CMessageRecord save = Save(code, "001", "v" + std::to_string(k));
    save.logtime = std::to_string(2 * k);
    CMessageRecord read = Read(code, "001");
    read.logtime = std::to_string(2 * k + 1);
    ASSERT_TRUE(active->SendMessage(save, 'X'));
    ASSERT_TRUE(active->SendMessage(read, 'X'));
  }
  for (int k = 0; k < kPairs; ++k) {
    CMessageRecord saved, read;
    ASSERT_TRUE(Answer(*active, saved)) << k;
    ASSERT_TRUE(Answer(*active, read)) << k;
    EXPECT_EQ(saved.msgcode, "W2");
    EXPECT_EQ(saved.dest, "Y") << saved.reject;
    EXPECT_EQ(saved.logtime, std::to_string(2 * k));
    EXPECT_EQ(read.msgcode, "R2");
    EXPECT_EQ(read.logtime, std::to_string(2 * k + 1));
    EXPECT_EQ(DistName(read), "v" + std::to_string(k));
  }
  for (size_t i : {size_t{0}, idle.size() / 2, idle.size() - 1}) {
    CMessageRecord reply;
    ASSERT_TRUE(idle[i]->Request(Read("k3", "001"), reply)) << i;
    EXPECT_EQ(reply.msgcode, "R2") << i;
    EXPECT_EQ(reply.dest, "Y") << i;
  }
}

}  // namespace
