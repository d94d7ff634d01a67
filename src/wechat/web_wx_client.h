#pragma once
#include <atomic>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "data/clock.h"
#include "data/outcome.h"
#include "net/http_engine.h"
#include "platform/secret_seal.h"
#include "wechat/account_ports.h"
#include "wechat/backoff.h"
#include "wechat/message_sender.h"
#include "wechat/send_pacer.h"
#include "wechat/sent_message_ids.h"
#include "wechat/wx_records.h"
#include "wechat/wx_session.h"

namespace kestrin::net {
class HttpRequestObject;
}

namespace kestrin::wechat {

// The WeChat web client: one instance holds one web session and may be used
// by several threads at once. The session fields sit behind one lock and are
// only handed out as whole copies; syncKey has a lock of its own that keeps
// its writers (InitSession, SyncMessages) apart. Every operation takes a stop
// token that aborts its requests at once, long-polls included.
class WebWxClient final : public MessageSender, public FriendRequests, public OwnSends {
public:
    // Kept files (in dataDir): wx.data (sealed session), head.img (avatar),
    // 123.txt (the last contact-list reply).
    WebWxClient(const net::HttpEngine& engine, WebWxEndpoints endpoints, platform::SecretSeal& seal,
                std::filesystem::path dataDir, const Clock& clock);
    WebWxClient(const WebWxClient&) = delete;
    WebWxClient& operator=(const WebWxClient&) = delete;

    // --- login and session files ---
    // Writes wx.data (sealed) and head.img; false when either could not be
    // written (nothing is ever written in the clear).
    bool SaveSession();
    // Reads them back; a missing or unreadable wx.data, or one that is not
    // eight lines, leaves the ticket fields as they were.
    void LoadSession();
    std::string GetHeadImage() const;
    // The QR picture as the server sent it; sets uuid. Fails (nothing set)
    // when jslogin gave no uuid.
    Result<std::string> GetLoginQrCode(std::stop_token stop = {});
    // One long-poll of the login state; fails on no reply or a stop.
    Result<LoginPoll> PollLogin(std::stop_token stop = {});
    // Asks the phone of the stored session's account (its uin and cookies) to
    // confirm a new login; the uuid to poll, also set as the session's uuid.
    Result<std::string> RequestPushLogin(std::stop_token stop = {});
    // Reads the session tickets of a confirmed login. A refusal carries the
    // server's own <message> (kind Refused, or SessionLost for 1100-1102).
    Outcome FetchTickets(std::stop_token stop = {});

    // --- initialisation and contacts ---
    // A live session gives its account (a non-empty nickName) and is saved;
    // anything else fails with SessionLost (or Transport/Stopped).
    Result<WxAccount> InitSession(std::stop_token stop = {});
    // Tells the server the client has initialised (Code 3), as every client
    // does once after webwxinit.
    Outcome NotifyStatus(std::stop_token stop = {});
    // The whole address book, page by page; an empty or unreadable list gives
    // one empty record. A page that cannot be fetched fails the whole read.
    Result<std::vector<WxContact>> GetContacts(std::stop_token stop = {});
    // Contacts by user name (webwxbatchgetcontact), in batches the server takes;
    // names it does not know are left out.
    Result<std::vector<WxContact>> GetContactsByName(const std::vector<std::string>& userNames,
                                                     std::stop_token stop = {});
    // What webwxinit and the syncs said about contacts since the last call.
    ContactNews TakeContactNews();

    // --- synchronisation ---
    // Failed (with its reason in *fault when given) for no reply, a 5xx, a
    // reply without a retcode, or a retcode the service gives for no session
    // state; the caller asks again later (bot::RunMonitorLoop backs off).
    SyncCheck CheckSync(std::stop_token stop = {}, std::string* fault = nullptr);
    // The new messages (blank records dropped). A reply that cannot be read
    // fails with BadReply and keeps the sync key it was asked with.
    Result<std::vector<WxMessage>> SyncMessages(std::stop_token stop = {});

    // --- sending and friends ---
    // Each CRLF of text reaches the chat as one line feed. Every text and
    // picture send waits for the account's pacer; one refused as too frequent,
    // or whose answer is lost, garbled or cut, is tried again with the same
    // LocalID / ClientMsgId until the server takes or refuses it, the stop
    // token ends it, or it has had SendPace::giveUpTries tries over at least
    // giveUpAfter. A failure says why: TooFrequent (ret 1205), TooLarge (a
    // picture over what the server takes), Transport, BadReply, SessionLost
    // (1100-1102), Refused with the ret.
    Result<SentMessage> SendText(std::string_view text, std::string_view toUserName,
                                 std::stop_token stop = {}) override;
    Result<SentMessage> SendImage(std::string_view toUserName, std::string_view picture,
                                  std::stop_token stop = {}) override;
    Outcome VerifyUser(std::string_view userName, std::string_view ticket, std::stop_token stop = {}) override;
    // Staying logged in over a drop (the session driver's re-login), so that a
    // posting run keeps its place. While armed, a text or picture send that
    // meets a lost session waits for the re-login and goes again in the new
    // session, under the same ClientMsgId; while held (the session is down and
    // being logged into again), sends wait before they start. Unarmed, a send
    // to a lost session fails with SessionLost.
    void ArmRelogin(bool armed);
    void HoldSends();
    // restored: logged in again, so the sends that met the drop go again;
    // otherwise they fail as they met it.
    void ResumeSends(bool restored);
    // Every login gives the contacts new user names: after a re-login, sends
    // addressed to a name of an earlier session go to its new one (old -> new).
    void RenameUsers(const std::map<std::string, std::string>& renamed);
    // The name a send addressed to userName goes to now.
    std::string CurrentUserName(std::string_view userName) const;
    // The account's one sending pace, shared through send_pace.txt in the
    // data directory with every other process of the account.
    SendPacer& Pacer() { return pacer_; }
    // Whether msgId is the server's id of one of this client's own text or
    // picture sends (see SentMessageIds).
    bool SentByThisClient(std::string_view msgId, std::stop_token stop = {}) const override {
        return sentIds_.Contains(msgId, stop);
    }

