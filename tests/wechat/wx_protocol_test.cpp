// The reading of replies and the building of bodies, without a network.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "data/clock.h"
#include "data/digest.h"
#include "data/encoding.h"
#include "wechat/wx_protocol.h"

namespace kestrin::wechat {
namespace {

TEST(CleanName, RemovesEmojiSpansOnly) {
    // Only a complete emoji span is cut out; the text around it, real emoji and a span that is
    // never closed all stay. The row with two different spans shows that one kind does not hide
    // the other.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
            {"plain 名字", "plain 名字"},
            {"花<span class=\"emoji emoji1f338\"></span>店", "花店"},
            // Two alike spans go in the first pass; the second finds nothing.
            {"<span class=\"emoji emoji1f338\"></span>a<span class=\"emoji emoji1f338\"></span>",
             "a"},
            {"<span class=\"emoji emoji1f338\"></span>a<span class=\"emoji emoji1f60a\"></span>b", "ab"},
            {"open <span class=\"x\"> never closed", "open <span class=\"x\"> never closed"},
            {"🌸 real emoji stays", "🌸 real emoji stays"},
    };
    for (const auto& c : cases) EXPECT_EQ(CleanName(c.in), c.out) << c.in;
}

TEST(AvatarBase64, FollowsPaddingRules) {
    // Each group of four characters gives three bytes, less one for each "=": here 3 - 2 = 1.
    EXPECT_EQ(DecodeAvatarBase64("QQ=="), "A");
    EXPECT_EQ(DecodeAvatarBase64("QUI="), "AB");
    EXPECT_EQ(DecodeAvatarBase64("QUJD"), "ABC");
    // Spaces and line breaks are skipped before grouping: twelve characters remain, which give 3 +
    // 3 + 1 = 7 bytes.
    EXPECT_EQ(DecodeAvatarBase64("QUJD QUJD\r\nQQ=="), "ABCABCA");
    EXPECT_EQ(DecodeAvatarBase64("QQ"), "A");  // a short last group counts as a group
    EXPECT_EQ(DecodeAvatarBase64(""), "");
    std::string picture;
    // As 7 is odd, the picture contains every byte value. Its 1000 bytes leave a remainder of 1
    // when divided by 3, so the encoded text ends in "==".
    for (int i = 0; i < 1000; ++i) picture += static_cast<char>(i * 7);
    EXPECT_EQ(DecodeAvatarBase64(Base64Encode(picture)), picture);
}

// The ids hold parts that change from call to call, so only their length, fixed start and
// character set can be checked.
TEST(Ids, DeviceAndMessageIdShapes) {
    const std::string device = NewDeviceId();
    ASSERT_EQ(device.size(), 16u);
    EXPECT_EQ(device[0], 'e');
    // The search starts at 1 to pass over the leading "e"; the other 15 characters must be digits.
    EXPECT_EQ(device.find_first_not_of("0123456789", 1), std::string::npos);

    ManualClock clock = ManualClock::AtUnixMilliseconds(1543651200123);
    const std::string a = NewMessageId(clock), b = NewMessageId(clock);
    // 13 digits of milliseconds from the clock and 4 more digits. With the clock standing still,
    // both ids share the first 13.
    ASSERT_EQ(a.size(), 17u);
    EXPECT_EQ(a.substr(0, 13), "1543651200123");
    EXPECT_EQ(b.substr(0, 13), "1543651200123");
    EXPECT_EQ(a.find_first_not_of("0123456789"), std::string::npos);

    const long long rr = NewSyncRr();
    // The value is negative, so the upper limit is the one nearer to zero: it begins with -1728
    // and its last six digits are free.
    EXPECT_LE(rr, -1728000000LL);
    EXPECT_GE(rr, -1728999999LL);
}

TEST(PollReply, CodesAndHosts) {
    EXPECT_EQ(ParsePollReply("window.code=408;").code, 408);
    EXPECT_EQ(ParsePollReply("window.code=400;").code, 400);
    // An empty reply or a page without a code gives 0, which is none of the codes the server sends
    // here, so callers need no separate error check.
    EXPECT_EQ(ParsePollReply("").code, 0);
    EXPECT_EQ(ParsePollReply("<html>busy</html>").code, 0);

    // The avatar is the base64 text after the comma of the data address, already decoded: "QUJD"
    // becomes "ABC".
    auto scanned = ParsePollReply("window.code=201;window.userAvatar = 'data:img/jpg;base64,QUJD';");
    EXPECT_EQ(scanned.code, 201);
    EXPECT_EQ(scanned.avatar, "ABC");
    // A scan without a picture is still a valid scan: the code is kept and the avatar stays empty.
    auto noAvatar = ParsePollReply("window.code=201;");
    EXPECT_EQ(noAvatar.code, 201);
    EXPECT_EQ(noAvatar.avatar, "");

    auto confirmed = ParsePollReply(
            "window.code=200;\nwindow.redirect_uri=\"https://wx2.qq.com:8443/cgi-bin/mmwebwx-bin/"
            "webwxnewloginpage?ticket=A8q@qrticket_0&uuid=gZxzb0bBMw==&lang=zh_CN&scan=1479978616\";");
    EXPECT_EQ(confirmed.code, 200);
    EXPECT_EQ(confirmed.webHost, "wx2.qq.com:8443");
    EXPECT_EQ(confirmed.redirectUri.rfind("https://wx2.qq.com:8443/cgi-bin/", 0), 0u);
    // A host that would reshape the addresses built on it is not taken.
    EXPECT_EQ(ParsePollReply("window.code=200;window.redirect_uri=\"https://a.com?x#/p\";").webHost, "");
}

TEST(TicketReply, OkAndBlocked) {
    auto ok = ParseTicketReply(
            "<error><ret>0</ret><message></message><skey>@crypt_14ae1b12_b73b</skey><wxsid>VD8zLWHuIf1ik6Iy</wxsid>"
            "<wxuin>2100000000</wxuin><pass_ticket>xBeLm5Y%2BMq4n6Ty9r5jV1G</pass_ticket><isgrayscale>1</isgrayscale>"
            "</error>");
    ASSERT_TRUE(ok.Ok());
    EXPECT_EQ(ok.skey, "@crypt_14ae1b12_b73b");
    EXPECT_EQ(ok.wxsid, "VD8zLWHuIf1ik6Iy");
    EXPECT_EQ(ok.wxuin, "2100000000");
    // The ticket keeps its %2B as received. It goes into addresses in this form, and only the
    // upload form decodes it.
    EXPECT_EQ(ok.passTicket, "xBeLm5Y%2BMq4n6Ty9r5jV1G");
    // Any ret other than 0 is a refusal, and the fields that the reply lacks stay empty.
    auto blocked = ParseTicketReply("<error><ret>1203</ret><message>为了你的帐号安全</message></error>");
    EXPECT_FALSE(blocked.Ok());
    EXPECT_EQ(blocked.skey, "");
    // A reply without a ret is not taken for ret 0.
    EXPECT_FALSE(ParseTicketReply("").Ok());
}

TEST(CookieValue, FindsTheCookieWhereverItStands) {
    EXPECT_EQ(CookieValue("wxuin=1; webwx_data_ticket=gSf3; mm_lang=zh_CN", "webwx_data_ticket"), "gSf3");
    // The last cookie has no semicolon after it and must still be read to the end.
    EXPECT_EQ(CookieValue("wxuin=1; webwx_data_ticket=gSf3", "webwx_data_ticket"), "gSf3");
    // The whole name has to match, so a longer name that ends in the wanted one is passed over.
    EXPECT_EQ(CookieValue("xwebwx_data_ticket=no; a=1", "webwx_data_ticket"), "");
    EXPECT_EQ(CookieValue("", "webwx_data_ticket"), "");
}

TEST(SessionFile, EightLinesExactly) {
    // The values are filled by position, in the same order as the lines of the file.
    StoredSession s{"@crypt_1", "2100000000", "VD8z", "wx2.qq.com", "webpush.wx2.qq.com", "a=1; b=2", "gSf3",
                    "xBe%2B"};
    const std::string text = SessionFileText(s);
    // CRLF stands between the lines but not after the last one.
    EXPECT_EQ(text, "@crypt_1\r\n2100000000\r\nVD8z\r\nwx2.qq.com\r\nwebpush.wx2.qq.com\r\na=1; b=2\r\ngSf3\r\nxBe%2B");
    StoredSession back;
    ASSERT_TRUE(ParseSessionFileText(text, back));
    EXPECT_EQ(back.sessionCookies, "a=1; b=2");
    EXPECT_EQ(back.passTicket, "xBe%2B");

    s.dataTicket.clear();  // an empty seventh line keeps eight lines
    // The parser must not skip empty lines: without the seventh, the pass ticket would move up
    // into the place of the data ticket.
    ASSERT_TRUE(ParseSessionFileText(SessionFileText(s), back));
    EXPECT_EQ(back.dataTicket, "");

    // Stands in for a session already in memory, which a rejected file must leave as it was.
    StoredSession untouched{"keep"};
    // Seven lines, nine lines, seven with a closing CRLF, no text, and eight values parted by LF
    // alone. The closing CRLF does not count as an empty eighth line, and a bare LF does not end a
    // line.
    for (const char* bad : {"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7", "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9",
                            "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n", "", "1\n2\n3\n4\n5\n6\n7\n8"}) {
        EXPECT_FALSE(ParseSessionFileText(bad, untouched)) << bad;
        EXPECT_EQ(untouched.skey, "keep");
    }
    // A line break inside a value cannot add a line.
    s.sessionCookies = "a=1\r\nb=2";
    // The CR and LF are removed and nothing takes their place, so the cookies still fill one line
    // and the file keeps eight.
    ASSERT_TRUE(ParseSessionFileText(SessionFileText(s), back));
    EXPECT_EQ(back.sessionCookies, "a=1b=2");
    // Nor does a stray one in a file read back as part of a value.
    ASSERT_TRUE(ParseSessionFileText("1\r\n2\r\n3\r\n4\r\n5\r\na=1\rb=2\n\r\n7\r\n8", back));
    // Only CRLF divides the lines, so the lone CR and the lone LF both belong to the sixth value
    // and are removed from it.
    EXPECT_EQ(back.sessionCookies, "a=1b=2");
}

TEST(InitReply, UserFieldsSyncKeyAndRecentChats) {
    const char* reply =
            "{\n\"BaseResponse\": {\n\"Ret\": 0,\n\"ErrMsg\": \"\"\n}\n,\n\"User\": {\n\"UserName\": \"@abc\",\n"
            "\"NickName\": \"小店🌸<span class=\\\"emoji emoji1f338\\\"></span>\",\n\"Signature\": \"签名\"\n}\n,\n"
            "\"SyncKey\": {\n\"Count\": 4,\n\"List\": [{\"Key\": 1, \"Val\": 651234567}, {\"Key\": 2, \"Val\": 651234890},"
            " {\"Key\": 3, \"Val\": 651234321}, {\"Key\": 1000, \"Val\": 1543651200}]\n}\n,\n"
            "\"ContactList\": [{\"UserName\": \"@@g9\", \"NickName\": \"未保存的群\", \"MemberCount\": 1,"
            " \"MemberList\": [{\"UserName\": \"@m1\", \"NickName\": \"成员\"}]}],\n"
            "\"ClientVersion\": 637863984\n}";
    const InitReply r = ParseInitReply(reply);
    // The recent chats (a group outside the address book here) are read; a group's members are not contacts.
    ASSERT_EQ(r.contacts.size(), 1u);
    EXPECT_EQ(r.contacts[0].userName, "@@g9");
    EXPECT_EQ(r.contacts[0].nickName, "未保存的群");
    EXPECT_EQ(r.userName, "@abc");
    EXPECT_EQ(r.nickName, "小店🌸<span class=\"emoji emoji1f338\"></span>");  // not cleaned here
    EXPECT_EQ(r.signature, "签名");
    // Comes as a number in the reply and is kept as text.
    EXPECT_EQ(r.clientVersion, "637863984");
    // Each pair is written as Key_Val and the pairs are joined by "|" in the order received.
    // SyncBody later splits this same form.
    EXPECT_EQ(r.syncKey, "1_651234567|2_651234890|3_651234321|1000_1543651200");

    // The last one is valid JSON, but it has no user and an empty list, and it ends the same way
    // as text that does not parse.
    for (const char* bad : {"", "not json", "{\"User\": {\"NickName\": \"cut", "{\"SyncKey\":{\"List\":[]}}"}) {
        const InitReply e = ParseInitReply(bad);
        EXPECT_EQ(e.nickName, "") << bad;
        EXPECT_EQ(e.syncKey, "") << bad;
    }
}

TEST(Contacts, RecordsFromMemberList) {
    const char* reply =
            R"({"MemberCount": 3, "MemberList": [)"
            R"({"UserName": "@@g1", "NickName": "群<span class=\"emoji emoji1f338\"></span>🐱", "RemarkName": "",)"
            R"( "Sex": 0, "VerifyFlag": 0, "AttrStatus": 2147584103, "City": "", "Signature": ""},)"
            R"({"UserName": "@p1", "NickName": "张三", "RemarkName": "老张", "Sex": 1, "VerifyFlag": 0,)"
            R"( "AttrStatus": 4, "City": "深圳", "Signature": "𠀀 outside GBK"},)"
            R"({"UserName": "@o1", "NickName": "公众号", "Sex": 0, "VerifyFlag": 24}]})";
    const auto contacts = ParseContacts(reply);
    ASSERT_EQ(contacts.size(), 3u);
    EXPECT_EQ(contacts[0].nickName, "群🐱");
    // An empty remark name takes the nickname after cleaning, so the span does not come back
    // through it.
    EXPECT_EQ(contacts[0].remarkName, "群🐱");
    EXPECT_EQ(contacts[0].verifyFlag, "0");
    // Larger than 2147483647, so the field must be wider than a signed 32-bit integer.
    EXPECT_EQ(contacts[0].attrStatus, 2147584103);
    // A remark name that is set wins over the nickname.
    EXPECT_EQ(contacts[1].remarkName, "老张");
    EXPECT_EQ(contacts[1].sex, "1");
    EXPECT_EQ(contacts[1].city, "深圳");
    EXPECT_EQ(contacts[1].signature, "𠀀 outside GBK");
    // This record lacks several fields, RemarkName and City among them, and is still read.
    EXPECT_EQ(contacts[2].verifyFlag, "24");

