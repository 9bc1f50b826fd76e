// Every statement form the server writes (tests/data/statement_forms.tsv) is instantiated
// against the described tables and run on SQLite and, after the rewriting for ODBC, on
// PostgreSQL. A form whose tables or columns are not described yet is reported as pending;
// it joins the test as soon as its tables are described.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "db/gateway.h"
#include "message/text_utils.h"
#include "message/value_access.h"
#include "platform/text.h"
#include "session/sync.h"
#include "session/table_dispatch.h"
#include "tables/record.h"
#include "tables/registry.h"
#include "tests/support/gateway_fixture.h"

namespace {

using testdb::Kind;

struct Form {
  std::string dialect, purpose, text;
};

std::vector<Form> LoadForms() {
  std::ifstream in(LEDGER_TEST_DATA_DIR "/statement_forms.tsv");
  std::vector<Form> forms;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::string rest = line;
    Form f;
    f.dialect = NextToken(rest, "\t");
    f.purpose = NextToken(rest, "\t");
    f.text = rest;
    forms.push_back(f);
  }
  return forms;
}

const std::string kValue = "a'b\"c";

// The column a {C:role} placeholder stands for in `desc`, or -1 when the table has none.
int ColumnForRole(const TableDesc& desc, std::string role) {
  role = UpperAscii(role);
  auto first = [&](auto pred) {
    for (size_t i = 0; i < desc.columns.size(); ++i) {
      if (pred(static_cast<int>(i), desc.columns[i])) return static_cast<int>(i);
    }
    return -1;
  };
  const int keys = desc.key_count;
  auto text_key = [&](int i) { return i < keys && desc.columns[static_cast<size_t>(i)].type == ColType::Text ? i : -1; };
  if (role == "KEY1" || role == "KEYCOLUMN") return text_key(0);
  if (role == "KEY2") return text_key(1);
  if (role == "CODECOLUMN") {
    return first([&](int, const ColumnDesc& c) {
      return c.type == ColType::Text && c.upper != "IDKEY" && c.upper.size() > 4 &&
             c.upper.compare(c.upper.size() - 4, 4, "CODE") == 0;
    });
  }
  if (role == "INTKEY") return first([&](int i, const ColumnDesc& c) { return i < keys && c.type == ColType::Long; });
  if (role == "COL3" || role == "COL") {
    return first([&](int i, const ColumnDesc& c) { return i >= keys && c.type == ColType::Text && c.upper != "UPDATETIME"; });
  }
  if (role == "COL4") {
    return first([&](int i, const ColumnDesc& c) { return i >= keys && c.type != ColType::Text; });
  }
  if (role == "COLUMN" || role == "DONECOLUMN") {
    return first([&](int i, const ColumnDesc& c) { return i >= keys && c.type == ColType::Double; });
  }
  if (role == "SUBKEY") return keys >= 4 ? 3 : -1;
  return -1;
}

// Fills the placeholders; false when the table lacks a column the form needs.
bool Instantiate(const std::string& form, const TableDesc* desc, std::string* out) {
  static const std::regex placeholder(R"(\{(T|C|N|V'|V")(:)?([A-Za-z0-9]+)\})");
  std::string result;
  auto begin = std::sregex_iterator(form.begin(), form.end(), placeholder);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    result += form.substr(last, static_cast<size_t>(m.position()) - last);
    last = static_cast<size_t>(m.position() + m.length());
    const std::string kind = m[1];
    const std::string name = m[3];
    if (kind == "T") {
      if (desc == nullptr) return false;
      result += desc->name;
    } else if (kind == "C") {
      if (desc == nullptr) return false;
      int c = ColumnForRole(*desc, name);
      if (c < 0) return false;
      const bool upper = name == UpperAscii(name);
      result += upper ? desc->columns[static_cast<size_t>(c)].upper : desc->columns[static_cast<size_t>(c)].name;
    } else if (kind == "N") {
      result += "2";
    } else {
      const char quote = kind == "V'" ? '\'' : '"';
      std::string v = name == "since" || name == "now" ? std::string("20260105-00:00:00") : kValue;
      std::string quoted = QuoteLiteral(v, quote);
      result += quoted.substr(1, quoted.size() - 2);  // the form has the quotes already
    }
  }
  result += form.substr(last);
  *out = result;
  return true;
}

bool IsQuery(const std::string& sql) {
  std::string s = sql;
  while (!s.empty() && s[0] == ' ') s.erase(0, 1);
  return UpperAscii(s.substr(0, 6)) == "SELECT";
}

bool MissingObject(const std::string& error) {
  return error.find("no such table") != std::string::npos ||
         error.find("no such column") != std::string::npos ||
         error.find("does not exist") != std::string::npos;
}

// Whether the text names a table of the registry that has no description yet.
bool NamesUndescribedTable(const std::string& text) {
  static const std::regex word("[A-Za-z_][A-Za-z0-9_]*");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
    const std::string upper = UpperAscii(it->str());
    for (const TableEntry& e : AllTables()) {
      if (UpperAscii(e.name) == upper && e.desc() == nullptr) return true;
    }
  }
  return false;
}

