#include "bot/bot_config.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/gb_file.h"

namespace kestrin::bot {
namespace {

using kestrin::testing::WriteWindowsFile;

struct SwitchCase {
    const char* value;
    bool on;
};

class BotConfigSwitch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(BotConfigSwitch, OnOnlyForExactlyOne) {
    kestrin::testing::TempDir dir;
    WriteWindowsFile(dir / "wxconfig.pz", {"[自动同意好友]", std::string("是否=") + GetParam().value, "[同意好友发信息]",
                                           std::string("是否=") + GetParam().value});
    const BotConfig config = ReadBotConfig(dir / "wxconfig.pz");
    EXPECT_EQ(config.autoAcceptFriends, GetParam().on);
    EXPECT_EQ(config.greetNewFriends, GetParam().on);
}

INSTANTIATE_TEST_SUITE_P(Values, BotConfigSwitch,
                         ::testing::Values(SwitchCase{"1", true}, SwitchCase{"01", false}, SwitchCase{"true", false},
                                           SwitchCase{"", false}, SwitchCase{"2", false}));

TEST(BotConfig, ReadsTheFileTheWindowsVersionLeaves) {
    // GB18030, CRLF, friend acceptance on, a greeting with one "/hhf" and one "/HHF".
    const BotConfig config =
        ReadBotConfig(std::filesystem::path(KESTRIN_SOURCE_DIR) / "tests/fixtures/windows-files/wxconfig.pz");
    EXPECT_TRUE(config.autoAcceptFriends);
    EXPECT_TRUE(config.greetNewFriends);
    EXPECT_EQ(config.newFriendGreeting, "你好\r\n欢迎加入福利群/HHF这一段不换行");
}

TEST(BotConfig, BreakMarkersNextToEachOther) {
    kestrin::testing::TempDir dir;
    WriteWindowsFile(dir / "wxconfig.pz", {"[同意好友发信息]", "回复=/hhf/hhf一/hhf"});
    EXPECT_EQ(ReadBotConfig(dir / "wxconfig.pz").newFriendGreeting, "\r\n\r\n一\r\n");
}

TEST(BotConfigStore, EachLoadReflectsTheFileAsItIsNow) {
    kestrin::testing::TempDir dir;
    BotConfigStore store(dir / "wxconfig.pz");
    EXPECT_EQ(store.Current(), BotConfig{});

    WriteWindowsFile(dir / "wxconfig.pz", {"[自动同意好友]", "是否=1", "[同意好友发信息]", "回复=嗨"});
    EXPECT_EQ(store.Current(), BotConfig{}) << "nothing changes before a load";
    store.LoadBotConfig();
    EXPECT_EQ(store.Current(), (BotConfig{true, false, "嗨"}));

    WriteWindowsFile(dir / "wxconfig.pz", {"[自动同意好友]", "是否=0"});
    store.LoadBotConfig();
    EXPECT_EQ(store.Current(), BotConfig{}) << "a value gone from the file is off or empty";

    // Rewritten in place with the same size right after a load: the file's
    // times may not have moved, the content has.
    WriteWindowsFile(dir / "wxconfig.pz", {"[自动同意好友]", "是否=1"});
    store.LoadBotConfig();
    ASSERT_TRUE(store.Current().autoAcceptFriends);
    WriteWindowsFile(dir / "wxconfig.pz", {"[自动同意好友]", "是否=0"});
    store.LoadBotConfig();
    EXPECT_FALSE(store.Current().autoAcceptFriends) << "a same-size rewrite at once";

    std::filesystem::remove(dir / "wxconfig.pz");
    WriteWindowsFile(dir / "wxconfig.pz", {"[自动同意好友]", "是否=1"});
    store.LoadBotConfig();
    std::filesystem::remove(dir / "wxconfig.pz");
    store.LoadBotConfig();
    EXPECT_FALSE(store.Current().autoAcceptFriends) << "a deleted file turns acceptance off";
}

}  // namespace
}  // namespace kestrin::bot