    // Nothing to read gives one blank record, even for a valid but empty list. Callers tell it by
    // the empty user name, not by the size.
    for (const char* bad : {"", "<html>", "{\"MemberList\": []}", "{\"MemberList\": [{\"UserName\": \"@a\""}) {
        const auto one = ParseContacts(bad);
        ASSERT_EQ(one.size(), 1u) << bad;
        EXPECT_EQ(one[0].userName, "") << bad;
    }
}

TEST(SyncCheck, RetcodeAndSelector) {
    // A missing number reads as 0. An empty reply is therefore the same as retcode 0 with selector
    // 0, which the client takes as nothing new, and a selector cut off after its opening quote
    // also gives 0.
    const struct {
        const char* text;
        int retcode, selector;
    } cases[] = {
            {"window.synccheck={retcode:\"0\",selector:\"2\"}", 0, 2},
            {"window.synccheck={retcode:\"1101\",selector:\"0\"}", 1101, 0},
            {"window.synccheck={retcode:\"0\",selector:\"7\"}", 0, 7},
            {"", 0, 0},
            {"window.synccheck={retcode:\"0\",selector:\"", 0, 0},
    };
    for (const auto& c : cases) {
        const auto r = ParseSyncCheck(c.text);
        EXPECT_EQ(r.retcode, c.retcode) << c.text;
        EXPECT_EQ(r.selector, c.selector) << c.text;
    }
}

