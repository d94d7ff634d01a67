// The simulated WeChat bot API (iLink) driven from outside as a bot client
// drives it: requests carry the client's headers and base_info, pictures are
// encrypted here with OpenSSL, the owner's phone is played through /_sim/ilink.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <openssl/evp.h>

#include "support/sim_fixture.h"

namespace kestrin::testing {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kRedirectHost = "ilink2.kestrin.localhost";

std::string Base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string Hex(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return Hex(std::string(reinterpret_cast<char*>(digest), length));
}

std::string EncryptAesEcb(const std::string& key, const std::string& plaintext) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
    std::string out(plaintext.size() + 16, '\0');
    int length = 0, tail = 0;
    EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                      reinterpret_cast<const unsigned char*>(plaintext.data()), static_cast<int>(plaintext.size()));
    EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + length, &tail);
    out.resize(static_cast<std::size_t>(length + tail));
    return out;
}

// The head of a 2x2 PNG: signature and IHDR are what the CDN looks at.
std::string Picture() {
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x02\x08\x02\0\0\0", 29);
    png += std::string("\x90\x77\x53\xde", 4);
    return png + std::string(200, 'x');
}

const std::string kKey = "0123456789abcdef";  // 16 bytes

class ILinkTest : public SimSuiteTest {
protected:
    void SetUp() override {
        SimSuiteTest::SetUp();
        Configure({{"ilink", {{"longPollSeconds", 1}}}});
        base_ = Sim().ConfigValue("ILinkBaseUrl");
        ASSERT_FALSE(base_.empty());
    }

    // Headers as the official client sends them; drop names one of them.
    std::vector<std::string> Headers(const std::string& token, const std::string& drop = "") const {
        std::vector<std::string> headers = {"Content-Type: application/json", "AuthorizationType: ilink_bot_token",
                                            "X-WECHAT-UIN: " + Base64("3141592653"), "iLink-App-Id: bot",
                                            "iLink-App-ClientVersion: 132105"};
        if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
        std::erase_if(headers, [&](const std::string& h) { return !drop.empty() && h.rfind(drop + ":", 0) == 0; });
        return headers;
    }
    HttpReply Api(const std::string& endpoint, Json body, const std::string& token, const std::string& drop = "",
                  long timeout = 30) const {
        body["base_info"] = {{"channel_version", "2.4.9"}, {"bot_agent", "OpenClaw"}};
        return Sim().Send("POST", base_ + "/ilink/bot/" + endpoint, body.dump(), Headers(token, drop), timeout);
    }
    Json ApiJson(const std::string& endpoint, const Json& body, const std::string& token) const {
        return Json::parse(Api(endpoint, body, token).body, nullptr, false);
    }
    std::string NewQr(const Json& body = {{"local_token_list", Json::array()}}) const {
        const HttpReply reply = Sim().Send("POST", base_ + "/ilink/bot/get_bot_qrcode?bot_type=3", body.dump(),
                                           Headers(""));
        return Json::parse(reply.body, nullptr, false).value("qrcode", "");
    }
    Json Status(const std::string& qrcode, const std::string& host = "", const std::string& pin = "") const {
        const std::string base = host.empty() ? base_ : Sim().Url(host, "");
        std::string url = base + "/ilink/bot/get_qrcode_status?qrcode=" + qrcode;
        if (!pin.empty()) url += "&verify_code=" + pin;
        return Json::parse(Sim().Get(url, {"iLink-App-Id: bot", "iLink-App-ClientVersion: 132105"}).body, nullptr, false);
    }
    long Control(const std::string& name, const Json& body = Json::object()) const {
        return Sim().Control("ilink/" + name, body).status;
    }
    // A bound bot: its token.
    std::string Bind() const {
        const std::string qrcode = NewQr();
        EXPECT_EQ(Control("scan"), 200);
        EXPECT_EQ(Control("confirm"), 200);
        const Json status = Status(qrcode);
        EXPECT_EQ(status.value("status", ""), "confirmed") << status;
        return status.value("bot_token", "");
    }
    Json Write(const std::string& text, const std::string& from = "") const {
        Json body = {{"text", text}};
        if (!from.empty()) body["from"] = from;
        return Sim().ControlJson("ilink/message", body);
    }
    Json Text(const std::string& to, const std::string& text, const std::string& contextToken) const {
        Json msg = {{"from_user_id", ""}, {"to_user_id", to}, {"client_id", "c-" + text}, {"message_type", 2},
                    {"message_state", 2}, {"item_list", {{{"type", 1}, {"text_item", {{"text", text}}}}}}};
        if (!contextToken.empty()) msg["context_token"] = contextToken;
        return {{"msg", msg}};
    }
    Json Sent() const { return Sim().ControlJson("ilink/sent"); }

