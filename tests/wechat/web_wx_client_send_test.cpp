// Sending text and pictures and accepting friend requests, on the wire.
#include <gtest/gtest.h>

#include <thread>

#include "data/digest.h"
#include "wechat/wx_fake_server.h"

namespace kestrin::wechat {
namespace {

using Lines = std::vector<std::string>;
// Includes the header name, as the lists from HeaderLines do.
constexpr const char* kUa =
        "User-Agent: Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/51.0.2704.63 "
        "Safari/537.36";
constexpr const char* kUpload = "/cgi-bin/mmwebwx-bin/webwxuploadmedia";

using SendTest = FakeWxFixture;

TEST_F(SendTest, TextGoesOutWithLineFeedsAndTheSecondHost) {
    LogIn();
    server.Script("/cgi-bin/mmwebwx-bin/webwxsendmsg", kSendOk);
    EXPECT_TRUE(client.SendText("第一行\r\n第二行 😀 C:\\new", "@@group"));

    const auto request = server.Seen("/cgi-bin/mmwebwx-bin/webwxsendmsg").at(0);
    EXPECT_EQ(request.host, server.Host("wx2"));
    EXPECT_EQ(request.target, "/cgi-bin/mmwebwx-bin/webwxsendmsg?pass_ticket=xBeLm5Y%2BMq4n6Ty9r5jV1G");
    const Lines headers = FakeWxServer::HeaderLines(request);
    ASSERT_GE(headers.size(), 7u);
    EXPECT_EQ(Lines(headers.begin(), headers.begin() + 7),
              (Lines{"Host: " + server.Host("wx2"), "Connection: keep-alive",
                     "Accept: application/json, text/plain, */*", kUa, "Content-Type: application/json;charset=UTF-8",
                     "Referer: https://" + server.Host("wx2") + "/", "Cookie: " + client.Session().sessionCookies}));
    const auto body = nlohmann::ordered_json::parse(request.body);
    EXPECT_EQ(body["Msg"]["Content"], "第一行\n第二行 😀 C:\\new");
    EXPECT_EQ(body["Msg"]["FromUserName"], "@me");
    EXPECT_EQ(body["Msg"]["ToUserName"], "@@group");
    EXPECT_EQ(body["Msg"]["LocalID"], body["Msg"]["ClientMsgId"]);
    EXPECT_EQ(body["Msg"]["LocalID"].get<std::string>().substr(0, 13), "1543651200123");

    // Each refusal says why.
    const struct {
        const char* reply;
        FailureKind kind;
    } refusals[] = {{"{\"BaseResponse\": {\"Ret\": 0, \"ErrMsg\": \"\"}}", FailureKind::BadReply},
                    {"{\n\"BaseResponse\": {\n\"Ret\": 1205,\n\"ErrMsg\": \"\"\n}\n}", FailureKind::TooFrequent},
                    {"{\n\"BaseResponse\": {\n\"Ret\": 1101,\n\"ErrMsg\": \"\"\n}\n}", FailureKind::SessionLost},
                    {"{\n\"BaseResponse\": {\n\"Ret\": 1,\n\"ErrMsg\": \"\"\n}\n}", FailureKind::Refused},
                    {"", FailureKind::BadReply}};
    for (const auto& c : refusals) {
        server.Script("/cgi-bin/mmwebwx-bin/webwxsendmsg", c.reply);
        EXPECT_EQ(client.SendText("x", "@@group").outcome.kind, c.kind) << c.reply;
    }
    server.Script("/cgi-bin/mmwebwx-bin/webwxsendmsg", {FakeWxServer::Reply{502, {}, "bad gateway"}});
    EXPECT_EQ(client.SendText("x", "@@group").outcome.kind, FailureKind::Transport);
}

TEST_F(SendTest, PictureUploadBytesAndSend) {
    LogIn();
    server.Script(kUpload, std::string("{\n\"BaseResponse\": {\n\"Ret\": 0,\n\"ErrMsg\": \"\"\n}\n,\n"
                                       "\"MediaId\": \"@crypt_media1\",\n\"StartPos\": 1000,\n\"CPUSize\": 0,\n"
                                       "\"DecryptFlag\": 0\n}"));
    server.Script("/cgi-bin/mmwebwx-bin/webwxsendmsgimg", kSendOk);
    std::string picture(1000, '\0');
    // Counts down from 255 to 0 and starts over, so 1000 bytes contain each byte value, zero
    // included. Any step that treated the picture as text would change it or cut it short.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(255 - i % 256);
    EXPECT_TRUE(client.SendImage("@friend", picture));

    const auto uploads = server.Seen(kUpload);
    // 1000 bytes fit into one part, which leaves the pre-request and a single POST.
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].method, "OPTIONS");
    // The pre-request goes to the file host of wx, but the upload itself goes to that of wx2.
    EXPECT_EQ(uploads[0].host, "file." + server.Host("wx"));
    EXPECT_EQ(uploads[0].HeaderValue("Cookie"), "");
    EXPECT_EQ(uploads[0].HeaderValue("Content-Length"), "");   // a pre-request carries no body
    EXPECT_EQ(uploads[0].body, "");
    EXPECT_EQ(uploads[0].HeaderValue("Referer"), "https://file." + server.Host("wx") + kUpload + "?f=json");