TEST(SyncBody, CountIsTextKeysAndValsAreNumbers) {
    // The Uin is passed as text but written as a number, as the expected body below shows.
    const auto base = BaseRequest("2100000000", "VD8z", "@crypt_1", "e123456789012345");
    // The stored key is split at "|" and then at "_": "1_651234567" becomes Key 1 and Val
    // 651234567.
    const std::string body = SyncBody(base, "1_651234567|2_651234890|3_651234321|1000_1543651200", -1728123456);
    // Compared as text, which fixes the order of the fields and the difference between "4" and 4.
    // A parsed comparison would not notice a change of order.
    EXPECT_EQ(body,
              "{\"BaseRequest\":{\"Uin\":2100000000,\"Sid\":\"VD8z\",\"Skey\":\"@crypt_1\",\"DeviceID\":"
              "\"e123456789012345\"},\"SyncKey\":{\"Count\":\"4\",\"List\":[{\"Key\":1,\"Val\":651234567},"
              "{\"Key\":2,\"Val\":651234890},{\"Key\":3,\"Val\":651234321},{\"Key\":1000,\"Val\":1543651200}]},"
              "\"rr\":-1728123456}");
    EXPECT_EQ(body.find('\\'), std::string::npos);
    const auto empty = nlohmann::json::parse(SyncBody(base, "", -1728000001));
    // An empty key must give an empty list and the count "0", not one pair with empty values.
    EXPECT_EQ(empty["SyncKey"]["Count"], "0");
    EXPECT_TRUE(empty["SyncKey"]["List"].empty());
}

