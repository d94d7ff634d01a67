#include "ilink/owner_channel.h"

#include <algorithm>

#include "ilink/reply_fields.h"
#include "net/http_engine.h"

namespace kestrin::ilink {
namespace {

using nlohmann::json;

constexpr int kFirstPollTimeoutMs = 35000;  // src/monitor/monitor.ts
constexpr std::size_t kSeenIds = 64;

// The text of a message: its text items, or a voice item's transcript.
std::string MessageText(const json& message) {
    std::string text;
    const auto items = message.find("item_list");
    if (items == message.end() || !items->is_array()) return text;
    for (const json& item : *items) {
        if (!item.is_object()) continue;
        const std::int64_t type = IntegerMember(item, "type").value_or(0);
        const char* field = type == 1 ? "text_item" : type == 3 ? "voice_item" : nullptr;
        if (!field) continue;
        const auto inner = item.find(field);
        if (inner == item.end() || !inner->is_object()) continue;
        const auto value = inner->find("text");
        if (value != inner->end() && value->is_string()) text += value->get<std::string>();
    }
    return text;
}

}  // namespace

OwnerChannel::OwnerChannel(const net::HttpEngine& engine, OwnerStore& store, OwnerCredentials credentials,
                           std::string fixedBaseUrl, std::string cdnBaseUrl, const Clock& clock, LogSink log,
                           OwnerChannelLimits limits)
    : OwnerChannel([&engine](const net::HttpCall& call, std::stop_token stop) { return engine.Run(call, std::move(stop)); },
                   store, std::move(credentials), std::move(fixedBaseUrl), std::move(cdnBaseUrl), clock, std::move(log),
                   limits) {}

OwnerChannel::OwnerChannel(ILinkApi::Transport transport, OwnerStore& store, OwnerCredentials credentials,
                           std::string fixedBaseUrl, std::string cdnBaseUrl, const Clock& clock, LogSink log,
                           OwnerChannelLimits limits)
    : store_(store),
      credentials_(std::move(credentials)),
      clock_(clock),
      log_(std::move(log)),
      limits_(limits),
      pollApi_(transport, fixedBaseUrl, cdnBaseUrl),
      sendApi_(transport, fixedBaseUrl, cdnBaseUrl) {
    for (ILinkApi* api : {&pollApi_, &sendApi_}) {
        if (!credentials_.baseUrl.empty()) api->SetBaseUrl(credentials_.baseUrl);
        api->SetToken(credentials_.botToken);
    }
    // The owner's latest message of an earlier run still lets the bot send
    // on it, within its day and what was left of its sends.
    if (const auto context = store_.Context()) {
        contextToken_ = context->token;
        contextAt_ = context->at;
        contextSends_ = std::min(context->sends, limits_.sendsPerContext);
    }
}

void OwnerChannel::SaveContext() {
    std::lock_guard saving(saveMutex_);
    OwnerContext context;
    {
        std::lock_guard lock(mutex_);
        if (contextToken_.empty()) return;
        context = {contextToken_, contextAt_, contextSends_};
    }
    store_.SaveContext(context);
}

OwnerChannel::~OwnerChannel() { Stop(); }

void OwnerChannel::Start(CommandHandler handler) {
    if (started_) return;
    started_ = true;
    handler_ = std::move(handler);
    pollThread_ = std::jthread([this](std::stop_token stop) { PollThread(stop); });
    alertThread_ = std::jthread([this](std::stop_token stop) { AlertThread(stop); });
}

void OwnerChannel::Stop() {
    if (!started_) return;
    pollThread_.request_stop();
    alertThread_.request_stop();
    if (pollThread_.joinable()) pollThread_.join();
    if (alertThread_.joinable()) alertThread_.join();
    started_ = false;
    bool wasLive;
    {
        std::lock_guard lock(mutex_);
        wasLive = live_;
        live_ = false;
    }
    if (wasLive) {
        std::lock_guard send(sendMutex_);
        const ApiReply reply = sendApi_.Post("msg/notifystop", json::object(), 3000, {});
        if (!reply.outcome && log_) log_("owner channel: notifystop: " + reply.outcome.Describe());
    }
}

void OwnerChannel::SetError(const std::string& error) {
    std::lock_guard lock(mutex_);
    lastError_ = error;
}

void OwnerChannel::Pause(std::stop_token stop, std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, stop, duration, [] { return false; });
}

