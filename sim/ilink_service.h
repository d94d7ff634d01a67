#pragma once
// WeChat's bot API ("iLink", ilinkai.weixin.qq.com) and its media CDN: a WeChat
// user binds a bot by scanning a QR code, then chats with it one to one; the
// bot long-polls getupdates for messages and answers through sendmessage, with
// pictures uploaded AES-128-ECB encrypted to the CDN. The owner's phone is
// played through /_sim/ilink/{scan,confirm,message}; /_sim/ilink/sent lists what
// the bot sent and what was refused. docs/sim-ilink.md names the source of each
// protocol detail.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "service.h"
#include "sim_context.h"

namespace kestrin::sim {

class ILinkService : public Service {
public:
    explicit ILinkService(SimContext& context);
    ~ILinkService() override;
    static std::vector<std::string> Hosts();

    bool Handle(const Request& request, const ResponderPtr& responder) override;
    void Reset() override;
    // Key "ilink" (see docs/sim-ilink.md): "longPollSeconds", "qrLifetimeSeconds",
    // "repliesPerMessage", "contextTtlSeconds", "answerWindowSeconds", "verifyCode",
    // "verifyAttempts", "redirect", "uploadFullUrl", "expireTokens" (an action).
    void Configure(const nlohmann::json& config) override;
    void ListIssued(nlohmann::json& secrets) override;

private:
    struct Settings {
        double longPollSeconds = 30;        // getupdates and get_qrcode_status are held this long
        double qrLifetimeSeconds = 300;     // a bind QR code not confirmed by then is expired
        int repliesPerMessage = 10;         // sends per context token (per message the user wrote)
        double contextTtlSeconds = 86400;   // a context token is good this long after its message
        double answerWindowSeconds = 120;   // a send this soon after its message answers it
        std::string verifyCode;             // digits the phone shows after the scan ("" none)
        int verifyAttempts = 3;             // wrong digits before verify_code_blocked
        bool redirect = false;              // the scan answers scaned_but_redirect first
        bool uploadFullUrl = true;          // getuploadurl names the whole upload URL too
    };
    struct HeldPoll {
        ResponderPtr responder;
        Timers::Handle timer;
        std::string host;        // a bind poll: the host it came to
        std::uint64_t after = 0; // a getupdates poll: the newest seq the bot has
        std::uint64_t id = 0;    // tells a timer its poll from a later one
    };
    struct Bind {
        enum class State { Wait, Scanned, NeedCode, Confirmed, AlreadyBound, Blocked } state = State::Wait;
        std::int64_t created = 0;
        bool scanReported = false;
        std::vector<std::string> localTokens;
        bool askPin = false;             // the request asked for the PIN (bot_spam_business_data)
        std::string pin;                 // digits shown on the phone after the scan
        std::string pendingPin;          // the last wrong digits sent, to report need_verifycode again
        int wrongPins = 0;
        bool redirected = false;         // scaned_but_redirect was given: polls now go to the second host
        std::string botId, token;        // once confirmed
        std::vector<HeldPoll> held;
    };
    struct Inbound {
        std::uint64_t seq = 0;
        nlohmann::ordered_json message;
    };
    struct Context {                     // one per message a user wrote
        std::string user, messageId;
        std::int64_t time = 0;
        int sends = 0;
    };
    struct Upload {
        std::string botId, filekey, toUser, aesKey;  // aesKey: 16 raw bytes
        int mediaType = 0;
        std::int64_t rawSize = 0, cipherSize = 0;
        std::string rawMd5, downloadParam, ciphertext;
        bool done = false;
    };
    struct Bot {
        std::string id, token, owner;
        bool stale = false;
        bool online = false;
        std::uint64_t acked = 0;             // the newest cursor the bot presented
        std::vector<Inbound> inbox;          // seq from 1
        HeldPoll poll;
        std::map<std::string, Context> contexts;     // by context token
        std::map<std::string, std::string> latest;   // user -> latest context token
        std::map<std::string, std::string> typingTickets;  // user -> ticket
    };