TEST(SyncReply, MessagesAndNextKey) {
    const char* reply =
            R"({"AddMsgCount": 3, "AddMsgList": [)"
            R"({"MsgId": "5185683451658735410", "FromUserName": "@friend", "ToUserName": "@me", "MsgType": 1,)"
            R"( "Content": "你好😀\n第二行"},)"
            R"({"MsgId": 5185683451658735411, "FromUserName": "@me", "ToUserName": "@@g", "MsgType": 1, "Content": "x"},)"
            R"({"MsgId": "3", "FromUserName": "fmessage", "ToUserName": "@me", "MsgType": 37, "Content": "&lt;msg/&gt;",)"
            R"( "RecommendInfo": {"UserName": "@asker", "NickName": "新<span class=\"emoji emoji1f338\"></span>友",)"
            R"( "Sex": 1, "City": "广州", "Ticket": "v2_abc@stranger"}}],)"
            R"( "SyncCheckKey": {"Count": 2, "List": [{"Key": 1, "Val": 651234568}, {"Key": 1000, "Val": 1543651201}]}})";
    // The second argument is the account's own user name. isFromOther is 0 where the sender equals
    // it and 1 for the others.
    const SyncReply r = ParseSyncReply(reply, "@me");
    EXPECT_EQ(r.syncKey, "1_651234568|1000_1543651201");
    ASSERT_EQ(r.messages.size(), 3u);
    // The reply is a raw string, so its \n is a JSON escape, and parsing turns it into a real line
    // break.
    EXPECT_EQ(r.messages[0].content, "你好😀\n第二行");
    EXPECT_EQ(r.messages[0].msgType, "1");
    EXPECT_EQ(r.messages[0].isFromOther, 1);
    // It is above 2 to the 53rd, about 9.007e15, so reading it as a double would change its last
    // digits.
    EXPECT_EQ(r.messages[1].msgId, "5185683451658735411");  // a numeric id keeps every digit
    EXPECT_EQ(r.messages[1].isFromOther, 0);
    const WxMessage& request = r.messages[2];
    // For this request the sender is taken from RecommendInfo and replaces "fmessage", so an
    // answer can go to the person who asked.
    EXPECT_EQ(request.fromUserName, "@asker");
    EXPECT_EQ(request.recommendTicket, "v2_abc@stranger");
    // Names inside RecommendInfo are cleaned of emoji spans too.
    EXPECT_EQ(request.recommendNickName, "新友");
    EXPECT_EQ(request.recommendSex, "1");
    EXPECT_EQ(request.recommendCity, "广州");
    EXPECT_EQ(request.isFromOther, 1);

    // As with contacts, a bad or empty reply gives one blank record, here with isFromOther 0. An
    // empty syncKey tells the caller that there is no next key to take.
    for (const char* bad : {"", "garbage", "{\"AddMsgList\": []}", "{\"AddMsgList\": [{\"MsgId\": \"1\""}) {
        const SyncReply e = ParseSyncReply(bad, "@me");
        ASSERT_EQ(e.messages.size(), 1u) << bad;
        EXPECT_EQ(e.messages[0].msgId, "") << bad;
        EXPECT_EQ(e.messages[0].isFromOther, 0) << bad;
        EXPECT_EQ(e.syncKey, "") << bad;
    }
}

