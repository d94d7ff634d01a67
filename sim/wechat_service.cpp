#include "wechat_service.h"

#include <iostream>
#include <set>

namespace kestrin::sim {

namespace {

const std::string kCgi = "/cgi-bin/mmwebwx-bin/";

Response ControlReply(int status, const nlohmann::json& body) {
    return {status, {{"Content-Type", "application/json; charset=utf-8"}}, body.dump()};
}

void AppendLayout(const OrderedJson& value, std::string& out) {
    if (value.is_object()) {
        out += "{\n";
        std::size_t i = 0;
        for (auto it = value.begin(); it != value.end(); ++it, ++i) {
            out += OrderedJson(it.key()).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
            out += ": ";
            AppendLayout(it.value(), out);
            bool nested = it.value().is_object();
            if (i + 1 == value.size()) out += "\n";
            else out += nested ? "\n,\n" : ",\n";
        }
        out += "}";
    } else if (value.is_array()) {
        out += "[";
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out += ",";
            AppendLayout(value[i], out);
        }
        out += "]";
    } else {
        out += value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    }
}

}  // namespace

std::string WxLayout(const OrderedJson& value) {
    std::string out;
    AppendLayout(value, out);
    return out;
}

WeChatService::WeChatService(SimContext& context, WeChatOptions options)
    : context_(context), options_(options), longPollSeconds_(options.longPollSeconds) {
    std::lock_guard lock(mutex_);
    accountUin_ = "2" + context_.RandomDigits(9);
    accountUserName_ = "@" + context_.RandomHex(32);
    LoadDefaultContactsLocked();
    if (context_.Chatty()) chattyTimer_ = context_.GetTimers().After(std::chrono::seconds(3), [this] { ChattyTick(); });
}

WeChatService::~WeChatService() {
    std::lock_guard lock(mutex_);
    chattyTimer_.Cancel();
    for (auto& timer : autoTimers_) timer.Cancel();
}

std::vector<std::string> WeChatService::Hosts() {
    return {SimContext::kPrimaryHost, SimContext::kSecondHost, SimContext::kLoginHost, SimContext::kQrCodeHost,
            SimContext::kPushHost,    SimContext::kPushHost2,  SimContext::kFileHost,  SimContext::kFileHost2};
}

bool WeChatService::Handle(const Request& request, const ResponderPtr& responder) {
    const std::string path = request.Path();
    if (path.rfind("/_sim/", 0) == 0) return Control(request, responder);
    if (!request.secure) return false;
    const std::string host = request.HostName();
    {
        std::lock_guard lock(mutex_);
        const auto hosts = Hosts();
        if (std::find(hosts.begin(), hosts.end(), host) != hosts.end() && AnswerBannedLocked(request, responder))
            return true;
    }
    const std::string& method = request.method;
    const bool webHost = host == SimContext::kPrimaryHost || host == SimContext::kSecondHost;
    if (host == SimContext::kLoginHost) {
        // GET as the web page asks; POST as some clients do, which the service accepts alike.
        if (path == "/jslogin" && (method == "GET" || method == "POST")) return JsLogin(request, responder), true;
        if (path == kCgi + "login" && method == "GET") return LoginPoll(request, responder), true;
    } else if (host == SimContext::kQrCodeHost) {
        if (path.rfind("/qrcode/", 0) == 0 && method == "GET") return QrCode(request, responder), true;
    } else if (host == SimContext::kPushHost || host == SimContext::kPushHost2) {
        if (path == kCgi + "synccheck" && method == "GET") return SyncCheck(request, responder), true;
    } else if (host == SimContext::kFileHost || host == SimContext::kFileHost2) {
        if (path == kCgi + "webwxuploadmedia" && method == "OPTIONS") return UploadOptions(request, responder), true;
        if (path == kCgi + "webwxuploadmedia" && method == "POST") return Upload(request, responder), true;
    } else if (webHost) {
        if (path == "/" && method == "GET") return RootPage(responder), true;
        if (path == kCgi + "webwxnewloginpage" && method == "GET") return NewLoginPage(request, responder), true;
        if (path == kCgi + "webwxpushloginurl" && method == "GET") return PushLogin(request, responder), true;
        if (method == "POST") {
            if (path == kCgi + "webwxinit") return Init(request, responder), true;
            if (path == kCgi + "webwxstatusnotify") return StatusNotify(request, responder), true;
            if (path == kCgi + "webwxsync") return Sync(request, responder), true;
            if (path == kCgi + "webwxsendmsg") return SendMsg(request, responder), true;
            if (path == kCgi + "webwxsendmsgimg") return SendMsgImg(request, responder), true;
            if (path == kCgi + "webwxverifyuser") return VerifyUser(request, responder), true;
            if (path == kCgi + "webwxbatchgetcontact") return BatchGetContact(request, responder), true;
        }
        if (path == kCgi + "webwxgetcontact" && method == "GET") return GetContact(request, responder), true;
    }
    return false;
}

