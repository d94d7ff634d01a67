#include "posting/posting_scheduler.h"

#include <algorithm>

#include "data/numbers.h"
#include "posting/posting_compose.h"
#include "state/user_interface.h"
#include "state/window_state.h"
#include "state/word_list.h"

namespace kestrin::posting {
namespace {

std::string Column(const std::vector<std::string>& row, std::size_t column) {
    return column < row.size() ? row[column] : std::string();
}

// Whether a tick takes this row when it comes to it: a goods waiting to be
// posted, not yet tried in this run (a goods that some group missed waits for
// the next start, not for the next tick).
bool TakenByATick(const state::ListRow& row, bool triedThisRun) {
    return !triedThisRun && IsWaitingStatus(Column(row.columns, kStatusColumn));
}

enum class Mode { ImageText, Text, QrImage, QrImageText };

// A group of the list known by its name only, until it shows up (its first
// message, the contact list of a login).
constexpr const char* kGroupNotKnownText = "群尚未加载，收到它的消息后加入";

Mode SelectedMode(const state::WindowState& w) {
    if (w.modeTextRadio.Checked()) return Mode::Text;
    if (w.modeQrImageRadio.Checked()) return Mode::QrImage;
    if (w.modeQrImageTextRadio.Checked()) return Mode::QrImageText;
    return Mode::ImageText;
}

}  // namespace

PostingScheduler::PostingScheduler(state::WindowState& window, state::UserInterface& ui,
                                   const state::WordList& emojiWords, std::function<std::string()> pidPrefix,
                                   PostingPorts ports, PostingObserver* observer)
    : window_(window),
      ui_(ui),
      emojiWords_(emojiWords),
      pidPrefix_(std::move(pidPrefix)),
      ports_(ports),
      observer_(observer) {}

PostingScheduler::~PostingScheduler() { Abort(); }

void PostingScheduler::Start() {
    const std::chrono::milliseconds period = IntervalOf(window_.goodsIntervalEdit.Text());
    window_.postingTimer.SetPeriodMs(static_cast<int>(period.count()));
    ShowButtons(true);
    std::unique_lock lock(mutex_);
    // An aborted loop ends whatever comes after the abort (RequestAbort from
    // another thread): the new run waits for it to be gone.
    while (alive_ && aborting_) {
        lock.unlock();
        worker_.Wait();
        lock.lock();
    }
    on_ = true;
    tickNow_ = true;
    period_ = period;
    // A new run tries again every goods that some group missed.
    triedThisRun_.clear();
    summary_ = {};
    // Ends a wait for the next goods on the old token; the new tick runs at once.
    off_.request_stop();
    off_ = std::stop_source();
    if (alive_) return;  // a stopped goods may still be finishing: the new tick follows it
    // A loop that has just ended (alive_ is its last write) is only returning.
    worker_.Wait();
    alive_ = worker_.TryRun([this](std::stop_token abort) {
        try {
            Run(abort);
        } catch (...) {
            Finish();  // the worker reports it; the scheduler must not stay busy
            throw;
        }
    });
}

void PostingScheduler::Stop() { StopPosting(PostingStop::User); }

void PostingScheduler::RequestAbort() {
    std::lock_guard lock(mutex_);
    if (on_) lastStop_ = PostingStop::Aborted;
    on_ = false;
    tickNow_ = false;
    off_.request_stop();
    if (!alive_) return;
    aborting_ = true;
    worker_.StopCurrentRun();
}

void PostingScheduler::Abort() {
    RequestAbort();
    worker_.Wait();
}

bool PostingScheduler::Posting() const {
    std::lock_guard lock(mutex_);
    return on_;
}

bool PostingScheduler::Busy() const {
    std::lock_guard lock(mutex_);
    return alive_;
}

void PostingScheduler::WaitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !alive_; });
}

std::optional<PostingStop> PostingScheduler::LastStop() const {
    std::lock_guard lock(mutex_);
    return lastStop_;
}

PostingSummary PostingScheduler::LastRun() const {
    std::lock_guard lock(mutex_);
    return summary_;
}

