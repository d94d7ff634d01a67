#pragma once
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/outcome.h"

namespace kestrin::net {
class HttpEngine;
struct HttpCall;
struct HttpReply;
}

namespace kestrin::ilink {

// The official API's addresses.
inline constexpr const char* kDefaultBaseUrl = "https://ilinkai.weixin.qq.com";
inline constexpr const char* kDefaultCdnBaseUrl = "https://novac2c.cdn.weixin.qq.com/c2c";

// The client generation whose protocol this is, sent first in
// channel_version; Kestrin's own version follows as the suffix.
inline constexpr int kGenerationMajor = 3;
inline constexpr int kGenerationMinor = 0;
inline constexpr int kGenerationPatch = 1;

// The server's "session timeout": the bot token is stale.
inline constexpr int kStaleTokenCode = -14;
// sendmessage's answer when the conversation takes no more from the bot.
inline constexpr int kSendRefusedCode = -2;

// "3.0.1/kestrin-X.Y.Z".
std::string ChannelVersion();
// The generation's three numbers as 0x00MMNNPP, in decimal.
std::string ClientVersionHeader();

// One answer of the API: the HTTP exchange went through and the body was a
// JSON object (outcome Ok, ret as given, 0 when absent), or why not.
struct ApiReply {
    Outcome outcome;
    int ret = 0;       // ret, else errcode
    nlohmann::json body;
    bool timedOut = false;  // no reply header came in time (a long-poll's empty end)
    bool Stale() const { return ret == kStaleTokenCode; }
};

struct QrCodeStart {
    std::string qrcode;      // what the status polls name
    std::string imageUrl;    // qrcode_img_content: what the QR picture stands for
};

struct QrStatus {
    std::string status;      // wait, scaned, confirmed, expired, ..._need_verifycode, ...
    std::string botToken, botId, baseUrl, userId;  // confirmed
    std::string redirectHost;                      // scaned_but_redirect
    bool failed = false;                           // the request itself failed (read as wait)
};

struct UploadedPicture {
    std::string encryptQueryParam;  // the CDN's x-encrypted-param
    std::string aesKeyHex;          // 32 hex
    std::size_t cipherSize = 0;
};

// The bot API over the one HTTP engine: the headers and base_info of every
// request, one method per endpoint. Not for two threads at once unless each
// has its own copy (it holds no connection, only addresses and the token).
class ILinkApi {
public:
    // What carries one exchange: the engine's Run, or a stand-in that
    // answers without a network (the fuzz target).
    using Transport = std::function<net::HttpReply(const net::HttpCall&, std::stop_token)>;

    ILinkApi(const net::HttpEngine& engine, std::string baseUrl, std::string cdnBaseUrl);
    ILinkApi(Transport transport, std::string baseUrl, std::string cdnBaseUrl);

    void SetToken(std::string botToken) { token_ = std::move(botToken); }
    void SetBaseUrl(std::string baseUrl) { baseUrl_ = std::move(baseUrl); }
    const std::string& BaseUrl() const { return baseUrl_; }

    // Binding. The first request always goes to the fixed address given at
    // construction (the official one, or the simulator's).
    Result<QrCodeStart> GetBotQrCode(const std::vector<std::string>& localTokens, std::stop_token stop);
    // Long-polled; a failed or timed-out request reads as "wait".
    QrStatus GetQrCodeStatus(const std::string& host, const std::string& qrcode, const std::string& verifyCode,
                             std::stop_token stop);

    // The bot API (the token set).
    ApiReply GetUpdates(const std::string& cursor, int timeoutMs, std::stop_token stop);
    ApiReply SendText(const std::string& to, const std::string& contextToken, std::string_view text,
                      std::stop_token stop);
    ApiReply SendPicture(const std::string& to, const std::string& contextToken, const UploadedPicture& picture,
                         std::stop_token stop);
    // getuploadurl, then the encrypted bytes to the CDN.
    Result<UploadedPicture> UploadPicture(const std::string& to, std::string_view picture, std::stop_token stop);
    ApiReply GetConfig(const std::string& userId, const std::string& contextToken, std::stop_token stop);
    ApiReply NotifyStart(std::stop_token stop);
    ApiReply NotifyStop(std::stop_token stop);

    // Any bot endpoint: body gets base_info.
    ApiReply Post(const std::string& endpoint, nlohmann::json body, int timeoutMs, std::stop_token stop,
                  bool withToken = true);

private:
    ApiReply SendItem(const std::string& to, const std::string& contextToken, nlohmann::json item,
                      std::stop_token stop);
    std::vector<std::string> Headers(bool withToken) const;

    Transport transport_;
    const std::string fixedBaseUrl_;
    std::string baseUrl_;
    std::string cdnBaseUrl_;
    std::string token_;
};

// AES-128-ECB with PKCS#7 padding (what the CDN stores); "" when OpenSSL fails.
std::string EncryptAes128Ecb(std::string_view key16, std::string_view plain);
// The padded size of rawSize bytes.
inline std::size_t PaddedSize(std::size_t rawSize) { return (rawSize / 16 + 1) * 16; }

}  // namespace kestrin::ilink
