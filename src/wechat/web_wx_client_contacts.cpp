// webwxinit, the address book page by page, and contacts looked up by name.
#include <algorithm>
#include <iterator>
#include <utility>

#include "data/encoding.h"
#include "net/http_request_object.h"
#include "platform/atomic_file.h"
#include "wechat/backoff.h"
#include "wechat/web_wx_client.h"
#include "wechat/wx_protocol.h"

namespace kestrin::wechat {
namespace {

// A server that kept handing out pages would otherwise hold the login forever.
constexpr int kMostContactPages = 100;
// Tries of one page that comes back lost or garbled (about half a minute of pauses).
constexpr int kContactPageTries = 6;

std::string JsonPostHeaders(std::string_view host, std::string_view userAgent) {
    return "Host: " + std::string(host) +
           "\r\nConnection: keep-alive\r\nAccept: application/json, text/plain, */*\r\nUser-Agent: " +
           std::string(userAgent) + "\r\nContent-Type: application/json;charset=UTF-8\r\nReferer: https://" +
           std::string(host) + "/";
}

}  // namespace

Result<WxAccount> WebWxClient::InitSession(std::stop_token stop) {
    const WxSession s = Session();
    net::HttpRequestObject request(engine_, stop);
    request.Open("POST", "https://" + s.webHost + "/cgi-bin/mmwebwx-bin/webwxinit?r=-1747024806&lang=zh_CN&pass_ticket=" +
                                 QueryValue(s.passTicket));
    request.SetHeadersRaw(JsonPostHeaders(endpoints_.primaryHost, UserAgent()));
    request.SetCookie(s.sessionCookies);
    request.Send(InitBody(s.wxuin, s.wxsid, s.skey, NewDeviceId()));
    MergeReplyCookies(request.GetResponseCookies());
    Outcome exchanged = ExchangeOutcome(request, stop);
    InitReply reply = ParseInitReply(request.GetBodyText());
    // The recent chats: groups outside the address book among them.
    std::vector<std::string> recentChats;
    for (const WxContact& contact : reply.contacts) recentChats.push_back(contact.userName);
    AddContactNews({}, std::move(recentChats));

    WxAccount account;
    {
        std::lock_guard lock(mutex_);
        // A faulted or unreadable reply names no account: the one already
        // known stays, or every send after it would go out from nobody.
        if (exchanged && !reply.nickName.empty()) {
            session_.nickName = reply.nickName;
            session_.userName = reply.userName;
            session_.signature = reply.signature;
            session_.clientVersion = reply.clientVersion;
        }
        account = {reply.nickName, reply.signature, session_.skey};
    }
    // Only an init that names the account starts the sync key afresh: a
    // faulted one keeps the place the session had.
    if (exchanged && !reply.nickName.empty() && !reply.syncKey.empty()) {
        std::lock_guard sync(syncLock_);
        syncKey_ = reply.syncKey;
    }
    if (!exchanged) return {std::move(exchanged), {}};
    if (account.nickName.empty()) {
        Outcome lost = reply.outcome.Ok() ? Outcome::Failure(FailureKind::SessionLost, "webwxinit gave no account")
                                          : std::move(reply.outcome);
        return {std::move(lost), {}};
    }
    SaveSession();
    return {Outcome::Success(), std::move(account)};
}

Result<std::vector<WxContact>> WebWxClient::GetContacts(std::stop_token stop) {
    std::vector<WxContact> contacts;
    std::string seq = "0";
    Backoff backoff(clock_, BackoffPolicyNow());
    for (int page = 0; page < kMostContactPages;) {
        const WxSession s = Session();
        net::HttpRequestObject request(engine_, stop);
        request.Open("GET", "https://" + s.webHost + "/cgi-bin/mmwebwx-bin/webwxgetcontact?pass_ticket=" +
                                    QueryValue(s.passTicket) + "&r=" + TimestampText(clock_, true) + "&seq=" + seq +
                                    "&skey=" + QueryValue(s.skey));
        request.SetHeaders(WithAgent());
        request.SetCookie(s.sessionCookies);
        request.Send();
        MergeReplyCookies(request.GetResponseCookies());
        Outcome outcome = ExchangeOutcome(request, stop);
        ContactPage parsed;
        std::string reply;
        if (outcome) {
            reply = request.GetBodyText();
            parsed = ParseContactPage(reply);
            outcome = parsed.outcome;
        }
        if (stop.stop_requested()) return {Outcome::Failure(FailureKind::Stopped, ""), {}};
        // A page lost or garbled on the way is asked again, later each time;
        // the server's own refusal (a signed-out session) is final.
        if (outcome.kind == FailureKind::Transport || outcome.kind == FailureKind::BadReply) {
            if (backoff.Failures() == 0) LogFault("——读取通讯录出错，稍后重试：" + outcome.Describe());
            const auto pause = backoff.Failed();
            if (backoff.Failures() >= kContactPageTries) {
                outcome.errorText = "webwxgetcontact page " + std::to_string(page + 1) + ": " + outcome.errorText +
                                    " (" + backoff.Summary() + ")";
                return {std::move(outcome), {}};
            }
            if (!PauseOrStop(stop, pause)) return {Outcome::Failure(FailureKind::Stopped, ""), {}};
            continue;
        }
        if (!outcome) return {std::move(outcome), {}};
        if (backoff.Failures() > 0) LogFault("——读取通讯录已恢复（" + backoff.Summary() + "）");
        backoff.Succeeded();
        // A copy of the last reply, in the Windows version's code page.
        platform::WriteFileAtomically(FilePath("123.txt"), Utf8ToGb18030(reply).value_or(reply));
        std::move(parsed.contacts.begin(), parsed.contacts.end(), std::back_inserter(contacts));
        if (parsed.nextSeq.empty() || parsed.nextSeq == seq) break;
        seq = std::move(parsed.nextSeq);
        ++page;
    }
    // As the single list always did: nothing read gives one empty record.
    if (contacts.empty()) contacts.resize(1);
    return {Outcome::Success(), std::move(contacts)};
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
        request.SetHeaders(WithAgent());
        request.SetCookie(s.sessionCookies);
        request.Send(BatchContactBody(BaseRequest(s.wxuin, s.wxsid, s.skey, NewDeviceId()), batch));
        MergeReplyCookies(request.GetResponseCookies());
        if (Outcome failed = ExchangeOutcome(request, stop); !failed) return {std::move(failed), {}};
        BatchContacts parsed = ParseBatchContacts(request.GetBodyText());
        if (!parsed.outcome) {
            parsed.outcome.errorText = "webwxbatchgetcontact: " + parsed.outcome.errorText;
            return {std::move(parsed.outcome), {}};
        }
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
