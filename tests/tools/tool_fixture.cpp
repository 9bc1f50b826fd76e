/*
 * Builds throwaway account sets for the tools' tests, on SQLite or Postgres, fills them with fixed
 * rows and reads them back in a form that can be compared. Books::Make obtains a place with empty
 * tables and opens a gateway on it, and FillFixture writes through such a gateway. Rows, Count and
 * PasswordIs read through a database handle instead, so they see what is stored; the first two
 * rewrite their SQL for ODBC when the engine is not SQLite. Tmpfs stands apart and gives a test a
 * file system of limited size.
 */
#include "tests/tools/tool_fixture.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <filesystem>

#include "db/credentials.h"
#include "message/sql_rewrite.h"
#include "platform/password_hash.h"
#include "platform/text.h"
#include "tables/accounting/ACSum.h"
#include "tables/accounting/ACVoucher.h"
#include "tables/accounting/Period.h"
#include "tables/items/Inventory.h"
#include "tables/organisation/Company.h"
#include "tables/organisation/Warehouse.h"
#include "tables/partners/Customer.h"
#include "tables/partners/Vendor.h"
#include "tables/record.h"
#include "tables/sales/SaleOrder.h"
#include "tables/sales/SaleOrders.h"
#include "tables/system/GenericConfig.h"
#include "tables/system/GlobalConfig.h"
#include "tables/system/UserInfo.h"
#include "tests/support/table_template.h"

