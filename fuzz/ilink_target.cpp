// What WeChat's bot API (iLink) and the owner's files can hand Kestrin: the
// replies of every ILinkApi call, BindOwner's status sequence, the owner
// channel's getupdates messages as its poll thread reads them, and
// owner.data / owner.cursor / owner.context as OwnerStore reads them. The
// input is
//   [MODES\n]PIECE\n--\nPIECE\n--\n...
// MODES letters (all of them without such a line): a the API calls, b the
// binding, c the channel, s the store. A PIECE is one reply, in the order
// the calls are made:
//   BODY                    HTTP 200 and that body
//   HTTP/1.1 NNN ...\n...\n\nBODY   that status line and header block, then the body
//   !timeout / !fail        no reply header came / the connection failed
// or a file put in the data folder before the run:
//   FILE NAME\nBYTES        as they stand;  SEAL NAME\nBYTES  sealed first
// (NAME owner.data, owner.cursor or owner.context). The transport is a
// stand-in; nothing goes to the network.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/clock.h"
#include "fuzz_input.h"
#include "ilink/ilink_api.h"
#include "ilink/owner_binding.h"
#include "ilink/owner_channel.h"
#include "ilink/owner_store.h"
#include "net/http_engine.h"
#include "platform/secret_seal.h"

namespace {

using namespace kestrin;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view kSeparator = "\n--\n";
constexpr const char* kBaseUrl = "https://ilinkai.example.invalid";
constexpr const char* kCdnUrl = "https://novac2c.example.invalid/c2c";
constexpr const char* kOwner = "o9cq80ownerownerownerowner00@im.wechat";
constexpr std::string_view kPicture = "\x89PNG\r\n\x1a\n fuzz picture bytes";

const std::filesystem::path& WorkDir() { return fuzz::WorkDir("ilink"); }

platform::SecretSeal& Seal() {
    static platform::SecretSeal seal(WorkDir() / "seal.key");
    return seal;
}

std::filesystem::path DataDir() { return WorkDir() / "data"; }

std::vector<std::string_view> Split(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t at = text.find(kSeparator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + kSeparator.size());
    }
}

net::HttpReply ReadReply(std::string_view piece) {
    net::HttpReply reply;
    if (piece == "!timeout") {
        reply.failure = net::HttpFailure::NoResponse;
        reply.errorText = "no reply header in time";
        return reply;
    }
    if (piece == "!fail") {
        reply.failure = net::HttpFailure::Send;
        reply.errorText = "connection refused";
        return reply;
    }
    if (!piece.starts_with("HTTP/")) {
        reply.status = 200;
        reply.rawHeaders = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
        reply.body = std::string(piece);
        return reply;
    }
    std::size_t end = piece.find("\r\n\r\n");
    std::size_t skip = 4;
    if (const std::size_t lf = piece.find("\n\n"); lf < end) {
        end = lf;
        skip = 2;
    }
    reply.rawHeaders = std::string(piece.substr(0, end == std::string_view::npos ? piece.size() : end + skip));
    if (end != std::string_view::npos) reply.body = std::string(piece.substr(end + skip));
    const std::size_t space = piece.find(' ');
    if (space != std::string_view::npos)
        for (std::size_t i = space + 1; i < piece.size() && i < space + 4 && piece[i] >= '0' && piece[i] <= '9'; ++i)
            reply.status = reply.status * 10 + (piece[i] - '0');
    return reply;
}

struct Input {
    bool api = true, bind = true, channel = true, store = true;
    std::vector<net::HttpReply> replies;
    struct File {
        std::string name;
        std::string bytes;
        bool sealed = false;
    };
    std::vector<File> files;
};