    const auto& post = uploads[1];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.host, "file." + server.Host("wx2"));
    // The list is compared whole, so the upload carries no Cookie header. The data ticket travels
    // as a form field instead.
    EXPECT_EQ(FakeWxServer::HeaderLines(post),
              (Lines{"Host: file." + server.Host("wx2"),
                     "Content-Type: multipart/form-data; boundary=----WebKitFormBoundaryRVBoUr68fsPbK733",
                     "Content-Length: " + std::to_string(post.body.size())}));
    // A delimiter line is the boundary from the header with two more dashes in front, hence six
    // here and four there.
    const std::string d = "------WebKitFormBoundaryRVBoUr68fsPbK733";
    // rfind with position 0 tests for a prefix: the body has to begin with the id field.
    EXPECT_EQ(post.body.rfind(d + "\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nWU_FILE_0\r\n", 0), 0u);
    EXPECT_NE(post.body.find("name=\"size\"\r\n\r\n1000\r\n"), std::string::npos);
    EXPECT_NE(post.body.find("name=\"webwx_data_ticket\"\r\n\r\ngSf3Bq9d0bAAAA\r\n"), std::string::npos);
    // The form field holds the decoded ticket, with "+" where the stored form has %2B.
    EXPECT_NE(post.body.find("name=\"pass_ticket\"\r\n\r\nxBeLm5Y+Mq4n6Ty9r5jV1G\r\n"), std::string::npos);
    const std::string fileHead = "filename=\"send.png\"\r\nContent-Type: image/png\r\n\r\n";
    const std::size_t at = post.body.find(fileHead);
    ASSERT_NE(at, std::string::npos);
    // The file is the last part, so everything after its header must be the picture followed by
    // the closing delimiter. This catches a changed, missing or added byte.
    EXPECT_EQ(post.body.substr(at + fileHead.size()), picture + "\r\n" + d + "--\r\n");
    // Cuts the JSON field out of the form, from the first '{' to the first '}' followed by CRLF.
    // The brace closing the nested BaseRequest has no CRLF behind it and is passed over; the + 1
    // keeps the final brace.
    const std::string mediaRequest = post.body.substr(post.body.find('{'), post.body.find("}\r\n") + 1 - post.body.find('{'));
    const auto media = nlohmann::ordered_json::parse(mediaRequest);
    EXPECT_EQ(media["TotalLen"], 1000);
    EXPECT_EQ(media["DataLen"], 1000);
    EXPECT_EQ(media["FileMd5"], Md5Hex(picture));
    EXPECT_EQ(media["ToUserName"], "@friend");

    const auto send = server.Seen("/cgi-bin/mmwebwx-bin/webwxsendmsgimg").at(0);
    EXPECT_EQ(send.target, "/cgi-bin/mmwebwx-bin/webwxsendmsgimg?fun=async&f=json&pass_ticket=xBeLm5Y%2BMq4n6Ty9r5jV1G");
    const auto body = nlohmann::ordered_json::parse(send.body);
    EXPECT_EQ(body["Msg"]["Type"], 3);
    // The id from the upload's reply has to reach the message, which is what ties the two requests
    // together.
    EXPECT_EQ(body["Msg"]["MediaId"], "@crypt_media1");
    // Both requests of one client have to name the same device.
    EXPECT_EQ(body["BaseRequest"]["DeviceID"], media["BaseRequest"]["DeviceID"]);
}

