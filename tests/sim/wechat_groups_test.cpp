// The address book page by page, groups outside it and how they are made
// known, webwxbatchgetcontact and renames.
#include <gtest/gtest.h>

#include "wx_client.h"

namespace kestrin::sim::testing {
namespace {

class WeChatGroupsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim_.Start({"--long-poll", "0.3"})) << sim_.Error(); }
    nlohmann::json Json(const HttpReply& reply) { return nlohmann::json::parse(reply.body, nullptr, false); }

    nlohmann::json ContactPage(const std::string& seq) {
        return Json(sim_.Get(sim_.Url("wx2.kestrin.localhost", "/cgi-bin/mmwebwx-bin/webwxgetcontact?pass_ticket=" +
                                                                       login_.passTicket + "&r=1&seq=" + seq +
                                                                       "&skey=" + login_.skey),
                             {"Cookie: " + login_.cookies}));
    }
    nlohmann::json Batch(const nlohmann::json& list, const std::string& query = "type=ex&r=1") {
        nlohmann::json body = {{"BaseRequest", client_.BaseRequest(login_)}, {"Count", list.size()}, {"List", list}};
        return Json(client_.PostJson(login_, "wx2.kestrin.localhost",
                                     "/cgi-bin/mmwebwx-bin/webwxbatchgetcontact?" + query +
                                             "&lang=zh_CN&pass_ticket=" + login_.passTicket,
                                     body));
    }
    static std::vector<std::string> Names(const nlohmann::json& list) {
        std::vector<std::string> names;
        for (const auto& contact : list) names.push_back(contact["NickName"]);
        return names;
    }

    SimProcess sim_;
    WxClient client_{sim_};
    WxLogin login_;
};

TEST_F(WeChatGroupsTest, TheAddressBookComesInPagesChainedBySeq) {
    nlohmann::json contacts = nlohmann::json::array();
    for (int i = 0; i < 7; ++i) contacts.push_back({{"NickName", "友" + std::to_string(i)}});
    contacts.push_back({{"IsGroup", true}, {"NickName", "未保存"}, {"saved", false}});
    ASSERT_EQ(sim_.Control("config", {{"contacts", contacts}, {"contactPageSize", 3}}).status, 200);
    ASSERT_TRUE(client_.LoginAndInit(&login_));

    std::vector<std::string> seen;
    std::string seq = "0";
    int pages = 0;
    for (; pages < 5; ++pages) {
        const auto page = ContactPage(seq);
        ASSERT_EQ(page["BaseResponse"]["Ret"], 0);
        EXPECT_EQ(page["MemberCount"], page["MemberList"].size());
        for (const auto& name : Names(page["MemberList"])) seen.push_back(name);
        if (page["Seq"] == 0) break;
        seq = std::to_string(page["Seq"].get<int>());
    }
    EXPECT_EQ(pages + 1, 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"友0", "友1", "友2", "友3", "友4", "友5", "友6"}));
    // A seq the server never gave gets nothing, and says so with Seq 0.
    const auto made = ContactPage("5");
    EXPECT_EQ(made["MemberList"].size(), 0u);
    EXPECT_EQ(made["Seq"], 0);
}

TEST_F(WeChatGroupsTest, EachWayOfAnnouncingAGroupOutsideTheAddressBook) {
    nlohmann::json contacts = nlohmann::json::array({
            {{"NickName", "好友"}},
            {{"IsGroup", true}, {"NickName", "从初始化"}, {"saved", false}, {"announce", "init"}},
            {{"IsGroup", true}, {"NickName", "从同步"}, {"saved", false}, {"announce", "sync"}},
            {{"IsGroup", true}, {"NickName", "从通知"}, {"saved", false}, {"announce", "notify"}},
            {{"IsGroup", true}, {"NickName", "从消息"}, {"saved", false}, {"announce", "message"}},
    });
    ASSERT_EQ(sim_.Control("config", {{"contacts", contacts}}).status, 200);
    ASSERT_EQ(sim_.Control("config", {{"contacts", {{{"saved", false}, {"announce", "later"}}}}}).status, 400);
    ASSERT_TRUE(client_.LoginAndInit(&login_));

    EXPECT_EQ(Names(ContactPage("0")["MemberList"]), std::vector<std::string>{"好友"});
    const auto init = Json(client_.PostJson(
            login_, "wx2.kestrin.localhost",
            "/cgi-bin/mmwebwx-bin/webwxinit?r=1&lang=zh_CN&pass_ticket=" + login_.passTicket,
            {{"BaseRequest", client_.BaseRequest(login_)}}));
    EXPECT_EQ(Names(init["ContactList"]), (std::vector<std::string>{"好友", "从初始化"}));

    ASSERT_EQ(sim_.Control("message", {{"from", "从消息"}, {"content", "有人吗"}}).status, 200);
    const auto sync = Json(client_.Sync(login_));
    EXPECT_EQ(Names(sync["ModContactList"]), (std::vector<std::string>{"从同步"}));
    std::string notified, messageFrom;
    for (const auto& message : sync["AddMsgList"]) {
        if (message["MsgType"] == 51) notified = message["StatusNotifyUserName"];
        if (message["MsgType"] == 1) messageFrom = message["FromUserName"];
    }
    ASSERT_FALSE(notified.empty()) << sync.dump();
    ASSERT_EQ(messageFrom.rfind("@@", 0), 0u);

    // The names learnt from the notification and the message give the groups' names.
    const std::string notifiedGroup = notified.substr(notified.find("@@"));
    const auto batch = Batch({{{"UserName", notifiedGroup}, {"EncryChatRoomId", ""}},
                              {{"UserName", messageFrom}, {"EncryChatRoomId", ""}},
                              {{"UserName", "@@nosuchgroup"}, {"EncryChatRoomId", ""}}});
    ASSERT_EQ(batch["BaseResponse"]["Ret"], 0);
    EXPECT_EQ(Names(batch["ContactList"]), (std::vector<std::string>{"从通知", "从消息"}));
    EXPECT_EQ(batch["ContactList"][1]["MemberCount"], 1);
}