PostingProgress PostingScheduler::Progress() const {
    std::optional<std::uint64_t> sending;
    std::optional<std::chrono::steady_clock::time_point> due;
    std::set<std::uint64_t> tried;
    {
        std::lock_guard lock(mutex_);
        sending = sendingRow_;
        due = nextTickAt_;
        tried = triedThisRun_;
    }
    PostingProgress progress;
    const std::vector<state::ListRow> rows = window_.postingGoodsList.Rows();
    progress.rows = rows.size();
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const state::ListRow& row = rows[at];
        if (sending && row.id == *sending) {
            progress.postingRow = at + 1;
            progress.goodsName = Column(row.columns, kNameColumn);
        } else if (!progress.nextRow && TakenByATick(row, tried.count(row.id) > 0)) {
            progress.nextRow = at + 1;
            if (!progress.postingRow) progress.goodsName = Column(row.columns, kNameColumn);
        }
    }
    if (due)
        progress.nextTickIn = std::max(std::chrono::milliseconds(0),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(*due - ports_.pause.Now()));
    return progress;
}

void PostingScheduler::ShowButtons(bool posting) {
    window_.startPostingButton.SetVisible(!posting);
    window_.stopPostingButton.SetVisible(posting);
}

void PostingScheduler::StopPosting(PostingStop reason) {
    bool wasOn = false;
    {
        std::lock_guard lock(mutex_);
        wasOn = on_;
        on_ = false;
        tickNow_ = false;
        off_.request_stop();
        if (wasOn) lastStop_ = reason;
    }
    window_.postingTimer.SetPeriodMs(0);
    ShowButtons(false);
    if (wasOn && observer_) observer_->Stopped(reason);
}

void PostingScheduler::Finish() {
    std::lock_guard lock(mutex_);
    alive_ = false;
    aborting_ = false;
    idle_.notify_all();
}

void PostingScheduler::Run(std::stop_token abort) {
    for (;;) {
        std::chrono::milliseconds period{0};
        std::stop_token off;
        {
            std::lock_guard lock(mutex_);
            if (abort.stop_requested() || (!tickNow_ && !on_)) {
                alive_ = false;
                aborting_ = false;
                idle_.notify_all();
                return;
            }
            tickNow_ = false;
            period = period_;
            off = off_.get_token();
        }
        const auto tickStart = ports_.pause.Now();
        if (!Tick(abort) || abort.stop_requested()) break;
        if (observer_) observer_->TickDone();

        {
            std::lock_guard lock(mutex_);
            if (tickNow_) continue;
            if (!on_) continue;  // ends at the top unless Start came meanwhile
        }
        if (period.count() == 0) {
            // A timer of period 0 never fires again.
            StopPosting(PostingStop::NoFurtherTick);
            continue;
        }
        const auto due = tickStart + period;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - ports_.pause.Now());
        if (left.count() > 0) {
            {
                std::lock_guard lock(mutex_);
                nextTickAt_ = due;
            }
            std::stop_source wake;
            std::stop_callback onAbort(abort, [&wake] { wake.request_stop(); });
            std::stop_callback onOff(off, [&wake] { wake.request_stop(); });
            ports_.pause.Wait(left, wake.get_token());
            std::lock_guard lock(mutex_);
            nextTickAt_.reset();
        }
        if (abort.stop_requested()) break;
    }
    Finish();
}

