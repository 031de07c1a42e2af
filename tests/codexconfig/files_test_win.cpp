/*
 * Windows-only tests of replaceFile's retries when another handle holds the target open without
 * delete sharing. The third argument is called at each pause between attempts, and the tests use
 * it to count pauses and to release the holder.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "core/files.h"
#include "tests/support/sandbox.h"

namespace veltrania {
namespace {

TEST(ReplaceFile, WaitsForAHolderThatLetsGo) {
  testing::sandbox box;
  fs::path target = box.root / "config.toml";
  ASSERT_FALSE(writePrivateFile(target, "old"));
  // Like an antivirus scanner: the file is open without delete sharing for a moment.
  HANDLE holder = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  int pauses = 0;
  error e = replaceFile(target, "new", [&] {
    // Closing the handle at the second pause lets the next attempt succeed.
    if (++pauses == 2) CloseHandle(holder);
  });
  EXPECT_FALSE(e) << e.text();
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(readFile(target), "new");
}

TEST(ReplaceFile, GivesUpOnAHolderThatStays) {
  testing::sandbox box;
  fs::path target = box.root / "config.toml";
  ASSERT_FALSE(writePrivateFile(target, "old"));
  HANDLE holder = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  int pauses = 0;
  EXPECT_TRUE(replaceFile(target, "new", [&] { ++pauses; }));
  CloseHandle(holder);
  // It gives up after 19 pauses and leaves the old text in place.
  EXPECT_EQ(pauses, 19);
  EXPECT_EQ(readFile(target), "old");
}

}  // namespace
}  // namespace veltrania
