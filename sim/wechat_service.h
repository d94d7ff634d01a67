#pragma once
// The WeChat web servers: QR login, session tickets, contacts, synccheck/webwxsync
// with a message queue, sending, picture upload and friend verification. Every
// session request is checked as the real server checks it.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service.h"
#include "sim_context.h"

namespace kestrin::sim {

using OrderedJson = nlohmann::ordered_json;

struct WeChatOptions {
    double autoLoginSeconds = -1;  // < 0: scans wait for POST /_sim/scan and /_sim/confirm
    double longPollSeconds = 1;    // how long the login poll and synccheck are held
};

// Replies laid out as the web server writes them: LF after "{" and after each member,
// no indentation, "}" LF "," LF after a nested object.
std::string WxLayout(const OrderedJson& value);

class WeChatService : public Service {
public:
    WeChatService(SimContext& context, WeChatOptions options);
    ~WeChatService() override;
    static std::vector<std::string> Hosts();

    bool Handle(const Request& request, const ResponderPtr& responder) override;
    void Reset() override;
    // Keys: "refusePlainWeb" (bool, default true: a login without the desktop
    // mode is refused with ret 1203), "qrLifetimeSeconds" (a login uuid expires
    // after that long; 0 never), "sessionLifetimeSeconds" (a session drops after
    // that long; 0 never), "kickRetcode" ("1101" default, or "1100"/"1102": what
    // synccheck answers a dropped or unknown session), "stuckSelector" (bool: synccheck answers a raised
    // selector at once while webwxsync brings nothing), "refusePushLogin" (bool),
    // "contacts" (array of MemberList-shaped objects; "saved": false (or the older
    // "InAddressBook": false) keeps a group out of webwxgetcontact, and "announce" says
    // how the account learns of it: "init", "sync" (ModContactList), "notify" (the
    // status-notify list) or "message" (only as a sender)), "contactPageSize" (contacts
    // per webwxgetcontact page; 0 one page), "blockedLogin" (bool), "longPollSeconds"
    // (number), "sendIntervalMs" (sends closer together than this get Ret 1205),
    // "sendsPerMinuteLimit" (sends past it within a minute get Ret 1205; 0 no limit),
    // "banSendsPerMinute" (past it the account is banned: every later request answers
    // 1102; 0 never), "uploadChunkBytes" (largest upload part), "uploadMaxBytes" (largest
    // picture), "echoSends" (bool: every accepted send comes back through webwxsync with
    // the same MsgId, as the real server echoes an account's own messages),
    // "sendReplyFaults" (array of "garbage", "cut", "truncate", "close": each spoils
    // the answer to the next send, which the server has taken all the same),
    // "userNamesPerLogin" (bool, default true: every login after the first since a reset
    // gives each contact a new user name, and a send to a name of an earlier login is
    // refused with Ret 1).
    void Configure(const nlohmann::json& config) override;
    int LoseSessions() override { return DropSession(); }
    void ListIssued(nlohmann::json& secrets) override;

private:
    struct Contact {
        OrderedJson fields;  // MemberList shape
        bool inAddressBook = true;
        std::string announce = "sync";  // how a group outside the address book is made known
        std::string memberUserName;  // who speaks in a group by default
    };
    struct Login {
        enum class State { Waiting, Scanned, Confirmed, Used } state = State::Waiting;
        bool desktop = false;      // jslogin's redirect_uri asked for the desktop mode
        bool pushed = false;       // started by webwxpushloginurl: waits for the phone, no scan
        bool autoArmed = false;    // --auto-login's scan and confirm are scheduled
        std::int64_t created = 0;  // milliseconds
        bool scanReported = false;
        std::string ticket;
        std::int64_t scanTime = 0;
        ResponderPtr heldPoll;
        Timers::Handle pollTimer;
    };
    struct Session {
        std::string uin, sid, skey, passTicket, dataTicket, authTicket, visitorId;
        std::string webHost, pushHost;  // host names, no port
        bool dropped = false;
        bool desktop = false;  // opened by a desktop-mode login
        Timers::Handle lifeTimer;  // sessionLifetimeSeconds
        std::uint64_t messageKey = 0, contactKey = 0, profileKey = 0, timeKey = 0;
        ResponderPtr heldSync;
        Timers::Handle syncTimer;
        std::set<std::string> mediaIds;
        // Chunked uploads under way, by ClientMediaId.
        struct Upload {
            std::string data, md5, toUserName;
            std::int64_t chunks = 0, next = 0;  // how many, and the one expected next
        };
        std::map<std::int64_t, Upload> uploads;
    };
    struct FriendRequest {
        std::string userName, nickName;
    };
    enum class Ticket { Uin, Sid, Skey, PassTicket };
    using QueryChecks = std::vector<std::pair<const char*, Ticket>>;

