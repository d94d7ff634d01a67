// The bot API's requests. Header values, bodies and timeouts follow Tencent's
// client (@tencent-weixin/openclaw-weixin, src/api/api.ts and
// docs/protocol.md); see docs/owner-channel.md.
#include "ilink/ilink_api.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "data/digest.h"
#include "data/encoding.h"
#include "data/text.h"
#include "data/url_codec.h"
#include "ilink/reply_fields.h"
#include "net/http_engine.h"

namespace kestrin::ilink {
namespace {

using nlohmann::json;

constexpr int kApiTimeoutMs = 15000;
constexpr int kStatusPollTimeoutMs = 35000;
constexpr int kUploadTimeoutMs = 60000;

std::string RandomBytes(std::size_t n) {
    std::string bytes(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
        for (char& c : bytes) c = static_cast<char>(std::rand());
    }
    return bytes;
}

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// X-WECHAT-UIN: base64 of the decimal text of a random uint32, new each request.
std::string RandomUin() {
    const std::string bytes = RandomBytes(4);
    std::uint32_t value = 0;
    for (const unsigned char c : bytes) value = (value << 8) | c;
    return Base64Encode(std::to_string(value));
}

std::string HeaderValue(const std::string& rawHeaders, std::string_view name) {
    for (const std::string& line : net::SplitHeaderLines(rawHeaders)) {
        const std::size_t colon = line.find(':');
        if (colon != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < colon && same; ++i)
            same = std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
        if (!same) continue;
        std::string value = line.substr(colon + 1);
        const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
        value.erase(value.begin(), std::find_if(value.begin(), value.end(), notSpace));
        value.erase(std::find_if(value.rbegin(), value.rend(), notSpace).base(), value.end());
        return value;
    }
    return {};
}

Outcome TransportFailure(const net::HttpReply& reply) {
    if (reply.failure == net::HttpFailure::Stopped) return Outcome::Failure(FailureKind::Stopped, "stopped");
    if (!reply.Ok()) return Outcome::Failure(FailureKind::Transport, reply.errorText);
    return Outcome::Failure(FailureKind::Transport, "HTTP " + std::to_string(reply.status));
}

std::string NewClientId() { return "kestrin-" + Hex(RandomBytes(8)); }

}  // namespace

std::string ChannelVersion() {
    return std::to_string(kGenerationMajor) + "." + std::to_string(kGenerationMinor) + "." +
           std::to_string(kGenerationPatch) + "/kestrin-" KESTRIN_VERSION;
}

std::string ClientVersionHeader() {
    return std::to_string((kGenerationMajor << 16) | (kGenerationMinor << 8) | kGenerationPatch);
}

std::string EncryptAes128Ecb(std::string_view key16, std::string_view plain) {
    if (key16.size() != 16) return {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                                   reinterpret_cast<const unsigned char*>(key16.data()), nullptr) != 1)
        return {};
    std::string out(plain.size() + 16, '\0');
    int length = 0, tail = 0;
    if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + length, &tail) != 1)
        return {};
    out.resize(static_cast<std::size_t>(length + tail));
    return out;
}

ILinkApi::ILinkApi(const net::HttpEngine& engine, std::string baseUrl, std::string cdnBaseUrl)
    : ILinkApi([&engine](const net::HttpCall& call, std::stop_token stop) { return engine.Run(call, std::move(stop)); },
               std::move(baseUrl), std::move(cdnBaseUrl)) {}

ILinkApi::ILinkApi(Transport transport, std::string baseUrl, std::string cdnBaseUrl)
    : transport_(std::move(transport)),
      fixedBaseUrl_(baseUrl.empty() ? kDefaultBaseUrl : baseUrl),
      baseUrl_(fixedBaseUrl_),
      cdnBaseUrl_(cdnBaseUrl.empty() ? kDefaultCdnBaseUrl : std::move(cdnBaseUrl)) {}

std::vector<std::string> ILinkApi::Headers(bool withToken) const {
    std::vector<std::string> headers = {"Content-Type: application/json", "AuthorizationType: ilink_bot_token",
                                        "X-WECHAT-UIN: " + RandomUin(), "iLink-App-Id: bot",
                                        "iLink-App-ClientVersion: " + ClientVersionHeader()};
    if (withToken && !token_.empty()) headers.push_back("Authorization: Bearer " + token_);
    return headers;
}

