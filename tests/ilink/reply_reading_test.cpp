// What the bot API's server and the owner's files can hand the ilink layer
// beyond the shapes the simulator sends: members of another type, numbers out
// of range, text that is not UTF-8. Each case is one the fuzz target
// (fuzz/ilink_target.cpp) found ending the process or in undefined behaviour.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/clock.h"
#include "data/encoding.h"
#include "ilink/ilink_api.h"
#include "ilink/owner_binding.h"
#include "ilink/owner_channel.h"
#include "ilink/owner_store.h"
#include "net/http_engine.h"
#include "platform/secret_seal.h"
#include "support/temp_dir.h"

namespace kestrin::ilink {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kOwner = "o9cq80owner@im.wechat";

net::HttpReply Reply(std::string body, int status = 200, std::string headers = {}) {
    net::HttpReply reply;
    reply.status = status;
    reply.rawHeaders = "HTTP/1.1 " + std::to_string(status) + " X\r\n" + headers + "\r\n";
    reply.body = std::move(body);
    return reply;
}

// Answers the calls in turn from a script, then with {"ret":0}; a getupdates
// past the script is held until its stop.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<net::HttpReply> replies) : replies_(replies.begin(), replies.end()) {}

    ILinkApi::Transport Transport() {
        return [this](const net::HttpCall& call, std::stop_token stop) { return Run(call, stop); };
    }
    std::vector<net::HttpCall> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // True once a getupdates found the script at its end.
    bool WaitHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return held_; });
    }

private:
    net::HttpReply Run(const net::HttpCall& call, std::stop_token stop) {
        std::unique_lock lock(mutex_);
        calls_.push_back(call);
        if (!replies_.empty()) {
            net::HttpReply reply = replies_.front();
            replies_.pop_front();
            return reply;
        }
        if (call.url.find("/getupdates") == std::string::npos) return Reply(R"({"ret":0})");
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, stop, [] { return false; });
        net::HttpReply stopped;
        stopped.failure = net::HttpFailure::Stopped;
        return stopped;
    }

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<net::HttpReply> replies_;
    std::vector<net::HttpCall> calls_;
    bool held_ = false;
};

TEST(ILinkReplyReading, ReplyCodesOutOfRangeOrOfAnotherTypeNeverReadAsAnotherCode) {
    struct Case {
        const char* body;
        int ret;
        bool ok;
    };
    const std::vector<Case> cases = {
            {R"({"ret":-14})", kStaleTokenCode, false},
            {R"({"ret":0,"errcode":-14})", kStaleTokenCode, false},
            // 2^32 - 14 is no -14, and 2^32 no 0.
            {R"({"ret":4294967282})", INT_MAX, false},
            {R"({"ret":4294967296})", INT_MAX, false},
            {R"({"ret":-9223372036854775808})", INT_MIN, false},
            {R"({"ret":18446744073709551615})", INT_MAX, false},
            // A whole number with a fraction part is that number; a fraction is not 0.
            {R"({"ret":-14.0})", kStaleTokenCode, false},
            {R"({"ret":0.5})", 1, false},
            // Not a number: no code.
            {R"({"ret":"-14","errmsg":5})", 0, true},
            {R"({"ret":null,"errcode":[1]})", 0, true},
    };
    for (const Case& c : cases) {
        ScriptedServer server({Reply(c.body)});
        ILinkApi api(server.Transport(), "https://ilink.invalid", "https://cdn.invalid");
        const ApiReply reply = api.NotifyStart({});
        EXPECT_EQ(reply.ret, c.ret) << c.body;
        EXPECT_EQ(static_cast<bool>(reply.outcome), c.ok) << c.body;
    }
}