    // wechat_login.cpp
    void RootPage(const ResponderPtr& responder);
    void JsLogin(const Request& request, const ResponderPtr& responder);
    void QrCode(const Request& request, const ResponderPtr& responder);
    void LoginPoll(const Request& request, const ResponderPtr& responder);
    void NewLoginPage(const Request& request, const ResponderPtr& responder);
    bool Scan(std::string uuid, std::string* error);
    bool Confirm(std::string uuid, std::string* error);
    void AnswerPollLocked(Login& login, const std::string& uuid);
    std::string LatestUuidLocked() const;
    // A waiting or scanned login whose code outlived qrLifetimeSeconds.
    bool ExpiredLocked(const Login& login) const;
    std::string NewUuidLocked();
    // --auto-login: the scan and confirmation, once per uuid, from the first
    // fetch of its picture or its first poll (a client may draw the code itself).
    void ArmAutoLoginLocked(const std::string& uuid);
    // wechat_push_login.cpp
    void PushLogin(const Request& request, const ResponderPtr& responder);
    void StartSessionClockLocked(Session& session);

    // wechat_session.cpp
    Session* AuthenticateLocked(const Request& request, bool cookies, const QueryChecks& query,
                                const nlohmann::json* baseRequest, const char* what);
    void Init(const Request& request, const ResponderPtr& responder);
    void GetContact(const Request& request, const ResponderPtr& responder);
    OrderedJson UserJsonLocked() const;
    void StatusNotify(const Request& request, const ResponderPtr& responder);
    OrderedJson SyncKeyJsonLocked(const Session& session, bool checkKey) const;
    void LoadDefaultContactsLocked();
    // A MemberList entry: every field the server writes, the given ones taken over.
    Contact MakeContactLocked(const nlohmann::json& given);
    const Contact* FindContactLocked(const std::string& userNameOrNick) const;
    // New user names for every contact but the fixed ones (filehelper), as each login gives.
    void RenameContactsLocked();
    // A user name a send may go to: the account's own, or a contact's of this login.
    bool KnownUserNameLocked(const std::string& userName) const;

    // wechat_sync.cpp
    void SyncCheck(const Request& request, const ResponderPtr& responder);
    void Sync(const Request& request, const ResponderPtr& responder);
    void AnswerSyncCheckLocked(Session& session, const char* retcode, const char* selector);
    bool QueueMessage(const nlohmann::json& spec, std::string* msgId, std::string* error);
    void QueueRawLocked(OrderedJson message);
    // An AddMsgList entry: every field the server writes, these as given.
    struct AddMsg {
        std::string msgId, from, to;
        int type = 1;
        std::string content;
        int imgStatus = 1;
        std::string fileName, mediaId, url;
        int appMsgType = 0;
        OrderedJson recommend;  // null: the blank one
        int statusNotifyCode = 0;
        std::string statusNotifyUserName;
    };
    void QueueAddMsgLocked(const AddMsg& fields);
    static OrderedJson BlankRecommendInfo();
    int DropSession();  // how many sessions were live

    // wechat_send.cpp
    void SendMsg(const Request& request, const ResponderPtr& responder);
    void UploadOptions(const Request& request, const ResponderPtr& responder);
    void Upload(const Request& request, const ResponderPtr& responder);
    void SendMsgImg(const Request& request, const ResponderPtr& responder);
    // Ret of a send body's Msg: 0, 1 when malformed, 1205 when sent too fast.
    int CheckMsgLocked(const nlohmann::json& body, int type, const Session& session);
    void EchoSendLocked(const nlohmann::json& msg, int type, const std::string& msgId);

    // wechat_contacts.cpp
    void BatchGetContact(const Request& request, const ResponderPtr& responder);
    // Groups outside the address book made known at login, by their "announce".
    void AnnounceUnsavedLocked(OrderedJson& initContacts);
    bool Rename(const nlohmann::json& body, std::string* error);
    // POST /_sim/contacts: each contact's user name of this login and the names it goes by.
    OrderedJson ContactsReportLocked() const;
    static bool IsGroupName(const std::string& userName) { return userName.rfind("@@", 0) == 0; }

