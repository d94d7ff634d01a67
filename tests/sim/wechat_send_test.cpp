#include <map>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "wx_client.h"

namespace kestrin::sim::testing {
namespace {

const std::string kBoundary = "----WebKitFormBoundaryRVBoUr68fsPbK733";

std::string Md5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

std::string PassTicketDecoded(const std::string& encoded) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            out += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += encoded[i];
        }
    }
    return out;
}

class WeChatSendTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Start({"--long-poll", "0.3"})) << sim_.Error();
        ASSERT_TRUE(client_.LoginAndInit(&login_));
    }
    nlohmann::json Json(const HttpReply& reply) { return nlohmann::json::parse(reply.body, nullptr, false); }

    nlohmann::json TextBody(const WxLogin& login, const std::string& localId) {
        return {{"BaseRequest", client_.BaseRequest(login)},
                {"Msg", {{"Type", 1}, {"Content", "你好\n第二行"}, {"FromUserName", login.userName},
                         {"ToUserName", "filehelper"}, {"LocalID", localId}, {"ClientMsgId", localId}}},
                {"Scene", 0}};
    }

    // The upload form exactly as the client builds it.
    std::string UploadForm(const std::string& picture, const std::string& md5, std::size_t announcedSize) {
        nlohmann::ordered_json request = {{"UploadType", 2},      {"BaseRequest", client_.BaseRequest(login_)},
                                          {"ClientMediaId", 1480000000000LL}, {"TotalLen", announcedSize},
                                          {"StartPos", 0},        {"DataLen", announcedSize},
                                          {"MediaType", 4},       {"FromUserName", login_.userName},
                                          {"ToUserName", "filehelper"}, {"FileMd5", md5}};
        auto part = [](const std::string& name, const std::string& value) {
            return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        };
        std::string body = part("id", "WU_FILE_0") + part("name", "send.png") + part("type", "image/png") +
                           part("lastModifiedDate", "Mon Jun 13 2016 19:58:34 GMT+0800") +
                           part("size", std::to_string(announcedSize)) + part("mediatype", "pic") +
                           part("uploadmediarequest", request.dump()) + part("webwx_data_ticket", login_.dataTicket) +
                           part("pass_ticket", PassTicketDecoded(login_.passTicket));
        body += "--" + kBoundary +
                "\r\nContent-Disposition: form-data; name=\"filename\"; filename=\"send.png\"\r\nContent-Type: image/png\r\n\r\n" +
                picture + "\r\n--" + kBoundary + "--\r\n";
        return body;
    }

    HttpReply Upload(const std::string& body) {
        return sim_.Post(sim_.Url("file.wx2.kestrin.localhost", "/cgi-bin/mmwebwx-bin/webwxuploadmedia?f=json"), body,
                         {"Content-Type: multipart/form-data; boundary=" + kBoundary});
    }

    SimProcess sim_;
    WxClient client_{sim_};
    WxLogin login_;
};

TEST_F(WeChatSendTest, SendMsgAnswersInTheExactServerLayout) {
    HttpReply reply = client_.PostJson(login_, "wx2.kestrin.localhost",
                                       "/cgi-bin/mmwebwx-bin/webwxsendmsg?pass_ticket=" + login_.passTicket,
                                       TextBody(login_, "14800000000001234"));
    const std::string head = "{\n\"BaseResponse\": {\n\"Ret\": 0,\n\"ErrMsg\": \"\"\n}\n,\n\"MsgID\": \"";
    ASSERT_EQ(reply.body.rfind(head, 0), 0u) << reply.body;
    EXPECT_EQ(reply.body.substr(head.size() + 19), "\",\n\"LocalID\": \"14800000000001234\"\n}");

    WxLogin wrong = login_;
    wrong.skey += "0";
    HttpReply refused = client_.PostJson(wrong, "wx2.kestrin.localhost",
                                         "/cgi-bin/mmwebwx-bin/webwxsendmsg?pass_ticket=" + login_.passTicket,
                                         TextBody(wrong, "14800000000001235"));
    EXPECT_EQ(refused.body, "{\n\"BaseResponse\": {\n\"Ret\": 1101,\n\"ErrMsg\": \"\"\n}\n,\n\"MsgID\": \"\",\n\"LocalID\": \"\"\n}");

    nlohmann::json mismatched = TextBody(login_, "1");
    mismatched["Msg"]["ClientMsgId"] = "2";
    EXPECT_EQ(Json(client_.PostJson(login_, "wx2.kestrin.localhost",
                                    "/cgi-bin/mmwebwx-bin/webwxsendmsg?pass_ticket=" + login_.passTicket, mismatched))
                      ["BaseResponse"]["Ret"],
              1);
}

