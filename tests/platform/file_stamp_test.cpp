// A file's stamp: what tells a reader that a file another program writes has
// changed, and when it has been left alone long enough to be read.
#include "platform/file_stamp.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/gb_file.h"
#include "support/temp_dir.h"

namespace kestrin::platform {
namespace {

using kestrin::testing::WriteWindowsFile;

TEST(FileStamp, ChangesWithEveryWriteAndSettlesAfterTwoSeconds) {
    kestrin::testing::TempDir dir;
    const auto file = dir / "wxconfig.pz";
    EXPECT_FALSE(StampOf(file).exists);
    EXPECT_TRUE(Settled(StampOf(file))) << "a missing file stays missing until its stamp changes";

    WriteWindowsFile(file, {"[自动同意好友]", "是否=1"});
    const FileStamp first = StampOf(file);
    ASSERT_TRUE(first.exists);
    EXPECT_EQ(first, StampOf(file));
    WriteWindowsFile(file, {"[自动同意好友]", "是否=1", "[x]"});
    EXPECT_NE(first, StampOf(file)) << "a longer file";
    std::filesystem::rename(file, dir / "old");
    WriteWindowsFile(file, {"[自动同意好友]", "是否=1"});
    EXPECT_NE(first.inode, StampOf(file).inode) << "a file put in place of another";

    const auto changed = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(first.changedNs)));
    EXPECT_FALSE(Settled(first, changed + std::chrono::milliseconds(1999)));
    EXPECT_TRUE(Settled(first, changed + std::chrono::seconds(2)));
    EXPECT_FALSE(Settled(first, changed - std::chrono::seconds(60))) << "a stamp from the future";
}

}  // namespace
}  // namespace kestrin::platform
