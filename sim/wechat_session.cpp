// Session checks shared by every session request, and webwxinit.
#include <iostream>
#include <regex>

#include "sim_util.h"
#include "wechat_service.h"

namespace kestrin::sim {

namespace {

// Session replies carry status 200 even when the request is refused; the client learns the outcome
// from BaseResponse.Ret. The body is JSON although the type says plain text.
Response JsonText(std::string body) {
    return {200, {{"Content-Type", "text/plain"}, {"Cache-Control", "no-cache"}}, std::move(body)};
}

OrderedJson BaseResponse(int ret) {
    return {{"Ret", ret}, {"ErrMsg", ""}};
}

// Logs the reason on stderr, where the client does not see it. Callers pair it with nullptr in a
// comma expression to log and refuse in one statement.
bool Refuse(const char* what, const std::string& why) {
    std::cerr << "kestrin-sim: " << what << " refused: " << why << std::endl;
    return false;
}

}  // namespace

// Finds the session and checks the credentials the caller asks for: cookies when the flag is set,
// the listed query parameters, and the body's BaseRequest when base is not null. The first
// mismatch is logged and gives null. The result points into sessions_, so use it only while the
// mutex is held.
WeChatService::Session* WeChatService::AuthenticateLocked(const Request& request, bool cookies,
                                                          const QueryChecks& query, const nlohmann::json* base,
                                                          const char* what) {
    // Cookies from all Cookie headers are gathered into one list. The length test matters because
    // comparing six characters alone would also accept a longer name such as Cookie2.
    std::vector<std::pair<std::string, std::string>> jar;
    for (const auto& header : request.headers)
        if (header.name.size() == 6 && strncasecmp(header.name.c_str(), "cookie", 6) == 0)
            for (auto& cookie : ParseCookieHeader(header.value)) jar.push_back(std::move(cookie));
    // When a name occurs twice the first one counts. An absent cookie gives nullopt, which is
    // distinct from an empty value.
    auto cookie = [&jar](const std::string& name) -> std::optional<std::string> {
        for (const auto& [key, value] : jar)
            if (key == name) return value;
        return std::nullopt;
    };

    std::string sid;
    // The sid that selects the session comes from the cookie if cookies are checked, otherwise
    // from BaseRequest. The checks further down hold the remaining values against that one
    // session.
    if (cookies) sid = cookie("wxsid").value_or("");
    else if (base && base->is_object() && (*base)["Sid"].is_string()) sid = (*base)["Sid"].get<std::string>();
    auto found = sessions_.find(sid);
    if (found == sessions_.end()) return Refuse(what, "no session with this wxsid"), nullptr;
    Session& session = found->second;
    if (session.dropped) return Refuse(what, "the session was dropped"), nullptr;

    if (cookies) {
        const std::pair<const char*, const std::string*> expected[] = {{"wxuin", &session.uin},
                                                                       {"wxsid", &session.sid},
                                                                       {"webwx_data_ticket", &session.dataTicket},
                                                                       {"webwx_auth_ticket", &session.authTicket}};
        // An empty optional compares unequal to every string, so a missing cookie is refused just
        // like a wrong one.
        for (const auto& [name, value] : expected)
            if (cookie(name) != *value) return Refuse(what, std::string("cookie ") + name + " missing or wrong"), nullptr;
    }
    // The values are decoded before comparing, as tickets may arrive percent-encoded. The last
    // alternative is the fallback, so a new Ticket kind needs its own case or it would be compared
    // with the pass ticket.
    for (const auto& [param, ticket] : query) {
        const std::string& expected = ticket == Ticket::Uin    ? session.uin
                                      : ticket == Ticket::Sid  ? session.sid
                                      : ticket == Ticket::Skey ? session.skey
                                                               : session.passTicket;
        if (DecodeQueryValue(request.QueryValue(param)) != expected)
            return Refuse(what, std::string("query ") + param + " missing or wrong"), nullptr;
    }
    if (base) {
        if (!base->is_object()) return Refuse(what, "no BaseRequest"), nullptr;
        const auto& uin = (*base)["Uin"];
        // Clients may send Uin as a number or as text: 2123456789 and "2123456789" both become the
        // same string. Other types become an empty string.
        std::string uinText = uin.is_number_unsigned() || uin.is_number_integer() ? std::to_string(uin.get<std::int64_t>())
                              : uin.is_string()                                    ? uin.get<std::string>()
                                                                                   : std::string();
        if (uinText != session.uin) return Refuse(what, "BaseRequest.Uin wrong"), nullptr;
        if (!(*base)["Sid"].is_string() || (*base)["Sid"] != session.sid)
            return Refuse(what, "BaseRequest.Sid wrong"), nullptr;
        if (!(*base)["Skey"].is_string() || (*base)["Skey"] != session.skey)
            return Refuse(what, "BaseRequest.Skey wrong"), nullptr;
        // The whole string must match: an e and exactly 15 digits, as in e123456789012345. The
        // pattern is static, so it is compiled once. The type test comes first because get would
        // throw on a value that is not a string.
        static const std::regex kDeviceId("e[0-9]{15}");
        if (!(*base)["DeviceID"].is_string() || !std::regex_match((*base)["DeviceID"].get<std::string>(), kDeviceId))
            return Refuse(what, "BaseRequest.DeviceID malformed"), nullptr;
    }
    return &session;
}

// OrderedJson keeps insertion order, so the order of these assignments is the order of the fields
// in the reply.
OrderedJson WeChatService::UserJsonLocked() const {
    OrderedJson user;
    user["Uin"] = std::stoll(accountUin_);
    user["UserName"] = accountUserName_;
    // The emoji is written as a span whose class holds its code point, U+1F426, so a client has to
    // convert the markup to show the name properly.
    user["NickName"] = "隼鸟<span class=\"emoji emoji1f426\"></span>";
    user["HeadImgUrl"] = "/cgi-bin/mmwebwx-bin/webwxgeticon?seq=1&username=" + accountUserName_ + "&skey=";
    user["RemarkName"] = "";
    user["PYInitial"] = "";
    user["PYQuanPin"] = "";
    user["RemarkPYInitial"] = "";
    user["RemarkPYQuanPin"] = "";
    user["HideInputBarFlag"] = 0;
    user["StarFriend"] = 0;
    user["Sex"] = 1;
    user["Signature"] = "每天都有好物推荐";
    user["AppAccountFlag"] = 0;
    user["VerifyFlag"] = 0;
    user["ContactFlag"] = 0;
    user["WebWxPluginSwitch"] = 0;
    user["HeadImgFlag"] = 1;
    user["SnsFlag"] = 17;
    return user;
}

// SyncKey (4 pairs) or SyncCheckKey (5 pairs) of the session as it stands.
OrderedJson WeChatService::SyncKeyJsonLocked(const Session& session, bool checkKey) const {
    OrderedJson list = OrderedJson::array();
    auto add = [&list](int key, std::uint64_t value) { list.push_back({{"Key", key}, {"Val", value}}); };
    add(1, session.messageKey);
    add(2, session.contactKey);
    add(3, session.profileKey);
    // Key 11 trails the message key by one: with messageKey 700, key 1 carries 700 and key 11
    // carries 699. The subtraction is unsigned, so messageKey has to be at least 1.
    if (checkKey) add(11, session.messageKey - 1);
    add(1000, session.timeKey);
    return {{"Count", list.size()}, {"List", list}};
}

// Sends the same top-level fields whether or not the session is accepted; a refusal has Ret 1101,
// an empty contact list and blank user data.
void WeChatService::Init(const Request& request, const ResponderPtr& responder) {
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const nlohmann::json* base = body.is_object() && body.contains("BaseRequest") ? &body["BaseRequest"] : nullptr;
    std::lock_guard lock(mutex_);
    // A body without BaseRequest is refused here and not passed on, because a null base tells
    // AuthenticateLocked to skip the body checks, and cookies and pass_ticket alone would then be
    // enough.
    Session* session = base ? AuthenticateLocked(request, true, {{"pass_ticket", Ticket::PassTicket}}, base, "webwxinit")
                            : (Refuse("webwxinit", "body has no BaseRequest"), nullptr);
    OrderedJson reply;
    reply["BaseResponse"] = BaseResponse(session ? 0 : 1101);
    // Starting from an explicit array makes an empty list print as [] and not as null.
    OrderedJson chats = OrderedJson::array();
    std::string chatSet;
    if (session) {
        for (const auto& contact : contacts_) {
            const std::string userName = contact.fields.value("UserName", "");
            // Contacts outside the address book and those with a non-zero VerifyFlag are left out;
            // a missing flag counts as 0.
            if (!contact.inAddressBook || contact.fields.value("VerifyFlag", 0) != 0) continue;
            chats.push_back(contact.fields);
            // Each name is followed by a comma, the last one too, so two contacts give "@a,@b,".
            chatSet += userName + ",";
        }
        // Runs after the loop and before Count is taken, so entries it adds to the list are
        // counted, but they do not appear in ChatSet.
        AnnounceUnsavedLocked(chats);
    }
    reply["Count"] = chats.size();
    reply["ContactList"] = chats;
    reply["SyncKey"] = session ? SyncKeyJsonLocked(*session, false) : OrderedJson{{"Count", 0}, {"List", OrderedJson::array()}};
    if (session) {
        reply["User"] = UserJsonLocked();
    } else {
        reply["User"] = {{"Uin", 0}, {"UserName", ""}, {"NickName", ""}, {"HeadImgUrl", ""}, {"Signature", ""}};
    }
    reply["ChatSet"] = chatSet;
    reply["SKey"] = session ? session->skey : "";
    reply["ClientVersion"] = session ? 637863984 : 0;
    reply["SystemTime"] = context_.NowSeconds();
    reply["GrayScale"] = 1;
    reply["InviteStartCount"] = 40;
    reply["MPSubscribeMsgCount"] = 0;
    reply["MPSubscribeMsgList"] = OrderedJson::array();
    reply["ClickReportInterval"] = 600000;
    responder->Send(JsonText(WxLayout(reply)));
}

// What every client sends once after webwxinit: Code 3 (initialised), from and
// to the account itself, a ClientMsgId.
void WeChatService::StatusNotify(const Request& request, const ResponderPtr& responder) {
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    const nlohmann::json* base = body.is_object() && body.contains("BaseRequest") ? &body["BaseRequest"] : nullptr;
    std::lock_guard lock(mutex_);
    Session* session = base ? AuthenticateLocked(request, true, {{"pass_ticket", Ticket::PassTicket}}, base,
                                                 "webwxstatusnotify")
                            : (Refuse("webwxstatusnotify", "body has no BaseRequest"), nullptr);
    // Two failures are told apart: 1101 means the session was not accepted, while 1 means a valid
    // session sent a badly shaped notification.
    int ret = session ? 0 : 1101;
    if (session) {
        const auto& clientMsgId = body["ClientMsgId"];
        // ClientMsgId may be an integer or a non-empty string. Both user names must equal the
        // account's own, so a name from elsewhere is turned down.
        const bool shaped = body["Code"] == 3 && body["FromUserName"] == accountUserName_ &&
                            body["ToUserName"] == accountUserName_ &&
                            (clientMsgId.is_number_integer() || (clientMsgId.is_string() && !clientMsgId.get<std::string>().empty()));
        if (!shaped) {
            Refuse("webwxstatusnotify", "Code, FromUserName, ToUserName or ClientMsgId wrong");
            ret = 1;
        }
    }
    OrderedJson reply;
    reply["BaseResponse"] = BaseResponse(ret);
    // Only an accepted notification gets an id. The id is made for this reply alone; nothing is
    // stored or queued.
    reply["MsgID"] = ret == 0 ? NewMsgId() : "";
    responder->Send(JsonText(WxLayout(reply)));
}

}  // namespace kestrin::sim