void OwnerChannel::PollThread(std::stop_token stop) {
    {
        std::lock_guard send(sendMutex_);
        const ApiReply started = sendApi_.NotifyStart(stop);
        if (!started.outcome && log_) log_("owner channel: notifystart: " + started.outcome.Describe());
    }
    std::string cursor = store_.Cursor();
    int timeoutMs = kFirstPollTimeoutMs;
    int failures = 0;
    while (!stop.stop_requested()) {
        // The client's own limit is a little past the server's hold.
        const ApiReply reply = pollApi_.GetUpdates(cursor, timeoutMs + 5000, stop);
        if (stop.stop_requested()) break;
        if (reply.Stale()) {
            {
                std::lock_guard lock(mutex_);
                paused_ = true;
                live_ = false;
                lastError_ = reply.outcome.Describe();
            }
            if (log_) log_("owner channel: the bot token is stale (ret -14); paused");
            failures = 0;
            Pause(stop, limits_.stalePause);
            std::lock_guard lock(mutex_);
            paused_ = false;
            continue;
        }
        if (!reply.outcome) {
            {
                std::lock_guard lock(mutex_);
                live_ = false;
                lastError_ = reply.outcome.Describe();
            }
            ++failures;
            if (log_) log_("owner channel: getupdates: " + reply.outcome.Describe());
            if (failures >= limits_.failuresBeforeBackoff) {
                failures = 0;
                Pause(stop, limits_.backoffDelay);
            } else {
                Pause(stop, limits_.retryDelay);
            }
            continue;
        }
        failures = 0;
        {
            std::lock_guard lock(mutex_);
            live_ = true;
            paused_ = false;  // a send's -14 pauses until a poll is answered again
        }
        const auto suggested = reply.body.find("longpolling_timeout_ms");
        if (suggested != reply.body.end() && suggested->is_number_integer() && suggested->get<long long>() > 0)
            timeoutMs = static_cast<int>(std::min<long long>(suggested->get<long long>(), 120000));
        const std::string next = TextMember(reply.body, "get_updates_buf");
        if (!next.empty() && next != cursor) {
            cursor = next;
            store_.SaveCursor(cursor);
        }
        const auto msgs = reply.body.find("msgs");
        if (msgs == reply.body.end() || !msgs->is_array()) continue;
        for (const json& message : *msgs) {
            if (stop.stop_requested()) break;
            if (message.is_object()) HandleMessage(message, stop);
        }
    }
}