Input ReadInput(std::string_view text) {
    Input input;
    const auto [head, rest] = fuzz::SplitHead(text, 8);
    if (!head.empty() && head.find_first_not_of("abcs") == std::string_view::npos) {
        input.api = head.find('a') != std::string_view::npos;
        input.bind = head.find('b') != std::string_view::npos;
        input.channel = head.find('c') != std::string_view::npos;
        input.store = head.find('s') != std::string_view::npos;
        text = rest;
    }
    for (const std::string_view piece : Split(text)) {
        const bool file = piece.starts_with("FILE "), sealed = piece.starts_with("SEAL ");
        if (!file && !sealed) {
            input.replies.push_back(ReadReply(piece));
            continue;
        }
        const std::size_t feed = piece.find('\n');
        const std::string_view name = piece.substr(5, feed == std::string_view::npos ? std::string_view::npos : feed - 5);
        if (name != "owner.data" && name != "owner.cursor" && name != "owner.context") continue;
        input.files.push_back({std::string(name),
                               feed == std::string_view::npos ? std::string() : std::string(piece.substr(feed + 1)),
                               sealed});
    }
    return input;
}

void PrepareFiles(const Input& input) {
    std::error_code ignored;
    std::filesystem::remove_all(DataDir(), ignored);
    std::filesystem::create_directories(DataDir(), ignored);
    for (const Input::File& file : input.files) {
        const std::string bytes = file.sealed ? Seal().Seal(file.bytes) : file.bytes;
        std::ofstream(DataDir() / file.name, std::ios::binary | std::ios::trunc) << bytes;
    }
}

// What a request was: "cdn" for the upload (its address is the server's,
// any text), else its endpoint: the path after the last /ilink/bot/ (a base
// address read from owner.data may hold one too), without the query.
std::string Endpoint(const net::HttpCall& call) {
    if (std::ranges::find(call.headerLines, "Content-Type: application/octet-stream") != call.headerLines.end())
        return "cdn";
    const std::size_t at = call.url.rfind("/ilink/bot/");
    if (at == std::string::npos) return "?";
    const std::string path = call.url.substr(at + 11);
    return path.substr(0, path.find('?'));
}

