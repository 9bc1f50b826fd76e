// Which paths the tools take for a file of the server's own: a database, its side files, a
// hard link or a symbolic link of one, a path that names one another way, the staging
// folder; and the staging folder's own copies.
#include "tools/tool_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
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
// and goes with everything in it, and its record with it.
TEST(PartFolders, LieBesideTheTargetAndGoWithTheirRecords) {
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
}

// The folder of a copy that a backup killed midway left in the shared folder `target`, with
// the copy and its journal in it: its path.
std::string KilledPart(const std::string& target, const std::string& root) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::string();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Never destroyed: the process ends as a kill would end it.
    auto* part = new CPartFolder(CCheckedPath(target + "/s1.mdb"), root);
    std::ofstream(part->path() + "/backup.mdb") << "hashes";
    std::ofstream(part->path() + "/backup.mdb-journal") << "journal";
    const std::string path = part->path();
    if (::write(pipe_fds[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) ::_exit(1);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string path;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) path.append(buffer, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? path : std::string();
}

// What a start removes of the folders that killed backups left: only the folder the backup
// made, found by its recorded identity without following a link, and in it only the copy's
// own files; whatever another user of a shared folder put at its name stays, and so does a
// folder that a record by its path alone (an earlier release's) names.
TEST(PartFolders, AStartRemovesOnlyWhatAKilledBackupLeft) {
  TestDir temp;
  const std::string root = StagingRoot(temp.Path());
  struct Case {
    const char* name;
    // After the kill, given the shared folder and the part folder's path.
    std::function<void(const std::string& shared, const std::string& part)> meanwhile;
    // After the start.
    std::function<void(const std::string& shared, const std::string& part)> check;
    bool noted;
  };
  const auto keep = [](const std::string& shared) {
    fs::create_directories(shared + "/keep");
    std::ofstream(shared + "/keep/older.mdb") << "older backup";
  };
  const std::vector<Case> cases = {
      {"as the kill left it", nullptr,
       [](const std::string& shared, const std::string& part) {
         EXPECT_FALSE(fs::exists(part));
         EXPECT_TRUE(fs::is_empty(shared));
       },
       false},
      {"renamed away, a folder of the server's user renamed to its name",
       [keep](const std::string& shared, const std::string& part) {
         keep(shared);
         fs::rename(part, shared + "/junk");
         fs::rename(shared + "/keep", part);
       },
       [](const std::string& shared, const std::string& part) {
         EXPECT_TRUE(fs::exists(part + "/older.mdb"));
         EXPECT_TRUE(fs::exists(shared + "/junk/backup.mdb"));
       },
       true},
      {"renamed away, a link to a folder put at its name",
       [keep](const std::string& shared, const std::string& part) {
         keep(shared);
         fs::rename(part, shared + "/junk");
         fs::create_directory_symlink(shared + "/keep", part);
       },
       [](const std::string& shared, const std::string& part) {
         EXPECT_TRUE(fs::is_symlink(part));
         EXPECT_TRUE(fs::exists(shared + "/keep/older.mdb"));
       },
       true},
      {"another file put in it",
       [](const std::string&, const std::string& part) { std::ofstream(part + "/other.mdb") << "other"; },
       [](const std::string&, const std::string& part) {
         EXPECT_TRUE(fs::exists(part + "/other.mdb"));
         EXPECT_FALSE(fs::exists(part + "/backup.mdb"));
         EXPECT_FALSE(fs::exists(part + "/backup.mdb-journal"));
       },
       true},
      {"recorded by its path alone",
       [&root](const std::string&, const std::string& part) {
         for (const auto& record : fs::directory_iterator(root)) {
           std::ofstream(record.path(), std::ios::trunc) << part << "\n";
         }
       },
       [](const std::string&, const std::string& part) { EXPECT_TRUE(fs::exists(part + "/backup.mdb")); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shared = temp.Path() + "/shared";
    fs::remove_all(shared);
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all);  // anyone may rename in it, no sticky bit
    fs::remove_all(root);
    const std::string part = KilledPart(shared, root);
    ASSERT_FALSE(part.empty());
    ASSERT_TRUE(fs::exists(part + "/backup.mdb"));
    ASSERT_FALSE(fs::is_empty(root));  // its record
    if (c.meanwhile) c.meanwhile(shared, part);
    std::vector<std::string> notes;
    EXPECT_EQ(ClearStaging(root, &notes), "");
    c.check(shared, part);
    EXPECT_EQ(notes.size(), c.noted ? 1u : 0u);
    if (!notes.empty()) EXPECT_NE(notes[0].find(part), std::string::npos) << notes[0];
    EXPECT_TRUE(fs::is_empty(root));
  }
}

}  // namespace