    std::string base_;
};

TEST_F(ILinkTest, BindingHoldsTheStatusPollAndEndsWithTheBotsCredentials) {
    EXPECT_EQ(Json::parse(Sim().Send("POST", base_ + "/ilink/bot/get_bot_qrcode?bot_type=2", "{\"local_token_list\":[]}",
                                     Headers("")).body)["ret"], -1);
    const std::string qrcode = NewQr();
    ASSERT_EQ(qrcode.size(), 32u);
    // Nothing happens: the poll is held for the long-poll and answers wait.
    auto started = Clock::now();
    EXPECT_EQ(Status(qrcode)["status"], "wait");
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(900));
    // A held poll is answered by the scan, not by its timeout.
    auto held = std::async(std::launch::async, [&] { return Status(qrcode); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    started = Clock::now();
    EXPECT_EQ(Control("confirm"), 409);  // not scanned yet
    EXPECT_EQ(Control("scan"), 200);
    EXPECT_EQ(held.get()["status"], "scaned");
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(700));
    EXPECT_EQ(Control("scan"), 409);
    EXPECT_EQ(Control("confirm"), 200);
    const Json confirmed = Status(qrcode);
    EXPECT_EQ(confirmed["status"], "confirmed");
    EXPECT_EQ(confirmed["baseurl"], base_);
    EXPECT_TRUE(confirmed["ilink_bot_id"].get<std::string>().ends_with("@im.bot"));
    EXPECT_EQ(confirmed["ilink_user_id"], Sent()["owner"]);
    EXPECT_EQ(ApiJson("getupdates", {{"get_updates_buf", ""}}, confirmed["bot_token"])["ret"], 0);
    EXPECT_EQ(Status("0123456789abcdef0123456789abcdef")["status"], "expired");
}

TEST_F(ILinkTest, AnUnconfirmedCodeExpiresAndCannotBeScannedAnyMore) {
    Configure({{"ilink", {{"qrLifetimeSeconds", 0.6}}}});
    const std::string qrcode = NewQr();
    ASSERT_EQ(Control("scan"), 200);
    EXPECT_EQ(Status(qrcode)["status"], "scaned");
    // The held poll ends at the expiry, before the long-poll would.
    EXPECT_EQ(Status(qrcode)["status"], "expired");
    EXPECT_EQ(Control("confirm"), 409);
    // A fresh code binds.
    const std::string next = NewQr();
    EXPECT_EQ(Control("scan"), 200);
    EXPECT_EQ(Control("confirm"), 200);
    EXPECT_EQ(Status(next)["status"], "confirmed");
}

TEST_F(ILinkTest, TheDigitsOnThePhoneAndTheRedirectToAnotherHost) {
    Configure({{"ilink", {{"verifyCode", "2468"}, {"verifyAttempts", 2}}}});
    std::string qrcode = NewQr();
    ASSERT_EQ(Sim().ControlJson("ilink/scan").value("verifyCode", ""), "2468");
    EXPECT_EQ(Status(qrcode)["status"], "need_verifycode");
    EXPECT_EQ(Control("confirm"), 409);
    EXPECT_EQ(Status(qrcode, "", "1111")["status"], "need_verifycode");
    EXPECT_EQ(Status(qrcode, "", "2468")["status"], "scaned");
    EXPECT_EQ(Control("confirm"), 200);
    EXPECT_EQ(Status(qrcode)["status"], "confirmed");
    // Wrong digits too often block the code.
    qrcode = NewQr();
    Control("scan");
    EXPECT_EQ(Status(qrcode, "", "1111")["status"], "need_verifycode");
    EXPECT_EQ(Status(qrcode, "", "2222")["status"], "verify_code_blocked");
    // The PIN asked for by the client itself (bot_spam_business_data {"verify_pin":1}).
    Configure({{"ilink", {{"verifyCode", ""}, {"redirect", true}}}});
    qrcode = NewQr({{"local_token_list", Json::array()}, {"bot_spam_business_data", Base64("{\"verify_pin\":1}")}});
    const std::string pin = Sim().ControlJson("ilink/scan").value("verifyCode", "");
    ASSERT_FALSE(pin.empty());
    EXPECT_EQ(Status(qrcode, "", pin)["status"], "scaned");
    // Then the poll moves to the redirect host; the first host keeps saying so.
    const Json redirect = Status(qrcode);
    EXPECT_EQ(redirect["status"], "scaned_but_redirect");
    EXPECT_EQ(redirect["redirect_host"], kRedirectHost + ":" + std::to_string(Sim().Port()));
    EXPECT_EQ(Control("confirm"), 200);
    EXPECT_EQ(Status(qrcode)["status"], "scaned_but_redirect");
    EXPECT_EQ(Status(qrcode, kRedirectHost)["status"], "confirmed");
}