std::string Text(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Every JSON body Kestrin sends must be one it could read back.
void CheckRequest(const net::HttpCall& call) {
    if (call.url.empty()) fuzz::Broken("a request without an address");
    if (call.body && Endpoint(call) != "cdn" && !json::accept(*call.body))
        fuzz::Broken("a request body is not JSON");
}

// The replies handed out in turn. Once they run out, the round ends: `last`
// tells what then (a stop, a held poll, or a plain success).
class ReplyQueue {
public:
    explicit ReplyQueue(const std::vector<net::HttpReply>& replies) : replies_(replies) {}

    std::optional<net::HttpReply> Next() {
        if (next_ >= replies_.size()) return std::nullopt;
        return replies_[next_++];
    }
    // From the start again when they run out (the API calls' round).
    net::HttpReply Cycle() {
        if (replies_.empty()) return ReadReply("{}");
        return replies_[next_++ % replies_.size()];
    }

private:
    const std::vector<net::HttpReply>& replies_;
    std::size_t next_ = 0;
};

net::HttpReply Stopped() {
    net::HttpReply reply;
    reply.failure = net::HttpFailure::Stopped;
    reply.errorText = "stopped";
    return reply;
}

// A success of the endpoint when the input has no more replies.
net::HttpReply Default(const std::string& endpoint) {
    if (endpoint == "cdn") return ReadReply("HTTP/1.1 200 OK\r\nx-encrypted-param: cGFyYW0=\r\n\r\n");
    if (endpoint == "getuploadurl") return ReadReply(R"({"upload_param":"dXBsb2Fk"})");
    return ReadReply(R"({"ret":0})");
}

void CheckApiReply(const ilink::ApiReply& reply) {
    if (reply.outcome && (reply.ret != 0 || !reply.body.is_object())) fuzz::Broken("a refused reply reads as a success");
}

void RunApi(const Input& input) {
    ReplyQueue queue(input.replies);
    int cdnTries = 0;
    ilink::ILinkApi api(
            [&](const net::HttpCall& call, std::stop_token) {
                CheckRequest(call);
                if (Endpoint(call) == "cdn") ++cdnTries;
                return queue.Cycle();
            },
            kBaseUrl, kCdnUrl);
    const Result<ilink::QrCodeStart> qr = api.GetBotQrCode({"old-token"}, {});
    if (qr && qr.value.qrcode.empty()) fuzz::Broken("a bind code without its qrcode");
    for (const std::string host : {"", "redirect.example.invalid"}) {
        const ilink::QrStatus status = api.GetQrCodeStatus(host, qr ? qr.value.qrcode : "q", "123456", {});
        if (status.failed && status.status != "wait") fuzz::Broken("a failed status poll does not read as wait");
    }
    api.SetToken("bot-token");
    const ilink::ApiReply updates = api.GetUpdates("cursor", 40000, {});
    CheckApiReply(updates);
    CheckApiReply(api.SendText(kOwner, "ctx", "你好", {}));
    const Result<ilink::UploadedPicture> uploaded = api.UploadPicture(kOwner, kPicture, {});
    if (cdnTries > 3) fuzz::Broken("more than three tries of one CDN upload");
    if (uploaded) {
        if (uploaded.value.encryptQueryParam.empty() || uploaded.value.aesKeyHex.size() != 32 ||
            uploaded.value.cipherSize != ilink::PaddedSize(kPicture.size()))
            fuzz::Broken("an upload that went through names no download");
        CheckApiReply(api.SendPicture(kOwner, "ctx", uploaded.value, {}));
    }
    CheckApiReply(api.GetConfig(kOwner, "ctx", {}));
    CheckApiReply(api.NotifyStart({}));
    CheckApiReply(api.NotifyStop({}));
}

class ScriptedObserver final : public ilink::BindObserver {
public:
    int codes = 0, asks = 0, asksOfCode = 0;
    void QrCode(const std::string&, int number) override {
        ++codes;
        asksOfCode = 0;
        if (number != codes) fuzz::Broken("bind codes out of count");
    }
    void Status(const std::string&) override {}
    // Three answers in all, then none (the person gives up).
    std::string AskDigits(bool again) override {
        if (again != (asksOfCode++ > 0)) fuzz::Broken("digits asked again on a code's first ask");
        return ++asks > 3 ? "" : "12345" + std::to_string(asks);
    }
};

void RunBind(const Input& input) {
    ReplyQueue queue(input.replies);
    std::stop_source stop;
    int codeRequests = 0;
    bool digitsAsked = false;  // the last status answered asked for them
    ilink::ILinkApi api(
            [&](const net::HttpCall& call, std::stop_token) {
                CheckRequest(call);
                const std::string endpoint = Endpoint(call);
                if (endpoint == "get_bot_qrcode") ++codeRequests;
                // Digits go on the poll right after the status that asked for them, and only there.
                const bool withDigits = call.url.find("&verify_code=") != std::string::npos;
                if (withDigits && (endpoint != "get_qrcode_status" || !digitsAsked))
                    fuzz::Broken("digits sent on a poll that follows no ask");
                if (!withDigits && endpoint == "get_qrcode_status" && digitsAsked)
                    fuzz::Broken("the digits asked for were not sent");
                std::optional<net::HttpReply> reply = queue.Next();
                digitsAsked = false;
                if (!reply) {
                    stop.request_stop();
                    return Stopped();
                }
                if (endpoint == "get_qrcode_status" && reply->Ok() && reply->status == 200) {
                    const json body = json::parse(reply->body, nullptr, false);
                    digitsAsked = body.is_object() && Text(body, "status").find("need_verifycode") != std::string::npos;
                }
                return *reply;
            },
            kBaseUrl, kCdnUrl);
    ScriptedObserver observer;
    const ilink::BindResult result = ilink::BindOwner(api, observer, {}, stop.get_token(), 0ms);
    if (codeRequests > ilink::kMaxBindCodes) fuzz::Broken("more bind codes asked for than allowed");
    if (result.end == ilink::BindEnd::Bound && !result.credentials.Complete())
        fuzz::Broken("a binding without a bot token or owner");
}

void RunStore() {
    ilink::OwnerStore store(DataDir(), Seal());
    const Result<ilink::OwnerCredentials> loaded = store.Load();
    if (loaded && !loaded.value.Complete()) fuzz::Broken("incomplete credentials read as bound");
    (void)store.Cursor();
    if (const std::optional<ilink::OwnerContext> context = store.Context()) {
        if (context->token.empty() || context->sends < 0) fuzz::Broken("a context without a token or with negative sends");
        // What was read is written and read back as it was.
        store.SaveContext(*context);
        const std::optional<ilink::OwnerContext> again = store.Context();
        if (!again || again->token != context->token || again->at != context->at || again->sends != context->sends)
            fuzz::Broken("a context read back differs");
    }
}

// The poll thread reads the replies in turn (notifystart's first); when they
// run out it is held in getupdates until the channel stops, and everything
// else (the sends made then) succeeds.
class ChannelTransport {
public:
    explicit ChannelTransport(const std::vector<net::HttpReply>& replies) : queue_(replies) {}

    net::HttpReply Run(const net::HttpCall& call, std::stop_token stop) {
        CheckRequest(call);
        const std::string endpoint = Endpoint(call);
        if (endpoint == "sendmessage") {
            const json body = json::parse(*call.body, nullptr, false);
            const auto msg = body.find("msg");
            if (msg == body.end() || !msg->is_object()) fuzz::Broken("a send without its msg");
            if (Text(*msg, "to_user_id") != kOwner) fuzz::Broken("the channel sent to someone else");
            if (Text(*msg, "context_token").empty()) fuzz::Broken("a send without a context token");
        }
        std::unique_lock lock(mutex_);
        if (std::optional<net::HttpReply> reply = queue_.Next()) return *reply;
        if (endpoint != "getupdates") return Default(endpoint);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, stop, [] { return false; });
        return Stopped();
    }
    bool WaitHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 8s, [this] { return held_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    ReplyQueue queue_;
    bool held_ = false;
};

void RunChannel(const Input& input) {
    ilink::OwnerStore store(DataDir(), Seal());
    const Result<ilink::OwnerCredentials> loaded = store.Load();
    ilink::OwnerCredentials credentials{"bot-token", "bot@im.bot", kBaseUrl, kOwner};
    if (loaded) {
        credentials = loaded.value;
        credentials.ownerUserId = kOwner;
    }
    const ManualClock clock = ManualClock::AtUnixMilliseconds(1767225600000);
    ilink::OwnerChannelLimits limits;
    limits.stalePause = 0ms;
    limits.retryDelay = 0ms;
    limits.backoffDelay = 0ms;
    ChannelTransport transport(input.replies);
    ilink::OwnerChannel channel([&](const net::HttpCall& call, std::stop_token stop) { return transport.Run(call, stop); },
                                store, credentials, kBaseUrl, kCdnUrl, clock, [](const std::string&) {}, limits);
    int answered = 0;
    channel.Start([&](const std::string& text) {
        ++answered;
        return text.empty() ? std::string() : "收到：" + text;
    });
    if (!transport.WaitHeld()) fuzz::Broken("the poll thread never came back for more");
    // Sends of the run on what the messages left; an alert may quote what a
    // server said, bytes as they came.
    (void)channel.SendText(input.replies.empty() ? "提醒" : input.replies.back().body, kOwner, {});
    (void)channel.SendImage(kOwner, kPicture, {});
    // An alert through the alert thread: the poll thread is held, so the two
    // never take replies in an order of their own.
    channel.Alert("提醒：会话已断开", std::string(kPicture));
    channel.Flush(8s);
    const ilink::OwnerChannel::Status status = channel.CurrentStatus();
    if (status.sendsLeft < 0 || status.sendsLeft > limits.sendsPerContext) fuzz::Broken("sends left out of range");
    channel.Stop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input input = ReadInput(fuzz::AsText(data, size));
    PrepareFiles(input);
    if (input.store) RunStore();
    if (input.api) RunApi(input);
    if (input.bind) RunBind(input);
    if (input.channel) {
        PrepareFiles(input);
        RunChannel(input);
    }
    return 0;
}