TEST(SendSuccess, OnlyTheServersLayoutCounts) {
    EXPECT_TRUE(SendSucceeded("{\n\"BaseResponse\": {\n\"Ret\": 0,\n\"ErrMsg\": \"\"\n}\n,\n\"MsgID\": \"1\"\n}"));
    EXPECT_FALSE(SendSucceeded("{\"BaseResponse\": {\"Ret\": 0, \"ErrMsg\": \"\"}}"));
    EXPECT_FALSE(SendSucceeded("{\n\"BaseResponse\": {\n\"Ret\": 1101,\n\"ErrMsg\": \"\"\n}\n}"));
    EXPECT_FALSE(SendSucceeded(""));
    // Cut on the way: the layout is there, the reply is not whole.
    const std::string whole = "{\n\"BaseResponse\": {\n\"Ret\": 0,\n\"ErrMsg\": \"\"\n}\n,\n\"MsgID\": \"1\"\n}";
    for (std::size_t cut : {std::size_t(28), std::size_t(40), whole.size() - 1})
        EXPECT_FALSE(SendSucceeded(whole.substr(0, cut))) << whole.substr(0, cut);
    EXPECT_FALSE(SendSucceeded("{\n\"Ret\": 0"));
    EXPECT_FALSE(SendSucceeded("{\n\"BaseResponse\": {\n\"Ret\": 0}, \"x\": [1,"));
}