    // Where the client says that a server it keeps asking (the address book
    // here, synccheck and webwxsync in bot::RunMonitorLoop) began to fail,
    // and that it answers again: one line each. Unset, nothing is said.
    void SetFaultLog(std::function<void(std::string_view)> log);
    void LogFault(std::string_view line) const;
    // The pauses before a failing request is asked again (tests shorten them).
    void SetBackoffPolicy(BackoffPolicy policy);
    BackoffPolicy BackoffPolicyNow() const;
    const Clock& GetClock() const { return clock_; }

    // A copy of every session field, each whole.
    WxSession Session() const;
    const WebWxEndpoints& Endpoints() const { return endpoints_; }
    const std::filesystem::path& DataDir() const { return dataDir_; }

private:
    // Stopped, Transport (no reply, or a 5xx status) or success for the
    // request's last exchange.
    static Outcome ExchangeOutcome(const net::HttpRequestObject& request, std::stop_token stop);
    // The user agent of the login mode; WithAgent adds it to a SetHeaders
    // block in desktop mode (web mode keeps the defaults byte for byte).
    std::string_view UserAgent() const;
    std::string WithAgent(std::string_view headerBlock = {}) const;
    void MergeReplyCookies(std::string incoming);
    // Runs attempt through the pacer, again after a "too frequent" refusal or
    // a lost or unreadable answer, until the pace's bound on tries and time.
    Outcome SendPaced(const std::function<Outcome()>& attempt, std::stop_token stop);
    // The picture's MediaId, uploaded in parts of kUploadChunkBytes under
    // deviceId, the DeviceID its send then names as the page does.
    Result<std::string> UploadPicture(std::string_view toUserName, std::string_view picture,
                                      std::string_view deviceId, std::stop_token stop);
    void AddContactNews(std::vector<WxContact> changed, std::vector<std::string> recentChats);
    void SetSyncKey(std::string syncKey);
    std::string SyncKey() const;
    std::filesystem::path FilePath(std::string_view name) const { return dataDir_ / std::string(name); }

    const net::HttpEngine& engine_;
    const WebWxEndpoints endpoints_;
    platform::SecretSeal& seal_;
    const std::filesystem::path dataDir_;
    const Clock& clock_;

    mutable std::mutex mutex_;      // every field of session_ but syncKey
    WxSession session_;
    mutable std::mutex syncLock_;   // syncKey_; taken before mutex_ when both are needed
    std::string syncKey_;
    // Waits while sends are held; false when stopped first.
    bool WaitUntilSendsAllowed(std::stop_token stop) const;
    // How many re-logins have let held sends go again.
    std::uint64_t Restores() const;
    // For a send begun at restoresAtStart that met a lost session: true once a
    // re-login since then lets it go again; false when none comes (unarmed, no
    // drop confirmed by the monitor in time, the re-login failed, stopped).
    bool AwaitRelogin(std::uint64_t restoresAtStart, std::stop_token stop) const;
    // send, and again after each re-login it waited for (a bounded number).
    Outcome AcrossRelogins(const std::function<Outcome()>& send, std::stop_token stop);
    Outcome SendImageOnce(std::string_view addressedTo, std::string_view picture, const std::string& messageId,
                          SentMessage& sent, std::stop_token stop);

    std::mutex fileMutex_;          // wx.data and head.img describe one session
    SentMessageIds sentIds_;
    mutable std::mutex holdMutex_;
    mutable std::condition_variable_any holdChanged_;
    bool sendsHeld_ = false;
    bool reloginArmed_ = false;
    std::uint64_t restores_ = 0;
    std::map<std::string, std::string, std::less<>> renamed_;  // user names of earlier sessions -> now
    SendPacer pacer_;
    // synccheck answers in a row whose first reply was 1102 (the monitor's thread).
    std::atomic<int> first1102Streak_{0};
    std::mutex newsMutex_;
    ContactNews news_;
    mutable std::mutex faultMutex_;
    std::function<void(std::string_view)> faultLog_;
    BackoffPolicy backoffPolicy_;
};

}  // namespace kestrin::wechat
