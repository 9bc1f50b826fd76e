// Which paths the tools take for a file of the server's own: a database, its side files, a
// hard link or a symbolic link of one, a path that names one another way, the staging
// folder; and the staging folder's own copies.
#include "tools/tool_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/app/test_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(ServerFiles, AreKnownAsFilesAndByTheirSideFilesNames) {
  TestDir temp;
  const std::string dir = temp.Path();
  fs::create_directories(dir + "/Data");
  fs::create_directories(dir + "/.ledgerd");
  fs::create_directories(dir + "/file");
  const std::string set = dir + "/Data/data1.mdb", work = dir + "/Data/SampleData.mdb";
  const std::string login = dir + "/LogOnRecord.txt", config = dir + "/ZededEvoruv.cfg";
  for (const std::string& f : {set, set + "-wal", work, login, config, dir + "/.ledgerd/console.sock",
                               dir + "/file/upload.txt"}) {
    std::ofstream(f) << "x";
  }
  std::ofstream(dir + "/other.mdb") << "x";
  fs::create_hard_link(set, dir + "/hard.mdb");
  fs::create_hard_link(set + "-wal", dir + "/hard-wal");
  fs::create_symlink(work, dir + "/soft.mdb");
  fs::create_hard_link(config, dir + "/config.mdb");
  fs::create_symlink(dir + "/.ledgerd/console.sock", dir + "/socket.mdb");
  fs::create_symlink(dir + "/file/upload.txt", dir + "/upload.mdb");
  fs::create_symlink(dir + "/file/none.mdb", dir + "/dangling.mdb");  // to a file not made yet
  fs::create_directory_symlink(dir + "/file", dir + "/transfers");
  fs::create_directory_symlink(dir + "/.ledgerd", dir + "/control");
  const CServerFiles files({set, work}, dir + "/.ledgerd/staging", {login, config}, {dir + "/.ledgerd", dir + "/file"});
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
      {dir + "/.ledgerd/staging", dir + "/.ledgerd"},  // what holds it
      {dir + "/.ledgerd/staging/copy-1/backup.mdb", dir + "/.ledgerd"},
      {dir + "/other.mdb", ""},
      {dir + "/Data/data1.mdb.restore", ""},
      {dir + "/Data/data1.mdb-wal-wal", ""},
      {dir + "/.ledgerd/stagingx", dir + "/.ledgerd"},  // anything under .ledgerd
      {login, login},
      {config, config},
      {dir + "/config.mdb", config},
      {dir + "/.ledgerd/console.sock", dir + "/.ledgerd"},
      {dir + "/.ledgerd", dir + "/.ledgerd"},
      {dir + "/socket.mdb", dir + "/.ledgerd"},
      {dir + "/control/x.mdb", dir + "/.ledgerd"},
      {dir + "/file/upload.txt", dir + "/file"},
      {dir + "/file/new.mdb", dir + "/file"},
      {dir + "/upload.mdb", dir + "/file"},
      {dir + "/dangling.mdb", dir + "/file"},
      {dir + "/transfers/new.mdb", dir + "/file"},
      {dir + "/file", dir + "/file"},
      {dir + "/filex.mdb", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(files.Clash(c.path), c.clash) << c.path;
  // A backup's target is refused for what the backup would make or delete beside it.
  EXPECT_EQ(files.ClashOfAny(BackupFiles(dir + "/other.mdb")), "");
  EXPECT_EQ(files.ClashOfAny(BackupFiles(dir + "/hard-wal")), set + "-wal");
}

