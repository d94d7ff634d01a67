#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "data/clock.h"
#include "ilink/ilink_api.h"
#include "ilink/owner_store.h"
#include "wechat/message_sender.h"

namespace kestrin::ilink {

// What the conversation with the owner allows the bot, and how the channel
// waits after failures.
struct OwnerChannelLimits {
    // sendmessages one message of the owner (its context_token) takes; the
    // next answers ret -2 (Tencent/openclaw-weixin#81).
    int sendsPerContext = 10;
    // How long after the owner's message the bot may still send on its token
    // (Tencent/openclaw-weixin#156, #185).
    std::chrono::seconds contextLife{24 * 3600};
    // A stale token (ret -14) pauses the channel this long (src/api/session-guard.ts).
    std::chrono::milliseconds stalePause{std::chrono::hours(1)};
    // getupdates failures: a short retry, a long pause after three in a row
    // (src/monitor/monitor.ts).
    std::chrono::milliseconds retryDelay{2000};
    std::chrono::milliseconds backoffDelay{30000};
    int failuresBeforeBackoff = 3;
};

// The owner's channel over the bot API: a thread long-polls getupdates
// (its cursor in the data directory), hands each text of the owner to the
// command handler and sends its answer on the message's context_token;
// messages of anyone else are logged and left unanswered. Alerts are sent
// on their own while the owner's latest message still allows the bot to
// send; those that do not fit wait and are summed up in the answer to the
// owner's next message. It is also a MessageSender to the owner's user id.
class OwnerChannel final : public wechat::MessageSender {
public:
    // The answer to one text of the owner ("" sends nothing).
    using CommandHandler = std::function<std::string(const std::string& text)>;
    using LogSink = std::function<void(const std::string& line)>;

    OwnerChannel(const net::HttpEngine& engine, OwnerStore& store, OwnerCredentials credentials,
                 std::string fixedBaseUrl, std::string cdnBaseUrl, const Clock& clock, LogSink log,
                 OwnerChannelLimits limits = {});
    // The same over another transport (both threads share it).
    OwnerChannel(ILinkApi::Transport transport, OwnerStore& store, OwnerCredentials credentials,
                 std::string fixedBaseUrl, std::string cdnBaseUrl, const Clock& clock, LogSink log,
                 OwnerChannelLimits limits = {});
    ~OwnerChannel() override;
    OwnerChannel(const OwnerChannel&) = delete;
    OwnerChannel& operator=(const OwnerChannel&) = delete;

    // Starts the poll and the alert threads (notifystart first); a second call does nothing.
    void Start(CommandHandler handler);
    // Ends both threads (notifystop last) and waits for them.
    void Stop();

    // Queued for the alert thread; never blocks.
    void Alert(std::string text, std::string picture = {});
    // Waits until the alerts queued so far were sent or set aside, at most `limit`.
    void Flush(std::chrono::milliseconds limit);

    struct Status {
        bool running = false;
        bool live = false;       // the last getupdates was answered
        bool paused = false;     // a stale token paused the channel
        bool conversation = false;  // the owner's latest message still allows sends
        int sendsLeft = 0;       // on that message
        std::size_t waiting = 0;  // alerts kept for the next answer
        std::string lastError;
    };
    Status CurrentStatus() const;
    const std::string& OwnerUserId() const { return credentials_.ownerUserId; }

    // MessageSender: toUserName must be the owner's user id; refused
    // (TooFrequent) when the conversation takes no more from the bot.
    Result<wechat::SentMessage> SendText(std::string_view text, std::string_view toUserName,
                                         std::stop_token stop) override;
    Result<wechat::SentMessage> SendImage(std::string_view toUserName, std::string_view picture,
                                          std::stop_token stop) override;

private:
    struct PendingAlert {
        std::string text;
        std::string picture;
        std::chrono::system_clock::time_point at;
    };
    void PollThread(std::stop_token stop);
    void AlertThread(std::stop_token stop);
    void HandleMessage(const nlohmann::json& message, std::stop_token stop);
    // A send on the owner's latest context token, when it has sends left;
    // contextToken names it. False when nothing is left.
    bool Reserve(std::string& contextToken);
    // The send answered: -2 means the token is used up.
    void Answered(const ApiReply& reply);
    Result<wechat::SentMessage> Deliver(std::string_view text, std::string_view picture, std::stop_token stop);
    static std::string Summary(const std::vector<PendingAlert>& waiting);
    void Pause(std::stop_token stop, std::chrono::milliseconds duration);
    void SetError(const std::string& error);
    // The context as it stands now into the store; the last call writes the latest.
    void SaveContext();

    OwnerStore& store_;
    const OwnerCredentials credentials_;
    const Clock& clock_;
    const LogSink log_;
    const OwnerChannelLimits limits_;
    ILinkApi pollApi_;   // the poll thread's
    ILinkApi sendApi_;   // everyone's sends, under sendMutex_
    std::mutex sendMutex_;
    std::mutex saveMutex_;  // the context's writes, one at a time
    CommandHandler handler_;

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::string contextToken_;
    std::chrono::system_clock::time_point contextAt_{};
    int contextSends_ = 0;
    std::deque<PendingAlert> queue_;     // not tried yet
    std::vector<PendingAlert> waiting_;  // did not fit: for the summary
    bool delivering_ = false;            // the alert thread holds one
    bool answering_ = false;             // a command's answer is under way
    bool live_ = false;
    bool paused_ = false;
    std::string lastError_;
    std::deque<std::uint64_t> seenIds_;
    bool askedConfig_ = false;

    std::jthread pollThread_;
    std::jthread alertThread_;
    std::atomic<bool> started_{false};
};

}  // namespace kestrin::ilink
