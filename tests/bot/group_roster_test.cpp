#include "bot/group_roster.h"

#include <gtest/gtest.h>

#include "support/gb_file.h"
#include "support/temp_dir.h"

namespace kestrin::bot {
namespace {

using wechat::WxContact;

WxContact Group(std::string userName, std::string nickName) {
    WxContact c;
    c.userName = std::move(userName);
    c.nickName = std::move(nickName);
    c.verifyFlag = "0";
    return c;
}

class GroupRosterTest : public ::testing::Test {
protected:
    GroupRosterTest() {
        testing::WriteWindowsFile(dir_ / "tg.ini", {"[tg]", "省钱群=一号位", "新名群=二号位"});
    }
    // Rows as "number|name|userName|position".
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows;
        for (const auto& row : state_.wechatGroupList.Rows()) {
            std::string text;
            for (const auto& cell : row.columns) text += (text.empty() ? "" : "|") + cell;
            rows.push_back(text);
        }
        return rows;
    }
    static std::vector<std::string> SplitLines(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        if (start < text.size()) lines.push_back(text.substr(start));
        return lines;
    }

    kestrin::testing::TempDir dir_;
    state::WindowState state_;
    ManualClock clock_ = ManualClock::AtUnixMilliseconds(1'700'000'000'000);
    state::LogWriter log_{state_, clock_};
    std::vector<std::vector<std::string>> asked_;
    std::map<std::string, WxContact> server_ = {{"@@b", Group("@@b", "未保存群")}, {"@@c", Group("@@c", "新名群")}};
    bool serverDown_ = false;
    GroupRoster roster_{state_, log_, dir_ / "tg.ini",
                        [this](const std::vector<std::string>& names, std::stop_token) {
                            asked_.push_back(names);
                            Result<std::vector<WxContact>> result;
                            if (serverDown_) result.outcome = Outcome::Failure(FailureKind::Transport, "no reply");
                            else
                                for (const auto& name : names)
                                    if (server_.count(name)) result.value.push_back(server_[name]);
                            return result;
                        }};
};

TEST_F(GroupRosterTest, GroupsOutsideTheAddressBookJoinOnceWithTheirNamesAndPositions) {
    WxContact friendContact = Group("@friend", "张三");
    roster_.Load({Group("@@a", "省钱群"), friendContact, Group("@@a", "省钱群")});
    EXPECT_EQ(Rows(), std::vector<std::string>{"1|省钱群|@@a|一号位"});

    // Senders and recent chats: listed groups and people are not looked up; unknown groups in one batch.
    roster_.LearnUserNames({"@@a", "@friend", "@@b", "@@c", "@@b", "filehelper"}, {});
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0], (std::vector<std::string>{"@@b", "@@c"}));
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1|省钱群|@@a|一号位", "2|未保存群|@@b|默认", "3|新名群|@@c|二号位"}));

    // A name the server does not know is asked once, until a contact change names it again.
    roster_.LearnUserNames({"@@gone"}, {});
    roster_.LearnUserNames({"@@gone", "@@b"}, {});
    EXPECT_EQ(asked_.size(), 2u);
    server_["@@gone"] = Group("@@gone", "回来的群");
    roster_.LearnChanges({Group("@@gone", "回来的群")}, {});
    EXPECT_EQ(asked_.size(), 3u);
    EXPECT_EQ(Rows().back(), "4|回来的群|@@gone|默认");
}

TEST_F(GroupRosterTest, ARenameShowsTheNewNameAndKeepsThePositionOfTheOldOne) {
    roster_.Load({Group("@@a", "省钱群")});
    roster_.LearnChanges({Group("@@a", "新名群"), Group("@@a", "新名群")}, {});
    EXPECT_EQ(Rows(), std::vector<std::string>{"1|新名群|@@a|一号位"});
    EXPECT_TRUE(asked_.empty());
    const std::string log = state_.logEdit.Text();
    EXPECT_NE(log.find("省钱群"), std::string::npos) << log;
    EXPECT_NE(log.find("新名群"), std::string::npos) << log;
    EXPECT_EQ(SplitLines(log).size(), 1u) << log;
}

TEST_F(GroupRosterTest, AFailedLookupIsLoggedAndTriedAgainNextTime) {
    roster_.Load({});
    serverDown_ = true;
    roster_.LearnUserNames({"@@b"}, {});
    EXPECT_TRUE(Rows().empty());
    EXPECT_NE(state_.logEdit.Text().find("transport: no reply"), std::string::npos) << state_.logEdit.Text();
    serverDown_ = false;
    roster_.LearnUserNames({"@@b"}, {});
    EXPECT_EQ(Rows(), std::vector<std::string>{"1|未保存群|@@b|默认"});
}

