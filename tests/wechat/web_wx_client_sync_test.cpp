// synccheck's retries and webwxsync, on the wire of a scripted server.
#include <gtest/gtest.h>

#include "data/encoding.h"
#include "wechat/wx_fake_server.h"

namespace kestrin::wechat {
namespace {

// The bare path without a query, because the fake server looks up scripts and recorded requests by
// exact path.
constexpr const char* kSyncCheck = "/cgi-bin/mmwebwx-bin/synccheck";
constexpr const char* kInit = "/cgi-bin/mmwebwx-bin/webwxinit";

// The script text that synccheck answers with. Both codes stand in quotes, as the parser's own
// tests have them.
FakeWxServer::Reply Check(const std::string& retcode, const std::string& selector) {
    return {200, {}, "window.synccheck={retcode:\"" + retcode + "\",selector:\"" + selector + "\"}"};
}

using SyncTest = FakeWxFixture;

TEST_F(SyncTest, CheckSyncResultsAndRetries) {
    LogIn();
    const struct {
        const char* name;
        std::vector<FakeWxServer::Reply> replies;
        SyncCheck result;
        std::size_t requests;
    } cases[] = {
            {"nothing new", {Check("0", "0")}, SyncCheck::Nothing, 1},
            {"new messages", {Check("0", "2")}, SyncCheck::NewMessages, 1},
            {"1101 eleven times", {Check("1101", "0")}, SyncCheck::SessionLost, 11},
            {"1100 then a message", {Check("1100", "0"), Check("0", "2")}, SyncCheck::NewMessages, 2},
            {"1101 then 1102", {Check("1101", "0"), Check("1102", "0")}, SyncCheck::SessionLost, 2},
            {"1102 first is no loss", {Check("1102", "0")}, SyncCheck::Nothing, 1},
            // No synccheck reply is a failure to back off from, not "nothing new".
            {"empty reply", {FakeWxServer::Reply{200, {}, ""}}, SyncCheck::Failed, 1},
            {"server error page", {FakeWxServer::Reply{500, {}, "<html>oops</html>"}}, SyncCheck::Failed, 1},
            {"503 without a body", {FakeWxServer::Reply{503, {}, ""}}, SyncCheck::Failed, 1},
            {"a retcode of no session state", {Check("1205", "0")}, SyncCheck::Failed, 1},
            {"1101 then no reply", {Check("1101", "0"), FakeWxServer::Reply{502, {}, ""}}, SyncCheck::Failed, 2},
    };
    for (const auto& c : cases) {
        const std::size_t before = server.Seen(kSyncCheck).size();
        server.Script(kSyncCheck, c.replies);
        EXPECT_EQ(client.CheckSync(), c.result) << c.name;
        EXPECT_EQ(server.Seen(kSyncCheck).size() - before, c.requests) << c.name;
    }

    const auto request = server.Seen(kSyncCheck).back();
    EXPECT_EQ(request.host, server.Host("webpush.wx2"));
    EXPECT_EQ(request.HeaderValue("Referer"), "https://" + server.Host("wx2") + "/");
    EXPECT_EQ(request.QueryValue("skey"), "%40crypt_14ae1b12_b73b");
    EXPECT_EQ(request.QueryValue("sid"), "VD8zLWHuIf1ik6Iy");
    EXPECT_EQ(request.QueryValue("uin"), "2100000000");
    EXPECT_EQ(request.QueryValue("synckey"), "1_651234567%7C1000_1543651200");
    EXPECT_EQ(request.QueryValue("r"), "1543651200123");
    EXPECT_EQ(request.QueryValue("_"), "1543651200123");
    // All retries of one call share one device id.
    server.Script(kSyncCheck, {Check("1101", "0"), Check("0", "0")});
    EXPECT_EQ(client.CheckSync(), SyncCheck::Nothing);
    const auto all = server.Seen(kSyncCheck);
    EXPECT_EQ(all[all.size() - 1].QueryValue("deviceid"), all[all.size() - 2].QueryValue("deviceid"));
}

// Today's service answers every synccheck of a kicked login with 1102 at
// once: a run of them is a lost session, a reply of 0 starts the count anew,
// and a count of 0 keeps the older rule.
TEST_F(SyncTest, FirstReplies1102InARowAreALostSession) {
    LogIn();
    server.Script(kSyncCheck, {Check("1102", "0"), Check("1102", "0"), Check("0", "0"), Check("1102", "0"),
                               Check("1102", "0"), Check("1102", "0")});
    std::vector<SyncCheck> results;
    for (int i = 0; i < 6; ++i) results.push_back(client.CheckSync());
    EXPECT_EQ(results, (std::vector<SyncCheck>{SyncCheck::Nothing, SyncCheck::Nothing, SyncCheck::Nothing,
                                               SyncCheck::Nothing, SyncCheck::Nothing, SyncCheck::SessionLost}));

    WebWxEndpoints older = server.Endpoints();
    older.repeated1102Lost = 0;
    WebWxClient patient(engine, older, seal, dir.Path(), clock);
    LogIn(patient);
    server.Script(kSyncCheck, {Check("1102", "0")});
    for (int i = 0; i < 5; ++i) EXPECT_EQ(patient.CheckSync(), SyncCheck::Nothing) << i;
}

TEST_F(SyncTest, SelectorSevenReinitialises) {
    LogIn();
    const std::size_t inits = server.Seen(kInit).size();
    ScriptInit("@me");
    // This init reply has a key of one pair, so the test can tell it from the two-pair key of the
    // login.
    server.Script(kInit, "{\"User\": {\"UserName\": \"@me\", \"NickName\": \"n\"}, \"SyncKey\": {\"List\": "
                         "[{\"Key\": 1, \"Val\": 7}]}}");
    server.Script(kSyncCheck, {Check("0", "7")});
    // Selector 7 makes CheckSync run webwxinit itself and still report new messages, so the caller
    // goes on to sync as usual.
    EXPECT_EQ(client.CheckSync(), SyncCheck::NewMessages);
    EXPECT_EQ(server.Seen(kInit).size(), inits + 1);
    // The pair Key 1, Val 7 becomes "1_7" and replaces the whole key of the login, not just its
    // first pair.
    EXPECT_EQ(client.Session().syncKey, "1_7");
}

TEST_F(SyncTest, SyncMessagesSendsTheKeyAndTakesTheNextOne) {
    LogIn();
    server.Script("/cgi-bin/mmwebwx-bin/webwxsync",
                  R"({"AddMsgCount": 1, "AddMsgList": [{"MsgId": "9", "FromUserName": "@friend", "ToUserName": "@me",)"
                  R"( "MsgType": 1, "Content": "买手机🙂"}], "SyncCheckKey": {"Count": 2, "List": [{"Key": 1,)"
                  R"( "Val": 651234568}, {"Key": 1000, "Val": 1543651299}]}})");
    const auto synced = client.SyncMessages();
    ASSERT_TRUE(synced.Ok());
    const std::vector<WxMessage>& messages = synced.value;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].content, "买手机🙂");
    // The sender @friend is not the logged-in @me, so the message counts as coming from someone
    // else.
    EXPECT_EQ(messages[0].isFromOther, 1);
    // The next key comes from SyncCheckKey in the reply and is stored in the same form, pairs
    // joined by "|".
    EXPECT_EQ(client.Session().syncKey, "1_651234568|1000_1543651299");