TEST_F(WeChatSendTest, TooFastSendsGetRet1205WhenTheIntervalIsConfigured) {
    ASSERT_EQ(sim_.Control("config", {{"sendIntervalMs", 60000}}).status, 200);
    const std::string path = "/cgi-bin/mmwebwx-bin/webwxsendmsg?pass_ticket=" + login_.passTicket;
    EXPECT_EQ(Json(client_.PostJson(login_, "wx2.kestrin.localhost", path, TextBody(login_, "1")))["BaseResponse"]["Ret"], 0);
    EXPECT_EQ(Json(client_.PostJson(login_, "wx2.kestrin.localhost", path, TextBody(login_, "2")))["BaseResponse"]["Ret"], 1205);
}

TEST_F(WeChatSendTest, UploadChecksTheFormAndTheMediaIdCarriesThePictureSend) {
    const std::string picture(1000, '\x42');
    HttpReply options = sim_.Send("OPTIONS", sim_.Url("file.wx.kestrin.localhost",
                                                      "/cgi-bin/mmwebwx-bin/webwxuploadmedia?f=json"), "", {});
    EXPECT_EQ(options.status, 200);

    struct Case {
        const char* name;
        std::string md5;
        std::size_t size;
        int ret;
    };
    for (const Case& c : std::vector<Case>{{"MD5 of other bytes", Md5("other"), 1000, 1},
                                           {"size not the file's", Md5(picture), 999, 1}}) {
        auto json = Json(Upload(UploadForm(picture, c.md5, c.size)));
        EXPECT_EQ(json["BaseResponse"]["Ret"], c.ret) << c.name;
        EXPECT_EQ(json["MediaId"], "") << c.name;
    }
    std::string foreignTicket = UploadForm(picture, Md5(picture), 1000);
    foreignTicket.replace(foreignTicket.find(login_.dataTicket), login_.dataTicket.size(), "not-the-ticket");
    EXPECT_EQ(Json(Upload(foreignTicket))["BaseResponse"]["Ret"], 1101);

    HttpReply uploaded = Upload(UploadForm(picture, Md5(picture), 1000));
    ASSERT_EQ(uploaded.body.rfind("{\n\"BaseResponse\": {\n\"Ret\": 0,\n\"ErrMsg\": \"\"\n}\n,\n\"MediaId\": \"@crypt_", 0), 0u)
            << uploaded.body;
    auto json = Json(uploaded);
    EXPECT_EQ(json["StartPos"], 1000);
    EXPECT_NE(uploaded.body.find("\"StartPos\": 1000,\n\"CPUSize\": 0,\n\"DecryptFlag\": 0\n}"), std::string::npos);

    auto imageBody = [&](const std::string& mediaId) {
        return nlohmann::json{{"BaseRequest", client_.BaseRequest(login_)},
                              {"Msg", {{"Type", 3}, {"MediaId", mediaId}, {"FromUserName", login_.userName},
                                       {"ToUserName", "filehelper"}, {"LocalID", "14800000000009999"},
                                       {"ClientMsgId", "14800000000009999"}}},
                              {"Scene", 0}};
    };
    const std::string path = "/cgi-bin/mmwebwx-bin/webwxsendmsgimg?fun=async&f=json&pass_ticket=" + login_.passTicket;
    EXPECT_EQ(Json(client_.PostJson(login_, "wx2.kestrin.localhost", path, imageBody(json["MediaId"])))["BaseResponse"]["Ret"], 0);
    EXPECT_EQ(Json(client_.PostJson(login_, "wx2.kestrin.localhost", path, imageBody("")))["BaseResponse"]["Ret"], 1);
}

