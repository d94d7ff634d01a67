#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/one_run_worker.h"
#include "posting/posting_events.h"
#include "posting/posting_ports.h"
#include "state/list_field.h"
#include "wechat/message_sender.h"

namespace kestrin::state {
class UserInterface;
class WindowState;
class WordList;
}  // namespace kestrin::state

namespace kestrin::posting {

inline constexpr const char* kNoGoodsText = "请先采集商品数据";
inline constexpr const char* kNoGroupsText = "发单群为空";
inline constexpr const char* kNoTemplateText = "发单模版为空";
inline constexpr const char* kBadPositionText = "推广位设置有问题，请检查";
inline constexpr const char* kNoLinkText = "无法获取到商品链接，请检查拼多多是否登陆成功";

// What one posting run (Start to its stop) achieved: the goods every group
// took, and each group a goods missed.
struct PostingSummary {
    int posted = 0;
    int notPosted = 0;  // goods that at least one group missed
    std::vector<MissedGroup> missed;
};

// Where a posting run stands: the goods list's row being sent now, else the
// one the next tick looks at first, and when that tick is due.
struct PostingProgress {
    std::size_t rows = 0;        // rows of postingGoodsList
    std::size_t postingRow = 0;  // 1-based row whose goods is being sent; 0: none
    std::size_t nextRow = 0;     // 1-based row the next tick tries; 0: none waits
    std::string goodsName;       // of postingRow, else of nextRow
    // While waiting for the next goods: how long until that tick.
    std::optional<std::chrono::milliseconds> nextTickIn;
};

struct PostingPorts {
    wechat::MessageSender& sender;  // posts go out through it, whichever transport it is
    LinkSource& links;
    services::Downloader& downloader;
    PostingPause& pause;
    ProblemLog problems = {};
};

// Posts the goods of postingGoodsList, one per goods interval, to every group
// of postingGroupList. The ticks run one after another on a worker thread of
// its own: one that falls due while another is still sending runs right
// after it. Stop lets the goods being sent finish its groups; Abort (the
// window closing) ends everything at once.
class PostingScheduler {
public:
    PostingScheduler(state::WindowState& window, state::UserInterface& ui, const state::WordList& emojiWords,
                     std::function<std::string()> pidPrefix, PostingPorts ports, PostingObserver* observer = nullptr);
    ~PostingScheduler();
    PostingScheduler(const PostingScheduler&) = delete;
    PostingScheduler& operator=(const PostingScheduler&) = delete;

    // startPostingButton: reads the goods interval, swaps the buttons and
    // runs a tick at once.
    void Start();
    // stopPostingButton.
    void Stop();
    // Ends the worker now; a send in flight is cut off.
    void Abort();
    // As Abort, without waiting for the worker: safe from any thread.
    void RequestAbort();
    // Without a window nobody is left to press Stop: end once no row waits,
    // whatever the last row's status.
    void SetStopWhenNothingWaits(bool on) { stopWhenNothingWaits_ = on; }

    bool Posting() const;    // between Start and a stop
    bool Busy() const;       // the worker is still running (a stopped goods may be finishing)
    void WaitUntilIdle();
    std::optional<PostingStop> LastStop() const;
    // Since the last Start.
    PostingSummary LastRun() const;
    // Safe from any thread while the run goes on.
    PostingProgress Progress() const;

private:
    struct GoodsOutcome {
        int groupsReached = 0;
        bool linkFailed = false;
        bool aborted = false;
        std::vector<SendRecord> sends;  // every send of the goods, group by group, with its answer
        std::vector<MissedGroup> missed;  // groups some send of which the server did not take
    };

    void Run(std::stop_token abort);
    // false when the worker should end.
    bool Tick(std::stop_token abort);
    GoodsOutcome ComposeAndSend(const std::string& templateText, std::uint64_t rowId,
                                const std::vector<std::string>& row, std::stop_token abort);
    // Sends what the group has not yet taken of the goods and appends each
    // send to sends; false when aborted.
    bool SendToGroup(std::uint64_t rowId, const std::vector<std::string>& row, const state::ListRow& group,
                     const std::string& positionId, const std::string& link, const std::string& message,
                     std::vector<SendRecord>& sends,
                     std::stop_token abort);
    // Marks the goods from what the server took and tells why a group missed it.
    void Settle(const state::ListRow& row, const GoodsOutcome& outcome);
    // What a group took of a goods, kept until the goods is posted, so a
    // later start sends only what it missed. By the group list's row and by
    // the user name, as a re-login renames the row's user name in place.
    static std::string DeliveryKey(SendRecord::Kind kind, const std::string& group);
    bool Delivered(std::uint64_t rowId, SendRecord::Kind kind, const state::ListRow& group) const;
    void SetStatus(std::uint64_t rowId, const std::string& goodsId, std::string_view status);
    void StopPosting(PostingStop reason);
    void ShowButtons(bool posting);
    void Finish();

    state::WindowState& window_;
    state::UserInterface& ui_;
    const state::WordList& emojiWords_;
    std::function<std::string()> pidPrefix_;
    PostingPorts ports_;
    PostingObserver* observer_;
    std::atomic<bool> stopWhenNothingWaits_{false};

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool on_ = false;          // posting is on (the timer runs)
    bool tickNow_ = false;     // Start asked for an immediate tick
    bool alive_ = false;       // the worker has not ended
    bool aborting_ = false;    // it was told to end at once and has not yet
    std::chrono::milliseconds period_{0};
    std::stop_source off_;     // interrupts the wait between goods on Stop
    std::optional<PostingStop> lastStop_;
    std::set<std::uint64_t> triedThisRun_;  // goods tried since Start: each once a run
    std::optional<std::uint64_t> sendingRow_;  // the goods row a tick is sending
    // When the next tick is due, while the worker waits for it.
    std::optional<std::chrono::steady_clock::time_point> nextTickAt_;
    PostingSummary summary_;
    std::map<std::uint64_t, std::set<std::string>> delivered_;  // goods row -> DeliveryKeys
    // Runs the ticks; a Start while it runs is picked up by the running loop.
    platform::OneRunWorker worker_;  // last: its run uses the members above
};

}  // namespace kestrin::posting
