// What the server holds an account to: the send rate (1205, then a ban), a
// send repeated with its ClientMsgId, and picture uploads in chunks.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "wx_client.h"

namespace kestrin::sim::testing {
namespace {

const std::string kBoundary = "----KestrinTestBoundary";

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

std::string Png(std::size_t size) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    for (std::size_t i = bytes.size(); i < size; ++i) bytes += static_cast<char>((i * 131) % 251);
    return bytes;
}

class WeChatLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Start({"--long-poll", "0.3"})) << sim_.Error();
        ASSERT_TRUE(client_.LoginAndInit(&login_));
    }
    nlohmann::json Json(const HttpReply& reply) { return nlohmann::json::parse(reply.body, nullptr, false); }

    // clientMsgId: a text of digits as the web page sends it, or a number as other clients do.
    nlohmann::json SendText(const nlohmann::json& clientMsgId, const std::string& text = "好货") {
        nlohmann::json body = {{"BaseRequest", client_.BaseRequest(login_)},
                               {"Msg", {{"Type", 1}, {"Content", text}, {"FromUserName", login_.userName},
                                        {"ToUserName", "filehelper"}, {"LocalID", clientMsgId},
                                        {"ClientMsgId", clientMsgId}}},
                               {"Scene", 0}};
        return Json(client_.PostJson(login_, "wx2.kestrin.localhost",
                                     "/cgi-bin/mmwebwx-bin/webwxsendmsg?pass_ticket=" + login_.passTicket, body));
    }

    struct Chunk {
        std::int64_t chunks = 1, chunk = 0;  // chunks 1: no chunk fields
        std::string type = "image/png";
    };
    // One part of an upload of `total` bytes whose MD5 is md5.
    nlohmann::json UploadPart(const std::string& part, std::size_t total, const std::string& md5, const Chunk& c,
                              long long clientMediaId = 1480000000000LL) {
        nlohmann::ordered_json request = {{"UploadType", 2},    {"BaseRequest", client_.BaseRequest(login_)},
                                          {"ClientMediaId", clientMediaId}, {"TotalLen", total},
                                          {"StartPos", 0},      {"DataLen", total},
                                          {"MediaType", 4},     {"FromUserName", login_.userName},
                                          {"ToUserName", "filehelper"}, {"FileMd5", md5}};
        if (md5.empty()) request.erase("FileMd5");
        auto field = [](const std::string& name, const std::string& value) {
            return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
        };
        std::string passTicket;
        for (std::size_t i = 0; i < login_.passTicket.size(); ++i) {
            if (login_.passTicket[i] == '%' && i + 2 < login_.passTicket.size()) {
                passTicket += static_cast<char>(std::stoi(login_.passTicket.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                passTicket += login_.passTicket[i];
            }
        }
        std::string body = field("id", "WU_FILE_0") + field("name", "poster.png") + field("type", c.type) +
                           field("lastModifiedDate", "Mon Jun 13 2016 19:58:34 GMT+0800") +
                           field("size", std::to_string(total)) + field("mediatype", "pic") +
                           field("uploadmediarequest", request.dump()) + field("webwx_data_ticket", login_.dataTicket) +
                           field("pass_ticket", passTicket);
        if (c.chunks > 1) body += field("chunks", std::to_string(c.chunks)) + field("chunk", std::to_string(c.chunk));
        body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"filename\"; filename=\"poster.png\"\r\n" +
                "Content-Type: " + c.type + "\r\n\r\n" + part + "\r\n--" + kBoundary + "--\r\n";
        return Json(sim_.Post(sim_.Url("file.wx2.kestrin.localhost", "/cgi-bin/mmwebwx-bin/webwxuploadmedia?f=json"),
                              body, {"Content-Type: multipart/form-data; boundary=" + kBoundary}));
    }

    SimProcess sim_;
    WxClient client_{sim_};
    WxLogin login_;
};

TEST_F(WeChatLimitsTest, SendsPastTheMinuteLimitGet1205AndPastTheBanThresholdEveryRequest1102) {
    ASSERT_EQ(sim_.Control("config", {{"sendsPerMinuteLimit", 3}, {"banSendsPerMinute", 6}}).status, 200);
    std::vector<int> rets;
    for (int i = 0; i < 6; ++i) rets.push_back(SendText("1480000000000" + std::to_string(1000 + i))["BaseResponse"]["Ret"]);
    EXPECT_EQ(rets, (std::vector<int>{0, 0, 0, 1205, 1205, 1205}));
    EXPECT_EQ(SendText("14800000000002000")["BaseResponse"]["Ret"], 1102);
    // Banned: every request of the account, the long-poll included, answers 1102.
    EXPECT_EQ(client_.SyncCheck(login_, 5).body, "window.synccheck={retcode:\"1102\",selector:\"0\"}");
    EXPECT_EQ(Json(client_.Sync(login_))["BaseResponse"]["Ret"], 1102);
    ASSERT_EQ(sim_.Control("reset").status, 200);
    WxLogin again;
    EXPECT_TRUE(client_.LoginAndInit(&again));
}

TEST_F(WeChatLimitsTest, ASendRepeatedWithItsClientMsgIdIsTheSameMessage) {
    ASSERT_EQ(sim_.Control("config", {{"echoSends", true}, {"sendsPerMinuteLimit", 2}}).status, 200);
    const auto first = SendText("14800000000001111");
    // A number is the same id as its digits.
    EXPECT_EQ(SendText(14800000000001111LL)["MsgID"], first["MsgID"]);
    const auto repeated = SendText("14800000000001111");
    ASSERT_EQ(first["BaseResponse"]["Ret"], 0);
    EXPECT_EQ(repeated["BaseResponse"]["Ret"], 0);
    EXPECT_EQ(repeated["MsgID"], first["MsgID"]);
    // Neither counts twice against the rate nor comes back twice.
    EXPECT_EQ(SendText("14800000000001112")["BaseResponse"]["Ret"], 0);
    int echoes = 0;
    const auto sync = Json(client_.Sync(login_));
    for (const auto& message : sync["AddMsgList"]) echoes += message["MsgId"] == first["MsgID"];
    EXPECT_EQ(echoes, 1) << sync.dump();
}

TEST_F(WeChatLimitsTest, ASpoiledAnswerStillLeavesTheSendTakenAndItsRepeatIsTheSameMessage) {
    ASSERT_EQ(sim_.Control("config", {{"sendReplyFaults", {"garbage", "cut"}}}).status, 200);
    const auto post = [this](const std::string& id) {
        const nlohmann::json body = {{"BaseRequest", client_.BaseRequest(login_)},
                                     {"Msg", {{"Type", 1}, {"Content", "好货"}, {"FromUserName", login_.userName},
                                              {"ToUserName", "filehelper"}, {"LocalID", id}, {"ClientMsgId", id}}},
                                     {"Scene", 0}};
        return client_.PostJson(login_, "wx2.kestrin.localhost",
                                "/cgi-bin/mmwebwx-bin/webwxsendmsg?pass_ticket=" + login_.passTicket, body);
    };
    const HttpReply garbled = post("14800000000002221");
    EXPECT_EQ(garbled.status, 200);
    EXPECT_TRUE(Json(garbled).is_discarded());
    const HttpReply cut = post("14800000000002221");
    // Cut just after the Ret: the server's layout, but no whole reply.
    EXPECT_EQ(cut.body, "{\n\"BaseResponse\": {\n\"Ret\": 0");
    const auto whole = Json(post("14800000000002221"));
    ASSERT_EQ(whole["BaseResponse"]["Ret"], 0);
    const auto report = Json(sim_.Control("sends"));
    ASSERT_EQ(report["sends"].size(), 1u);
    EXPECT_EQ(report["sends"][0]["msgId"], whole["MsgID"]);
    EXPECT_EQ(report["repeats"], 2);

    EXPECT_EQ(sim_.Control("config", {{"sendReplyFaults", {"sometimes"}}}).status, 400);
    EXPECT_EQ(sim_.Control("config", {{"sendReplyFaults", "garbage"}}).status, 400);
}

TEST_F(WeChatLimitsTest, AShorterRateWindowAOneShotRefusalAndTheReportOfWhatWentThrough) {
    ASSERT_EQ(sim_.Control("config", {{"sendsPerMinuteLimit", 2}, {"sendRateWindowMs", 500}}).status, 200);
    std::vector<int> rets;
    for (const char* id : {"101", "102", "103"}) rets.push_back(SendText(id, id)["BaseResponse"]["Ret"]);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // the window has passed
    rets.push_back(SendText("104", "104")["BaseResponse"]["Ret"]);
    EXPECT_EQ(rets, (std::vector<int>{0, 0, 1205, 0}));

    // One refusal after one more accepted send, then sends go through again.
    ASSERT_EQ(sim_.Control("config", {{"sendsPerMinuteLimit", 0}, {"tooFrequentAfterSends", 1}}).status, 200);
    rets.clear();
    for (const char* id : {"105", "106", "106"}) rets.push_back(SendText(id, id)["BaseResponse"]["Ret"]);
    rets.push_back(SendText(107, "107")["BaseResponse"]["Ret"]);
    EXPECT_EQ(rets, (std::vector<int>{0, 1205, 0, 0}));
    EXPECT_EQ(SendText("107", "107")["BaseResponse"]["Ret"], 0);  // a repeat: the same message

    const auto report = Json(sim_.Control("sends"));
    std::vector<std::string> contents, ids;
    for (const auto& send : report["sends"]) {
        contents.push_back(send["content"]);
        ids.push_back(send["clientMsgId"]);
        EXPECT_EQ(send["to"], "filehelper");
    }
    EXPECT_EQ(contents, (std::vector<std::string>{"101", "102", "104", "105", "106", "107"}));
    EXPECT_EQ(ids, contents);
    EXPECT_EQ(report["tooFrequent"], 2);
    EXPECT_EQ(report["repeats"], 1);
    EXPECT_EQ(report["banned"], false);
    EXPECT_EQ(sim_.Control("config", {{"sendRateWindowMs", 0}}).status, 400);
}

TEST_F(WeChatLimitsTest, APictureLargerThanOneChunkArrivesWholeOnlyInChunks) {
    const std::size_t chunkBytes = 524288;
    const std::string poster = Png(2 * 1024 * 1024 + 123);
    const std::string md5 = Md5(poster);
    // In one part it is refused.
    auto single = UploadPart(poster, poster.size(), md5, {});
    EXPECT_EQ(single["BaseResponse"]["Ret"], 1);
    EXPECT_EQ(single["MediaId"], "");

    const std::int64_t chunks = (poster.size() + chunkBytes - 1) / chunkBytes;
    ASSERT_EQ(chunks, 5);
    nlohmann::json last;
    for (std::int64_t i = 0; i < chunks; ++i) {
        last = UploadPart(poster.substr(i * chunkBytes, chunkBytes), poster.size(), md5, {chunks, i});
        ASSERT_EQ(last["BaseResponse"]["Ret"], 0) << i;
        if (i + 1 < chunks) {
            EXPECT_EQ(last["MediaId"], "") << i;
        }
    }
    EXPECT_EQ(last["MediaId"].get<std::string>().rfind("@crypt_", 0), 0u);
    EXPECT_EQ(last["StartPos"], poster.size());

    // A chunk out of order, bytes that do not add up to the MD5, a type the bytes contradict.
    EXPECT_EQ(UploadPart(poster.substr(0, chunkBytes), poster.size(), md5, {chunks, 0}, 7)["BaseResponse"]["Ret"], 0);
    EXPECT_EQ(UploadPart(poster.substr(2 * chunkBytes, chunkBytes), poster.size(), md5, {chunks, 2}, 7)["BaseResponse"]["Ret"],
              1);
    std::string damaged = poster;
    damaged[chunkBytes + 5] ^= 1;
    for (std::int64_t i = 0; i < chunks; ++i) last = UploadPart(damaged.substr(i * chunkBytes, chunkBytes), poster.size(), md5, {chunks, i}, 8);
    EXPECT_EQ(last["BaseResponse"]["Ret"], 1);
    EXPECT_EQ(last["MediaId"], "");
    EXPECT_EQ(UploadPart(Png(1000), 1000, Md5(Png(1000)), {1, 0, "image/jpeg"})["BaseResponse"]["Ret"], 1);
    // Without FileMd5, as wechat4u uploads, the parts are taken on their lengths.
    for (std::int64_t i = 0; i < chunks; ++i) last = UploadPart(poster.substr(i * chunkBytes, chunkBytes), poster.size(), "", {chunks, i}, 9);
    EXPECT_EQ(last["MediaId"].get<std::string>().rfind("@crypt_", 0), 0u) << last.dump();
}

TEST_F(WeChatLimitsTest, APictureOverTheServersLimitIsRefusedWithItsReason) {
    ASSERT_EQ(sim_.Control("config", {{"uploadMaxBytes", 1000000}}).status, 200);
    const std::string picture = Png(1000001);
    const auto reply = UploadPart(picture.substr(0, 524288), picture.size(), Md5(picture), {2, 0});
    EXPECT_EQ(reply["BaseResponse"]["Ret"], 1);
    EXPECT_EQ(reply["BaseResponse"]["ErrMsg"], "file too large");
}

}  // namespace
}  // namespace kestrin::sim::testing