bool PostingScheduler::Tick(std::stop_token abort) {
    state::WindowState& w = window_;
    if (w.postingGoodsList.Count() == 0) {
        ui_.ShowMessage(kNoGoodsText);
        StopPosting(PostingStop::NoGoods);
        return true;
    }
    if (w.postingGroupList.Count() == 0) {
        ui_.ShowMessage(kNoGroupsText);
        StopPosting(PostingStop::NoGroups);
        return true;
    }
    if (w.postCouponTemplateEdit.Text().empty()) {
        ui_.ShowMessage(kNoTemplateText);
        StopPosting(PostingStop::NoTemplate);
        return true;
    }

    const auto triedThisRun = [this](std::uint64_t id) {
        std::lock_guard lock(mutex_);
        return triedThisRun_.count(id) > 0;
    };
    for (const state::ListRow& row : w.postingGoodsList.Rows()) {
        if (!TakenByATick(row, triedThisRun(row.id))) continue;
        const std::string goodsId = Column(row.columns, kGoodsIdColumn);
        if (!PassesTickFilters(row.columns, ReadTickFilters(w))) {
            SetStatus(row.id, goodsId, kStatusFiltered);
            break;
        }
        {
            std::lock_guard lock(mutex_);
            triedThisRun_.insert(row.id);
            sendingRow_ = row.id;
        }
        struct Sent {
            PostingScheduler& scheduler;
            ~Sent() {
                std::lock_guard lock(scheduler.mutex_);
                scheduler.sendingRow_.reset();
            }
        } sent{*this};
        const std::string templateText =
                HasNoCoupon(row.columns) ? w.postNoCouponTemplateEdit.Text() : w.postCouponTemplateEdit.Text();
        const GoodsOutcome outcome = ComposeAndSend(templateText, row.id, row.columns, abort);
        if (outcome.aborted) return false;
        Settle(row, outcome);
        break;
    }

    // The list's own order puts AddPage's first goods last, so the last row
    // alone does not say that everything went out.
    const std::vector<state::ListRow> rows = w.postingGoodsList.Rows();
    bool waiting = false;
    for (const state::ListRow& row : rows)
        waiting = waiting || (IsWaitingStatus(Column(row.columns, kStatusColumn)) && !triedThisRun(row.id));
    // A last goods that some group missed was gone through as well: it waits for the next start.
    const bool lastDone = !rows.empty() && (Column(rows.back().columns, kStatusColumn) == kStatusPosted ||
                                            triedThisRun(rows.back().id));
    if (!waiting && (lastDone || stopWhenNothingWaits_)) StopPosting(PostingStop::Done);
    return true;
}

std::string PostingScheduler::DeliveryKey(SendRecord::Kind kind, const std::string& group) {
    return (kind == SendRecord::Kind::Text ? "text " : "image ") + group;
}

bool PostingScheduler::Delivered(std::uint64_t rowId, SendRecord::Kind kind, const state::ListRow& group) const {
    std::lock_guard lock(mutex_);
    const auto found = delivered_.find(rowId);
    if (found == delivered_.end()) return false;
    return found->second.count(DeliveryKey(kind, "#" + std::to_string(group.id))) > 0 ||
           found->second.count(DeliveryKey(kind, Column(group.columns, kGroupUserColumn))) > 0;
}

void PostingScheduler::Settle(const state::ListRow& row, const GoodsOutcome& outcome) {
    const std::string goodsId = Column(row.columns, kGoodsIdColumn);
    bool tookSome = false;
    {
        std::lock_guard lock(mutex_);
        const auto found = delivered_.find(row.id);
        tookSome = found != delivered_.end() && !found->second.empty();
        if (outcome.missed.empty()) {
            delivered_.erase(row.id);
            ++summary_.posted;
        } else {
            ++summary_.notPosted;
            summary_.missed.insert(summary_.missed.end(), outcome.missed.begin(), outcome.missed.end());
        }
    }
    if (outcome.missed.empty()) {
        SetStatus(row.id, goodsId, kStatusPosted);
        return;
    }
    std::string names, reasons;
    for (const MissedGroup& missed : outcome.missed) {
        names += (names.empty() ? "" : "、") + missed.groupName;
        reasons += (reasons.empty() ? "" : "；") + missed.groupName + "：" + missed.reason;
    }
    // A goods that nothing was sent for has had its reason logged (no link).
    if (ports_.problems && !outcome.sends.empty())
        ports_.problems("商品" + goodsId + "未发到" + names + "（" + reasons + "）");
    // No group took it: it stays as it was added; otherwise the row names the groups still owed.
    if (tookSome) SetStatus(row.id, goodsId, std::string(kStatusPartly) + "（未到：" + names + "）");
}

