/*
 * Checks the simulator's webwxinit and webwxgetcontact answers, each test against its own
 * simulator process and a session that is already logged in. SetUp starts the process and lets
 * WxClient fill login_; the tests then build requests from those tickets, by hand or through the
 * client. Wrong tickets or missing cookies must bring a JSON reply with Ret 1101 instead of data.
 * The contact tests read the default address book or replace it through a control call.
 */
#include <future>

#include <gtest/gtest.h>

#include "wx_client.h"

namespace kestrin::sim::testing {
namespace {

class WeChatSessionTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so tests may rely on filled
    // tickets. Start must come first, because the client asks sim_ for its port when it builds
    // requests.
    void SetUp() override {
        ASSERT_TRUE(sim_.Start({"--long-poll", "0.3"})) << sim_.Error();
        ASSERT_TRUE(client_.LoginAndInit(&login_));
    }
    // With exceptions off, a malformed body becomes a discarded value; indexing that by name then
    // throws, which GoogleTest reports as a failure.
    nlohmann::json Json(const HttpReply& reply) { return nlohmann::json::parse(reply.body, nullptr, false); }
    // Inserts the ticket as it stands, so the caller must pass it percent-encoded already;
    // login_.passTicket is in that form.
    std::string InitPath(const std::string& passTicket) {
        return "/cgi-bin/mmwebwx-bin/webwxinit?r=-1747024806&lang=zh_CN&pass_ticket=" + passTicket;
    }

