// webwxsendmsg, the picture upload (OPTIONS pre-request and multipart POST on the
// file host, in chunks of at most uploadChunkBytes) and webwxsendmsgimg.
#include <iostream>
#include <regex>

#include "platform_text.h"
#include "sim_util.h"
#include "wechat_service.h"

namespace kestrin::sim {

namespace {

Response Layout(const OrderedJson& reply) {
    return {200, {{"Content-Type", "text/plain"}, {"Cache-Control", "no-cache"}}, WxLayout(reply)};
}

OrderedJson SendReply(int ret, const std::string& msgId, const std::string& localId) {
    OrderedJson reply;
    reply["BaseResponse"] = {{"Ret", ret}, {"ErrMsg", ""}};
    reply["MsgID"] = msgId;
    reply["LocalID"] = localId;
    return reply;
}

OrderedJson UploadReply(int ret, const std::string& mediaId, std::size_t startPos, const std::string& errMsg = "") {
    OrderedJson reply;
    reply["BaseResponse"] = {{"Ret", ret}, {"ErrMsg", errMsg}};
    reply["MediaId"] = mediaId;
    reply["StartPos"] = startPos;
    reply["CPUSize"] = 0;
    reply["DecryptFlag"] = 0;
    return reply;
}

struct Part {
    std::string name, fileName, contentType, value;
};

// multipart/form-data as browsers send it; nullopt when the body does not follow the boundary.
std::optional<std::vector<Part>> ParseMultipart(const std::string& contentType, const std::string& body) {
    static const std::regex kBoundary("multipart/form-data;\\s*boundary=\"?([^\";]+)\"?", std::regex::icase);
    std::smatch match;
    if (!std::regex_search(contentType, match, kBoundary)) return std::nullopt;
    const std::string delimiter = "--" + match[1].str();
    std::vector<Part> parts;
    std::size_t pos = body.find(delimiter);
    if (pos != 0) return std::nullopt;
    while (true) {
        pos += delimiter.size();
        if (body.compare(pos, 2, "--") == 0) return parts;
        if (body.compare(pos, 2, "\r\n") != 0) return std::nullopt;
        pos += 2;
        std::size_t headersEnd = body.find("\r\n\r\n", pos);
        if (headersEnd == std::string::npos) return std::nullopt;
        std::string headers = body.substr(pos, headersEnd - pos);
        std::size_t valueStart = headersEnd + 4;
        std::size_t next = body.find("\r\n" + delimiter, valueStart);
        if (next == std::string::npos) return std::nullopt;
        Part part;
        part.value = body.substr(valueStart, next - valueStart);
        static const std::regex kFile("filename=\"([^\"]*)\""),
                kType("Content-Type:\\s*([^\\r\\n]+)", std::regex::icase);
        std::smatch found;
        if (std::regex_search(headers, found, kFile)) part.fileName = found[1];
        if (std::regex_search(headers, found, kType)) part.contentType = found[1];
        // Not the "name=" inside "filename=".
        static const std::regex kPlainName("(?:^|[;\\s])name=\"([^\"]*)\"");
        if (std::regex_search(headers, found, kPlainName)) part.name = found[1];
        parts.push_back(std::move(part));
        pos = next + 2;
    }
}

// The picture type its first bytes show; "" when none of these.
std::string SniffedType(const std::string& bytes) {
    auto starts = [&bytes](std::string_view magic) { return bytes.compare(0, magic.size(), magic) == 0; };
    if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts("\xff\xd8\xff")) return "image/jpeg";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    if (starts("BM")) return "image/bmp";
    if (starts("RIFF") && bytes.compare(8, 4, "WEBP") == 0) return "image/webp";
    return "";
}

bool IsDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string WeChatService::MessageIdText(const nlohmann::json& msg, const char* key) {
    if (!msg.contains(key)) return {};
    const nlohmann::json& id = msg[key];
    if (id.is_number_unsigned() || (id.is_number_integer() && id.get<std::int64_t>() >= 0))
        return std::to_string(id.get<std::uint64_t>());
    if (id.is_string() && IsDigits(id.get<std::string>())) return id.get<std::string>();
    return {};
}

// 0 when the Msg is well formed, else 1.
int WeChatService::CheckMsgLocked(const nlohmann::json& body, int type, const Session& session) {
    (void)session;
    if (!body.contains("Msg") || !body["Msg"].is_object()) return 1;
    const auto& msg = body["Msg"];
    auto text = [&msg](const char* key) { return msg.contains(key) && msg[key].is_string() ? msg[key].get<std::string>() : std::string("\x01"); };
    if (!msg["Type"].is_number_integer() || msg["Type"].get<int>() != type) return 1;
    if (text("FromUserName") != accountUserName_ || text("ToUserName").empty() || text("ToUserName") == "\x01") return 1;
    // Names of an earlier login reach no one (wechat4u#269).
    if (userNamesPerLogin_ && !KnownUserNameLocked(text("ToUserName"))) {
        std::cerr << "kestrin-sim: send refused: " << text("ToUserName") << " is no user name of this login" << std::endl;
        return 1;
    }
    const std::string localId = MessageIdText(msg, "LocalID");
    if (localId.empty() || MessageIdText(msg, "ClientMsgId") != localId) return 1;
    if (type == 1 && text("Content") == "\x01") return 1;
    return 0;
}

void WeChatService::EchoSendLocked(const nlohmann::json& msg, int type, const std::string& msgId) {
    if (!echoSends_) return;
    AddMsg message;
    message.msgId = msgId;
    message.from = accountUserName_;
    message.to = msg.value("ToUserName", "");
    message.type = type;
    if (type == 1) message.content = EscapeHtml(msg.value("Content", ""));
    if (type == 3) {
        message.imgStatus = 2;
        message.mediaId = msg.value("MediaId", "");
    }
    QueueAddMsgLocked(message);
}

void WeChatService::AnswerSendLocked(const ResponderPtr& responder, Response response) {
    if (sendReplyFaults_.empty()) return responder->Send(std::move(response));
    const std::string fault = sendReplyFaults_.front();
    sendReplyFaults_.pop_front();
    std::fprintf(stderr, "kestrin-sim: the answer to a send is spoiled: %s\n", fault.c_str());
    if (fault == "close") return responder->Close();
    if (fault == "truncate") return responder->SendTruncated(std::move(response), response.body.size() / 2);
    if (fault == "cut") {
        // Cut just after the BaseResponse's Ret, as a whole reply of its own length.
        const std::size_t ret = response.body.find("\"Ret\": ");
        response.body.resize(ret == std::string::npos ? response.body.size() / 2 : ret + 8);
    } else {
        response.body.clear();
        for (int i = 0; i < 64; ++i) response.body += static_cast<char>(context_.RandomNumber(0, 255));
    }
    responder->Send(std::move(response));
}

void WeChatService::SendMsg(const Request& request, const ResponderPtr& responder) {
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const nlohmann::json* base = body.is_object() && body.contains("BaseRequest") ? &body["BaseRequest"] : nullptr;
    std::lock_guard lock(mutex_);
    Session* session = base ? AuthenticateLocked(request, true, {{"pass_ticket", Ticket::PassTicket}}, base, "webwxsendmsg")
                            : nullptr;
    if (!session) return responder->Send(Layout(SendReply(1101, "", "")));
    int ret = CheckMsgLocked(body, 1, *session);
    std::string msgId;
    bool repeat = false;
    if (ret == 0) ret = AdmitSendLocked(body["Msg"], 1, &msgId, &repeat);
    const std::string localId = ret == 0 ? MessageIdText(body["Msg"], "LocalID") : "";
    if (ret == 0 && !repeat) EchoSendLocked(body["Msg"], 1, msgId);
    AnswerSendLocked(responder, Layout(SendReply(ret, msgId, localId)));
}

void WeChatService::UploadOptions(const Request& request, const ResponderPtr& responder) {
    if (request.QueryValue("f") != "json")
        return responder->Send({400, {{"Content-Type", "text/plain"}}, ""});
    responder->Send({200,
                     {{"Access-Control-Allow-Origin", context_.HttpsBase(SimContext::kPrimaryHost)},
                      {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                      {"Access-Control-Allow-Headers", "Content-Type"},
                      {"Access-Control-Max-Age", "1728000"},
                      {"Content-Type", "text/plain"}},
                     ""});
}

void WeChatService::Upload(const Request& request, const ResponderPtr& responder) {
    auto reply = [&responder](int ret) { responder->Send(Layout(UploadReply(ret, "", 0))); };
    auto refuse = [&reply](const std::string& why, int ret) {
        std::fprintf(stderr, "kestrin-sim: webwxuploadmedia refused: %s\n", why.c_str());
        reply(ret);
    };
    if (request.QueryValue("f") != "json") return refuse("query f=json missing", 1);
    auto parts = ParseMultipart(request.HeaderValue("Content-Type"), request.body);
    if (!parts) return refuse("body is not multipart/form-data of the announced boundary", 1);
    auto field = [&parts](const std::string& name) -> const Part* {
        for (const auto& part : *parts)
            if (part.name == name) return &part;
        return nullptr;
    };
    for (const char* name : {"id", "name", "type", "lastModifiedDate", "size", "mediatype", "uploadmediarequest",
                             "webwx_data_ticket", "pass_ticket", "filename"})
        if (!field(name)) return refuse(std::string("form field ") + name + " missing", 1);
    const Part& file = *field("filename");
    if (file.fileName.empty()) return refuse("the file part has no filename", 1);

    const nlohmann::json upload = nlohmann::json::parse(field("uploadmediarequest")->value, nullptr, false);
    const nlohmann::json* base = upload.is_object() && upload.contains("BaseRequest") ? &upload["BaseRequest"] : nullptr;
    std::lock_guard lock(mutex_);
    // No cookie comes with the upload: the form's tickets and BaseRequest name the session.
    Session* session = base ? AuthenticateLocked(request, false, {}, base, "webwxuploadmedia") : nullptr;
    if (!session) return refuse("uploadmediarequest.BaseRequest does not name a live session", 1101);
    if (request.HostName() != "file." + session->webHost) return refuse("not the file host of the session's web host", 1101);
    if (field("webwx_data_ticket")->value != session->dataTicket) return refuse("webwx_data_ticket wrong", 1101);
    if (DecodePercentFully(field("pass_ticket")->value) != session->passTicket) return refuse("pass_ticket wrong", 1101);

    const std::size_t partSize = file.value.size();
    auto number = [&upload](const char* key) -> std::int64_t {
        return upload.contains(key) && upload[key].is_number_integer() ? upload[key].get<std::int64_t>() : -1;
    };
    auto text = [&upload](const char* key) -> std::string {
        return upload.contains(key) && upload[key].is_string() ? upload[key].get<std::string>() : std::string();
    };
    auto count = [&field](const char* name) -> std::int64_t {
        const Part* part = field(name);
        if (!part || part->value.empty() || part->value.size() > 9 || !IsDigits(part->value)) return -1;
        return std::stoll(part->value);
    };
    const std::int64_t total = number("TotalLen");
    if (field("size")->value != std::to_string(total)) return refuse("size field differs from TotalLen", 1);
    if (total <= 0) return refuse("TotalLen is not a positive length", 1);
    if (static_cast<std::uint64_t>(total) > uploadMaxBytes_) {
        std::fprintf(stderr, "kestrin-sim: webwxuploadmedia refused: %lld bytes is over the %zu the server takes\n",
                     static_cast<long long>(total), uploadMaxBytes_);
        return responder->Send(Layout(UploadReply(1, "", 0, "file too large")));
    }
    if (number("UploadType") != 2 || number("MediaType") != 4 || number("ClientMediaId") < 0)
        return refuse("UploadType, MediaType or ClientMediaId wrong", 1);
    if (text("FromUserName") != accountUserName_ || text("ToUserName").empty())
        return refuse("FromUserName or ToUserName wrong", 1);
    if (partSize == 0 || partSize > uploadChunkBytes_)
        return refuse("a part of " + std::to_string(partSize) + " bytes (the largest taken is " +
                              std::to_string(uploadChunkBytes_) + ")",
                      1);

    // One part, or chunk i of chunks: every chunk carries the same uploadmediarequest
    // (its ClientMediaId names the upload), and they arrive in order.
    const bool chunked = field("chunks") != nullptr;
    const std::int64_t chunks = chunked ? count("chunks") : 1;
    const std::int64_t chunk = chunked ? count("chunk") : 0;
    if (chunked && (chunks < 2 || chunk < 0 || chunk >= chunks)) return refuse("chunks or chunk malformed", 1);
    const std::int64_t clientMediaId = number("ClientMediaId");
    if (chunk == 0) {
        const std::string sniffed = SniffedType(file.value);
        if (!sniffed.empty() && (field("type")->value != sniffed || file.contentType != sniffed))
            return refuse("declared as " + field("type")->value + " / " + file.contentType + " but the bytes are " +
                                  sniffed,
                          1);
    }
    auto& uploads = session->uploads;
    if (chunk == 0) uploads[clientMediaId] = {"", text("FileMd5"), text("ToUserName"), chunks, 0};
    auto pending = uploads.find(clientMediaId);
    if (pending == uploads.end()) return refuse("chunk " + std::to_string(chunk) + " of an upload never begun", 1);
    Session::Upload& received = pending->second;
    const std::size_t offset = received.data.size();
    if (received.chunks != chunks || received.md5 != text("FileMd5") || received.toUserName != text("ToUserName") ||
        chunk != received.next++) {
        uploads.erase(pending);
        return refuse("chunk " + std::to_string(chunk) + " does not continue its upload", 1);
    }
    if (number("StartPos") != 0 && number("StartPos") != static_cast<std::int64_t>(offset))
        return uploads.erase(pending), refuse("StartPos is neither 0 nor where this chunk begins", 1);
    if (number("DataLen") != total && number("DataLen") != static_cast<std::int64_t>(partSize))
        return uploads.erase(pending), refuse("DataLen is neither TotalLen nor this part's length", 1);
    received.data += file.value;
    if (received.data.size() > static_cast<std::size_t>(total))
        return uploads.erase(pending), refuse("more bytes than TotalLen", 1);
    if (chunk + 1 < chunks) return responder->Send(Layout(UploadReply(0, "", received.data.size())));

    const std::string whole = std::move(received.data);
    uploads.erase(pending);
    if (whole.size() != static_cast<std::size_t>(total)) return refuse("the parts do not add up to TotalLen", 1);
    // FileMd5 is checked when given; the service takes uploads without it (wechat4u sends none).
    if (!text("FileMd5").empty() && text("FileMd5") != Md5LowerHex(whole))
        return refuse("FileMd5 does not match the bytes received", 1);

    const std::string mediaId = "@crypt_" + context_.RandomHex(8) + "_" + context_.RandomHex(128);
    session->mediaIds.insert(mediaId);
    responder->Send(Layout(UploadReply(0, mediaId, whole.size())));
}

void WeChatService::SendMsgImg(const Request& request, const ResponderPtr& responder) {
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const nlohmann::json* base = body.is_object() && body.contains("BaseRequest") ? &body["BaseRequest"] : nullptr;
    std::lock_guard lock(mutex_);
    Session* session =
            base ? AuthenticateLocked(request, true, {{"pass_ticket", Ticket::PassTicket}}, base, "webwxsendmsgimg")
                 : nullptr;
    if (!session) return responder->Send(Layout(SendReply(1101, "", "")));
    int ret = request.QueryValue("fun") == "async" && request.QueryValue("f") == "json" ? CheckMsgLocked(body, 3, *session) : 1;
    if (ret == 0) {
        const auto& media = body["Msg"]["MediaId"];
        if (!media.is_string() || !session->mediaIds.count(media.get<std::string>())) ret = 1;
    }
    std::string msgId;
    bool repeat = false;
    if (ret == 0) ret = AdmitSendLocked(body["Msg"], 3, &msgId, &repeat);
    const std::string localId = ret == 0 ? MessageIdText(body["Msg"], "LocalID") : "";
    if (ret == 0 && !repeat) EchoSendLocked(body["Msg"], 3, msgId);
    AnswerSendLocked(responder, Layout(SendReply(ret, msgId, localId)));
}

}  // namespace kestrin::sim