TEST_F(SendTest, APictureKeepsItsClientMsgIdAcrossTheUploadAgainAfterARelogin) {
    LogIn();
    constexpr const char* kSendImg = "/cgi-bin/mmwebwx-bin/webwxsendmsgimg";
    server.Script(kUpload, std::string("{\n\"BaseResponse\": {\n\"Ret\": 0,\n\"ErrMsg\": \"\"\n}\n,\n"
                                       "\"MediaId\": \"@crypt_media1\"\n}"));
    // The first send meets the drop; the one after the re-login is taken.
    server.Script(kSendImg, {FakeWxServer::Reply{200, {}, "{\n\"BaseResponse\": {\n\"Ret\": 1101,\n\"ErrMsg\": \"\"\n}\n}"},
                             FakeWxServer::Reply{200, {}, kSendOk}});
    client.ArmRelogin(true);
    Result<SentMessage> sent;
    std::jthread sender([&] { sent = client.SendImage("@friend", "\x89PNG-bytes"); });
    // The monitor's part: it sees the drop, and the login is done again.
    for (int i = 0; i < 500 && server.Seen(kSendImg).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server.Seen(kSendImg).size(), 1u);
    client.HoldSends();
    client.ResumeSends(true);
    sender.join();
    ASSERT_TRUE(sent.outcome) << sent.outcome.Describe();

    std::size_t posts = 0;
    for (const auto& upload : server.Seen(kUpload)) posts += upload.method == "POST";
    EXPECT_EQ(posts, 2u);  // a MediaId belongs to its session: uploaded again
    const auto sends = server.Seen(kSendImg);
    ASSERT_EQ(sends.size(), 2u);
    const auto first = nlohmann::ordered_json::parse(sends[0].body)["Msg"];
    const auto second = nlohmann::ordered_json::parse(sends[1].body)["Msg"];
    EXPECT_EQ(first["ClientMsgId"], second["ClientMsgId"]);
    EXPECT_EQ(first["LocalID"], second["LocalID"]);
    EXPECT_EQ(second["ClientMsgId"], sent.value.clientMsgId);
}

TEST_F(SendTest, RefusedUploadSendsNothing) {
    LogIn();
    // Ret 0 and a MediaId are not enough: this reply lacks fields such as StartPos that the
    // accepted one had. The upload counts as failed, and no message may follow.
    server.Script(kUpload, "{\"BaseResponse\": {\"Ret\": 0}, \"MediaId\": \"@m\"}");
    EXPECT_FALSE(client.SendImage("@friend", "png"));
    EXPECT_TRUE(server.Seen("/cgi-bin/mmwebwx-bin/webwxsendmsgimg").empty());
}

TEST_F(SendTest, VerifyUserBodyAndResult) {
    LogIn();
    server.Script("/cgi-bin/mmwebwx-bin/webwxverifyuser", kSendOk);
    EXPECT_TRUE(client.VerifyUser("@asker", "v2_abc@stranger"));
    const auto request = server.Seen("/cgi-bin/mmwebwx-bin/webwxverifyuser").at(0);
    // Here the stored ticket is encoded once more, so %2B becomes %252B, unlike in webwxsendmsg,
    // where it is pasted as it stands.
    EXPECT_EQ(request.target,
              "/cgi-bin/mmwebwx-bin/webwxverifyuser?r=1543651200123&pass_ticket=xBeLm5Y%252BMq4n6Ty9r5jV1G");
    const auto body = nlohmann::ordered_json::parse(request.body);
    // ordered_json keeps the members as they came, so this list checks their order on the wire and
    // not just their presence.
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    EXPECT_EQ(keys, (Lines{"BaseRequest", "Opcode", "VerifyUserListSize", "VerifyContent", "SceneListCount", "skey",
                           "SceneList", "VerifyUserList"}));
    EXPECT_EQ(body["Opcode"], 3);
    EXPECT_EQ(body["SceneList"], nlohmann::json::array({33}));
    EXPECT_EQ(body["VerifyUserList"].size(), 1u);
    EXPECT_EQ(body["VerifyUserList"][0]["Value"], "@asker");
    // The ticket goes in next to the user name it belongs to, in the single entry of the list.
    EXPECT_EQ(body["VerifyUserList"][0]["VerifyUserTicket"], "v2_abc@stranger");

    server.Script("/cgi-bin/mmwebwx-bin/webwxverifyuser", "{\n\"BaseResponse\": {\n\"Ret\": 1,\n\"ErrMsg\": \"\"\n}\n}");
    EXPECT_FALSE(client.VerifyUser("@asker", "v2_abc@stranger"));
}

}  // namespace
}  // namespace kestrin::wechat