    const auto request = server.Seen("/cgi-bin/mmwebwx-bin/webwxsync").at(0);
    // The ticket already holds %2B and must not be escaped again to %252B; the "@" of the skey
    // stays plain.
    EXPECT_EQ(request.target, "/cgi-bin/mmwebwx-bin/webwxsync?sid=VD8zLWHuIf1ik6Iy&skey=@crypt_14ae1b12_b73b"
                              "&pass_ticket=xBeLm5Y%2BMq4n6Ty9r5jV1G");
    EXPECT_EQ(request.HeaderValue("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body.find('\\'), std::string::npos);
    const auto body = nlohmann::ordered_json::parse(request.body);
    // The body carries the key held before the call, "1_651234567|1000_1543651200", split back
    // into two pairs. Count is text, while Key and Val are numbers.
    EXPECT_EQ(body["SyncKey"]["Count"], "2");
    EXPECT_EQ(body["SyncKey"]["List"][1]["Key"], 1000);
    EXPECT_EQ(body["SyncKey"]["List"][1]["Val"], 1543651200);
    EXPECT_EQ(body["BaseRequest"]["Uin"], 2100000000);

    // A failed or keyless sync keeps the key it was asked with, and the next
    // synccheck sends that key.
    const struct {
        const char* reply;
        FailureKind kind;
    } kept[] = {{"", FailureKind::BadReply},
                {"<html>busy</html>", FailureKind::BadReply},
                {R"({"BaseResponse": {"Ret": 1101, "ErrMsg": ""}})", FailureKind::SessionLost},
                {R"({"BaseResponse": {"Ret": 0}, "AddMsgCount": 0, "AddMsgList": []})", FailureKind::None}};
    // The key must survive all four replies. The last one is a success without messages or a key,
    // so its kind is None although it also gives an empty list.
    for (const auto& c : kept) {
        server.Script("/cgi-bin/mmwebwx-bin/webwxsync", c.reply);
        const auto again = client.SyncMessages();
        EXPECT_EQ(again.outcome.kind, c.kind) << c.reply;
        EXPECT_TRUE(again.value.empty()) << c.reply;
        EXPECT_EQ(client.Session().syncKey, "1_651234568|1000_1543651299") << c.reply;
    }
    server.Script(kSyncCheck, {Check("0", "0")});
    // Only the request matters here: it shows that the key from the first sync is also the one
    // sent on the wire.
    client.CheckSync();
    EXPECT_EQ(server.Seen(kSyncCheck).back().QueryValue("synckey"), "1_651234568%7C1000_1543651299");
}

TEST_F(SyncTest, BadRepliesGiveEmptyValues) {
    LogIn();
    const WxSession known = client.Session();
    ASSERT_FALSE(known.userName.empty());
    ASSERT_FALSE(known.syncKey.empty());
    for (const std::string bad : {"", "not json at all", "{\"User\": {\"NickName\": \"cut", "[[[[[[[["}) {
        server.Script(kInit, bad);
        const auto init = client.InitSession();
        EXPECT_EQ(init.outcome.kind, FailureKind::BadReply) << bad;
        EXPECT_TRUE(init.value.nickName.empty()) << bad;
        EXPECT_EQ(client.Session().skey, "@crypt_14ae1b12_b73b") << bad;
        // A failed init keeps the place the session had.
        EXPECT_EQ(client.Session().syncKey, known.syncKey) << bad;
        // The account already known stays: sends keep their FromUserName.
        EXPECT_EQ(client.Session().userName, known.userName) << bad;
        EXPECT_EQ(client.Session().nickName, known.nickName) << bad;

        // A garbled address-book page is asked again, then fails: no silent end of the paging.
        const std::size_t pagesBefore = server.Seen("/cgi-bin/mmwebwx-bin/webwxgetcontact").size();
        server.Script("/cgi-bin/mmwebwx-bin/webwxgetcontact", bad);
        const auto contacts = client.GetContacts();
        EXPECT_EQ(contacts.outcome.kind, FailureKind::BadReply) << bad;
        EXPECT_TRUE(contacts.value.empty()) << bad;
        EXPECT_EQ(server.Seen("/cgi-bin/mmwebwx-bin/webwxgetcontact").size() - pagesBefore, 6u) << bad;

        server.Script("/cgi-bin/mmwebwx-bin/webwxsync", bad);
        const auto synced = client.SyncMessages();
        EXPECT_EQ(synced.outcome.kind, FailureKind::BadReply) << bad;
        EXPECT_TRUE(synced.value.empty()) << bad;
    }
    // 100 MB of nesting: read whole, refused by the parser, no crash.
    server.Script("/cgi-bin/mmwebwx-bin/webwxsync", std::string(100u * 1024 * 1024, '['));
    const auto synced = client.SyncMessages();
    EXPECT_EQ(synced.outcome.kind, FailureKind::BadReply);
    EXPECT_TRUE(synced.value.empty());
}

TEST_F(SyncTest, ContactsAreReadAndTheReplyKeptInCodePage936) {
    LogIn();
    // The group has an empty RemarkName and the person has none at all. The nickname mixes an
    // emoji span with a real emoji, to show that only the span is removed.
    const std::string reply =
            R"({"MemberCount": 2, "MemberList": [{"UserName": "@@g", "NickName": "团购<span class=\"emoji emoji1f338\"></span>群😀",)"
            R"( "VerifyFlag": 0, "RemarkName": ""}, {"UserName": "@p", "NickName": "张三", "VerifyFlag": 0}]})";
    server.Script("/cgi-bin/mmwebwx-bin/webwxgetcontact", reply);
    const auto contacts = client.GetContacts().value;
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(contacts[0].nickName, "团购群😀");
    // An empty remark name is filled with the cleaned nickname.
    EXPECT_EQ(contacts[0].remarkName, "团购群😀");
    // The file holds the reply as it arrived, spans included, and only its encoding is changed.
    EXPECT_EQ(testing::ReadFileBytes(dir / "123.txt"), *Utf8ToGb18030(reply));
    const auto request = server.Seen("/cgi-bin/mmwebwx-bin/webwxgetcontact").at(0);
    EXPECT_EQ(request.target, "/cgi-bin/mmwebwx-bin/webwxgetcontact?pass_ticket=xBeLm5Y%2BMq4n6Ty9r5jV1G"
                              "&r=1543651200123&seq=0&skey=@crypt_14ae1b12_b73b");
}

TEST_F(SyncTest, ALostOrGarbledContactPageIsAskedAgainAndTheLogSaysSoOnceEachWay) {
    LogIn();
    std::vector<std::string> said;
    client.SetFaultLog([&](std::string_view line) { said.emplace_back(line); });
    constexpr const char* kContacts = "/cgi-bin/mmwebwx-bin/webwxgetcontact";
    const std::size_t before = server.Seen(kContacts).size();
    server.Script(kContacts, {FakeWxServer::Reply{200, {}, "\x8b\x08garbage"}, FakeWxServer::Reply{503, {}, ""},
                              FakeWxServer::Reply{200, {}, R"({"MemberCount": 1, "MemberList": [{"UserName": "@p", "NickName": "张三"}], "Seq": 0})"}});
    const auto contacts = client.GetContacts();
    ASSERT_TRUE(contacts.outcome) << contacts.outcome.Describe();
    ASSERT_EQ(contacts.value.size(), 1u);
    EXPECT_EQ(contacts.value[0].userName, "@p");
    EXPECT_EQ(server.Seen(kContacts).size() - before, 3u);
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].rfind("——读取通讯录出错，稍后重试：", 0), 0u) << said[0];
    EXPECT_EQ(said[1], "——读取通讯录已恢复（失败2次，历时0秒）");  // the fixture's clock stands still

    // A signed-out session is the server's own answer: not asked again.
    server.Script(kContacts, "{\"BaseResponse\": {\"Ret\": 1101}, \"MemberList\": []}");
    const std::size_t now = server.Seen(kContacts).size();
    EXPECT_EQ(client.GetContacts().outcome.kind, FailureKind::SessionLost);
    EXPECT_EQ(server.Seen(kContacts).size() - now, 1u);
}

}  // namespace
}  // namespace kestrin::wechat