TEST_F(ILinkTest, BindingAgainRetiresTheOldTokenUnlessTheClientNamesIt) {
    const std::string first = Bind();
    // The client lists its token: the bot is bound already, no new credentials.
    const std::string qrcode = NewQr({{"local_token_list", {first}}});
    Control("scan");
    Control("confirm");
    EXPECT_EQ(Status(qrcode)["status"], "binded_redirect");
    EXPECT_EQ(ApiJson("getupdates", {{"get_updates_buf", ""}}, first)["ret"], 0);
    // A bind from a fresh install: one bot per account, the old token is stale.
    const std::string second = Bind();
    EXPECT_NE(second, first);
    const Json stale = ApiJson("getupdates", {{"get_updates_buf", ""}}, first);
    EXPECT_EQ(stale["ret"], -14);
    EXPECT_EQ(stale["errcode"], -14);
    EXPECT_EQ(ApiJson("sendmessage", Text("x", "hi", ""), second)["ret"], -2);  // nobody wrote yet
    // The switch that expires every session.
    Configure({{"ilink", {{"expireTokens", true}}}});
    EXPECT_EQ(ApiJson("getupdates", {{"get_updates_buf", ""}}, second)["ret"], -14);
    EXPECT_EQ(ApiJson("sendmessage", Text("x", "hi", ""), second)["ret"], -14);
}

TEST_F(ILinkTest, RequestsWithoutTheClientsHeadersOrBaseInfoAreRefused) {
    const std::string token = Bind();
    for (const std::string drop : {"AuthorizationType", "X-WECHAT-UIN", "iLink-App-Id", "iLink-App-ClientVersion"}) {
        const Json reply = Json::parse(Api("getupdates", {{"get_updates_buf", ""}}, token, drop).body);
        EXPECT_EQ(reply["ret"], -1) << drop;
    }
    EXPECT_EQ(ApiJson("getupdates", {{"get_updates_buf", ""}}, token + "x")["ret"], -14);
    const HttpReply noBaseInfo = Sim().Send("POST", base_ + "/ilink/bot/getupdates", "{\"get_updates_buf\":\"\"}",
                                            Headers(token));
    EXPECT_EQ(Json::parse(noBaseInfo.body)["ret"], -1);
    // Members of the wrong type are refused like missing ones.
    EXPECT_EQ(ApiJson("sendmessage", {{"msg", {{"to_user_id", 5}, {"message_type", "2"}}}}, token)["ret"], -1);
    EXPECT_EQ(ApiJson("getuploadurl", {{"filekey", "k"}, {"to_user_id", "u"}, {"media_type", "1"}}, token)["ret"], -1);
    EXPECT_GE(Sent()["refused"].size(), 8u);
}