// A path checked once: its folder is held, and a change of the path after the check (its
// folder swapped for a link, the file for another) is told, the folder held still the one
// checked.
TEST(CheckedPaths, HoldTheFolderAndFileTheyCheckedAndTellAChange) {
  TestDir temp;
  const std::string dir = temp.Path();
  fs::create_directories(dir + "/d");
  fs::create_directories(dir + "/elsewhere");
  std::ofstream(dir + "/d/b.mdb") << "checked";
  std::ofstream(dir + "/elsewhere/b.mdb") << "other";
  const CCheckedPath target(dir + "/d/new.mdb");
  const CCheckedFile file(dir + "/d/b.mdb");
  EXPECT_EQ(target.Changed(), "");
  EXPECT_EQ(file.Changed(), "");
  EXPECT_EQ(target.name(), "new.mdb");
  fs::rename(dir + "/d", dir + "/d.old");
  fs::create_directory_symlink(dir + "/elsewhere", dir + "/d");
  EXPECT_NE(target.Changed().find("is no longer the folder that was checked"), std::string::npos) << target.Changed();
  EXPECT_NE(file.Changed().find("is no longer the folder that was checked"), std::string::npos) << file.Changed();
  // The folder held is the one checked, wherever it lies now.
  struct stat st {};
  ASSERT_EQ(::fstatat(target.folder(), "b.mdb", &st, 0), 0);
  char byte = 0;
  ASSERT_EQ(::pread(file.fd(), &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'c');

  // The file alone replaced by a link.
  std::ofstream(dir + "/elsewhere/c.mdb") << "checked";
  const CCheckedFile second(dir + "/elsewhere/c.mdb");
  fs::remove(dir + "/elsewhere/c.mdb");
  fs::create_symlink(dir + "/elsewhere/b.mdb", dir + "/elsewhere/c.mdb");
  EXPECT_NE(second.Changed().find("is no longer the file that was checked"), std::string::npos) << second.Changed();
  // What cannot be checked is told at once.
  EXPECT_THROW(CCheckedPath(dir + "/missing/x.mdb"), std::runtime_error);
  EXPECT_THROW(CCheckedFile(dir + "/elsewhere/missing.mdb"), std::runtime_error);
  EXPECT_THROW(CCheckedFile(dir + "/elsewhere"), std::runtime_error);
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

// A backup's folder of its copy lies beside its target, only the server's user entering it,
// and goes with everything in it; its record lets the next start remove what a kill left,
// and only a folder of that kind: a record naming another folder removes nothing.
TEST(PartFolders, LieBesideTheTargetAndAStartRemovesOnlyWhatTheyLeft) {
  TestDir temp;
  const std::string root = StagingRoot(temp.Path()), target = temp.Path() + "/backups";
  fs::create_directories(target);
  const CCheckedPath checked(target + "/s1.mdb");
  std::string path;
  {
    CPartFolder part(checked, root);
    path = part.path();
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(target));
    EXPECT_EQ(fs::path(path).filename().string().rfind(CPartFolder::kPrefix, 0), 0u);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
    std::ofstream(path + "/backup.mdb") << "hashes";
    std::ofstream(path + "/backup.mdb-journal") << "journal";
    EXPECT_FALSE(fs::is_empty(root));  // its record
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(root));
  // What a kill left: a folder and its record; a record naming a folder of another kind.
  fs::create_directories(target + "/" + CPartFolder::kPrefix + "left");
  std::ofstream(target + "/" + CPartFolder::kPrefix + "left/backup.mdb") << "hashes";
  std::ofstream(root + "/part-a") << target + "/" + CPartFolder::kPrefix + "left\n";
  fs::create_directories(target + "/keep");
  std::ofstream(target + "/keep/file") << "kept";
  std::ofstream(root + "/part-b") << target + "/keep\n";
  fs::create_directory_symlink(target + "/keep", target + "/" + CPartFolder::kPrefix + "link");
  std::ofstream(root + "/part-c") << target + "/" + CPartFolder::kPrefix + "link\n";
  // A record of a folder in a folder whose name holds a line's end: its first line names a
  // folder of the right name that was never a copy's, which stays.
  const std::string kept = target + "/" + CPartFolder::kPrefix + "kept";
  fs::create_directories(kept);
  std::ofstream(kept + "/file") << "kept";
  fs::create_directories(kept + "\nsub/" + CPartFolder::kPrefix + "left");
  std::ofstream(root + "/part-d") << kept + "\nsub/" + CPartFolder::kPrefix + "left\n";
  EXPECT_EQ(ClearStaging(root), "");
  EXPECT_FALSE(fs::exists(target + "/" + CPartFolder::kPrefix + "left"));
  EXPECT_TRUE(fs::exists(target + "/keep/file"));
  EXPECT_TRUE(fs::exists(kept + "/file"));
  EXPECT_FALSE(fs::exists(kept + "\nsub/" + CPartFolder::kPrefix + "left"));
  EXPECT_TRUE(fs::is_empty(root));
}

}  // namespace