TEST(Bodies, MessageUploadAndVerify) {
    const auto base = BaseRequest("2100000000", "sid", "@crypt_1", "e000000000000001");
    // The line break, the backslash and the quote are escaped for JSON, and one message id fills
    // both LocalID and ClientMsgId.
    EXPECT_EQ(TextMessageBody(base, "a\nb\\c\"", "@me", "@@g", "15436512001231234"),
              "{\"BaseRequest\":{\"Uin\":2100000000,\"Sid\":\"sid\",\"Skey\":\"@crypt_1\",\"DeviceID\":"
              "\"e000000000000001\"},\"Msg\":{\"Type\":1,\"Content\":\"a\\nb\\\\c\\\"\",\"FromUserName\":\"@me\","
              "\"ToUserName\":\"@@g\",\"LocalID\":\"15436512001231234\",\"ClientMsgId\":\"15436512001231234\"},"
              "\"Scene\":0}");
    // Parsed with ordered_json, because plain json sorts the keys and the check of the first key
    // below would prove nothing.
    const auto image = nlohmann::ordered_json::parse(ImageMessageBody(base, "@crypt_m", "@me", "@p", "1"));
    EXPECT_EQ(image["Msg"]["Type"], 3);
    EXPECT_EQ(image["Msg"]["MediaId"], "@crypt_m");
    EXPECT_EQ(image["Msg"].begin().key(), "Type");

    // The skey is needed twice, inside BaseRequest and again at the top level.
    EXPECT_EQ(VerifyUserBody(base, "@crypt_1", "@asker", "v2_t@stranger"),
              "{\"BaseRequest\":{\"Uin\":2100000000,\"Sid\":\"sid\",\"Skey\":\"@crypt_1\",\"DeviceID\":"
              "\"e000000000000001\"},\"Opcode\":3,\"VerifyUserListSize\":1,\"VerifyContent\":\"\","
              "\"SceneListCount\":1,\"skey\":\"@crypt_1\",\"SceneList\":[33],\"VerifyUserList\":[{\"Value\":"
              "\"@asker\",\"VerifyUserTicket\":\"v2_t@stranger\"}]}");
}

