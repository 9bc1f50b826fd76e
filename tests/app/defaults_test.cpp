/*
 * Checks what a first start writes to disk and where the administrator password comes from. The
 * installation tests enter a fresh directory first, because PrepareDefaultInstallation takes no
 * path, and read the written configuration back through a CConfigStore. The password tests pass
 * the directory as an argument and set or clear the environment variable themselves, since it
 * belongs to the process and would carry over from one test to the next.
 */
#include "app/defaults.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/config.h"
#include "platform/files.h"
#include "test_dir.h"

namespace {

TEST(TransportKey, IsEightPrintableCharactersWithoutBlanks) {
  std::string a = GenerateTransportKey(), b = GenerateTransportKey();
  ASSERT_EQ(a.size(), 8u);
  for (char c : a) EXPECT_TRUE(c > ' ' && c <= '~') << static_cast<int>(c);
  EXPECT_NE(a, b);  // 94^8 keys: equal twice only by a broken random source
}

TEST(DefaultInstallation, WritesAPrivateSampleAndTheFolders) {
  TestDir dir;
  InDirectory in(dir.Path());
  ASSERT_EQ(PrepareDefaultInstallation(), "");
  // The file holds the transport key, so nobody but its owner may read it.
  EXPECT_EQ(plat::FileMode(kConfigFileName), 0600);
  EXPECT_TRUE(plat::FileExists("file"));
  EXPECT_TRUE(plat::FileExists("Data"));
  CConfigStore store;
  ASSERT_EQ(LoadConfigFile(store, kConfigFileName), 1);
  EXPECT_EQ(GetConfigValue(store, "DataCount"), "1");
  EXPECT_EQ(GetConfigValue(store, "ODBCFlag1"), "N");
  EXPECT_EQ(GetConfigValue(store, "DataServer1"), "Data/data1.mdb");
  EXPECT_EQ(GetConfigValue(store, "TransportKey").size(), 8u);

  // An existing configuration is left alone.
  const std::string mine = "DataCount 2\n";
  // `mine` has no TransportKey, so a call that filled in missing settings would fail the
  // comparison too.
  dir.Write(kConfigFileName, mine);
  ASSERT_EQ(PrepareDefaultInstallation(), "");
  EXPECT_EQ(dir.Read(kConfigFileName), mine);
}

TEST(DefaultInstallation, AKeyBeginningWithHashStillReads) {
  TestDir dir;
  // Fixes a first character that a key drawn evenly from 94 characters has only once in 94 times.
  dir.Write(kConfigFileName, SampleConfigText("#a1!b2?c"));
  InDirectory in(dir.Path());
  CConfigStore store;
  LoadConfigFile(store, kConfigFileName);
  EXPECT_EQ(GetConfigValue(store, "TransportKey"), "#a1!b2?c");
}

TEST(AdminPassword, ComesFromTheEnvironmentWhenSet) {
  TestDir dir;
  setenv(kAdminPasswordVariable, "from-env", 1);
  AdminPassword p = ObtainAdminPassword(dir.Path());
  unsetenv(kAdminPasswordVariable);
  EXPECT_EQ(p.password, "from-env");
  EXPECT_FALSE(p.generated);
  EXPECT_NE(p.source.find(kAdminPasswordVariable), std::string::npos);
  EXPECT_FALSE(plat::FileExists(dir / kAdminPasswordFile));
}

TEST(AdminPassword, IsOtherwiseGeneratedIntoAFileOnlyWeCanRead) {
  TestDir dir;
  unsetenv(kAdminPasswordVariable);
  AdminPassword p = ObtainAdminPassword(dir.Path());
  EXPECT_TRUE(p.generated);
  EXPECT_EQ(p.source, dir / kAdminPasswordFile);
  ASSERT_EQ(p.password.size(), 16u);
  // std::isalnum is undefined for negative values, which a plain char may have.
  for (char c : p.password) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  EXPECT_EQ(plat::FileMode(p.source), 0600);
  EXPECT_EQ(dir.Read(kAdminPasswordFile), p.password + "\n");
}

TEST(AdminPassword, AFileOfAnEarlierStartStaysTheSource) {
  TestDir dir;
  unsetenv(kAdminPasswordVariable);
  // Account sets created at different starts share the one administrator password; a
  // file left readable by others is narrowed.
  dir.Write(kAdminPasswordFile, "Kept1234\n");
  AdminPassword p = ObtainAdminPassword(dir.Path());
  EXPECT_FALSE(p.generated);
  // The line end is not part of the password: nine bytes in the file, eight returned.
  EXPECT_EQ(p.password, "Kept1234");
  EXPECT_EQ(plat::FileMode(p.source), 0600);
  AdminPassword again = ObtainAdminPassword(dir.Path());
  EXPECT_EQ(again.password, "Kept1234");
}

TEST(AdminPassword, AnEmptyVariableCountsAsUnset) {
  TestDir dir;
  // getenv gives a pointer to "" here and not null, so a test for null alone would accept an empty
  // password.
  setenv(kAdminPasswordVariable, "", 1);
  AdminPassword p = ObtainAdminPassword(dir.Path());
  unsetenv(kAdminPasswordVariable);
  EXPECT_TRUE(p.generated);
  EXPECT_FALSE(p.password.empty());
}

}  // namespace