TEST_F(GroupRosterTest, AWantedGroupJoinsItsListWhenListedAndFollowsItsNewNameAfterAReload) {
    const auto names = [](const state::ListField& list) {
        std::vector<std::string> rows;
        for (const auto& row : list.Rows()) rows.push_back(row.columns[0] + "|" + row.columns[1] + "|" + row.columns[2]);
        return rows;
    };
    roster_.Load({Group("@@a", "省钱群")});
    roster_.Want(state_.guideGroupList, "导购群列表", "新名群", "");
    roster_.Want(state_.postingGroupList, "发单群列表", "新名群", "二号位以外");
    EXPECT_TRUE(state_.guideGroupList.Rows().empty());

    roster_.LearnUserNames({"@@c", "@@b"}, {});
    // The tg.ini position unless one was given; an unwanted group joins nothing.
    EXPECT_EQ(names(state_.guideGroupList), (std::vector<std::string>{"新名群|@@c|二号位"}));
    EXPECT_EQ(names(state_.postingGroupList), (std::vector<std::string>{"新名群|@@c|二号位以外"}));
    EXPECT_NE(state_.logEdit.Text().find("——群“新名群”已加入导购群列表"), std::string::npos);
    roster_.LearnUserNames({"@@c"}, {});
    EXPECT_EQ(state_.guideGroupList.Count(), 1u) << "listed once";

    // A new login: the group comes back under another user name; its row follows, nothing is added.
    roster_.Load({Group("@@a2", "省钱群")});
    server_["@@c2"] = Group("@@c2", "新名群");
    roster_.LearnUserNames({"@@c2"}, {});
    EXPECT_EQ(names(state_.guideGroupList), (std::vector<std::string>{"新名群|@@c2|二号位"}));
    EXPECT_EQ(names(state_.postingGroupList), (std::vector<std::string>{"新名群|@@c2|二号位以外"}));
}

// Posting list rows known by name only: no user name yet, or the last
// login's name of a group the new login has not listed.
TEST_F(GroupRosterTest, ANamedRowTakesTheUserNameOfTheOneGroupOfItsNameWhenItIsListed) {
    const auto names = [](const state::ListField& list) {
        std::vector<std::string> rows;
        for (const auto& row : list.Rows()) rows.push_back(row.columns[0] + "|" + row.columns[1] + "|" + row.columns[2]);
        return rows;
    };
    state_.postingGroupList.AddRow({"省钱群", "", "一号位"});
    state_.postingGroupList.AddRow({"新名群", "", "二号位以外"});
    state_.postingGroupList.AddRow({"同名群", "", "默认"});
    state_.postingGroupList.AddRow({"旧群", "@@old", "默认"});
    roster_.Load({Group("@@a", "省钱群"), Group("@@d1", "同名群"), Group("@@d2", "同名群"), Group("@@o2", "旧群")});
    // The address book's group at once; two groups of one name: no guess; a row
    // with a name of its own is left to the session's re-login.
    EXPECT_EQ(names(state_.postingGroupList),
              (std::vector<std::string>{"省钱群|@@a|一号位", "新名群||二号位以外", "同名群||默认", "旧群|@@old|默认"}));
    EXPECT_NE(state_.logEdit.Text().find("——群“省钱群”已加入发单群列表"), std::string::npos);

    // A group outside the address book, as its message arrives: its row, its
    // place, its position; past the load, the stale row follows its group too.
    roster_.LearnUserNames({"@@c"}, {});
    EXPECT_EQ(names(state_.postingGroupList),
              (std::vector<std::string>{"省钱群|@@a|一号位", "新名群|@@c|二号位以外", "同名群||默认", "旧群|@@o2|默认"}));

    // After a new login a stale row takes its group when that shows up later.
    server_["@@o3"] = Group("@@o3", "旧群");
    roster_.Load({Group("@@a", "省钱群"), Group("@@c", "新名群")});
    EXPECT_EQ(names(state_.postingGroupList)[3], "旧群|@@o2|默认");
    roster_.LearnUserNames({"@@o3"}, {});
    EXPECT_EQ(names(state_.postingGroupList)[3], "旧群|@@o3|默认");
}

}  // namespace
}  // namespace kestrin::bot