TEST(Bodies, UploadFormIsByteExact) {
    std::string picture(1000, '\0');
    // The bytes run from 0 to 250 and start again, so the picture contains zeros, CR, LF and
    // quotes, none of which may end or change its part.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i % 251);
    const auto base = BaseRequest("2100000000", "sid", "@crypt_1", "e000000000000001");
    const std::string request = UploadMediaRequest(base, 1543651200123, picture.size(), "@me", "@@g", Md5Hex(picture));
    const auto parsed = nlohmann::ordered_json::parse(request);
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    // The order of the keys is part of what is checked, so the request is parsed with ordered_json
    // above.
    EXPECT_EQ(keys, (std::vector<std::string>{"UploadType", "BaseRequest", "ClientMediaId", "TotalLen", "StartPos",
                                              "DataLen", "MediaType", "FromUserName", "ToUserName", "FileMd5"}));
    // Both lengths equal the full size, since the picture goes up in one piece that starts at 0.
    EXPECT_EQ(parsed["TotalLen"], 1000);
    EXPECT_EQ(parsed["DataLen"], 1000);
    // An MD5 in hexadecimal: 16 bytes with two digits each.
    EXPECT_EQ(parsed["FileMd5"].get<std::string>().size(), 32u);

    const std::string body = UploadBody(request, "gSf3", "xBe%2BM", picture);
    // Already includes the two dashes that go before a boundary in the body, so the boundary
    // itself has two fewer.
    const std::string d = "------WebKitFormBoundaryRVBoUr68fsPbK733";
    // Builds one plain field: boundary line, header, blank line, value, CRLF.
    auto part = [&](const std::string& name, const std::string& value) {
        return d + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // The form piece by piece in its fixed order. The date is encoded in GB18030 and not in UTF-8,
    // the ticket "xBe%2BM" goes in decoded as "xBe+M", and the raw picture comes last, before the
    // closing boundary.
    const std::string expected = part("id", "WU_FILE_0") + part("name", "send.png") + part("type", "image/png") +
                                 part("lastModifiedDate", *Utf8ToGb18030("Mon Jun 13 2016 19:58:34 GMT+0800 (中国标准时间)")) +
                                 part("size", "1000") + part("mediatype", "pic") + part("uploadmediarequest", request) +
                                 part("webwx_data_ticket", "gSf3") + part("pass_ticket", "xBe+M") + d +
                                 "\r\nContent-Disposition: form-data; name=\"filename\"; filename=\"send.png\"\r\n"
                                 "Content-Type: image/png\r\n\r\n" +
                                 picture + "\r\n" + d + "--\r\n";
    // On a mismatch gtest prints both bodies, raw picture bytes included, so look at the text
    // before them first.
    EXPECT_EQ(body, expected);
}

TEST(QueryValue, KeepsTicketsAndEscapesWhatReshapes) {
    // A "%" that is already there stays, or the ticket would be escaped twice and its %2B would
    // become %252B.
    EXPECT_EQ(QueryValue("xBeLm5Y%2BMq4n6Ty9r5jV1G"), "xBeLm5Y%2BMq4n6Ty9r5jV1G");
    EXPECT_EQ(QueryValue("@crypt_14ae1b12_b73b"), "@crypt_14ae1b12_b73b");
    // "&", "#" and the space could end or split the value and are escaped. "=" is harmless once
    // the value has begun, so it stays.
    EXPECT_EQ(QueryValue("a&b=1#c d"), "a%26b=1%23c%20d");
}

}  // namespace
}  // namespace kestrin::wechat
