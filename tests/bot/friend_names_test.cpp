// Friends followed across a re-login by their remark name and nickname.
#include "bot/friend_names.h"

#include <gtest/gtest.h>

namespace kestrin::bot {
namespace {

wechat::WxContact Friend(std::string userName, std::string nickName, std::string remarkName = "",
                         std::int64_t attrStatus = 0) {
    wechat::WxContact c;
    c.userName = std::move(userName);
    c.nickName = nickName;
    c.remarkName = remarkName.empty() ? nickName : remarkName;
    c.verifyFlag = "0";
    c.attrStatus = attrStatus;
    return c;
}

std::map<std::string, std::string> Renamed(const std::vector<wechat::WxContact>& before,
                                           const std::vector<wechat::WxContact>& after) {
    FriendNames was, now;
    was.Load(before);
    now.Load(after);
    return FriendNames::Renamed(was, now);
}

using Map = std::map<std::string, std::string>;

TEST(FriendNames, FollowsAFriendByItsNamesAndLeavesWhatDidNotChange) {
    // Each friend under a new name; an unchanged name is left out (it maps to itself).
    EXPECT_EQ(Renamed({Friend("@a", "阿强"), Friend("@b", "小红", "红姐")},
                      {Friend("@b2", "小红", "红姐"), Friend("@a2", "阿强")}),
              (Map{{"@a", "@a2"}, {"@b", "@b2"}}));
    EXPECT_EQ(Renamed({Friend("@friend1", "阿强")}, {Friend("@friend1", "阿强")}), Map{});
    // A remark name tells apart friends of one nickname.
    EXPECT_EQ(Renamed({Friend("@a", "小明", "同事小明"), Friend("@b", "小明", "表弟")},
                      {Friend("@b2", "小明", "表弟"), Friend("@a2", "小明", "同事小明")}),
              (Map{{"@a", "@a2"}, {"@b", "@b2"}}));
    // Shared names: AttrStatus decides when it differs; when it too is shared, no guess.
    EXPECT_EQ(Renamed({Friend("@a", "小明", "", 4357), Friend("@b", "小明", "", 101)},
                      {Friend("@b2", "小明", "", 101), Friend("@a2", "小明", "", 4357)}),
              (Map{{"@a", "@a2"}, {"@b", "@b2"}}));
    EXPECT_EQ(Renamed({Friend("@a", "小明", "", 1), Friend("@b", "小明", "", 1)},
                      {Friend("@a2", "小明", "", 1), Friend("@b2", "小明", "", 1)}),
              Map{});
    // Gone, or renamed by its owner: not followed. Groups are the roster's.
    EXPECT_EQ(Renamed({Friend("@a", "阿强"), Friend("@c", "老王")}, {Friend("@c2", "王哥")}), Map{});
    wechat::WxContact group = Friend("@@g", "群");
    EXPECT_EQ(Renamed({group}, {Friend("@@g2", "群")}), Map{});
}

TEST(FriendNames, ANameStillInUseIsNotRedirected) {
    // "@a" is somebody's name in the new login: sends to it stay there.
    EXPECT_EQ(Renamed({Friend("@a", "阿强")}, {Friend("@a2", "阿强"), Friend("@a", "别人")}), Map{});
}

TEST(FriendNames, AFriendTheSyncToldOfIsFollowedToo) {
    FriendNames was, now;
    was.Load({Friend("@a", "阿强")});
    was.Learn({Friend("@n", "新朋友")});  // accepted during the session
    now.Load({Friend("@a2", "阿强"), Friend("@n2", "新朋友")});
    EXPECT_EQ(FriendNames::Renamed(was, now), (Map{{"@a", "@a2"}, {"@n", "@n2"}}));
}

}  // namespace
}  // namespace kestrin::bot