namespace tooltest {

namespace {

// A file with every described table, made once per test program and copied for each set:
// making the tables is what takes the time.
void CopyEmptyBooks(const std::string& path) {
  // The lambda runs on the first call only. The process id in the name keeps test programs running
  // side by side from sharing the file, and db is closed on return, before the first copy is
  // taken.
  static const std::string empty = [] {
    const std::string file = std::filesystem::temp_directory_path().string() + "/ledger-empty-books-" +
                             std::to_string(getpid()) + ".mdb";
    std::filesystem::remove(file);
    auto db = plat::db::OpenSqlite(file, /*create=*/true);
    EnsureDescribedTables(*db);
    return file;
  }();
  // Constructed after empty, so it is destroyed first and can still read the path. The error_code
  // form keeps a failed removal from throwing out of a destructor.
  static const struct Remover {
    ~Remover() {
      std::error_code ec;
      std::filesystem::remove(empty, ec);
    }
  } remover;
  // A file already at path is replaced; without this option copy_file would fail on it.
  std::filesystem::copy_file(empty, path, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

// SQLite gets its tables by copying the template over the place's file, Postgres by handing the
// table list to Place::Make. Returns null, with the reason left to Place::Make in why_not, when
// there is no place.
std::unique_ptr<Books> Books::Make(testdb::Kind kind, int number, std::string* why_not) {
  std::unique_ptr<Books> b(new Books());
  if (kind == testdb::Kind::Sqlite) {
    b->place_ = testdb::Place::Make(kind, why_not);
    if (b->place_) CopyEmptyBooks(b->place_->path());
  } else {
    b->place_ = testdb::Place::Make(kind, testdb::EveryTable(), why_not);
  }
  if (!b->place_) return nullptr;
  // Must be set before Reopen, which passes it to the new gateway.
  b->number_ = number;
  b->Reopen();
  return b;
}

// Replaces the gateway, so pointers and references to the old one end here, including the one
// handed out by Access. The recorded changes are kept across the call.
void Books::Reopen() {
  gw_ = std::make_unique<CDbGateway>(number_);
  if (place_->kind() == testdb::Kind::Sqlite) {
    gw_->OpenDao(place_->path());
  } else {
    gw_->OpenOdbc(place_->dsn(), place_->uid(), place_->pwd());
  }
  // The sink holds this; Make keeps the object on the heap, so its address stays the same when the
  // unique_ptr moves.
  gw_->SetChangeSink([this](const CMessageRecord& m, int) { changes.push_back(m); });
}

// The gateway is lent, not given: the result must not outlive these Books or their next Reopen.
AccountSetAccess Books::Access() {
  AccountSetAccess a;
  a.number = number_;
  a.gateway = gw_.get();
  a.open = true;
  a.odbc = place_->kind() == testdb::Kind::Postgres;
  a.file = place_->path();
  a.connect = OdbcConnectText(place_->dsn(), place_->uid(), place_->pwd());
  return a;
}

// Record objects are reused between rows, so fields not set again carry over: C02 has the same
// 1250.5 in ARMoney and 5000 in CreLine as C01, and both periods start on 2024-01-01.
void FillFixture(CDbGateway& gw) {
  CCompanyRecord company;
  company.CompCode = "001";
  company.CompName = plat::Utf8ToGbk("岳枫示例公司");
  company.Phone = "021-5550100";
  gw.Upsert(company);

  CUserInfoRecord user;
  user.CompCode = "001";
  user.status = plat::Utf8ToGbk("正常");
  user.userright = plat::Utf8ToGbk("一级");
  user.userid = "ADMIN";
  user.username = plat::Utf8ToGbk("管理员");
  user.userpassword = "secret-1";
  gw.Upsert(user);
  user.userid = "U02";
  user.username = "Second";
  user.userright = plat::Utf8ToGbk("二级");
  user.userpassword = "secret-2";
  gw.Upsert(user);

  CCustomerRecord customer;
  customer.CompCode = "001";
  customer.CusCode = "C01";
  customer.CusName = plat::Utf8ToGbk("华东贸易");
  customer.ARMoney = 1250.5;
  customer.CreLine = 5000;
  customer.DisRate = 0.1;
  customer.LastMoney = 20;
  customer.LRMoney = 30;
  gw.Upsert(customer);
  customer.CusCode = "C02";
  customer.CusName = "Second customer";
  gw.Upsert(customer);

  CVendorRecord vendor;
  vendor.CompCode = "001";
  vendor.VenCode = "V01";
  vendor.VenName = plat::Utf8ToGbk("供应一厂");
  vendor.APMoney = 800;
  vendor.CreLine = 100;
  gw.Upsert(vendor);

  CWarehouseRecord warehouse;
  warehouse.CompCode = "001";
  warehouse.WhCode = "W01";
  warehouse.WhName = plat::Utf8ToGbk("主仓库");
  warehouse.FundQuota = 99000;
  gw.Upsert(warehouse);

  CInventoryRecord item;
  item.CompCode = "001";
  item.InvCode = "I01";
  item.InvName = plat::Utf8ToGbk("螺丝");
  item.MUnit = plat::Utf8ToGbk("个");
  gw.Upsert(item);

  CGlobalConfigRecord setting;
  setting.CompCode = "001";
  setting.mainid = "account";
  setting.subid = "status";
  setting.content = "3";
  gw.Upsert(setting);
  setting.mainid = "CostSet";
  setting.subid = "CostSet";
  setting.content = "FIFO";
  gw.Upsert(setting);

  CGenericConfigRecord counter;
  counter.mainid = "XSDD";
  counter.subid = "id";
  counter.content = "000041";
  gw.Upsert(counter);

  CSaleOrderRecord order;
  order.SOCode = "SO0001";
  order.CusCode = "C01";
  gw.Upsert(order);
  CSaleOrdersRecord line;
  line.IDKey = "SO0001-1";
  line.SOCode = "SO0001";
  line.InvCode = "I01";
  line.Qty = 10;
  gw.Upsert(line);

  CACVoucherRecord voucher;
  voucher.ACVCode = "V2024-1";
  voucher.CompCode = "001";
  gw.Upsert(voucher);
  CACSumRecord sum;
  sum.Year = "2024";
  sum.AccountCode = "1001";
  sum.CompCode = "001";
  gw.Upsert(sum);
  CPeriodRecord period;
  period.CompCode = "001";
  period.PeriodType = "11";
  period.Period = "01";
  period.StartDate = "2024-01-01";
  gw.Upsert(period);
  period.PeriodType = "12";
  gw.Upsert(period);
}

// Names the tables FillFixture writes to; a table added there belongs here too.
const std::vector<std::string>& FixtureTables() {
  static const std::vector<std::string> tables = {
      "ACSum", "ACVoucher", "Company", "Customer", "GenericConfig", "GlobalConfig", "Inventory",
      "Period", "SaleOrder", "SaleOrders", "UserInfo", "Vendor", "Warehouse"};
  return tables;
}

// Gives each row as its message text, sorted, so that sets on different engines compare equal
// whatever order the rows arrive in. The table must be a described one, as its description makes
// the records.
std::vector<std::string> Rows(plat::db::Database& db, const std::string& table) {
  const TableDesc* desc = FindTableDesc(table);
  const bool odbc = db.engine() != plat::db::Engine::Sqlite;
  const std::string sql = "select * from " + table + " ";
  auto rs = odbc ? db.Query(ToOdbcSql(sql), plat::db::RecordsetType::ForwardOnly)
                 : db.Query(sql, plat::db::RecordsetType::Snapshot);
  std::vector<std::string> rows;
  for (; !rs->IsEOF(); rs->MoveNext()) {
    std::unique_ptr<CTableRecord> r = desc->make();
    if (odbc) {
      r->GetFieldsOdbc(*rs);
    } else {
      r->GetFieldsDao(*rs);
    }
    // The time of writing differs between runs, so it is blanked where the table has such a
    // column; FindColumn gives a negative index where it has none.
    const int stamp = desc->FindColumn("updatetime");
    if (stamp >= 0) r->SetValue(stamp, plat::db::Value::Text(""));
    CMessageRecord m;
    r->ToText(m);
    rows.push_back(m.socketmsg);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

long Count(plat::db::Database& db, const std::string& table) {
  const bool odbc = db.engine() != plat::db::Engine::Sqlite;
  const std::string sql = "select count(*) from " + table + " ";
  auto rs = odbc ? db.Query(ToOdbcSql(sql), plat::db::RecordsetType::ForwardOnly)
                 : db.Query(sql, plat::db::RecordsetType::Snapshot);
  // An aggregate without grouping returns one row even for an empty table, so no IsEOF check is
  // needed.
  return rs->GetValue(0).AsLong();
}

// Looks the user up under company 001 and checks the password against the stored hash; a user
// without a credential gives false.
bool PasswordIs(plat::db::Database& db, const std::string& user, const std::string& password) {
  std::string hash;
  return ReadCredential(db, user, "001", &hash) && plat::VerifyPassword(hash, password);
}

std::string MakeWorkDatabase(const std::string& dir) {
  const std::string path = dir + "/SampleData.mdb";
  CopyEmptyBooks(path);
  return path;
}

Tmpfs::Tmpfs(const std::string& dir, long long bytes) : dir_(dir) {
  std::filesystem::create_directories(dir_);
  // The size is rounded up to whole blocks of 4096: 5000 bytes become 8192.
  const std::string options = "size=" + std::to_string((bytes + 4095) / 4096 * 4096) + ",mode=0700";
  if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    // Mounting needs privileges a test run may lack, so a failure is kept as text for the test to
    // report instead of being thrown.
    why_ = std::string("a tmpfs cannot be mounted here (") + std::strerror(errno) + "): the case needs one";
  }
}

Tmpfs::~Tmpfs() {
  // Detaching succeeds even while files on it are still open; a plain unmount would fail as busy.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

}  // namespace tooltest