TEST_F(WeChatGroupsTest, BatchRequestsOutsideWhatTheProtocolTakesAreRefused) {
    ASSERT_TRUE(client_.LoginAndInit(&login_));
    const nlohmann::json one = {{{"UserName", "filehelper"}, {"EncryChatRoomId", ""}}};
    nlohmann::json fiftyOne = nlohmann::json::array();
    for (int i = 0; i < 51; ++i) fiftyOne.push_back({{"UserName", "@@" + std::to_string(i)}, {"EncryChatRoomId", ""}});
    EXPECT_EQ(Batch(one)["BaseResponse"]["Ret"], 0);
    EXPECT_EQ(Batch(fiftyOne)["BaseResponse"]["Ret"], 1);
    EXPECT_EQ(Batch(nlohmann::json::array())["BaseResponse"]["Ret"], 1);
    EXPECT_EQ(Batch({{{"NoName", 1}}})["BaseResponse"]["Ret"], 1);
    EXPECT_EQ(Batch(one, "type=e&r=1")["BaseResponse"]["Ret"], 1);
    nlohmann::json wrongCount = {{"BaseRequest", client_.BaseRequest(login_)}, {"Count", 2}, {"List", one}};
    EXPECT_EQ(Json(client_.PostJson(login_, "wx2.kestrin.localhost",
                                    "/cgi-bin/mmwebwx-bin/webwxbatchgetcontact?type=ex&r=1&pass_ticket=" +
                                            login_.passTicket,
                                    wrongCount))["BaseResponse"]["Ret"],
              1);
    WxLogin wrong = login_;
    wrong.skey += "0";
    EXPECT_EQ(Json(client_.PostJson(wrong, "wx2.kestrin.localhost",
                                    "/cgi-bin/mmwebwx-bin/webwxbatchgetcontact?type=ex&r=1&pass_ticket=" +
                                            login_.passTicket,
                                    {{"BaseRequest", client_.BaseRequest(wrong)}, {"Count", 1}, {"List", one}}))
                      ["BaseResponse"]["Ret"],
              1101);
}

TEST_F(WeChatGroupsTest, ARenameComesThroughModContactListAndWakesTheSynccheck) {
    ASSERT_TRUE(client_.LoginAndInit(&login_));
    client_.Sync(login_);  // the login's own announcements
    ASSERT_EQ(sim_.Control("rename", {{"name", "拼多多优惠3群"}, {"newName", "拼多多优惠4群"}}).status, 200);
    EXPECT_EQ(client_.SyncCheck(login_, 5).body, "window.synccheck={retcode:\"0\",selector:\"2\"}");
    const auto sync = Json(client_.Sync(login_));
    ASSERT_EQ(sync["ModContactList"].size(), 1u);
    EXPECT_EQ(sync["ModContactList"][0]["NickName"], "拼多多优惠4群");
    EXPECT_EQ(sync["ModContactList"][0]["UserName"].get<std::string>().rfind("@@", 0), 0u);
    EXPECT_EQ(sim_.Control("rename", {{"name", "没有这个群"}, {"newName", "x"}}).status, 400);
}

}  // namespace
}  // namespace kestrin::sim::testing