PostingScheduler::GoodsOutcome PostingScheduler::ComposeAndSend(const std::string& templateText, std::uint64_t rowId,
                                                                const std::vector<std::string>& row,
                                                                std::stop_token abort) {
    state::WindowState& w = window_;
    GoodsOutcome outcome;
    const std::string goodsId = Column(row, kGoodsIdColumn);
    // A row of the platform's own lists carries its sign: no search to resolve it.
    const jinbao::GoodsRef goods{goodsId, Column(row, kGoodsSignColumn), Column(row, kSearchIdColumn)};
    const Mode mode = SelectedMode(w);
    for (std::size_t index = 0;; ++index) {
        const std::optional<state::ListRow> group = w.postingGroupList.RowAt(index);
        if (!group) break;
        // A group that took all of this goods at an earlier try gets nothing again.
        const bool owesImage = mode != Mode::Text && !Delivered(rowId, SendRecord::Kind::Image, *group);
        const bool owesText = mode != Mode::QrImage && !Delivered(rowId, SendRecord::Kind::Text, *group);
        if (!owesImage && !owesText) continue;
        if (Column(group->columns, kGroupUserColumn).empty()) {
            outcome.missed.push_back({goodsId, Column(group->columns, kGroupNameColumn), "", kGroupNotKnownText});
            continue;
        }
        const std::string boundName = Column(group->columns, kGroupPidColumn);
        // Looked up afresh for every group: the user may pick another position meanwhile.
        const std::optional<std::int64_t> number =
                PositionNumberFor(w.pidCombo.Items(), w.pidCombo.Selected(), boundName);
        if (!number) {
            // The user's settings, not a send: the goods counts as posted to the groups it reached.
            ui_.ShowMessage(kBadPositionText);
            return outcome;
        }
        const std::string positionId = pidPrefix_() + "_" + std::to_string(*number);
        const Result<std::string> link =
                ports_.links.PromotionLink(positionId, goods, w.wechatLinkCheck.Checked(), abort);
        if (abort.stop_requested()) {
            outcome.aborted = true;
            return outcome;
        }
        if (!link.Ok() || link.value.empty()) {
            ReportFailure(ports_.problems, "商品链接获取失败（" + goodsId + "）", link.outcome);
            ui_.ShowMessage(kNoLinkText);
            StopPosting(PostingStop::LinkFailed);
            outcome.linkFailed = true;
            // This group and the ones after it are still owed the goods.
            const std::string reason = link.Ok() ? std::string(kNoLinkText) : link.outcome.Describe();
            for (std::size_t rest = index;; ++rest) {
                const std::optional<state::ListRow> owed = w.postingGroupList.RowAt(rest);
                if (!owed) break;
                outcome.missed.push_back({goodsId, Column(owed->columns, kGroupNameColumn),
                                          Column(owed->columns, kGroupUserColumn), reason});
            }
            return outcome;
        }
        MessageInputs inputs{link.value, RandomEmojiCode(*emojiWords_.Get()), w.rebateRatioEdit.Text(),
                             w.maxRebateEdit.Text()};
        const std::string message = ComposePostingMessage(templateText, row, inputs);
        const std::size_t sendsBefore = outcome.sends.size();
        if (!SendToGroup(rowId, row, *group, positionId, link.value, message, outcome.sends, abort)) {
            outcome.aborted = true;
            return outcome;
        }
        std::string failure;
        for (std::size_t at = sendsBefore; at < outcome.sends.size(); ++at)
            if (!outcome.sends[at].outcome.Ok() && failure.empty()) failure = outcome.sends[at].outcome.Describe();
        if (failure.empty())
            ++outcome.groupsReached;
        else
            outcome.missed.push_back({goodsId, Column(group->columns, kGroupNameColumn),
                                      Column(group->columns, kGroupUserColumn), failure});
        const std::chrono::milliseconds pause = IntervalOf(w.groupIntervalEdit.Text());
        if (observer_) observer_->Paused(pause.count());
        if (!ports_.pause.Wait(pause, abort)) {
            outcome.aborted = true;
            return outcome;
        }
    }
    return outcome;
}

