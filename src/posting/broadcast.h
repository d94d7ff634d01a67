#pragma once
#include <mutex>
#include <stop_token>
#include <vector>

#include "platform/one_run_worker.h"

#include "posting/posting_events.h"
#include "posting/posting_ports.h"
#include "wechat/message_sender.h"

namespace kestrin::state {
class UserInterface;
class WindowState;
}  // namespace kestrin::state

namespace kestrin::posting {

inline constexpr const char* kEmptyBroadcastText = "请输入文字，文字不能为空";

// broadcastStartButton: the text of broadcastTextEdit, after the picture at
// broadcastImageUrlEdit when one is given, to every group of
// broadcastGroupList, with the pause of broadcastIntervalEdit after each.
// The three boxes are read afresh for every group. Runs on a worker of its own.
class Broadcast {
public:
    Broadcast(state::WindowState& window, state::UserInterface& ui, wechat::MessageSender& sender,
              services::Downloader& downloader, PostingPause& pause, PostingObserver* observer = nullptr,
              ProblemLog problems = {});
    ~Broadcast();
    Broadcast(const Broadcast&) = delete;
    Broadcast& operator=(const Broadcast&) = delete;

    // false when a broadcast is already running.
    bool Start();
    void Abort();
    // As Abort, without waiting for the worker: safe from any thread.
    void RequestAbort();
    bool Busy() const;
    void WaitUntilIdle();

    struct Result {
        bool emptyText = false;
        int groups = 0;        // groups served
        int groupsTaken = 0;   // groups whose every send the server took
        bool allSent = true;   // every send of the run succeeded
        std::vector<MissedGroup> missed;  // groups some send of which the server did not take
        std::vector<SendRecord> sends;  // every send, group by group, with its answer
    };
    Result LastResult() const;

private:
    void Run(std::stop_token abort);

    state::WindowState& window_;
    state::UserInterface& ui_;
    wechat::MessageSender& sender_;
    services::Downloader& downloader_;
    PostingPause& pause_;
    PostingObserver* observer_;
    ProblemLog problems_;

    mutable std::mutex mutex_;
    Result result_;
    platform::OneRunWorker worker_;  // last: its run uses the members above
};

}  // namespace kestrin::posting