    // wechat_pace.cpp: the account's send rate, the ban and repeated sends.
    // Ret of an accepted or refused send; msgId receives the server's id (the
    // first one's when the ClientMsgId was seen before, *repeat then true).
    int AdmitSendLocked(const nlohmann::json& msg, int type, std::string* msgId, bool* repeat);
    // A Msg's LocalID or ClientMsgId as decimal digits: the web page sends a text of digits,
    // other clients a JSON number, and the service takes both; "" for anything else.
    static std::string MessageIdText(const nlohmann::json& msg, const char* key);
    // GET /_sim/sends: the sends the account got through, and the refusals.
    OrderedJson SendsReportLocked() const;
    // Answers every request of a banned account; false when not banned.
    bool AnswerBannedLocked(const Request& request, const ResponderPtr& responder);

    // wechat_verify.cpp
    void VerifyUser(const Request& request, const ResponderPtr& responder);

    // wechat_chatty.cpp
    void ChattyTick();

    bool Control(const Request& request, const ResponderPtr& responder);
    std::string NewMsgId();

    SimContext& context_;
    WeChatOptions options_;
    std::mutex mutex_;
    bool blockedLogin_ = false;
    double longPollSeconds_;
    std::string accountUin_, accountUserName_;
    std::vector<Contact> contacts_;
    std::deque<OrderedJson> queue_;  // AddMsgList entries not yet synced
    std::map<std::string, FriendRequest> friendRequests_;  // by ticket
    std::map<std::string, Login> logins_;                  // by uuid
    std::vector<std::string> uuidOrder_;
    std::map<std::string, Session> sessions_;  // by sid
    std::vector<Timers::Handle> autoTimers_;
    Timers::Handle chattyTimer_;
    int sendIntervalMs_ = 0;  // sends closer together than this get Ret 1205
    std::int64_t lastSendMs_ = 0;
    int contactPageSize_ = kDefaultContactPageSize;
    int sendsPerMinuteLimit_ = kDefaultSendsPerMinuteLimit;
    int banSendsPerMinute_ = kDefaultBanSendsPerMinute;
    std::size_t uploadChunkBytes_ = kDefaultUploadChunkBytes;
    std::size_t uploadMaxBytes_ = kDefaultUploadMaxBytes;
    std::int64_t sendRateWindowMs_ = kDefaultSendRateWindowMs;  // the "minute" of both limits
    std::int64_t tooFrequentAfterSends_ = -1;  // one 1205 after this many more accepted sends; -1 off
    std::deque<std::int64_t> sendTimesMs_;  // every send asked for in the last window
    bool banned_ = false;
    // What went through, for GET /_sim/sends: time, to, type, ClientMsgId, MsgID, content.
    struct AcceptedSend {
        std::int64_t timeMs = 0;
        std::string to, clientMsgId, msgId, content;
        int type = 1;
    };
    std::vector<AcceptedSend> acceptedSends_;
    int tooFrequentAnswers_ = 0, repeatedSends_ = 0;
    std::map<std::string, std::string> sentByClientMsgId_;  // ClientMsgId -> MsgID
    std::deque<std::string> clientMsgIdOrder_;              // oldest first, to bound the map
    std::vector<OrderedJson> pendingMods_;                  // ModContactList entries not yet synced
    bool modsToWake_ = false;  // a rename among them: synccheck says so (login's own wait for the next sync)
    std::deque<std::string> sendReplyFaults_;  // how the answers to the next sends are spoiled
    // The answer to a send, spoiled by the next of sendReplyFaults_ if any.
    void AnswerSendLocked(const ResponderPtr& responder, Response response);

public:
    static constexpr int kDefaultContactPageSize = 100;
    static constexpr int kDefaultSendsPerMinuteLimit = 60;
    static constexpr int kDefaultBanSendsPerMinute = 300;
    static constexpr std::int64_t kDefaultSendRateWindowMs = 60'000;
    static constexpr std::size_t kDefaultUploadChunkBytes = 524288;
    static constexpr std::size_t kDefaultUploadMaxBytes = 20u << 20;
    bool echoSends_ = false;
    bool refusePlainWeb_ = true;
    bool refusePushLogin_ = false;
    double qrLifetimeSeconds_ = 0;
    double sessionLifetimeSeconds_ = 0;
    std::string kickRetcode_ = "1101";  // what a dropped session's synccheck answers
    bool stuckSelector_ = false;
    bool userNamesPerLogin_ = true;
    // The first login since a reset hands out the names as configured; every later one renames.
    bool namesHandedOut_ = false;
};

}  // namespace kestrin::sim
