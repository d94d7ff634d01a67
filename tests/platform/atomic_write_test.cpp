#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/profile_file.h"
#include "support/temp_dir.h"

namespace kestrin::platform {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;

std::string Repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(AtomicWriteTest, AProcessKilledMidWriteLeavesTheOldOrTheNewFileWhole) {
    TempDir dir;
    const auto path = dir / "pz.ini";
    const std::string valueA = Repeat("券", 60000), valueB = Repeat("b", 90000);
    ProfileFile file(path);
    ASSERT_TRUE(file.WriteStrings("fl", {{"1", valueA}, {"2", "tail"}}));
    const std::string bytesA = ReadFileBytes(path);
    ASSERT_TRUE(file.WriteStrings("fl", {{"1", valueB}, {"2", "tail"}}));
    const std::string bytesB = ReadFileBytes(path);

    for (int round = 0; round < 8; ++round) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // it ends with the test, wherever that stops
            ::close(pipeFds[0]);
            ProfileFile writer(path);
            for (int i = 0;; ++i) {
                if (!writer.WriteString("fl", "1", i % 2 ? valueA : valueB)) ::_exit(3);
                const char done = 'w';
                if (::write(pipeFds[1], &done, 1) != 1) ::_exit(4);
            }
        }
        ::close(pipeFds[1]);
        ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
        // Let the child finish a few whole writes, then kill it wherever it is; kill it at
        // once if the file is ever seen neither old nor new (a write in place would be).
        int reported = 0;
        for (long spin = 0;; ++spin) {
            char done[64];
            const ssize_t n = ::read(pipeFds[0], done, sizeof done);
            if (n > 0) reported += static_cast<int>(n);
            std::error_code ec;
            const auto size = std::filesystem::file_size(path, ec);
            if (!ec && size != bytesA.size() && size != bytesB.size()) break;
            if (reported >= 2 + round && spin % 97 == round * 11) break;
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(pipeFds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

        const std::string bytes = ReadFileBytes(path);
        EXPECT_TRUE(bytes == bytesA || bytes == bytesB) << "round " << round << ": torn file of " << bytes.size() << " bytes";
        EXPECT_EQ(file.ReadString("fl", "2"), "tail");
    }
}

// A writer killed between its temporary and its rename leaves the temporary;
// the next opening of the file removes it, but never one whose write is
// still under way (its writer holds the lock) nor another file's.
TEST(AtomicWriteTest, TheNextOpeningRemovesTemporariesOfKilledWritesOnly) {
    TempDir dir;
    const auto path = dir / "dingdan.ini";
    ASSERT_TRUE(WriteFileAtomically(path, "[AB12CD34EF]\r\nm=1\r\n"));
    const auto orphan = dir / ".dingdan.ini.tmp-Kd93xQ";
    {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // it ends with the test, wherever that stops
            const int fd = ::open(orphan.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(fd, "[torn", 5) != 5) ::_exit(3);
            if (::write(ready[1], "r", 1) != 1) ::_exit(4);
            ::pause();
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
    }
    const auto live = dir / ".dingdan.ini.tmp-Live01";
    const int liveFd = ::open(live.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(liveFd, 0);
    ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);
    const std::vector<std::filesystem::path> others = {dir / ".tg.ini.tmp-abcdef", dir / ".dingdan.ini.tmp-toolong7",
                                                       dir / "dingdan.ini.tmp-abcdef"};
    for (const auto& other : others) ASSERT_TRUE(WriteFileAtomically(other, "x"));

    ProfileFile file(path);
    EXPECT_FALSE(std::filesystem::exists(orphan));
    EXPECT_TRUE(std::filesystem::exists(live));
    for (const auto& other : others) EXPECT_TRUE(std::filesystem::exists(other)) << other;
    EXPECT_EQ(file.ReadString("AB12CD34EF", "m"), "1");
    ::close(liveFd);

    // A write of our own leaves nothing behind.
    ASSERT_TRUE(file.WriteString("AB12CD34EF", "c", "未发放"));
    std::set<std::string> temporaries;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        if (entry.path().filename().string().starts_with(".dingdan.ini.tmp-"))
            temporaries.insert(entry.path().filename().string());
    EXPECT_EQ(temporaries, (std::set<std::string>{".dingdan.ini.tmp-Live01", ".dingdan.ini.tmp-toolong7"}));
}

TEST(AtomicWriteTest, WritersOnSeveralThreadsLoseNoChange) {
    TempDir dir;
    ProfileFile file(dir / "tg.ini");
    auto writeMany = [&](const std::string& key) {
        // Each write changes one key in the shared file. If two threads could both start from the
        // same old content, the later one would wipe out the other's key and fewer than 80 would
        // remain.
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(file.WriteString("tg", key + std::to_string(i), "v"));
    };
    std::thread first(writeMany, "a"), second(writeMany, "b");
    first.join();
    second.join();
    EXPECT_EQ(file.KeyNames("tg").size(), 80u);
}

TEST(AtomicWriteTest, WholeFilesKeepTheirModeAndNewOnesArePrivate) {
    TempDir dir;
    const auto path = dir / "wx.data";
    ASSERT_TRUE(WriteFileAtomically(path, "one"));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::mask, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Adds group read, so the next write has to carry over the mode of the file it replaces
    // instead of using the private default.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);
    // The length of 9 is given because the text holds a zero byte. Without it the string would end
    // after "two".
    ASSERT_TRUE(WriteFileAtomically(path, std::string("two\0bytes", 9)));
    EXPECT_EQ(*ReadWholeFile(path), std::string("two\0bytes", 9));
    EXPECT_TRUE((std::filesystem::status(path).permissions() & std::filesystem::perms::group_read) != std::filesystem::perms::none);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);  // no temporary left
    EXPECT_FALSE(ReadWholeFile(dir / "missing").has_value());
    // A directory gives no value, as a missing file does, so neither can be mistaken for an empty
    // file.
    EXPECT_FALSE(ReadWholeFile(dir.Path()).has_value());
}

}  // namespace
}  // namespace kestrin::platform
