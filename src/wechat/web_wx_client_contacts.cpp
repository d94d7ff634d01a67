// webwxinit, the address book page by page, and contacts looked up by name.
#include <algorithm>
#include <iterator>
#include <utility>

#include "data/encoding.h"
#include "net/http_request_object.h"
#include "platform/atomic_file.h"
#include "wechat/web_wx_client.h"
#include "wechat/wx_protocol.h"

namespace kestrin::wechat {
namespace {

// A server that kept handing out pages would otherwise hold the login forever.
constexpr int kMostContactPages = 100;

std::string JsonPostHeaders(std::string_view host) {
    return "Host: " + std::string(host) +
           "\r\nConnection: keep-alive\r\nAccept: application/json, text/plain, */*\r\nUser-Agent: " +
           std::string(kChromeUserAgent) + "\r\nContent-Type: application/json;charset=UTF-8\r\nReferer: https://" +
           std::string(host) + "/";
}

}  // namespace

void WebWxClient::InitSession(std::string& nickName, std::string& signature, std::string& skey,
                              std::stop_token stop) {
    const WxSession s = Session();
    net::HttpRequestObject request(engine_, stop);
    request.Open("POST", "https://" + s.webHost + "/cgi-bin/mmwebwx-bin/webwxinit?r=-1747024806&lang=zh_CN&pass_ticket=" +
                                 QueryValue(s.passTicket));
    request.SetHeadersRaw(JsonPostHeaders(endpoints_.primaryHost));
    request.SetCookie(s.sessionCookies);
    request.Send(InitBody(s.wxuin, s.wxsid, s.skey, NewDeviceId()));
    MergeReplyCookies(request.GetResponseCookies());
    const std::string body = request.GetBodyText();
    const InitReply reply = ParseInitReply(body);
    std::vector<std::string> recentChats;
    for (const WxContact& contact : ParseInitContacts(body)) recentChats.push_back(contact.userName);
    AddContactNews({}, std::move(recentChats));

    {
        std::lock_guard lock(mutex_);
        session_.nickName = reply.nickName;
        session_.userName = reply.userName;
        session_.signature = reply.signature;
        session_.clientVersion = reply.clientVersion;
        skey = session_.skey;
    }
    nickName = reply.nickName;
    signature = reply.signature;

    std::lock_guard sync(syncLock_);
    syncKey_ = reply.syncKey;
    if (!nickName.empty()) SaveSession();
}

void WebWxClient::GetContacts(std::vector<WxContact>& contacts, std::stop_token stop) {
    contacts.clear();
    std::string seq = "0";
    for (int page = 0; page < kMostContactPages; ++page) {
        const WxSession s = Session();
        net::HttpRequestObject request(engine_, stop);
        request.Open("GET", "https://" + s.webHost + "/cgi-bin/mmwebwx-bin/webwxgetcontact?pass_ticket=" +
                                    QueryValue(s.passTicket) + "&r=" + TimestampText(clock_, true) + "&seq=" + seq +
                                    "&skey=" + QueryValue(s.skey));
        request.SetHeaders();
        request.SetCookie(s.sessionCookies);
        request.Send();
        MergeReplyCookies(request.GetResponseCookies());
        const std::string reply = request.GetBodyText();
        // A copy of the last reply, in the Windows version's code page.
        platform::WriteFileAtomically(FilePath("123.txt"), Utf8ToGb18030(reply).value_or(reply));
        ContactPage parsed = ParseContactPage(reply);
        std::move(parsed.contacts.begin(), parsed.contacts.end(), std::back_inserter(contacts));
        if (stop.stop_requested() || parsed.nextSeq.empty() || parsed.nextSeq == seq) break;
        seq = std::move(parsed.nextSeq);
    }
    // As the single list always did: nothing read gives one empty record.
    if (contacts.empty()) contacts.resize(1);
}

Result<std::vector<WxContact>> WebWxClient::GetContactsByName(const std::vector<std::string>& userNames,
                                                              std::stop_token stop) {
    std::vector<WxContact> found;
    for (std::size_t start = 0; start < userNames.size(); start += kBatchContactLimit) {
        const auto first = userNames.begin() + static_cast<std::ptrdiff_t>(start);
        const std::vector<std::string> batch(
                first, first + static_cast<std::ptrdiff_t>(std::min(kBatchContactLimit, userNames.size() - start)));
        const WxSession s = Session();
        net::HttpRequestObject request(engine_, stop);
        request.Open("POST", "https://" + s.webHost + "/cgi-bin/mmwebwx-bin/webwxbatchgetcontact?type=ex&r=" +
                                     TimestampText(clock_, true) + "&lang=zh_CN&pass_ticket=" + QueryValue(s.passTicket));
        request.SetHeaders();
        request.SetCookie(s.sessionCookies);
        request.Send(BatchContactBody(BaseRequest(s.wxuin, s.wxsid, s.skey, NewDeviceId()), batch));
        MergeReplyCookies(request.GetResponseCookies());
        if (stop.stop_requested()) return {Outcome::Failure(FailureKind::Stopped, ""), {}};
        if (!request.Reply().Ok()) return {Outcome::Failure(FailureKind::Transport, request.Reply().errorText), {}};
        BatchContacts parsed = ParseBatchContacts(request.GetBodyText());
        if (parsed.ret != 0)
            return {Outcome::Failure(parsed.ret < 0 ? FailureKind::BadReply : FailureKind::Refused,
                                     "webwxbatchgetcontact: ret " + std::to_string(parsed.ret)),
                    {}};
        std::move(parsed.contacts.begin(), parsed.contacts.end(), std::back_inserter(found));
    }
    return {Outcome::Success(), std::move(found)};
}

ContactNews WebWxClient::TakeContactNews() {
    std::lock_guard lock(newsMutex_);
    return std::exchange(news_, {});
}

void WebWxClient::AddContactNews(std::vector<WxContact> changed, std::vector<std::string> recentChats) {
    if (changed.empty() && recentChats.empty()) return;
    std::lock_guard lock(newsMutex_);
    std::move(changed.begin(), changed.end(), std::back_inserter(news_.changed));
    std::move(recentChats.begin(), recentChats.end(), std::back_inserter(news_.recentChats));
}

}  // namespace kestrin::wechat
