// The bot API's media: getuploadurl, the CDN that takes the AES-128-ECB
// encrypted upload (decrypted and checked here) and the media references of
// the messages that send it.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

#include "ilink_service.h"
#include "platform_text.h"
#include "sim_util.h"

namespace kestrin::sim {
namespace {

using Json = nlohmann::ordered_json;

bool IsHex(const std::string& text, std::size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string HexBytes(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// AES-128-ECB with PKCS#7 padding; false when the key does not open it or the padding is wrong.
bool DecryptAesEcb(const std::string& key, const std::string& ciphertext, std::string* plaintext) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || key.size() != 16 ||
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1)
        return false;
    std::string out(ciphertext.size() + 16, '\0');
    int length = 0, tail = 0;
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                          reinterpret_cast<const unsigned char*>(ciphertext.data()),
                          static_cast<int>(ciphertext.size())) != 1)
        return false;
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + length, &tail) != 1) return false;
    out.resize(static_cast<std::size_t>(length + tail));
    *plaintext = std::move(out);
    return true;
}

std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// A picture the WeChat client shows: PNG (with a sane IHDR), JPEG, GIF or WebP.
bool IsPicture(const std::string& bytes) {
    static const std::string kPng("\x89PNG\r\n\x1a\n", 8);
    if (bytes.rfind(kPng, 0) == 0) {
        if (bytes.size() < 33 || bytes.compare(12, 4, "IHDR") != 0) return false;
        const std::uint32_t width = BigEndian32(bytes, 16), height = BigEndian32(bytes, 20);
        return width > 0 && height > 0 && width <= 30000 && height <= 30000;
    }
    if (bytes.size() > 4 && static_cast<unsigned char>(bytes[0]) == 0xff &&
            static_cast<unsigned char>(bytes[1]) == 0xd8 && static_cast<unsigned char>(bytes[2]) == 0xff)
        return true;
    if (bytes.rfind("GIF87a", 0) == 0 || bytes.rfind("GIF89a", 0) == 0) return true;
    return bytes.size() > 12 && bytes.rfind("RIFF", 0) == 0 && bytes.compare(8, 4, "WEBP") == 0;
}

Response CdnError(int status, const std::string& why) {
    return {status, {{"Content-Type", "text/plain"}, {"x-error-message", why}}, why};
}

}  // namespace

void ILinkService::GetUploadUrl(Bot& bot, const nlohmann::json& body, const ResponderPtr& responder) {
    // The caller holds mutex_.
    auto refuse = [&](const std::string& why) {
        RefuseLocked("getuploadurl", why, Json{{"to", ILinkText(body, "to_user_id")}});
        Json answer;
        answer["ret"] = -1;
        answer["errmsg"] = why;
        responder->Send(JsonReply(answer));
    };
    Upload upload;
    upload.botId = bot.id;
    upload.filekey = ILinkText(body, "filekey");
    upload.toUser = ILinkText(body, "to_user_id");
    upload.mediaType = static_cast<int>(ILinkNumber(body, "media_type", 0));
    const auto number = [&](const char* key) -> std::int64_t {
        auto it = body.find(key);
        return it != body.end() && it->is_number_integer() ? it->get<std::int64_t>() : -1;
    };
    upload.rawSize = number("rawsize");
    upload.cipherSize = number("filesize");
    upload.rawMd5 = Lower(ILinkText(body, "rawfilemd5"));
    const std::string key = ILinkText(body, "aeskey");
    if (upload.filekey.empty()) return refuse("filekey missing");
    if (upload.toUser.empty()) return refuse("to_user_id missing");
    if (upload.mediaType < 1 || upload.mediaType > 4) return refuse("media_type is not 1 to 4");
    if (upload.rawSize <= 0) return refuse("rawsize is not a positive number");
    if (!IsHex(upload.rawMd5, 32)) return refuse("rawfilemd5 is not an MD5 in hex");
    if (upload.cipherSize != (upload.rawSize / 16 + 1) * 16)
        return refuse("filesize is not the AES-128-ECB size of rawsize with PKCS#7 padding");
    if (!IsHex(key, 32)) return refuse("aeskey is not 16 bytes in hex");
    if (!(body.contains("no_need_thumb") && body["no_need_thumb"] == true))
        return refuse("no_need_thumb is not true (no thumbnail uploads here)");
    upload.aesKey = HexBytes(key);
    const std::string param = EncodeBase64(HexBytes(context_.RandomHex(96)));
    uploads_[param] = upload;
    Json answer;
    answer["upload_param"] = param;
    answer["thumb_upload_param"] = "";
    if (settings_.uploadFullUrl)
        answer["upload_full_url"] = context_.HttpsBase(SimContext::kILinkCdnHost) + "/c2c/upload?encrypted_query_param=" +
                                    PercentEncode(param) + "&filekey=" + PercentEncode(upload.filekey);
    responder->Send(JsonReply(answer));
}