bool PostingScheduler::SendToGroup(std::uint64_t rowId, const std::vector<std::string>& row,
                                   const state::ListRow& group, const std::string& positionId,
                                   const std::string& link, const std::string& message, std::vector<SendRecord>& sends,
                                   std::stop_token abort) {
    SendRecord record;
    record.groupName = Column(group.columns, kGroupNameColumn);
    record.toUserName = Column(group.columns, kGroupUserColumn);
    record.goodsId = Column(row, kGoodsIdColumn);
    const Mode mode = SelectedMode(window_);
    const auto taken = [&](SendRecord::Kind kind) {
        std::lock_guard lock(mutex_);
        auto& keys = delivered_[rowId];
        keys.insert(DeliveryKey(kind, "#" + std::to_string(group.id)));
        keys.insert(DeliveryKey(kind, record.toUserName));
    };

    if (mode != Mode::Text && !Delivered(rowId, SendRecord::Kind::Image, group)) {
        std::string pictureUrl = Column(row, kPictureColumn);
        std::string picture;
        if (mode == Mode::QrImage || mode == Mode::QrImageText) {
            const PictureGoods goods{record.goodsId,           Column(row, kNameColumn), Column(row, kPriceColumn),
                                     Column(row, kCouponColumn), pictureUrl,           link,
                                     Column(row, kGoodsSignColumn), Column(row, kSearchIdColumn)};
            Result<PromotionPicture> qr = ports_.links.PromotionImage(positionId, goods, abort);
            ReportFailure(ports_.problems, "推广图片获取失败（" + record.goodsId + "）", qr.outcome);
            pictureUrl = std::move(qr.value.url);
            picture = std::move(qr.value.bytes);
        }
        // A picture that cannot be fetched goes out empty; the server decides.
        if (picture.empty() && !pictureUrl.empty()) {
            Result<std::string> download = ports_.downloader.Download(pictureUrl, abort);
            ReportFailure(ports_.problems, "图片下载失败：" + pictureUrl, download.outcome);
            picture = std::move(download.value);
        }
        if (abort.stop_requested()) return false;
        record.kind = SendRecord::Kind::Image;
        record.text = pictureUrl;
        record.bytes = picture.size();
        Result<wechat::SentMessage> sent = ports_.sender.SendImage(record.toUserName, picture, abort);
        if (abort.stop_requested()) return false;
        record.outcome = std::move(sent.outcome);
        record.sent = std::move(sent.value);
        ReportFailure(ports_.problems, "图片发送失败（" + record.groupName + "）", record.outcome);
        if (record.outcome.Ok()) taken(SendRecord::Kind::Image);
        if (observer_) observer_->Sent(record);
        sends.push_back(record);
    }
    if (mode != Mode::QrImage && !Delivered(rowId, SendRecord::Kind::Text, group)) {
        record.kind = SendRecord::Kind::Text;
        record.text = message;
        record.bytes = 0;
        Result<wechat::SentMessage> sent = ports_.sender.SendText(message, record.toUserName, abort);
        if (abort.stop_requested()) return false;
        record.outcome = std::move(sent.outcome);
        record.sent = std::move(sent.value);
        ReportFailure(ports_.problems, "发单失败（" + record.groupName + "）", record.outcome);
        if (record.outcome.Ok()) taken(SendRecord::Kind::Text);
        if (observer_) observer_->Sent(record);
        sends.push_back(std::move(record));
    }
    return true;
}

void PostingScheduler::SetStatus(std::uint64_t rowId, const std::string& goodsId, std::string_view status) {
    // By id: rows deleted meanwhile must not shift the mark onto another goods.
    if (window_.postingGoodsList.SetCell(rowId, kStatusColumn, std::string(status)) && observer_)
        observer_->StatusChanged(rowId, goodsId, status);
}

}  // namespace kestrin::posting
