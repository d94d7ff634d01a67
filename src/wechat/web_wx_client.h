#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "data/clock.h"
#include "data/outcome.h"
#include "net/http_engine.h"
#include "platform/secret_seal.h"
#include "wechat/send_pacer.h"
#include "wechat/sent_message_ids.h"
#include "wechat/wx_records.h"
#include "wechat/wx_session.h"

namespace kestrin::wechat {

// The WeChat web client: one instance holds one web session and may be used
// by several threads at once. The session fields sit behind one lock and are
// only handed out as whole copies; syncKey has a lock of its own that keeps
// its writers (InitSession, SyncMessages) apart. Every operation takes a stop
// token that aborts its requests at once, long-polls included.
class WebWxClient {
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
    // The QR picture as the server sent it; sets uuid.
    std::string GetLoginQrCode(std::stop_token stop = {});
    // 0 waiting (or any other reply), 1 scanned (avatar set), 2 confirmed.
    // code, when given, receives the server's own code (400: the QR code expired).
    int PollLogin(std::string& avatar, std::stop_token stop = {}, int* code = nullptr);
    bool FetchTickets(std::stop_token stop = {});

    // --- initialisation and contacts ---
    // A non-empty nickName means the session is live; it is then saved.
    void InitSession(std::string& nickName, std::string& signature, std::string& skey, std::stop_token stop = {});
    // The whole address book, page by page; an empty or unreadable list gives
    // one empty record.
    void GetContacts(std::vector<WxContact>& contacts, std::stop_token stop = {});
    // Contacts by user name (webwxbatchgetcontact), in batches the server takes;
    // names it does not know are left out.
    Result<std::vector<WxContact>> GetContactsByName(const std::vector<std::string>& userNames,
                                                     std::stop_token stop = {});
    // What webwxinit and the syncs said about contacts since the last call.
    ContactNews TakeContactNews();

    // --- synchronisation ---
    // 1 something new, 0 nothing, -1 the session is lost.
    int CheckSync(std::stop_token stop = {});
    // Always true; an empty reply gives one empty record and an empty syncKey.
    bool SyncMessages(std::vector<WxMessage>& messages, std::stop_token stop = {});

    // --- sending and friends ---
    // Every text and picture send waits for the account's pacer; one refused
    // as too frequent or lost to a transport fault is tried again (at most
    // three tries) with the same LocalID / ClientMsgId.
    // text's CRLF line breaks are rewritten in place as LF.
    bool SendText(std::string& text, std::string_view toUserName, std::stop_token stop = {});
    bool SendImage(std::string_view toUserName, std::string_view picture, std::stop_token stop = {});
    bool VerifyUser(std::string_view userName, std::string_view ticket, std::stop_token stop = {});
    // The same sends, saying why one failed ("too frequent", "too large"...).
    Outcome SendTextOutcome(std::string_view text, std::string_view toUserName, std::stop_token stop = {});
    Outcome SendImageOutcome(std::string_view toUserName, std::string_view picture, std::stop_token stop = {});
    // The account's one sending pace.
    SendPacer& Pacer() { return pacer_; }
    // Whether msgId is the server's id of one of this client's own text or
    // picture sends (see SentMessageIds).
    bool SentByThisClient(std::string_view msgId, std::stop_token stop = {}) const {
        return sentIds_.Contains(msgId, stop);
    }

    // A copy of every session field, each whole.
    WxSession Session() const;
    const WebWxEndpoints& Endpoints() const { return endpoints_; }
    const std::filesystem::path& DataDir() const { return dataDir_; }

private:
    void MergeReplyCookies(std::string incoming);
    // Runs attempt through the pacer, again after a "too frequent" refusal or a
    // transport fault, a bounded number of times.
    Outcome SendPaced(const std::function<Outcome()>& attempt, std::stop_token stop);
    // The picture's MediaId, uploaded in parts of kUploadChunkBytes.
    Result<std::string> UploadPicture(std::string_view toUserName, std::string_view picture, std::stop_token stop);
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
    std::mutex fileMutex_;          // wx.data and head.img describe one session
    SentMessageIds sentIds_;
    SendPacer pacer_;
    std::mutex newsMutex_;
    ContactNews news_;
};

}  // namespace kestrin::wechat