std::string ILinkService::CheckUploadLocked(const Upload& upload, const std::string& ciphertext) const {
    if (static_cast<std::int64_t>(ciphertext.size()) != upload.cipherSize)
        return std::to_string(ciphertext.size()) + " bytes came where filesize announced " +
               std::to_string(upload.cipherSize);
    std::string plaintext;
    if (!DecryptAesEcb(upload.aesKey, ciphertext, &plaintext))
        return "the body does not decrypt with the announced aeskey (AES-128-ECB, PKCS#7)";
    if (static_cast<std::int64_t>(plaintext.size()) != upload.rawSize)
        return "the plaintext is " + std::to_string(plaintext.size()) + " bytes, rawsize said " +
               std::to_string(upload.rawSize);
    if (Md5LowerHex(plaintext) != upload.rawMd5) return "the plaintext's MD5 is not rawfilemd5";
    if (upload.mediaType == 1 && !IsPicture(plaintext)) return "the plaintext is no PNG, JPEG, GIF or WebP picture";
    return {};
}

void ILinkService::Cdn(const Request& request, const ResponderPtr& responder) {
    const std::string path = request.Path();
    std::lock_guard lock(mutex_);
    if (path == "/c2c/download" && request.method == "GET") {
        const std::string param = PercentDecode(request.QueryValue("encrypted_query_param"), false);
        for (const auto& [key, upload] : uploads_)
            if (upload.done && upload.downloadParam == param)
                return responder->Send({200, {{"Content-Type", "application/octet-stream"}}, upload.ciphertext});
        return responder->Send(CdnError(404, "no such file"));
    }
    if (path != "/c2c/upload") return responder->Send(CdnError(404, "not found"));
    auto refuse = [&](const std::string& why) {
        RefuseLocked("cdn upload", why);
        responder->Send(CdnError(400, why));
    };
    if (request.method != "POST") return refuse("the upload is not a POST");
    const std::string param = PercentDecode(request.QueryValue("encrypted_query_param"), false);
    auto found = uploads_.find(param);
    if (found == uploads_.end()) return refuse("encrypted_query_param is no upload_param getuploadurl gave");
    Upload& upload = found->second;
    if (PercentDecode(request.QueryValue("filekey"), false) != upload.filekey)
        return refuse("filekey is not the one sent to getuploadurl");
    if (request.HeaderValue("Content-Type") != "application/octet-stream")
        return refuse("Content-Type is not application/octet-stream");
    if (upload.done) {
        // A retry of an upload whose answer was lost gets the same download parameter.
        if (request.body != upload.ciphertext) return refuse("that upload_param was used already");
    } else {
        if (const std::string why = CheckUploadLocked(upload, request.body); !why.empty()) return refuse(why);
        upload.done = true;
        upload.ciphertext = request.body;
        upload.downloadParam = EncodeBase64(HexBytes(context_.RandomHex(96)));
    }
    responder->Send({200, {{"Content-Type", "text/plain"}, {"x-encrypted-param", upload.downloadParam}}, ""});
}

std::string ILinkService::CheckMediaLocked(const std::string& botId, const std::string& to, int itemType,
                                           const nlohmann::json& media, const nlohmann::json& item,
                                           Json* described) const {
    const std::string param = ILinkText(media, "encrypt_query_param");
    const Upload* upload = nullptr;
    for (const auto& [key, candidate] : uploads_)
        if (candidate.done && !param.empty() && candidate.downloadParam == param) upload = &candidate;
    if (!upload || upload->botId != botId) return "media.encrypt_query_param names no upload of this bot";
    if (upload->toUser != to) return "the file was uploaded for another user";
    const int wanted = itemType == 2 ? 1 : itemType == 5 ? 2 : 3;
    if (upload->mediaType != wanted)
        return "the upload's media_type " + std::to_string(upload->mediaType) + " does not fit item type " +
               std::to_string(itemType);
    // aes_key: base64 of the 16 bytes, or of their 32 hex characters (what the senders write).
    std::string key;
    if (!ILinkDecodeBase64(ILinkText(media, "aes_key"), &key)) return "media.aes_key is not base64";
    if (IsHex(key, 32)) key = HexBytes(key);
    if (key != upload->aesKey) return "media.aes_key is not the key of the upload";
    const char* sizeField = itemType == 2 ? "mid_size" : itemType == 5 ? "video_size" : nullptr;
    if (sizeField && item.contains(sizeField) &&
            (!item[sizeField].is_number_integer() || item[sizeField].get<std::int64_t>() != upload->cipherSize))
        return std::string(sizeField) + " is not the ciphertext size";
    if (itemType == 4) {
        if (ILinkText(item, "file_name").empty()) return "file_item.file_name missing";
        if (item.contains("len") && item["len"] != std::to_string(upload->rawSize))
            return "file_item.len is not the plaintext size";
    }
    (*described)["bytes"] = upload->rawSize;
    (*described)["md5"] = upload->rawMd5;
    return {};
}

}  // namespace kestrin::sim