TEST_F(WeChatSendTest, VerifyUserAcceptsAQueuedFriendRequestWithATwiceEncodedPassTicket) {
    sim_.Control("message", {{"from", "陌生人"}, {"type", 37}, {"nickName", "小王"}, {"ticket", "v2_abc@stranger"}});
    auto synced = Json(client_.Sync(login_));
    const std::string asker = synced["AddMsgList"][0]["RecommendInfo"]["UserName"];
    auto body = [&](const std::string& ticket) {
        return nlohmann::ordered_json{{"BaseRequest", client_.BaseRequest(login_)},
                                      {"Opcode", 3},
                                      {"VerifyUserListSize", 1},
                                      {"VerifyContent", ""},
                                      {"SceneListCount", 1},
                                      {"skey", login_.skey},
                                      {"SceneList", {33}},
                                      {"VerifyUserList", {{{"Value", asker}, {"VerifyUserTicket", ticket}}}}};
    };
    const std::string path = "/cgi-bin/mmwebwx-bin/webwxverifyuser?r=1480000000000&pass_ticket=" + EncodeAll(login_.passTicket);
    HttpReply wrongTicket = sim_.Post(sim_.Url("wx2.kestrin.localhost", path), body("v2_other@stranger").dump(),
                                      {"Cookie: " + login_.cookies});
    EXPECT_EQ(Json(wrongTicket)["BaseResponse"]["Ret"], 1);
    HttpReply accepted = sim_.Post(sim_.Url("wx2.kestrin.localhost", path), body("v2_abc@stranger").dump(),
                                   {"Cookie: " + login_.cookies});
    EXPECT_EQ(accepted.body.rfind("{\n\"BaseResponse\": {\n\"Ret\": 0,", 0), 0u) << accepted.body;
    // The new friend's greeting notice follows.
    auto notice = Json(client_.Sync(login_));
    ASSERT_EQ(notice["AddMsgCount"], 1);
    EXPECT_EQ(notice["AddMsgList"][0]["MsgType"], 10000);
    EXPECT_EQ(notice["AddMsgList"][0]["FromUserName"], asker);
}


