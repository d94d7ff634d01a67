#pragma once
// Fakes of the posting ports: every send, link and download is written to one
// log, in order, and time only moves when the scheduler pauses.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "posting/posting_events.h"
#include "posting/posting_ports.h"
#include "support/call_log.h"
#include "wechat/message_sender.h"

namespace kestrin::posting::testing {

using kestrin::testing::CallLog;

// A send that goes through answers with the receipt "m<N>" / "c<N>", N
// counting the sends that went through; a refused one with no receipt.
class FakeSender : public wechat::MessageSender {
public:
    explicit FakeSender(CallLog& log) : log_(log) {}
    Result<wechat::SentMessage> SendText(std::string_view text, std::string_view to, std::stop_token) override {
        log_.Add("text " + std::string(to) + " " + std::string(text));
        if (onText) onText(std::string(text));
        return Answer("text " + std::string(to));
    }
    Result<wechat::SentMessage> SendImage(std::string_view to, std::string_view picture, std::stop_token) override {
        log_.Add("image " + std::string(to) + " " + std::string(picture));
        return Answer("image " + std::string(to));
    }
    std::function<void(const std::string&)> onText;
    bool ok = true;
    // "text @@g" / "image @@g": sends the server refuses as too large.
    std::set<std::string> tooLarge;

private:
    Result<wechat::SentMessage> Answer(const std::string& send) {
        if (!ok) return {Outcome::Failure(FailureKind::TooFrequent, "ret 1205")};
        if (tooLarge.count(send)) return {Outcome::Failure(FailureKind::TooLarge, "over 25 MB")};
        const std::string n = std::to_string(++accepted_);
        return {Outcome::Success(), {"m" + n, "c" + n}};
    }

    CallLog& log_;
    std::atomic<int> accepted_{0};
};

// Links are "L:" + position id + ":" + goods id unless failing is set for a
// position id.
class FakeLinks : public LinkSource {
public:
    explicit FakeLinks(CallLog& log) : log_(log) {}
    Result<std::string> PromotionLink(const std::string& pid, const jinbao::GoodsRef& goods, bool wechatLink,
                                      std::stop_token) override {
        const std::string& goodsId = goods.goodsId;
        log_.Add("link " + pid + " " + goodsId + (goods.goodsSign.empty() ? "" : " sign " + goods.goodsSign) +
                 (wechatLink ? " wechat" : ""));
        if (failing.count(pid)) return {Outcome::Failure(FailureKind::NotRegistered, "pid " + pid)};
        return {Outcome::Success(), "L:" + pid + ":" + goodsId};
    }
    Result<PromotionPicture> PromotionImage(const std::string& pid, const PictureGoods& goods,
                                            std::stop_token) override {
        log_.Add("qr " + pid + " " + goods.goodsId);
        return {Outcome::Success(), {"qr/" + goods.goodsId + "_" + pid, {}}};
    }
    std::map<std::string, bool> failing;

private:
    CallLog& log_;
};

// A download gives "bytes-of:" + the address, unless failing is set for it.
class FakeDownloader : public services::Downloader {
public:
    explicit FakeDownloader(CallLog& log) : log_(log) {}
    Result<std::string> Download(const std::string& url, std::stop_token) override {
        log_.Add("get " + url);
        if (failing.count(url)) return {Outcome::Failure(FailureKind::Transport, "status 503")};
        return {Outcome::Success(), "bytes-of:" + url};
    }
    std::map<std::string, bool> failing;

private:
    CallLog& log_;
};

// Time stands still but for the pauses; each Wait is logged as "wait MS" and
// may run a hook first (the user pressing a button during the pause).
class FakePause : public PostingPause {
public:
    explicit FakePause(CallLog& log) : log_(log) {}
    std::chrono::steady_clock::time_point Now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    bool Wait(std::chrono::milliseconds duration, std::stop_token stop) override {
        log_.Add("wait " + std::to_string(duration.count()));
        int count = 0;
        {
            std::lock_guard lock(mutex_);
            count = ++waits_;
        }
        if (onWait) onWait(count, stop);
        if (stop.stop_requested()) return false;
        std::lock_guard lock(mutex_);
        now_ += duration;
        return true;
    }
    std::function<void(int, std::stop_token)> onWait;  // gets the 1-based number of the wait

private:
    CallLog& log_;
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point now_{};
    int waits_ = 0;
};

class RecordingObserver : public PostingObserver {
public:
    void Sent(const SendRecord& record) override {
        std::lock_guard lock(mutex_);
        sent.push_back(record);
    }
    void StatusChanged(std::uint64_t rowId, const std::string&, std::string_view status) override {
        std::lock_guard lock(mutex_);
        statuses.push_back(std::to_string(rowId) + " " + std::string(status));
    }
    void TickDone() override {
        int count = 0;
        {
            std::lock_guard lock(mutex_);
            count = ++ticks;
        }
        if (onTick) onTick(count);
    }
    void Stopped(PostingStop reason) override {
        std::lock_guard lock(mutex_);
        stops.push_back(reason);
    }
    std::mutex mutex_;
    std::vector<SendRecord> sent;
    std::vector<std::string> statuses;
    std::vector<PostingStop> stops;
    int ticks = 0;
    std::function<void(int)> onTick;
};

}  // namespace kestrin::posting::testing
