#include "tables/schema.h"

#include <gtest/gtest.h>

#include "tables/partners/DistrictCode.h"

namespace {

TEST(Schema, DistrictCodeForEachEngine) {
  const TableDesc& d = CDistrictCodeRecord::Desc();
  EXPECT_EQ(CreateTableSql(d, plat::db::Engine::Sqlite),
            "CREATE TABLE \"DistrictCode\" (\"DistCode\" TEXT COLLATE RTRIM DEFAULT ' ' NOT NULL, "
            "\"CompCode\" TEXT COLLATE RTRIM DEFAULT ' ' NOT NULL, \"DistName\" TEXT COLLATE RTRIM "
            "DEFAULT ' ', \"PostCode\" TEXT COLLATE RTRIM DEFAULT ' ', \"PhoneCode\" TEXT COLLATE "
            "RTRIM DEFAULT ' ', \"Grade\" INTEGER DEFAULT 0, \"EndFlag\" INTEGER DEFAULT 0, \"Memo\" "
            "TEXT COLLATE RTRIM DEFAULT ' ', \"updatetime\" TEXT COLLATE RTRIM DEFAULT ' ', PRIMARY "
            "KEY (\"DistCode\", \"CompCode\"))");
  EXPECT_EQ(CreateTableSql(d, plat::db::Engine::Odbc),
            "CREATE TABLE \"districtcode\" (\"distcode\" VARCHAR(16) DEFAULT ' ' NOT NULL, "
            "\"compcode\" VARCHAR(16) DEFAULT ' ' NOT NULL, \"distname\" VARCHAR(20) DEFAULT ' ', "
            "\"postcode\" VARCHAR(16) DEFAULT ' ', \"phonecode\" VARCHAR(16) DEFAULT ' ', \"grade\" "
            "INTEGER DEFAULT 0, \"endflag\" SMALLINT DEFAULT 0, \"memo\" VARCHAR(100) DEFAULT ' ', "
            "\"updatetime\" VARCHAR(20) DEFAULT ' ', PRIMARY KEY (\"distcode\", \"compcode\"))");
}

}  // namespace