// The service hands out new user names at every login; the first login of a run takes
// those configured, and a name of an earlier login reaches no one.
TEST(WeChatUserNames, EveryLoginAfterTheFirstRenamesAndOldNamesReachNoOne) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--long-poll", "0.3"})) << sim.Error();
    const std::string friendName = "@" + std::string(32, 'a'), groupName = "@@" + std::string(64, 'b');
    ASSERT_EQ(sim.Control("config", {{"contacts", {{{"UserName", friendName}, {"NickName", "阿强"}},
                                                   {{"UserName", "filehelper"}, {"NickName", "文件传输助手"}},
                                                   {{"IsGroup", true}, {"UserName", groupName}, {"NickName", "群"}}}}})
                  .status,
              200);
    WxClient client(sim);
    auto names = [&sim] {
        const nlohmann::json listed = sim.ControlJson("contacts");
        std::map<std::string, std::string> byNick;
        for (const auto& contact : listed["contacts"]) byNick[contact["NickName"]] = contact["UserName"];
        return byNick;
    };
    int sends = 0;
    auto send = [&client, &sends](const WxLogin& login, const std::string& to) {
        const std::string id = std::to_string(14800000000000000LL + ++sends);
        const nlohmann::json body = {{"BaseRequest", client.BaseRequest(login)},
                                     {"Msg", {{"Type", 1}, {"Content", "在吗"}, {"FromUserName", login.userName},
                                              {"ToUserName", to}, {"LocalID", id}, {"ClientMsgId", id}}},
                                     {"Scene", 0}};
        const HttpReply reply = client.PostJson(login, "wx2.kestrin.localhost",
                                                "/cgi-bin/mmwebwx-bin/webwxsendmsg?pass_ticket=" + login.passTicket, body);
        return nlohmann::json::parse(reply.body, nullptr, false)["BaseResponse"]["Ret"];
    };

    WxLogin first;
    ASSERT_TRUE(client.LoginAndInit(&first));
    const auto firstNames = names();
    EXPECT_EQ(firstNames, (std::map<std::string, std::string>{{"阿强", friendName}, {"文件传输助手", "filehelper"}, {"群", groupName}}));
    EXPECT_EQ(send(first, friendName), 0);
    EXPECT_EQ(send(first, "@" + std::string(32, 'c')), 1) << "a name no contact has";

    // A message still waiting when the next login comes reaches it under the new names.
    ASSERT_EQ(sim.Control("message", {{"from", "阿强"}, {"content", "还在吗"}}).status, 200);
    ASSERT_EQ(sim.Control("message", {{"from", "群"}, {"content", "群里有人吗"}}).status, 200);

    WxLogin second;
    ASSERT_TRUE(client.LoginAndInit(&second));
    const auto secondNames = names();
    std::map<std::string, std::string> senders;
    const nlohmann::json synced = nlohmann::json::parse(client.Sync(second).body);
    for (const auto& message : synced["AddMsgList"]) {
        const std::string content = message["Content"];  // a group's: "sender:<br/>text"
        senders[content.substr(content.find('>') == std::string::npos ? 0 : content.find('>') + 1)] = message["FromUserName"];
    }
    EXPECT_EQ(senders["还在吗"], secondNames.at("阿强")) << synced.dump();
    EXPECT_EQ(senders["群里有人吗"], secondNames.at("群")) << synced.dump();
    EXPECT_EQ(secondNames.at("文件传输助手"), "filehelper");
    EXPECT_NE(secondNames.at("阿强"), friendName);
    EXPECT_EQ(secondNames.at("阿强").size(), 33u);
    EXPECT_NE(secondNames.at("群"), groupName);
    EXPECT_EQ(secondNames.at("群").rfind("@@", 0), 0u);
    EXPECT_EQ(secondNames.at("群").size(), 66u);
    EXPECT_EQ(send(second, friendName), 1) << "the first login's name";
    EXPECT_EQ(send(second, groupName), 1);
    EXPECT_EQ(send(second, secondNames.at("阿强")), 0);
    EXPECT_EQ(send(second, secondNames.at("群")), 0);
    EXPECT_EQ(send(second, "filehelper"), 0);

    // Switched off, a login keeps the names of the one before.
    ASSERT_EQ(sim.Control("config", {{"userNamesPerLogin", false}}).status, 200);
    WxLogin third;
    ASSERT_TRUE(client.LoginAndInit(&third));
    EXPECT_EQ(names(), secondNames);
    EXPECT_EQ(send(third, secondNames.at("阿强")), 0);

    // The file transfer helper is there in every login, whatever the contact list holds.
    ASSERT_EQ(sim.Control("config", {{"userNamesPerLogin", true}, {"contacts", {{{"UserName", friendName}, {"NickName", "阿强"}}}}})
                      .status,
              200);
    WxLogin fourth;
    ASSERT_TRUE(client.LoginAndInit(&fourth));
    EXPECT_EQ(names().count("文件传输助手"), 0u);
    EXPECT_EQ(send(fourth, "filehelper"), 0);
    EXPECT_EQ(send(fourth, "filehelperx"), 1);
}

}  // namespace
}  // namespace kestrin::sim::testing