    // ilink_service.cpp: binding, messages, controls
    void Api(const Request& request, const ResponderPtr& responder);
    void Controls(const Request& request, const ResponderPtr& responder);
    void GetBotQrCode(const Request& request, const ResponderPtr& responder);
    void GetQrCodeStatus(const Request& request, const ResponderPtr& responder);
    void GetUpdates(Bot& bot, const nlohmann::json& body, const ResponderPtr& responder);
    void SendMessage(Bot& bot, const nlohmann::json& body, const ResponderPtr& responder);
    void GetConfig(Bot& bot, const nlohmann::json& body, const ResponderPtr& responder);
    void SendTyping(Bot& bot, const nlohmann::json& body, const ResponderPtr& responder);
    // The answer of a status poll; nullopt when it is to be held (only when mayHold).
    std::optional<nlohmann::ordered_json> StatusLocked(Bind& bind, const std::string& host, const std::string& pin,
                                                       bool mayHold);
    void WakeBindLocked(Bind& bind);
    bool ExpiredLocked(const Bind& bind) const;
    void WakeUpdatesLocked(Bot& bot);
    nlohmann::ordered_json UpdatesLocked(Bot& bot, std::uint64_t after) const;
    std::string CursorFor(const Bot& bot, std::uint64_t seq) const;
    bool ParseCursor(const Bot& bot, const std::string& cursor, std::uint64_t* seq) const;
    Bot* OwnersBotLocked();
    // Logs the refusal and keeps it for /_sim/ilink/sent.
    void RefuseLocked(const std::string& what, const std::string& why, nlohmann::ordered_json entry = {});
    // Checks an item of a sendmessage and describes it for /_sim/ilink/sent ("" when fine).
    std::string CheckItemLocked(const std::string& botId, const std::string& to, const nlohmann::json& item,
                                nlohmann::ordered_json* described) const;

    // ilink_cdn.cpp: upload parameters, the CDN and its checks
    void GetUploadUrl(Bot& bot, const nlohmann::json& body, const ResponderPtr& responder);
    void Cdn(const Request& request, const ResponderPtr& responder);
    // Decrypts and checks an upload; "" when it is what getuploadurl announced.
    std::string CheckUploadLocked(const Upload& upload, const std::string& ciphertext) const;
    // The media reference of a picture, file or video item: an upload of this bot to that
    // user, with its key ("" when fine).
    std::string CheckMediaLocked(const std::string& botId, const std::string& to, int itemType, const nlohmann::json& media,
                                 const nlohmann::json& item, nlohmann::ordered_json* described) const;

    SimContext& context_;
    mutable std::mutex mutex_;
    Settings settings_;
    std::string owner_;                          // the user id of the phone's account
    std::map<std::string, Bind> binds_;          // by qrcode
    std::string latestQr_;
    std::map<std::string, Bot> bots_;            // by bot id
    std::map<std::string, Upload> uploads_;      // by upload_param
    nlohmann::ordered_json sent_ = nlohmann::ordered_json::array();
    nlohmann::ordered_json refused_ = nlohmann::ordered_json::array();
    nlohmann::ordered_json typing_ = nlohmann::ordered_json::array();
    std::uint64_t nextMessageId_ = 0;
    std::uint64_t nextPollId_ = 0;
};

// A member of a request's JSON object read without trusting its type: "" / fallback when
// it is missing or of another type.
std::string ILinkText(const nlohmann::json& object, const char* key);
std::int64_t ILinkNumber(const nlohmann::json& object, const char* key, std::int64_t fallback);

// {"ret": ret, "errmsg": errmsg}, the bot API's plain answer.
nlohmann::ordered_json ILinkRet(int ret, const std::string& errmsg = std::string());
std::chrono::milliseconds ILinkMillis(double seconds);

// Standard base64 (with or without padding); false when the text is not base64.
bool ILinkDecodeBase64(std::string_view text, std::string* bytes);

}  // namespace kestrin::sim
