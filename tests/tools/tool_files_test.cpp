// Which paths the tools take for a file of the server's own: a database, its side files, a
// hard link or a symbolic link of one, a path that names one another way, the staging
// folder; and the staging folder's own copies.
#include "tools/tool_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/app/test_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(ServerFiles, AreKnownAsFilesAndByTheirSideFilesNames) {
  TestDir temp;
  const std::string dir = temp.Path();
  fs::create_directories(dir + "/Data");
  const std::string set = dir + "/Data/data1.mdb", work = dir + "/Data/SampleData.mdb";
  for (const std::string& f : {set, set + "-wal", work}) std::ofstream(f) << "x";
  std::ofstream(dir + "/other.mdb") << "x";
  fs::create_hard_link(set, dir + "/hard.mdb");
  fs::create_hard_link(set + "-wal", dir + "/hard-wal");
  fs::create_symlink(work, dir + "/soft.mdb");
  const CServerFiles files({set, work}, dir + "/.ledgerd/staging");
  const struct Case {
    std::string path;
    std::string clash;
  } cases[] = {
      {set, set},
      {set + "-wal", set + "-wal"},
      {set + "-shm", set + "-shm"},          // not there yet: by its name
      {work + "-journal", work + "-journal"},
      {dir + "/Data/../Data/./data1.mdb", set},
      {dir + "/hard.mdb", set},              // another name of the same file
      {dir + "/hard-wal", set + "-wal"},
      {dir + "/soft.mdb", work},
      {dir + "/.ledgerd/staging", dir + "/.ledgerd/staging"},
      {dir + "/.ledgerd/staging/copy-1/backup.mdb", dir + "/.ledgerd/staging"},
      {dir + "/other.mdb", ""},
      {dir + "/Data/data1.mdb.restore", ""},
      {dir + "/Data/data1.mdb-wal-wal", ""},
      {dir + "/.ledgerd/stagingx", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(files.Clash(c.path), c.clash) << c.path;
  // A backup's target is refused for what the backup would make or delete beside it.
  EXPECT_EQ(files.ClashOfAny(BackupFiles(dir + "/other.mdb")), "");
  EXPECT_EQ(files.ClashOfAny(BackupFiles(dir + "/hard-wal")), set + "-wal");
}

TEST(Staging, AFolderOfItsOwnGoesWithItsCopyAndAStartClearsWhatAKillLeft) {
  TestDir temp;
  const std::string root = StagingRoot(temp.Path());
  std::string kept;
  {
    CStagingFolder folder(root);
    kept = folder.path();
    EXPECT_EQ(fs::path(kept).parent_path(), fs::path(root));
    EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
    std::ofstream(kept + "/backup.mdb") << "hashes";
  }
  EXPECT_FALSE(fs::exists(kept));
  // What a killed tool left: a folder and a loose file.
  fs::create_directories(root + "/copy-left");
  std::ofstream(root + "/copy-left/backup.mdb") << "hashes";
  std::ofstream(root + "/loose") << "x";
  EXPECT_EQ(ClearStaging(root), "");
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(fs::is_empty(root));
}

}  // namespace