    // Declared before client_, which is built from it and keeps a reference to it.
    SimProcess sim_;
    WxClient client_{sim_};
    WxLogin login_;
};

TEST_F(WeChatSessionTest, InitGivesTheAccountAndFourSyncKeysInTheServerLayout) {
    nlohmann::json body = {{"BaseRequest", {{"Uin", login_.uin}, {"Sid", login_.sid}, {"Skey", login_.skey},
                                            {"DeviceID", "e000000000000001"}}}};
    // webwxinit goes to the session's web host but names the primary host, as the client does.
    HttpReply reply = sim_.Post(sim_.Url("wx2.kestrin.localhost", InitPath(login_.passTicket)), body.dump(),
                                {"Host: wx.kestrin.localhost:" + std::to_string(sim_.Port()),
                                 "Content-Type: application/json;charset=UTF-8", "Cookie: " + login_.cookies});
    // Compares the raw text, since parsing would lose the line breaks and field order. rfind with
    // position 0 can match only at the start, giving 0 or npos.
    ASSERT_EQ(reply.body.rfind("{\n\"BaseResponse\": {\n\"Ret\": 0,\n\"ErrMsg\": \"\"\n}\n,\n\"Count\": ", 0), 0u) << reply.body;
    auto json = Json(reply);
    EXPECT_EQ(json["SyncKey"]["List"].size(), 4u);
    EXPECT_TRUE(json["SyncKey"]["List"][0]["Val"].is_number());
    EXPECT_EQ(json["User"]["UserName"].get<std::string>().size(), 33u);
    EXPECT_TRUE(json["ClientVersion"].is_number());
}

TEST_F(WeChatSessionTest, SessionRequestsWithWrongTicketsOrCookiesAreRefusedWith1101) {
    struct Case {
        const char* name;
        std::string skey, passTicket, cookies;
    };
    const std::string noSid = "wxuin=" + login_.uin + "; webwx_data_ticket=" + login_.dataTicket;
    // Each case spoils one thing and keeps the rest valid, so a refusal can be traced to it. The
    // third turns the first %2B of the ticket into a bare plus: ab%2Bcd becomes ab+cd, the 3 being
    // the length of %2B. It needs a ticket that contains %2B.
    const std::vector<Case> cases = {
            {"wrong Skey", login_.skey + "x", login_.passTicket, login_.cookies},
            {"pass_ticket not the session's", login_.skey, "AAAA", login_.cookies},
            {"pass_ticket decoded once too many (a '+' became a space)", login_.skey,
             Between(login_.passTicket, "", "%2B") + "+" + login_.passTicket.substr(login_.passTicket.find("%2B") + 3),
             login_.cookies},
            {"session cookies missing", login_.skey, login_.passTicket, noSid},
            {"no cookie at all", login_.skey, login_.passTicket, ""},
    };
    for (const auto& c : cases) {
        nlohmann::json body = {{"BaseRequest", {{"Uin", login_.uin}, {"Sid", login_.sid}, {"Skey", c.skey},
                                                {"DeviceID", "e000000000000001"}}}};
        std::vector<std::string> headers = {"Content-Type: application/json;charset=UTF-8"};
        if (!c.cookies.empty()) headers.push_back("Cookie: " + c.cookies);
        auto json = Json(sim_.Post(sim_.Url("wx2.kestrin.localhost", InitPath(c.passTicket)), body.dump(), headers));
        EXPECT_EQ(json["BaseResponse"]["Ret"], 1101) << c.name;
        // The refusal must still carry a User object: a missing NickName would be null, which does
        // not equal an empty string.
        EXPECT_EQ(json["User"]["NickName"], "") << c.name;
    }
    // The same ticket encoded once more is still the session's.
    nlohmann::json body = {{"BaseRequest", client_.BaseRequest(login_)}};
    // Encoding again turns %2B into %252B. Success here also shows that the refusals above did not
    // end the session.
    auto json = Json(client_.PostJson(login_, "wx2.kestrin.localhost", InitPath(EncodeAll(login_.passTicket)), body));
    EXPECT_EQ(json["BaseResponse"]["Ret"], 0);
}

TEST_F(WeChatSessionTest, ContactsHoldFriendsSavedGroupsAndAnOfficialAccount) {
    HttpReply reply = sim_.Get(sim_.Url("wx2.kestrin.localhost",
                                        "/cgi-bin/mmwebwx-bin/webwxgetcontact?pass_ticket=" + login_.passTicket +
                                                "&r=1&seq=0&skey=" + login_.skey),
                               {"Cookie: " + login_.cookies});
    auto json = Json(reply);
    ASSERT_EQ(json["BaseResponse"]["Ret"], 0) << reply.body;
    int groups = 0, officials = 0, emojiNames = 0;
    for (const auto& member : json["MemberList"]) {
        const std::string userName = member["UserName"];
        if (userName.rfind("@@", 0) == 0) {
            ++groups;
            EXPECT_EQ(userName.size(), 66u);
            EXPECT_NE(member["NickName"], "隐藏的优惠群");  // not saved to the address book
        }
        if (member["VerifyFlag"] == 24) ++officials;
        if (member["NickName"].get<std::string>().find("<span class=\"emoji emoji") != std::string::npos) ++emojiNames;
    }
    EXPECT_EQ(json["MemberCount"], json["MemberList"].size());
    // The exact counts describe the simulator's default contacts, so a change to those needs a
    // change here.
    EXPECT_EQ(groups, 3);
    EXPECT_EQ(officials, 1);
    EXPECT_GE(emojiNames, 2);

    HttpReply noCookie = sim_.Get(sim_.Url("wx2.kestrin.localhost",
                                           "/cgi-bin/mmwebwx-bin/webwxgetcontact?pass_ticket=" + login_.passTicket +
                                                   "&r=1&seq=0&skey=" + login_.skey));
    EXPECT_EQ(Json(noCookie)["BaseResponse"]["Ret"], 1101);
    EXPECT_EQ(Json(noCookie)["MemberList"].size(), 0u);
}

TEST_F(WeChatSessionTest, ConfiguredContactsReplaceTheAddressBook) {
    nlohmann::json contacts = nlohmann::json::array(
            {{{"NickName", "只有我"}, {"Sex", 2}}, {{"IsGroup", true}, {"NickName", "唯一的群"}}});
    ASSERT_EQ(sim_.Control("config", {{"contacts", contacts}}).status, 200);
    auto json = Json(sim_.Get(sim_.Url("wx2.kestrin.localhost",
                                       "/cgi-bin/mmwebwx-bin/webwxgetcontact?pass_ticket=" + login_.passTicket +
                                               "&r=1&seq=0&skey=" + login_.skey),
                              {"Cookie: " + login_.cookies}));
    ASSERT_EQ(json["MemberList"].size(), 2u);
    EXPECT_EQ(json["MemberList"][1]["UserName"].get<std::string>().rfind("@@", 0), 0u);
    EXPECT_EQ(json["MemberList"][0]["Sex"], 2);
    // AttrStatus was not configured above, so the simulator has to fill in fields that an entry
    // leaves out.
    EXPECT_TRUE(json["MemberList"][0].contains("AttrStatus"));
    EXPECT_EQ(sim_.Control("config", {{"contacts", "not a list"}}).status, 400);
}

}  // namespace
}  // namespace kestrin::sim::testing