ApiReply ILinkApi::Post(const std::string& endpoint, json body, int timeoutMs, std::stop_token stop, bool withToken) {
    if (withToken) body["base_info"] = {{"channel_version", ChannelVersion()}, {"bot_agent", "Kestrin/" KESTRIN_VERSION}};
    net::HttpCall call;
    call.method = "POST";
    call.url = (withToken ? baseUrl_ : fixedBaseUrl_) + "/ilink/bot/" + endpoint;
    call.headerLines = Headers(withToken);
    // Text that is not UTF-8 (an alert quoting a raw reply, say) goes with
    // U+FFFD in its place: dump() would throw.
    call.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    call.timeouts.totalMs = timeoutMs;
    call.timeouts.receiveMs = timeoutMs;
    const net::HttpReply reply = transport_(call, stop);
    ApiReply answer;
    if (!reply.Ok() || reply.status != 200) {
        answer.outcome = TransportFailure(reply);
        answer.timedOut = reply.failure == net::HttpFailure::NoResponse;
        return answer;
    }
    answer.body = json::parse(reply.body, nullptr, false);
    if (!answer.body.is_object()) {
        answer.outcome =
                Outcome::Failure(FailureKind::BadReply, "not a JSON object: " + SanitizeUtf8(Utf8Prefix(reply.body, 200)));
        answer.body = json::object();
        return answer;
    }
    const int ret = CodeMember(answer.body, "ret");
    answer.ret = ret != 0 ? ret : CodeMember(answer.body, "errcode");
    if (answer.ret != 0) {
        const std::string errmsg = TextMember(answer.body, "errmsg");
        answer.outcome = Outcome::Answered(answer.Stale() ? FailureKind::TokenExpired : FailureKind::Refused,
                                           endpoint + " ret " + std::to_string(answer.ret) +
                                               (errmsg.empty() ? "" : " " + errmsg),
                                           std::to_string(answer.ret), errmsg);
    }
    return answer;
}

Result<QrCodeStart> ILinkApi::GetBotQrCode(const std::vector<std::string>& localTokens, std::stop_token stop) {
    json tokens = json::array();
    for (std::size_t i = 0; i < localTokens.size() && i < 10; ++i) tokens.push_back(localTokens[i]);
    const ApiReply reply = Post("get_bot_qrcode?bot_type=3", {{"local_token_list", tokens}}, kApiTimeoutMs,
                                std::move(stop), false);
    Result<QrCodeStart> result;
    if (!reply.outcome) {
        result.outcome = reply.outcome;
        return result;
    }
    result.value.qrcode = TextMember(reply.body, "qrcode");
    result.value.imageUrl = TextMember(reply.body, "qrcode_img_content");
    if (result.value.qrcode.empty())
        result.outcome = Outcome::Failure(FailureKind::BadReply, "get_bot_qrcode gave no qrcode");
    return result;
}

QrStatus ILinkApi::GetQrCodeStatus(const std::string& host, const std::string& qrcode, const std::string& verifyCode,
                                   std::stop_token stop) {
    net::HttpCall call;
    const std::string base = host.empty() ? fixedBaseUrl_ : "https://" + host;
    call.url = base + "/ilink/bot/get_qrcode_status?qrcode=" + UrlEncode(qrcode);
    if (!verifyCode.empty()) call.url += "&verify_code=" + UrlEncode(verifyCode);
    call.headerLines = {"iLink-App-Id: bot", "iLink-App-ClientVersion: " + ClientVersionHeader()};
    call.timeouts.totalMs = kStatusPollTimeoutMs;
    call.timeouts.receiveMs = kStatusPollTimeoutMs;
    const net::HttpReply reply = transport_(call, stop);
    QrStatus status{"wait", {}, {}, {}, {}, {}, true};
    if (!reply.Ok() || reply.status != 200) return status;
    const json body = json::parse(reply.body, nullptr, false);
    if (!body.is_object()) return status;
    status.failed = false;
    status.status = TextMember(body, "status");
    if (status.status.empty()) status.status = "wait";
    status.botToken = TextMember(body, "bot_token");
    status.botId = TextMember(body, "ilink_bot_id");
    status.baseUrl = TextMember(body, "baseurl");
    status.userId = TextMember(body, "ilink_user_id");
    status.redirectHost = TextMember(body, "redirect_host");
    return status;
}

ApiReply ILinkApi::GetUpdates(const std::string& cursor, int timeoutMs, std::stop_token stop) {
    ApiReply reply = Post("getupdates", {{"get_updates_buf", cursor}}, timeoutMs, stop);
    // A poll that ran out of time is an empty answer, not a failure.
    if (reply.timedOut && !stop.stop_requested()) {
        reply.outcome = Outcome::Success();
        reply.body = json::object();
    }
    return reply;
}

ApiReply ILinkApi::SendItem(const std::string& to, const std::string& contextToken, json item, std::stop_token stop) {
    json msg = {{"from_user_id", ""},   {"to_user_id", to},     {"client_id", NewClientId()},
                {"message_type", 2},    {"message_state", 2},   {"item_list", json::array({std::move(item)})}};
    if (!contextToken.empty()) msg["context_token"] = contextToken;
    return Post("sendmessage", {{"msg", std::move(msg)}}, kApiTimeoutMs, std::move(stop));
}