TEST_F(ILinkTest, GetUpdatesFollowsItsCursorAndHoldsUntilAMessageOrTheTimeout) {
    const std::string token = Bind();
    Write("第一");
    const Json second = Write("second");
    const HttpReply first = Api("getupdates", {{"get_updates_buf", ""}}, token);
    const Json updates = Json::parse(first.body);
    ASSERT_EQ(updates["msgs"].size(), 2u) << first.body;
    const Json& message = updates["msgs"][1];
    EXPECT_EQ(message["message_type"], 1);
    EXPECT_EQ(message["from_user_id"], Sent()["owner"]);
    EXPECT_EQ(message["item_list"][0]["text_item"]["text"], "second");
    EXPECT_EQ(message["context_token"], second["contextToken"]);
    // message_id is a uint64 past 2^53, written as digits.
    EXPECT_NE(first.body.find("\"message_id\":" + second["messageId"].get<std::string>()), std::string::npos);
    EXPECT_EQ(updates["longpolling_timeout_ms"], 6000);
    const std::string cursor = updates["get_updates_buf"];

    // Nothing new: held for the long-poll, then empty with the same position.
    auto started = Clock::now();
    const Json empty = ApiJson("getupdates", {{"get_updates_buf", cursor}}, token);
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(900));
    EXPECT_TRUE(empty["msgs"].empty());
    EXPECT_EQ(empty["get_updates_buf"], cursor);
    // An empty cursor starts after what the bot has acknowledged, not from the beginning.
    EXPECT_TRUE(ApiJson("getupdates", {{"get_updates_buf", ""}}, token)["msgs"].empty());
    // A message ends a held poll at once.
    auto held = std::async(std::launch::async, [&] { return ApiJson("getupdates", {{"get_updates_buf", cursor}}, token); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    started = Clock::now();
    Write("third", "someone else");
    const Json third = held.get();
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(700));
    ASSERT_EQ(third["msgs"].size(), 1u);
    EXPECT_NE(third["msgs"][0]["from_user_id"], Sent()["owner"]);
    // The older cursor again (a lost answer) brings the message again; a forged one is refused.
    EXPECT_EQ(ApiJson("getupdates", {{"get_updates_buf", cursor}}, token)["msgs"].size(), 1u);
    EXPECT_EQ(ApiJson("getupdates", {{"get_updates_buf", "bm90IGEgY3Vyc29y"}}, token)["ret"], -1);
}

TEST_F(ILinkTest, TheBotSendsInTheContextOfTheUsersMessagesAndAtMostTenForEach) {
    const std::string token = Bind();
    const std::string owner = Sent()["owner"];
    EXPECT_EQ(ApiJson("sendmessage", Text(owner, "early", ""), token)["ret"], -2);  // the owner never wrote
    const Json asked = Write("状态");
    const std::string context = asked["contextToken"];
    for (int i = 1; i <= 10; ++i) {
        const Json reply = ApiJson("sendmessage", Text(owner, "r" + std::to_string(i), context), token);
        ASSERT_EQ(reply["ret"], 0) << i;
        ASSERT_TRUE(reply.contains("message_id"));
    }
    EXPECT_EQ(ApiJson("sendmessage", Text(owner, "r11", context), token), Json({{"ret", -2}}));
    // The next message of the owner opens ten more; a send without a token counts on it.
    Write("再来");
    EXPECT_EQ(ApiJson("sendmessage", Text(owner, "alert", ""), token)["ret"], 0);
    EXPECT_EQ(ApiJson("sendmessage", Text(owner, "old", context), token)["ret"], -2);  // still ten on the old one
    // Another user's token, a forged one, a user who never wrote.
    const Json stranger = Write("hello", "stranger");
    EXPECT_EQ(ApiJson("sendmessage", Text(owner, "x", stranger["contextToken"]), token)["ret"], -2);
    EXPECT_EQ(ApiJson("sendmessage", Text(owner, "x", "Zm9yZ2Vk"), token)["ret"], -2);
    EXPECT_EQ(ApiJson("sendmessage", Text("onobody@im.wechat", "x", ""), token)["ret"], -2);
    EXPECT_EQ(ApiJson("sendmessage", Text(stranger["from"], "hi stranger", stranger["contextToken"]), token)["ret"], 0);

    const Json sent = Sent();
    ASSERT_EQ(sent["sent"].size(), 12u);
    EXPECT_EQ(sent["sent"][0]["to"], owner);
    EXPECT_EQ(sent["sent"][0]["items"][0], Json({{"type", 1}, {"text", "r1"}}));
    EXPECT_EQ(sent["sent"][0]["answered"], true);
    EXPECT_EQ(sent["sent"][0]["answers"], asked["messageId"]);
    EXPECT_EQ(sent["sent"][10]["answered"], false);  // no token: sent on its own
    EXPECT_EQ(sent["sent"][10]["contextToken"], false);
    const Json& limit = sent["refused"][1];
    EXPECT_EQ(limit["items"][0]["text"], "r11");
    EXPECT_NE(limit["why"].get<std::string>().find("10 messages"), std::string::npos) << limit;
}