TEST(ILinkReplyReading, MembersOfAnotherTypeReadAsMissing) {
    {
        ScriptedServer server({Reply(R"({"qrcode":12345,"qrcode_img_content":null})")});
        ILinkApi api(server.Transport(), "https://ilink.invalid", "https://cdn.invalid");
        const Result<QrCodeStart> start = api.GetBotQrCode({}, {});
        EXPECT_EQ(start.outcome.kind, FailureKind::BadReply);
    }
    {
        ScriptedServer server({Reply(R"({"status":5,"bot_token":1,"redirect_host":["h"]})")});
        ILinkApi api(server.Transport(), "https://ilink.invalid", "https://cdn.invalid");
        const QrStatus status = api.GetQrCodeStatus("", "q", "", {});
        EXPECT_FALSE(status.failed);
        EXPECT_EQ(status.status, "wait");
        EXPECT_EQ(status.botToken, "");
    }
    {
        ScriptedServer server({Reply(R"({"upload_param":["x"],"upload_full_url":7})")});
        ILinkApi api(server.Transport(), "https://ilink.invalid", "https://cdn.invalid");
        const Result<UploadedPicture> uploaded = api.UploadPicture(kOwner, "picture bytes", {});
        EXPECT_EQ(uploaded.outcome.kind, FailureKind::BadReply);
        EXPECT_EQ(server.Calls().size(), 1u);  // no CDN upload to nowhere
    }
    {
        // A binding polls on past statuses it cannot read and ends bound.
        ScriptedServer server({Reply(R"({"qrcode":"q1","qrcode_img_content":"https://q/1"})"),
                               Reply(R"({"status":null})"), Reply(R"({"status":{"x":1}})"),
                               Reply(R"({"status":"confirmed","bot_token":"t","ilink_bot_id":5,"ilink_user_id":"o"})")});
        ILinkApi api(server.Transport(), "https://ilink.invalid", "https://cdn.invalid");
        struct Observer final : BindObserver {
            void QrCode(const std::string&, int) override {}
            void Status(const std::string&) override {}
            std::string AskDigits(bool) override { return {}; }
        } observer;
        const BindResult result = BindOwner(api, observer, {}, {}, 0ms);
        EXPECT_EQ(result.end, BindEnd::Bound);
        EXPECT_EQ(result.credentials.botToken, "t");
        EXPECT_EQ(result.credentials.botId, "");
    }
}

TEST(ILinkReplyReading, TextThatIsNotUtf8IsSentAndReportedAsValidUtf8) {
    // An answer quoting raw bytes goes out with U+FFFD in their place.
    ScriptedServer server({Reply(R"({"ret":0})"), Reply("<html>\xe4\xbd\xa0\xe5\xa5", 200)});
    ILinkApi api(server.Transport(), "https://ilink.invalid", "https://cdn.invalid");
    EXPECT_TRUE(api.SendText(kOwner, "ctx", "bad \xff\xfe bytes", {}).outcome);
    const json sent = json::parse(*server.Calls().at(0).body);
    EXPECT_EQ(sent["msg"]["item_list"][0]["text_item"]["text"], "bad \xef\xbf\xbd\xef\xbf\xbd bytes");
    // A body that is no JSON is quoted in the error, valid UTF-8 still.
    const ApiReply reply = api.NotifyStop({});
    EXPECT_EQ(reply.outcome.kind, FailureKind::BadReply);
    EXPECT_TRUE(IsValidUtf8(reply.outcome.errorText)) << reply.outcome.errorText;
    EXPECT_NE(reply.outcome.errorText.find("<html>\xe4\xbd\xa0"), std::string::npos);
}

class OwnerStoreFiles : public ::testing::Test {
protected:
    void Write(const std::string& name, const std::string& plain, bool sealed = true) {
        testing::WriteFileBytes(dir / name, sealed ? seal.Seal(plain) : plain);
    }

    testing::TempDir dir;
    platform::SecretSeal seal{dir / "seal.key"};
    OwnerStore store{dir.Path(), seal};
};

TEST_F(OwnerStoreFiles, CredentialsOfAnotherTypeReadAsUnbound) {
    Write("owner.data", R"({"bot_token":1,"bot_id":null,"base_url":[],"owner":{}})");
    EXPECT_EQ(store.Load().outcome.kind, FailureKind::NotConfigured);
    Write("owner.data", R"({"bot_token":"t","bot_id":5,"owner":"o"})");
    const Result<OwnerCredentials> loaded = store.Load();
    ASSERT_TRUE(loaded.outcome) << loaded.outcome.Describe();
    EXPECT_EQ(loaded.value.botId, "");
}

TEST_F(OwnerStoreFiles, ContextTimesTheClockCannotHoldAreNoContext) {
    struct Case {
        const char* body;
        bool read;
        int sends;
    };
    const std::vector<Case> cases = {
            {R"({"token":"x","at_ms":1767225600000,"sends":3})", true, 3},
            {R"({"token":"x","at_ms":9223372036854775807,"sends":1})", false, 0},
            {R"({"token":"x","at_ms":-9223372036854775807,"sends":1})", false, 0},
            {R"({"token":"x","at_ms":18446744073709551615,"sends":1})", false, 0},
            {R"({"token":"x","at_ms":1.5e12,"sends":1})", false, 0},
            // Sends out of range are held within it.
            {R"({"token":"x","at_ms":1767225600000,"sends":99999999999})", true, INT_MAX},
            {R"({"token":"x","at_ms":1767225600000,"sends":-99999999999})", true, 0},
            {R"({"token":5,"at_ms":1767225600000,"sends":1})", false, 0},
    };
    for (const Case& c : cases) {
        Write("owner.context", c.body);
        const std::optional<OwnerContext> context = store.Context();
        ASSERT_EQ(context.has_value(), c.read) << c.body;
        if (context) {
            EXPECT_EQ(context->sends, c.sends) << c.body;
        }
    }
    Write("owner.context", R"({"token":"x","at_ms":1767225600000,"sends":2})");
    EXPECT_EQ(store.Context()->at, std::chrono::system_clock::time_point(1767225600000ms));
}

TEST_F(OwnerStoreFiles, ACursorThatIsNotUtf8ReadsAsNone) {
    Write("owner.cursor", "Y3Vyc29y", false);
    EXPECT_EQ(store.Cursor(), "Y3Vyc29y");
    Write("owner.cursor", "\xff\xfe" "cursor", false);
    EXPECT_EQ(store.Cursor(), "");
}

// The poll thread through messages whose members are of another type or out
// of range, then one the owner wrote: it is answered on its token.
TEST_F(OwnerStoreFiles, TheChannelReadsOddMessagesAndStillAnswersTheOwner) {
    const json odd = {{"ret", 0},
                      {"get_updates_buf", 7},
                      {"msgs",
                       {{{"message_id", "1"}, {"message_type", "1"}, {"from_user_id", 5}, {"context_token", nullptr}},
                        {{"message_type", 99999999999LL}, {"from_user_id", kOwner}},
                        {{"from_user_id", kOwner},
                         {"context_token", "dG9vLWxhdGU="},
                         {"create_time_ms", 1e300},
                         {"item_list", {{{"type", 4294967297LL}, {"text_item", {{"text", "not text"}}}}}}}}}};
    const json owner = {{"ret", 0},
                        {"msgs",
                         {{{"message_id", 2},
                           {"from_user_id", kOwner},
                           {"context_token", "b3duZXI="},
                           {"create_time_ms", 9223372036854775807LL},
                           {"item_list", {{{"type", 1}, {"text_item", {{"text", "状态"}}}}}}}}}};
    ScriptedServer server({Reply(R"({"ret":0})"), Reply(odd.dump()), Reply(R"({"ret":0})"), Reply(owner.dump())});
    const ManualClock clock = ManualClock::AtUnixMilliseconds(1767225600000);
    std::vector<std::string> texts;
    {
        OwnerChannel channel(server.Transport(), store, {"t", "b", "https://ilink.invalid", kOwner},
                             "https://ilink.invalid", "https://cdn.invalid", clock, {});
        channel.Start([&](const std::string& text) {
            texts.push_back(text);
            return text.empty() ? "" : "收到";
        });
        ASSERT_TRUE(server.WaitHeld());
        const OwnerChannel::Status status = channel.CurrentStatus();
        EXPECT_TRUE(status.conversation);  // a time past the clock's range counts from now
        EXPECT_EQ(status.sendsLeft, OwnerChannelLimits{}.sendsPerContext - 1);
        channel.Stop();
    }
    // The number 2^32 + 1 is no text item; the owner's text is answered.
    EXPECT_EQ(texts, (std::vector<std::string>{"", "状态"}));
    std::vector<std::string> tokens;
    for (const net::HttpCall& call : server.Calls())
        if (call.url.ends_with("/sendmessage")) tokens.push_back(json::parse(*call.body)["msg"]["context_token"]);
    EXPECT_EQ(tokens, (std::vector<std::string>{"b3duZXI="}));
    EXPECT_EQ(store.Context()->at, clock.Now());
}

}  // namespace
}  // namespace kestrin::ilink
