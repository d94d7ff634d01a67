// The client against kestrin-sim, end to end, checked in the simulator's journal.
#include <gtest/gtest.h>

#include <algorithm>

#include "data/digest.h"
#include "web_wx_sim_fixture.h"

namespace kestrin::wechat {
namespace {

using nlohmann::json;

class SimWxTest : public WebWxSimTest {
protected:
    // Gives the bytes as sent: an entry marked base64 is decoded first, and one that cannot be
    // decoded counts as empty.
    static std::string Body(const json& entry) {
        const std::string body = entry["body"];
        return entry["bodyEncoding"] == "base64" ? Base64Decode(body).value_or("") : body;
    }
    // The name must match in case as well. The first match wins, and a missing header gives an
    // empty string.
    static std::string Header(const json& entry, const std::string& name) {
        for (const auto& h : entry["headers"])
            if (h["name"] == name) return h["value"];
        return {};
    }
};

TEST_F(SimWxTest, LoginSavesASealedSessionThatTheNextRunReuses) {
    LogIn();
    const std::string stored = testing::ReadFileBytes(dataDir / "wx.data");
    EXPECT_TRUE(platform::SecretSeal::IsSealed(stored));
    // The session id must not be readable in the stored file.
    EXPECT_EQ(stored.find(client->Session().wxsid), std::string::npos);
    EXPECT_FALSE(testing::ReadFileBytes(dataDir / "head.img").empty());

    // This client never logs in: LoadSession must supply enough from the disk for InitSession to
    // succeed.
    auto next = NewClient();
    next->LoadSession();
    EXPECT_EQ(next->InitSession().value.nickName, client->Session().nickName);
    EXPECT_EQ(next->GetHeadImage(), client->GetHeadImage());
}

TEST_F(SimWxTest, ContactsSendsAndMessages) {
    LogIn();
    const std::vector<WxContact> contacts = client->GetContacts().value;
    // An unreadable contact reply comes back as one blank record, so more than one contact proves
    // a real list.
    ASSERT_GT(contacts.size(), 1u);
    // Group user names begin with "@@"; those of single contacts do not.
    const auto group = std::find_if(contacts.begin(), contacts.end(),
                                    [](const WxContact& c) { return c.userName.rfind("@@", 0) == 0; });
    ASSERT_NE(group, contacts.end());
    for (const auto& c : contacts) EXPECT_EQ(c.nickName.find("<span"), std::string::npos) << c.nickName;

    // The CRLF must reach the server as a single LF, and the emoji unchanged.
    ASSERT_TRUE(client->SendText("今日好物\r\n第二行 😀", group->userName));
    const auto sends = Journal("/webwxsendmsg?");
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(json::parse(Body(sends[0]))["Msg"]["Content"], "今日好物\n第二行 😀");

    std::string picture(1000, '\0');
    // As 13 is odd, the first 256 bytes take every value once, zero, CR, LF and quotes included.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i * 13);
    ASSERT_TRUE(client->SendImage(group->userName, picture));
    const auto uploads = Journal("/webwxuploadmedia");
    // One upload makes two requests: an OPTIONS request and then the one that carries the form.
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0]["method"], "OPTIONS");
    const std::string body = Body(uploads[1]);
    EXPECT_EQ(Header(uploads[1], "Content-Length"), std::to_string(body.size()));
    EXPECT_NE(body.find("name=\"size\"\r\n\r\n1000\r\n"), std::string::npos);
    EXPECT_NE(body.find("\"FileMd5\":\"" + Md5Hex(picture) + "\""), std::string::npos);
    // 46 bytes follow the picture: CRLF (2), the 40 characters of the boundary line, "--" and CRLF
    // (4).
    EXPECT_EQ(body.substr(body.size() - 1000 - 46, 1000), picture);
    EXPECT_EQ(Journal("/webwxsendmsgimg").size(), 1u);

    ASSERT_EQ(sim.Control("message", {{"from", contacts[0].userName}, {"content", "买手机 😀🌸"}}).status, 200);
    SyncCheck result = SyncCheck::Nothing;
    // One check may end with nothing new, so up to ten are made before the test fails.
    for (int i = 0; i < 10 && result != SyncCheck::NewMessages; ++i) result = client->CheckSync();
    ASSERT_EQ(result, SyncCheck::NewMessages);
    const std::vector<WxMessage> messages = client->SyncMessages().value;
    ASSERT_FALSE(messages.empty());
    // Only the last message is compared, so others may come before it.
    EXPECT_EQ(messages.back().content, "买手机 😀🌸");
    EXPECT_EQ(messages.back().isFromOther, 1);
    const auto sync = Journal("/webwxsync?").back();
    EXPECT_EQ(Body(sync).find('\\'), std::string::npos);
    // The count is sent as text, here for a key of four pairs.
    EXPECT_EQ(json::parse(Body(sync))["SyncKey"]["Count"], "4");
}

TEST_F(SimWxTest, DroppedSessionIsLostAfterElevenChecks) {
    LogIn();
    ASSERT_EQ(sim.Control("drop-session").status, 200);
    // The journal also holds the requests of the login, so counting starts from its present
    // length.
    const std::size_t since = sim.Journal().size();
    EXPECT_EQ(client->CheckSync(), SyncCheck::SessionLost);
    EXPECT_EQ(Journal("/synccheck?", since).size(), 11u);
}

}  // namespace
}  // namespace kestrin::wechat
