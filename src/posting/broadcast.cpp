#include "posting/broadcast.h"

#include "posting/posting_compose.h"
#include "state/user_interface.h"
#include "state/window_state.h"

namespace kestrin::posting {

Broadcast::Broadcast(state::WindowState& window, state::UserInterface& ui, PostSender& sender,
                     Downloader& downloader, PostingPause& pause, PostingObserver* observer)
    : window_(window), ui_(ui), sender_(sender), downloader_(downloader), pause_(pause), observer_(observer) {}

Broadcast::~Broadcast() { Abort(); }

bool Broadcast::Start() {
    std::lock_guard lock(mutex_);
    if (alive_) return false;
    if (worker_.joinable()) worker_.join();  // it has ended: alive_ is its last write
    alive_ = true;
    result_ = {};
    worker_ = std::jthread([this](std::stop_token abort) { Run(abort); });
    return true;
}

void Broadcast::RequestAbort() {
    std::lock_guard lock(mutex_);
    if (alive_) worker_.request_stop();
}

void Broadcast::Abort() {
    RequestAbort();
    if (worker_.joinable()) worker_.join();
}

bool Broadcast::Busy() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

void Broadcast::WaitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !alive_; });
}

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
                const std::string picture = downloader_.Download(imageUrl, abort);
                record.kind = SendRecord::Kind::Image;
                record.text = imageUrl;
                record.bytes = picture.size();
                record.ok = sender_.SendImage(record.toUserName, picture, abort);
                if (abort.stop_requested()) break;
                result.allSent = result.allSent && record.ok;
                if (observer_) observer_->Sent(record);
            }
            record.kind = SendRecord::Kind::Text;
            record.text = w.broadcastTextEdit.Text();
            record.bytes = 0;
            record.ok = sender_.SendText(record.text, record.toUserName, abort);
            if (abort.stop_requested()) break;
            result.allSent = result.allSent && record.ok;
            if (observer_) observer_->Sent(record);
            ++result.groups;
            const std::chrono::milliseconds pause = IntervalOf(w.broadcastIntervalEdit.Text());
            if (observer_) observer_->Paused(pause.count());
            if (!pause_.Wait(pause, abort)) break;
        }
        w.broadcastStartButton.SetEnabled(true);
    }
    std::lock_guard lock(mutex_);
    result_ = result;
    alive_ = false;
    idle_.notify_all();
}

}  // namespace kestrin::posting