TEST_F(ILinkTest, ContextAgeAndTheAnswerWindowDecideOverOwnMessages) {
    Configure({{"ilink", {{"contextTtlSeconds", 1.5}, {"answerWindowSeconds", 0.5}}}});
    const std::string token = Bind();
    const std::string owner = Sent()["owner"];
    const std::string context = Write("ping")["contextToken"];
    EXPECT_EQ(ApiJson("sendmessage", Text(owner, "pong", context), token)["ret"], 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(ApiJson("sendmessage", Text(owner, "later", context), token)["ret"], 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(ApiJson("sendmessage", Text(owner, "too late", context), token)["ret"], -2);
    const Json sent = Sent();
    ASSERT_EQ(sent["sent"].size(), 2u);
    EXPECT_EQ(sent["sent"][0]["own"], false);
    EXPECT_EQ(sent["sent"][1]["own"], true);
    EXPECT_NE(sent["refused"].back()["why"].get<std::string>().find("older"), std::string::npos);
}

TEST_F(ILinkTest, ThePictureIsUploadedEncryptedAndCheckedOnTheCdn) {
    const std::string token = Bind();
    const std::string owner = Sent()["owner"];
    const std::string context = Write("图")["contextToken"];
    const std::string picture = Picture();
    struct Case {
        const char* name;
        std::string plaintext, key, announcedMd5;
        std::int64_t filesize;
        long status;  // of the CDN upload; 0: getuploadurl refuses
    };
    const std::int64_t padded = static_cast<std::int64_t>(picture.size() / 16 + 1) * 16;
    const std::vector<Case> cases = {
        {"good", picture, kKey, Md5Hex(picture), padded, 200},
        {"wrong key", picture, "fedcba9876543210", Md5Hex(picture), padded, 400},
        {"wrong md5", picture, kKey, Md5Hex("other"), padded, 400},
        {"not a picture", std::string(picture.size(), 'z'), kKey, Md5Hex(std::string(picture.size(), 'z')), padded, 400},
        {"size not padded", picture, kKey, Md5Hex(picture), static_cast<std::int64_t>(picture.size()), 0},
    };
    std::string download;
    for (const Case& c : cases) {
        const Json url = ApiJson("getuploadurl",
                                 {{"filekey", Hex(c.name).substr(0, 32)}, {"media_type", 1}, {"to_user_id", owner},
                                  {"rawsize", picture.size()}, {"rawfilemd5", c.announcedMd5}, {"filesize", c.filesize},
                                  {"no_need_thumb", true}, {"aeskey", Hex(kKey)}}, token);
        if (c.status == 0) {
            EXPECT_EQ(url["ret"], -1) << c.name;
            continue;
        }
        ASSERT_TRUE(url.contains("upload_full_url")) << c.name << url;
        const HttpReply upload = Sim().Send("POST", url["upload_full_url"], EncryptAesEcb(c.key, c.plaintext),
                                            {"Content-Type: application/octet-stream"});
        EXPECT_EQ(upload.status, c.status) << c.name << ": " << upload.Header("x-error-message");
        if (c.status == 200) download = upload.Header("x-encrypted-param");
        else EXPECT_FALSE(upload.Header("x-error-message").empty()) << c.name;
    }
    ASSERT_FALSE(download.empty());
    auto image = [&](const std::string& aesKey) {
        Json item = {{"type", 2}, {"image_item", {{"media", {{"encrypt_query_param", download}, {"aes_key", aesKey},
                                                             {"encrypt_type", 1}}}, {"mid_size", padded}}}};
        return Json{{"msg", {{"to_user_id", owner}, {"client_id", "img-" + aesKey}, {"message_type", 2},
                             {"message_state", 2}, {"context_token", context}, {"item_list", {item}}}}};
    };
    EXPECT_EQ(ApiJson("sendmessage", image(Base64(Hex("fedcba9876543210"))), token)["ret"], -1);
    // The official sender writes base64 of the key's hex text; 16 raw bytes do as well.
    EXPECT_EQ(ApiJson("sendmessage", image(Base64(Hex(kKey))), token)["ret"], 0);
    EXPECT_EQ(ApiJson("sendmessage", image(Base64(kKey)), token)["ret"], 0);
    const Json sent = Sent()["sent"];
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["items"][0], Json({{"type", 2}, {"bytes", picture.size()}, {"md5", Md5Hex(picture)}}));
    // The CDN gives the ciphertext back to whoever downloads it.
    const HttpReply fetched = Sim().Get(Sim().ConfigValue("ILinkCdnBaseUrl") +
                                        "/download?encrypted_query_param=" + download);
    EXPECT_EQ(fetched.body, EncryptAesEcb(kKey, picture));
}

}  // namespace
}  // namespace kestrin::testing
