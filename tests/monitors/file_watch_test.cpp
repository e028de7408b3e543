// The change notification the log-file monitor relies on: writes, creation, rotation by
// renaming and removal of watched files, told apart by file, on real files.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/folder_watch.h"
#include "platform/machine_root.h"
#include "tests/testing/test_root.h"

namespace vlzt {
namespace {

using FileWatchTest = testing::TestRoot;
using platform::FileWatch;
using platform::ManualResetEvent;

void Append(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  out << text;
}

// The files reported changed once the event is set (within 10 s), sorted and each once; the
// event reset. One change of a file may come as several events that the watch reads apart
// (a removal is a change of attributes, the file's end and the folder's entry), so what is
// reported until the watch has been quiet for 200 ms belongs to it.
std::vector<int> Changed(FileWatch& watch, ManualResetEvent& changed) {
  std::vector<int> ids;
  for (uint32_t wait = 10000; changed.Wait(wait); wait = 200) {
    changed.Reset();
    watch.TakeChanged(ids);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

TEST_F(FileWatchTest, ReportsWhichFilesChanged) {
  ManualResetEvent changed;
  uint32_t error = 99;
  auto watch = FileWatch::Open(&changed, &error);
  ASSERT_TRUE(watch) << error;
  const std::string a = path("a.log"), b = path("b.log"), other = path("other.log");
  testing::WriteFile(a, "first\n");
  EXPECT_EQ(watch->Add(1, a), 0u);
  EXPECT_EQ(watch->Add(2, b), 0u) << "a file that is not there yet is watched through its folder";
  EXPECT_EQ(watch->Add(3, a), 0u) << "two ids may name one file";
  uint32_t missing = watch->Add(4, path("no-folder/c.log"));
  EXPECT_TRUE(missing == 2 || missing == 3) << missing;
  EXPECT_FALSE(changed.IsSet());

  Append(a, "written\n");
  EXPECT_EQ(Changed(*watch, changed), (std::vector<int>{1, 3}));
  testing::WriteFile(b, "made\n");
  EXPECT_EQ(Changed(*watch, changed), (std::vector<int>{2}));

  // Rotation: renamed away, then written under its new name (not the watched one any more),
  // then made again under the watched name.
  ASSERT_EQ(std::rename(a.c_str(), (a + ".1").c_str()), 0);
  EXPECT_EQ(Changed(*watch, changed), (std::vector<int>{1, 3}));
  Append(a + ".1", "late line of the old file\n");
  testing::WriteFile(other, "a file nobody watches\n");
  EXPECT_FALSE(changed.Wait(300)) << "neither the renamed file nor another file of the folder counts";
  testing::WriteFile(a, "");
  EXPECT_EQ(Changed(*watch, changed), (std::vector<int>{1, 3}));
  Append(a, "new file written\n");
  EXPECT_EQ(Changed(*watch, changed), (std::vector<int>{1, 3}));

  ASSERT_EQ(std::remove(b.c_str()), 0);
  EXPECT_EQ(Changed(*watch, changed), (std::vector<int>{2}));

  // Forgotten files are not reported; the others still are.
  watch->Remove(1);
  watch->Remove(2);
  testing::WriteFile(b, "made again\n");
  Append(a, "more\n");
  EXPECT_EQ(Changed(*watch, changed), (std::vector<int>{3}));
  EXPECT_FALSE(changed.Wait(300));
}

}  // namespace
}  // namespace vlzt