bool WeChatService::Control(const Request& request, const ResponderPtr& responder) {
    const std::string path = request.Path();
    static const std::set<std::string> kMine = {"/_sim/scan", "/_sim/confirm", "/_sim/block-login", "/_sim/message",
                                                "/_sim/drop-session", "/_sim/rename", "/_sim/sends",
                                                "/_sim/contacts"};
    if (!kMine.count(path)) return false;
    nlohmann::json body = request.body.empty() ? nlohmann::json::object()
                                               : nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_null()) body = nlohmann::json::object();
    if (!body.is_object()) return responder->Send(ControlReply(400, {{"error", "body must be a JSON object"}})), true;
    std::string error;
    if (path == "/_sim/scan" || path == "/_sim/confirm") {
        std::string uuid = body.value("uuid", "");
        bool ok = path == "/_sim/scan" ? Scan(uuid, &error) : Confirm(uuid, &error);
        responder->Send(ok ? ControlReply(200, {{"ok", true}}) : ControlReply(409, {{"error", error}}));
    } else if (path == "/_sim/block-login") {
        std::lock_guard lock(mutex_);
        blockedLogin_ = body.value("blocked", true);
        responder->Send(ControlReply(200, {{"ok", true}, {"blocked", blockedLogin_}}));
    } else if (path == "/_sim/rename") {
        if (Rename(body, &error)) responder->Send(ControlReply(200, {{"ok", true}}));
        else responder->Send(ControlReply(400, {{"error", error}}));
    } else if (path == "/_sim/sends") {
        std::lock_guard lock(mutex_);
        responder->Send(ControlReply(200, SendsReportLocked()));
    } else if (path == "/_sim/contacts") {
        std::lock_guard lock(mutex_);
        responder->Send(ControlReply(200, ContactsReportLocked()));
    } else if (path == "/_sim/message") {
        std::string msgId;
        if (QueueMessage(body, &msgId, &error)) responder->Send(ControlReply(200, {{"ok", true}, {"msgId", msgId}}));
        else responder->Send(ControlReply(400, {{"error", error}}));
    } else {
        DropSession();
        responder->Send(ControlReply(200, {{"ok", true}}));
    }
    return true;
}

void WeChatService::ListIssued(nlohmann::json& secrets) {
    auto add = [&secrets](const char* kind, const std::string& value) {
        if (!value.empty()) secrets.push_back({{"service", "wechat"}, {"kind", kind}, {"value", value}});
    };
    std::lock_guard lock(mutex_);
    for (const auto& [uuid, login] : logins_) add("login ticket", login.ticket);
    for (const auto& [sid, session] : sessions_) {
        add("wxuin", session.uin);
        add("wxsid", session.sid);
        add("skey", session.skey);
        add("pass_ticket", session.passTicket);
        add("webwx_data_ticket", session.dataTicket);
        add("webwx_auth_ticket", session.authTicket);
        add("webwxuvid", session.visitorId);
    }
}

void WeChatService::Reset() {
    std::lock_guard lock(mutex_);
    for (auto& [uuid, login] : logins_) {
        login.pollTimer.Cancel();
        if (login.heldPoll) login.heldPoll->Close();
    }
    for (auto& [sid, session] : sessions_) {
        session.syncTimer.Cancel();
        session.lifeTimer.Cancel();
        if (session.heldSync) session.heldSync->Close();
    }
    for (auto& timer : autoTimers_) timer.Cancel();
    autoTimers_.clear();
    logins_.clear();
    uuidOrder_.clear();
    sessions_.clear();
    queue_.clear();
    pendingMods_.clear();
    modsToWake_ = false;
    contactPageSize_ = kDefaultContactPageSize;
    sendsPerMinuteLimit_ = kDefaultSendsPerMinuteLimit;
    banSendsPerMinute_ = kDefaultBanSendsPerMinute;
    uploadChunkBytes_ = kDefaultUploadChunkBytes;
    uploadMaxBytes_ = kDefaultUploadMaxBytes;
    sendTimesMs_.clear();
    sendRateWindowMs_ = kDefaultSendRateWindowMs;
    tooFrequentAfterSends_ = -1;
    acceptedSends_.clear();
    tooFrequentAnswers_ = 0;
    repeatedSends_ = 0;
    banned_ = false;
    sentByClientMsgId_.clear();
    clientMsgIdOrder_.clear();
    friendRequests_.clear();
    blockedLogin_ = false;
    sendIntervalMs_ = 0;
    lastSendMs_ = 0;
    echoSends_ = false;
    sendReplyFaults_.clear();
    refusePlainWeb_ = true;
    refusePushLogin_ = false;
    qrLifetimeSeconds_ = 0;
    sessionLifetimeSeconds_ = 0;
    kickRetcode_ = "1101";
    stuckSelector_ = false;
    userNamesPerLogin_ = true;
    namesHandedOut_ = false;
    longPollSeconds_ = options_.longPollSeconds;
    LoadDefaultContactsLocked();
}