ApiReply ILinkApi::SendText(const std::string& to, const std::string& contextToken, std::string_view text,
                            std::stop_token stop) {
    return SendItem(to, contextToken, {{"type", 1}, {"text_item", {{"text", std::string(text)}}}}, std::move(stop));
}

ApiReply ILinkApi::SendPicture(const std::string& to, const std::string& contextToken, const UploadedPicture& picture,
                               std::stop_token stop) {
    json item = {{"type", 2},
                 {"image_item",
                  {{"media",
                    {{"encrypt_query_param", picture.encryptQueryParam},
                     {"aes_key", Base64Encode(picture.aesKeyHex)},
                     {"encrypt_type", 1}}},
                   {"mid_size", picture.cipherSize}}}};
    return SendItem(to, contextToken, std::move(item), std::move(stop));
}

Result<UploadedPicture> ILinkApi::UploadPicture(const std::string& to, std::string_view picture, std::stop_token stop) {
    Result<UploadedPicture> result;
    const std::string key = RandomBytes(16);
    const std::string cipher = EncryptAes128Ecb(key, picture);
    if (cipher.empty() || picture.empty()) {
        result.outcome = Outcome::Failure(FailureKind::BadReply, "the picture could not be encrypted");
        return result;
    }
    const std::string fileKey = Hex(RandomBytes(16));
    const ApiReply url = Post("getuploadurl",
                              {{"filekey", fileKey},
                               {"media_type", 1},
                               {"to_user_id", to},
                               {"rawsize", picture.size()},
                               {"rawfilemd5", Md5Hex(picture)},
                               {"filesize", PaddedSize(picture.size())},
                               {"no_need_thumb", true},
                               {"aeskey", Hex(key)}},
                              kApiTimeoutMs, stop);
    if (!url.outcome) {
        result.outcome = url.outcome;
        return result;
    }
    std::string uploadUrl = TextMember(url.body, "upload_full_url");
    if (uploadUrl.empty()) {
        const std::string param = TextMember(url.body, "upload_param");
        if (param.empty()) {
            result.outcome = Outcome::Failure(FailureKind::BadReply, "getuploadurl gave no upload address");
            return result;
        }
        uploadUrl = cdnBaseUrl_ + "/upload?encrypted_query_param=" + UrlEncode(param) + "&filekey=" + UrlEncode(fileKey);
    }
    // Up to three tries; a 4xx is final (src/cdn/cdn-upload.ts).
    for (int attempt = 0; attempt < 3; ++attempt) {
        net::HttpCall call;
        call.method = "POST";
        call.url = uploadUrl;
        call.headerLines = {"Content-Type: application/octet-stream"};
        call.body = cipher;
        call.timeouts.totalMs = kUploadTimeoutMs;
        const net::HttpReply reply = transport_(call, stop);
        if (reply.failure == net::HttpFailure::Stopped) {
            result.outcome = Outcome::Failure(FailureKind::Stopped, "stopped");
            return result;
        }
        const std::string param = reply.Ok() ? HeaderValue(reply.rawHeaders, "x-encrypted-param") : "";
        if (reply.Ok() && reply.status == 200 && !param.empty()) {
            result.outcome = Outcome::Success();
            result.value = {param, Hex(key), cipher.size()};
            return result;
        }
        if (reply.Ok() && reply.status >= 400 && reply.status < 500) {
            const std::string why = SanitizeUtf8(Utf8Prefix(HeaderValue(reply.rawHeaders, "x-error-message"), 200));
            result.outcome = Outcome::Failure(FailureKind::Refused,
                                              "CDN upload HTTP " + std::to_string(reply.status) + ": " + why);
            return result;
        }
        result.outcome = reply.Ok() ? Outcome::Failure(FailureKind::BadReply, "CDN upload gave no x-encrypted-param")
                                    : TransportFailure(reply);
    }
    return result;
}

ApiReply ILinkApi::GetConfig(const std::string& userId, const std::string& contextToken, std::stop_token stop) {
    json body = {{"ilink_user_id", userId}};
    if (!contextToken.empty()) body["context_token"] = contextToken;
    return Post("getconfig", std::move(body), kApiTimeoutMs, std::move(stop));
}

ApiReply ILinkApi::NotifyStart(std::stop_token stop) {
    return Post("msg/notifystart", json::object(), kApiTimeoutMs, std::move(stop));
}

ApiReply ILinkApi::NotifyStop(std::stop_token stop) {
    return Post("msg/notifystop", json::object(), kApiTimeoutMs, std::move(stop));
}

}  // namespace kestrin::ilink