void OwnerChannel::HandleMessage(const json& message, std::stop_token stop) {
    const auto id = message.find("message_id");
    if (id != message.end() && id->is_number_unsigned()) {
        const std::uint64_t value = id->get<std::uint64_t>();
        if (std::find(seenIds_.begin(), seenIds_.end(), value) != seenIds_.end()) return;  // given again
        seenIds_.push_back(value);
        if (seenIds_.size() > kSeenIds) seenIds_.pop_front();
    }
    if (IntegerMember(message, "message_type").value_or(1) != 1) return;  // the bot's own
    const std::string from = TextMember(message, "from_user_id");
    const std::string text = MessageText(message);
    if (from != credentials_.ownerUserId) {
        if (log_) log_("owner channel: a message from " + from + " left unanswered: not the owner");
        return;
    }
    const std::string token = TextMember(message, "context_token");
    {
        std::lock_guard lock(mutex_);
        if (!token.empty()) {
            contextToken_ = token;
            // A message from the future or the far past (a clock apart) counts
            // from now; so does one whose time is no number of milliseconds
            // the clock can hold.
            const std::chrono::system_clock::time_point now = clock_.Now();
            contextAt_ = now;
            const auto created = message.find("create_time_ms");
            if (created != message.end() && created->is_number()) {
                const double ms = created->get<double>();
                if (ms > 0 && ms <= static_cast<double>(UnixMilliseconds(now)))
                    contextAt_ = std::chrono::system_clock::time_point(
                            std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
            }
            if (now - contextAt_ > limits_.contextLife) contextAt_ = now;
            contextSends_ = 0;
        }
    }
    if (!token.empty()) SaveContext();
    changed_.notify_all();
    if (!askedConfig_) {
        // The typing ticket and the account's settings; nothing here needs
        // them yet, but the official client asks once per user.
        askedConfig_ = true;
        std::lock_guard send(sendMutex_);
        const ApiReply config = sendApi_.GetConfig(from, token, stop);
        if (!config.outcome && log_) log_("owner channel: getconfig: " + config.outcome.Describe());
    }
    // Alerts the command itself brings about (a posting run it started and
    // that ended at once) go after its answer.
    {
        std::lock_guard lock(mutex_);
        answering_ = true;
    }
    struct Answered {
        OwnerChannel& channel;
        ~Answered() {
            {
                std::lock_guard lock(channel.mutex_);
                channel.answering_ = false;
            }
            channel.changed_.notify_all();
        }
    } answered{*this};
    std::string answer = handler_ ? handler_(text) : std::string();
    std::vector<PendingAlert> waiting;
    {
        std::lock_guard lock(mutex_);
        waiting.swap(waiting_);
    }
    const std::string summary = Summary(waiting);
    if (!summary.empty()) answer += (answer.empty() ? "" : "\n\n") + summary;
    if (answer.empty()) return;
    const auto sent = Deliver(answer, {}, stop);
    if (sent) return;
    if (log_) log_("owner channel: the answer was not sent: " + sent.outcome.Describe());
    // What it summed up waits for the next answer.
    std::lock_guard lock(mutex_);
    waiting_.insert(waiting_.begin(), std::make_move_iterator(waiting.begin()), std::make_move_iterator(waiting.end()));
}

std::string OwnerChannel::Summary(const std::vector<PendingAlert>& waiting) {
    if (waiting.empty()) return {};
    std::string text = "未能及时发出的提醒（" + std::to_string(waiting.size()) + " 条）：";
    for (const PendingAlert& alert : waiting) {
        const std::time_t at = std::chrono::system_clock::to_time_t(alert.at);
        std::tm local{};
        localtime_r(&at, &local);
        char stamp[16];
        std::strftime(stamp, sizeof stamp, "%H:%M", &local);
        text += "\n" + std::string(stamp) + " " + alert.text;
        if (!alert.picture.empty()) text += "（附图未发出）";
    }
    return text;
}

bool OwnerChannel::Reserve(std::string& contextToken) {
    {
        std::lock_guard lock(mutex_);
        if (paused_ || contextToken_.empty()) return false;
        if (clock_.Now() - contextAt_ >= limits_.contextLife) return false;
        if (contextSends_ >= limits_.sendsPerContext) return false;
        ++contextSends_;
        contextToken = contextToken_;
    }
    // Counted before the send goes: a run that ends meanwhile never gives it twice.
    SaveContext();
    return true;
}

void OwnerChannel::Answered(const ApiReply& reply) {
    if (reply.outcome) return;
    {
        std::lock_guard lock(mutex_);
        lastError_ = reply.outcome.Describe();
        if (reply.ret == kSendRefusedCode) contextSends_ = limits_.sendsPerContext;
        if (reply.Stale()) paused_ = true;
    }
    if (reply.ret == kSendRefusedCode) SaveContext();
}

Result<wechat::SentMessage> OwnerChannel::Deliver(std::string_view text, std::string_view picture,
                                                  std::stop_token stop) {
    Result<wechat::SentMessage> result;
    const auto send = [&](const std::function<ApiReply(const std::string&)>& call) {
        std::string token;
        if (!Reserve(token)) {
            result.outcome = Outcome::Failure(FailureKind::TooFrequent,
                                              "the owner's latest message allows the bot no more messages");
            return false;
        }
        std::lock_guard lock(sendMutex_);
        const ApiReply reply = call(token);
        Answered(reply);
        if (!reply.outcome) {
            result.outcome = reply.ret == kSendRefusedCode
                                 ? Outcome::Failure(FailureKind::TooFrequent, reply.outcome.errorText)
                                 : reply.outcome;
            return false;
        }
        const auto id = reply.body.find("message_id");
        if (id != reply.body.end() && id->is_number()) result.value.msgId = id->dump();
        return true;
    };
    if (!text.empty() &&
        !send([&](const std::string& token) { return sendApi_.SendText(credentials_.ownerUserId, token, text, stop); }))
        return result;
    if (!picture.empty()) {
        std::string uploadError;
        const bool sent = send([&](const std::string& token) {
            const Result<UploadedPicture> uploaded = sendApi_.UploadPicture(credentials_.ownerUserId, picture, stop);
            if (!uploaded) return ApiReply{uploaded.outcome, 0, json::object(), false};
            return sendApi_.SendPicture(credentials_.ownerUserId, token, uploaded.value, stop);
        });
        if (!sent) return result;
    }
    result.outcome = Outcome::Success();
    return result;
}

void OwnerChannel::Alert(std::string text, std::string picture) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::move(text), std::move(picture), clock_.Now()});
    }
    changed_.notify_all();
}