void WeChatService::Configure(const nlohmann::json& config) {
    std::lock_guard lock(mutex_);
    if (config.contains("blockedLogin")) blockedLogin_ = config["blockedLogin"].get<bool>();
    if (config.contains("longPollSeconds")) longPollSeconds_ = std::max(0.0, config["longPollSeconds"].get<double>());
    if (config.contains("sendIntervalMs")) sendIntervalMs_ = std::max(0, config["sendIntervalMs"].get<int>());
    if (config.contains("echoSends")) echoSends_ = config["echoSends"].get<bool>();
    if (config.contains("sendReplyFaults")) {
        static const std::set<std::string> kKinds = {"garbage", "cut", "truncate", "close"};
        const auto& faults = config["sendReplyFaults"];
        if (!faults.is_array()) throw std::invalid_argument("\"sendReplyFaults\" must be an array");
        std::deque<std::string> kinds;
        for (const auto& kind : faults) {
            if (!kind.is_string() || !kKinds.count(kind.get<std::string>()))
                throw std::invalid_argument("\"sendReplyFaults\" takes \"garbage\", \"cut\", \"truncate\", \"close\"");
            kinds.push_back(kind.get<std::string>());
        }
        sendReplyFaults_ = std::move(kinds);
    }
    auto count = [&config](const char* key, auto& field) {
        if (!config.contains(key)) return;
        if (!config[key].is_number_integer() || config[key].get<std::int64_t>() < 0)
            throw std::invalid_argument(std::string("\"") + key + "\" must be a whole number, 0 or more");
        field = static_cast<std::remove_reference_t<decltype(field)>>(config[key].get<std::int64_t>());
    };
    count("contactPageSize", contactPageSize_);
    count("sendsPerMinuteLimit", sendsPerMinuteLimit_);
    count("banSendsPerMinute", banSendsPerMinute_);
    count("uploadChunkBytes", uploadChunkBytes_);
    count("uploadMaxBytes", uploadMaxBytes_);
    if (config.contains("sendRateWindowMs")) {
        std::int64_t window = 0;
        count("sendRateWindowMs", window);
        if (window == 0) throw std::invalid_argument("\"sendRateWindowMs\" must be 1 or more");
        sendRateWindowMs_ = window;
    }
    if (config.contains("tooFrequentAfterSends")) {
        if (config["tooFrequentAfterSends"].is_null()) tooFrequentAfterSends_ = -1;
        else count("tooFrequentAfterSends", tooFrequentAfterSends_);
    }
    if (uploadChunkBytes_ == 0) uploadChunkBytes_ = kDefaultUploadChunkBytes;
    if (config.contains("refusePlainWeb")) refusePlainWeb_ = config["refusePlainWeb"].get<bool>();
    if (config.contains("refusePushLogin")) refusePushLogin_ = config["refusePushLogin"].get<bool>();
    if (config.contains("qrLifetimeSeconds")) qrLifetimeSeconds_ = std::max(0.0, config["qrLifetimeSeconds"].get<double>());
    if (config.contains("sessionLifetimeSeconds"))
        sessionLifetimeSeconds_ = std::max(0.0, config["sessionLifetimeSeconds"].get<double>());
    if (config.contains("kickRetcode")) {
        const std::string code = config["kickRetcode"].get<std::string>();
        if (code != "1100" && code != "1101" && code != "1102")
            throw std::invalid_argument("\"kickRetcode\" must be \"1100\", \"1101\" or \"1102\"");
        kickRetcode_ = code;
    }
    if (config.contains("stuckSelector")) stuckSelector_ = config["stuckSelector"].get<bool>();
    if (config.contains("userNamesPerLogin")) userNamesPerLogin_ = config["userNamesPerLogin"].get<bool>();
    if (config.contains("contacts")) {
        if (!config["contacts"].is_array()) throw std::invalid_argument("\"contacts\" must be an array");
        std::vector<Contact> contacts;
        for (const auto& entry : config["contacts"]) contacts.push_back(MakeContactLocked(entry));
        contacts_ = std::move(contacts);
    }
}

std::string WeChatService::NewMsgId() {
    return std::to_string(context_.RandomNumber(1, 9)) + context_.RandomDigits(18);
}

}  // namespace kestrin::sim
