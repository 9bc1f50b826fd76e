// What a new account set starts with in the tests: every table described in the test
// program, as the server gives a new account set (testdb::Place::Make with it copies a
// template database on PostgreSQL instead of making the tables again for every test).
#pragma once

#include "tests/support/db_fixture.h"

namespace testdb {

const Template& EveryTable();

}  // namespace testdb
