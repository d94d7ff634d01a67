#include "posting/broadcast.h"

#include "posting/posting_compose.h"
#include "state/user_interface.h"
#include "state/window_state.h"

namespace kestrin::posting {

Broadcast::Broadcast(state::WindowState& window, state::UserInterface& ui, wechat::MessageSender& sender,
                     services::Downloader& downloader, PostingPause& pause, PostingObserver* observer,
                     ProblemLog problems)
    : window_(window),
      ui_(ui),
      sender_(sender),
      downloader_(downloader),
      pause_(pause),
      observer_(observer),
      problems_(std::move(problems)) {}

// Waits for the worker, since Run uses references and members that must not go away under it.
Broadcast::~Broadcast() { Abort(); }

bool Broadcast::Start() {
    // Held across the check and the launch, so two simultaneous calls cannot both clear the
    // result. A run that ends at once waits at its final lock until this is released.
    std::lock_guard lock(mutex_);
    // A second click while a broadcast runs does nothing.
    if (worker_.Running()) return false;
    result_ = {};
    return worker_.TryRun([this](std::stop_token abort) { Run(abort); });
}

void Broadcast::RequestAbort() { worker_.StopCurrentRun(); }

void Broadcast::Abort() {
    // The stop request must come first; waiting alone would last until the whole group list was
    // served. mutex_ is not held here, because Run needs it to finish.
    RequestAbort();
    worker_.Wait();
}

bool Broadcast::Busy() const { return worker_.Running(); }

void Broadcast::WaitUntilIdle() { worker_.Wait(); }

Broadcast::Result Broadcast::LastResult() const {
    std::lock_guard lock(mutex_);
    return result_;
}

void Broadcast::Run(std::stop_token abort) {
    Result result;
    state::WindowState& w = window_;
    if (w.broadcastTextEdit.Text().empty()) {
        ui_.ShowMessage(kEmptyBroadcastText);
        result.emptyText = true;
        result.allSent = false;
    } else {
        w.broadcastStartButton.SetEnabled(false);
        for (std::size_t index = 0; !abort.stop_requested(); ++index) {
            const std::optional<state::ListRow> group = w.broadcastGroupList.RowAt(index);
            if (!group) break;
            SendRecord record;
            record.groupName = group->columns.size() > 0 ? group->columns[0] : std::string();
            record.toUserName = group->columns.size() > 1 ? group->columns[1] : std::string();
            const std::string imageUrl = w.broadcastImageUrlEdit.Text();
            if (!imageUrl.empty()) {
                kestrin::Result<std::string> picture = downloader_.Download(imageUrl, abort);
                ReportFailure(problems_, "图片下载失败：" + imageUrl, picture.outcome);
                record.kind = SendRecord::Kind::Image;
                record.text = imageUrl;
                record.bytes = picture.value.size();
                kestrin::Result<wechat::SentMessage> sent =
                        sender_.SendImage(record.toUserName, picture.value, abort);
                if (abort.stop_requested()) break;
                record.outcome = std::move(sent.outcome);
                record.sent = std::move(sent.value);
                ReportFailure(problems_, "图片发送失败（" + record.groupName + "）", record.outcome);
                result.allSent = result.allSent && record.outcome.Ok();
                if (observer_) observer_->Sent(record);
                result.sends.push_back(record);
            }
            std::string failure = record.kind == SendRecord::Kind::Image && !record.outcome.Ok()
                                          ? record.outcome.Describe()
                                          : std::string();
            record.kind = SendRecord::Kind::Text;
            record.text = w.broadcastTextEdit.Text();
            record.bytes = 0;
            kestrin::Result<wechat::SentMessage> sent = sender_.SendText(record.text, record.toUserName, abort);
            if (abort.stop_requested()) break;
            record.outcome = std::move(sent.outcome);
            record.sent = std::move(sent.value);
            ReportFailure(problems_, "群发失败（" + record.groupName + "）", record.outcome);
            result.allSent = result.allSent && record.outcome.Ok();
            if (observer_) observer_->Sent(record);
            if (failure.empty() && !record.outcome.Ok()) failure = record.outcome.Describe();
            if (failure.empty())
                ++result.groupsTaken;
            else
                result.missed.push_back({"", record.groupName, record.toUserName, failure});
            result.sends.push_back(std::move(record));
            ++result.groups;
            const std::chrono::milliseconds pause = IntervalOf(w.broadcastIntervalEdit.Text());
            if (observer_) observer_->Paused(pause.count());
            if (!pause_.Wait(pause, abort)) break;
        }
        w.broadcastStartButton.SetEnabled(true);
        // What the server took, not what was tried.
        if (problems_) {
            std::string line = "群发完毕：" + std::to_string(result.groupsTaken) + "个群已送达";
            if (!result.missed.empty()) {
                std::string reasons;
                for (const MissedGroup& missed : result.missed)
                    reasons += (reasons.empty() ? "" : "；") + missed.groupName + "：" + missed.reason;
                line += "，" + std::to_string(result.missed.size()) + "个群未送达（" + reasons + "）";
            }
            problems_(line);
        }
    }
    std::lock_guard lock(mutex_);
    result_ = result;
}

}  // namespace kestrin::posting