void OwnerChannel::AlertThread(std::stop_token stop) {
    while (!stop.stop_requested()) {
        PendingAlert alert;
        {
            std::unique_lock lock(mutex_);
            if (!changed_.wait(lock, stop, [this] { return !queue_.empty() && !answering_; })) return;
            alert = std::move(queue_.front());
            queue_.pop_front();
            delivering_ = true;
        }
        const Result<wechat::SentMessage> sent = Deliver(alert.text, alert.picture, stop);
        if (!sent && log_)
            log_("owner channel: an alert waits for the owner's next message: " + sent.outcome.Describe());
        {
            std::lock_guard lock(mutex_);
            if (!sent) waiting_.push_back(std::move(alert));
            delivering_ = false;
        }
        changed_.notify_all();
    }
}

void OwnerChannel::Flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return !started_ || (queue_.empty() && !delivering_); });
}

OwnerChannel::Status OwnerChannel::CurrentStatus() const {
    std::lock_guard lock(mutex_);
    Status status;
    status.running = started_;
    status.live = live_;
    status.paused = paused_;
    status.conversation = !contextToken_.empty() && clock_.Now() - contextAt_ < limits_.contextLife;
    status.sendsLeft = status.conversation ? std::max(0, limits_.sendsPerContext - contextSends_) : 0;
    status.waiting = waiting_.size() + queue_.size();
    status.lastError = lastError_;
    return status;
}

Result<wechat::SentMessage> OwnerChannel::SendText(std::string_view text, std::string_view toUserName,
                                                   std::stop_token stop) {
    if (toUserName != credentials_.ownerUserId)
        return {Outcome::Failure(FailureKind::Refused, "the owner's channel sends to the owner only"), {}};
    return Deliver(text, {}, stop);
}

Result<wechat::SentMessage> OwnerChannel::SendImage(std::string_view toUserName, std::string_view picture,
                                                    std::stop_token stop) {
    if (toUserName != credentials_.ownerUserId)
        return {Outcome::Failure(FailureKind::Refused, "the owner's channel sends to the owner only"), {}};
    return Deliver({}, picture, stop);
}

}  // namespace kestrin::ilink