class StatementForms : public testdb::GatewayTest {
 protected:
  // Runs one statement the way the server does; returns the error text or "".
  std::string Run(const std::string& sql) {
    try {
      if (IsQuery(sql)) {
        auto rs = gw_->OpenQuery(sql);
        while (!rs->IsEOF()) rs->MoveNext();
      } else {
        gw_->ExecuteSql(sql);
      }
      return std::string();
    } catch (const plat::db::DbError& e) {
      return e.what();
    }
  }

};

TEST_P(StatementForms, EveryFormRunsOnTheDescribedTables) {
  int ran = 0;
  std::vector<std::string> pending;
  for (const Form& f : LoadForms()) {
    if (f.dialect == "example") continue;
    // The records' own insert and update are shapes of every table's statement: the
    // test below builds and runs them for each described table.
    if (f.purpose.rfind("ODBC upsert", 0) == 0) continue;
    // Forms in the ODBC form are written only for ODBC account sets.
    if (f.dialect == "odbc" && GetParam() == Kind::Sqlite) continue;
    bool generic = f.text.find("{T:") != std::string::npos;
    int ran_form = 0;
    std::vector<const TableDesc*> targets;
    if (generic) {
      for (const TableEntry* e : DescribedTables()) targets.push_back(e->desc());
    } else {
      targets.push_back(nullptr);
    }
    for (const TableDesc* desc : targets) {
      std::string sql;
      if (!Instantiate(f.text, desc, &sql)) continue;
      std::string error = Run(sql);
      if (!error.empty() && MissingObject(error)) continue;  // not described yet
      EXPECT_EQ(error, "") << f.purpose << "\n  " << sql;
      ++ran_form;
    }
    if (ran_form == 0) {
      // A form is pending only on a table that is not described yet.
      if (!generic) {
        EXPECT_TRUE(NamesUndescribedTable(f.text)) << "pending although its tables are described: " << f.purpose;
      }
      pending.push_back(f.purpose);
    } else {
      ++ran;
    }
  }
  EXPECT_GT(ran, 20);
  std::ostringstream list;
  for (const std::string& p : pending) list << "\n  " << p;
  RecordProperty("pending", list.str());
  std::cout << "forms run: " << ran << ", pending until their tables are described: " << pending.size()
            << list.str() << "\n";
}

// The record statements and the delete and sync statements, built by the server itself,
// for every described table, with values that the rewriting must not change.
TEST_P(StatementForms, RecordStatementsKeepEveryValue) {
  const std::string gbk = plat::Utf8ToGbk("表");
  for (const TableEntry* e : DescribedTables()) {
    const TableDesc& desc = *e->desc();
    std::unique_ptr<CTableRecord> r = desc.make();
    for (size_t i = 0; i < desc.columns.size(); ++i) {
      const ColumnDesc& c = desc.columns[i];
      const int len = c.length > 0 ? c.length : 40;
      switch (c.type) {
        case ColType::Text: {
          std::string v = i == 0 ? std::string("k'\"*") : std::string("TRUE 'x' * ") + gbk;
          // Cut on whole characters: the ASCII part alone when the GBK one does not fit.
          if (v.size() > static_cast<size_t>(len)) v = v.substr(0, std::min<size_t>(len, 10));
          r->SetValue(static_cast<int>(i), plat::db::Value::Text(v));
          break;
        }
        case ColType::Long: r->SetValue(static_cast<int>(i), plat::db::Value::Long(-7)); break;
        case ColType::Double: r->SetValue(static_cast<int>(i), plat::db::Value::Double(2.5)); break;
        case ColType::Bool: r->SetValue(static_cast<int>(i), plat::db::Value::Long(1)); break;
      }
    }
    ASSERT_EQ(Run(r->BuildInsertSql(desc.name)), "") << desc.name;
    ASSERT_EQ(Run(r->BuildUpdateSql(desc.name)), "") << desc.name;
    std::unique_ptr<CTableRecord> back = desc.make();
    for (int k = 0; k < desc.key_count; ++k) back->SetValue(k, r->GetValue(k));
    ASSERT_EQ(gw_->Get(*back), 1) << desc.name;
    CMessageRecord a, b;
    r->ToText(a);
    back->ToText(b);
    EXPECT_EQ(a.socketmsg, b.socketmsg) << desc.name;
    if (e->synchronised) {
      EXPECT_EQ(Run(SyncTableStatement(desc.name, "0")), "") << desc.name;
      EXPECT_EQ(Run(SyncTableStatement(desc.name, SinceDate("2026\"01'05"))), "") << desc.name;
    }
    CMessageRecord request;
    r->ToText(request);
    request.msgtype = e->code;
    EXPECT_EQ(Run(DeleteStatementText(request)), "") << desc.name;
    EXPECT_EQ(gw_->Get(*back), 0) << desc.name;  // the delete statement found the row
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, StatementForms, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) { return std::string(testdb::KindName(info.param)); });

}  // namespace
