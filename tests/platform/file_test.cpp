// Descriptors, atomic whole-file writes and bounded reads of the platform floor.
#include "platform/file.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>

#include "platform/error.h"
#include "tests/testing/test_root.h"

namespace vlzt::platform {
namespace {

using FileTest = testing::TestRoot;
using testing::ReadFile;
using testing::WriteFile;

// Counts this process's open descriptors by listing /proc/self/fd and skipping every entry whose
// name starts with '.'. The descriptor that opendir itself holds is counted in every call alike,
// so two counts can be compared.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

// Counts every entry of `folder` except "." and "..", so a hidden file such as a leftover
// temporary still adds to the count.
int FilesIn(const std::string& folder) {
  int count = 0;
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = readdir(dir))
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++count;
  closedir(dir);
  return count;
}

TEST_F(FileTest, AtomicWriteReplacesWholeAndKeepsOrSetsTheMode) {
  const std::string file = path("status");
  // With no mode given, the test expects a new file to get 0644. Masking with 07777 drops the
  // file-type bits of st_mode and keeps only permission, setuid, setgid and sticky bits.
  ASSERT_EQ(WriteFileAtomically(file, "first"), 0u);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // A file that already exists with 0640 must keep that mode when replaced, because no mode is
  // passed on the next call.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(WriteFileAtomically(file, "second", Durability::kPowerLoss), 0u);
  EXPECT_EQ(ReadFile(file), "second");
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode of the file replaced is kept";

  // The three-byte string with an embedded NUL checks that content is written by length, not up to
  // the first NUL; the explicit 0600 overrides the kept 0640.
  ASSERT_EQ(WriteFileAtomically(file, std::string("a\0b", 3), Durability::kProcessCrash, 0600), 0u);
  EXPECT_EQ(ReadFile(file), std::string("a\0b", 3));
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Exactly one entry in the scratch folder means the file itself, with no temporary name left
  // beside it.
  EXPECT_EQ(FilesIn(scratch()), 1) << "no temporary file is left behind";
}

TEST_F(FileTest, AtomicWriteFailsCleanlyAndNeverFollowsALink) {
  // A missing parent folder is reported as kErrorFileNotFound, cast because the call returns an
  // unsigned error code.
  EXPECT_EQ(WriteFileAtomically(path("missing/folder/file"), "x"), static_cast<uint32_t>(kErrorFileNotFound));

  // A link planted where the file goes is replaced, not written through.
  const std::string victim = path("victim");
  WriteFile(victim, "untouched");
  // "target" is a symbolic link to "victim"; writing through it would change "victim".
  ASSERT_EQ(symlink(victim.c_str(), path("target").c_str()), 0);
  ASSERT_EQ(WriteFileAtomically(path("target"), "new"), 0u);
  EXPECT_EQ(ReadFile(victim), "untouched");
  EXPECT_EQ(ReadFile(path("target")), "new");
  struct stat st;
  // lstat reports the link itself rather than what it points to, so S_ISREG proves the link was
  // replaced by a regular file.
  ASSERT_EQ(lstat(path("target").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// A writer killed at any instant leaves the old or the new file whole, never a mixture.
TEST_F(FileTest, AtomicWriteSurvivesAKillAtAnyInstant) {
  const std::string file = path("queue");
  // The two texts differ in size, so a truncated or mixed file fails both comparisons, and the
  // size in the message shows what was found.
  const std::string oldText(200000, 'o');
  const std::string newText(300000, 'n');
  // The fixed seed makes the kill delays the same on every run.
  std::mt19937 random(12345);
  for (int round = 0; round < 60; ++round) {
    ASSERT_EQ(WriteFileAtomically(file, oldText), 0u);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child alternates between new and old text forever and never returns, so only SIGKILL
    // ends it and it never runs the rest of the test.
    if (child == 0) {
      for (;;) {
        WriteFileAtomically(file, newText, Durability::kPowerLoss);
        WriteFileAtomically(file, oldText);
      }
    }
    // A delay of 0 to 3000 microseconds lets the kill land at different points inside a write.
    usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));
    kill(child, SIGKILL);
    int status = 0;
    // Reaping the child ensures nothing is still writing when the file is read.
    waitpid(child, &status, 0);
    const std::string now = ReadFile(file);
    ASSERT_TRUE(now == oldText || now == newText) << "round " << round << ": " << now.size() << " bytes";
  }
}

TEST_F(FileTest, WholeFileReadsAreBounded) {
  std::string out;
  WriteFile(path("small"), "twelve bytes");
  // A limit equal to the size (12) is accepted. One byte less (11) is refused with
  // kErrorInsufficientBuffer and leaves `out` empty.
  EXPECT_EQ(ReadWholeFile(path("small"), out, 12), 0u);
  EXPECT_EQ(out, "twelve bytes");
  EXPECT_EQ(ReadWholeFile(path("small"), out, 11), static_cast<uint32_t>(kErrorInsufficientBuffer));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(ReadWholeFile(path("none"), out, 100), static_cast<uint32_t>(kErrorFileNotFound));
  // A directory is refused as access denied, not as not found.
  EXPECT_EQ(ReadWholeFile(scratch(), out, 100), static_cast<uint32_t>(kErrorAccessDenied));
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  // Opening a FIFO for reading would block until a writer appears, so it must be refused before
  // any wait.
  EXPECT_EQ(ReadWholeFile(path("fifo"), out, 100), static_cast<uint32_t>(kErrorAccessDenied))
      << "a pipe is refused at once, not waited on";
  WriteFile(path("empty"), "");
  // An empty file passes even with a limit of zero.
  EXPECT_EQ(ReadWholeFile(path("empty"), out, 0), 0u);
}

TEST_F(FileTest, NoDescriptorLeaksOnAnyPath) {
  // The baseline includes descriptors the test framework already holds. The 200 rounds mean a
  // single leak per round would show as a difference of 200.
  const int before = OpenDescriptors();
  std::string out;
  WriteFile(path("data"), "data");
  for (int i = 0; i < 200; ++i) {
    WriteFileAtomically(path("data"), "more data");
    WriteFileAtomically(path("no/such/folder/data"), "x");
    ReadWholeFile(path("data"), out, 100);
    ReadWholeFile(path("data"), out, 1);
    ReadWholeFile(scratch(), out, 100);
    // The results are discarded, so each ReadOnlyFile is destroyed at the end of its statement;
    // opening a directory exercises the failing path.
    ReadOnlyFile::Open(path("data"));
    ReadOnlyFile::Open(scratch());
    // dup(0) gives a fresh descriptor; the move leaves `a` empty, and assigning a new UniqueFd to
    // `b` must close the one `b` held.
    UniqueFd a(dup(0));
    UniqueFd b(std::move(a));
    b = UniqueFd(dup(0));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// Each case gives the expected answer of both checks. "a/b" passes only as a relative path, while
// empty names, dot names, absolute paths, backslashes, and doubled or trailing slashes fail both.
TEST(PathNames, OnlyNamesThatStayInTheirFolderPass) {
  struct Case {
    const char* name;
    bool component;
    bool relative;
  };
  const Case cases[] = {
      {"Application", true, true},   {"my log.txt", true, true},     {"caf\xc3\xa9", true, true},
      {"", false, false},            {".", false, false},            {"..", false, false},
      {".hidden", false, true},      {"../x.log", false, false},     {"a/b", false, true},
      {"a/../b", false, false},      {"/etc/passwd", false, false},  {"a\\b", false, false},
      {"a//b", false, false},        {"a/", false, false},           {"line\nfeed", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafePathComponent(c.name), c.component) << '"' << c.name << '"';
    EXPECT_EQ(IsSafeRelativePath(c.name), c.relative) << '"' << c.name << '"';
  }
  // The length 3 keeps the embedded NUL; built from a plain C string, the name would stop at "a".
  EXPECT_FALSE(IsSafePathComponent(std::string("a\0b", 3)));
  EXPECT_FALSE(IsSafeRelativePath(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace vlzt::platform
