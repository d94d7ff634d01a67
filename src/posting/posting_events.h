#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "data/outcome.h"
#include "wechat/message_sender.h"

namespace kestrin::posting {

// Why posting stopped.
enum class PostingStop {
    User,           // stopPostingButton
    NoGoods,        // "请先采集商品数据"
    NoGroups,       // "发单群为空"
    NoTemplate,     // "发单模版为空"
    LinkFailed,     // "无法获取到商品链接，请检查拼多多是否登陆成功"
    Done,           // no row waits any more
    NoFurtherTick,  // a goods interval of 0: the first tick is the only one
    Aborted,        // the window closed
};
std::string_view PostingStopName(PostingStop reason);
// Stops that a failure caused (the command line's exit 1).
bool IsFailureStop(PostingStop reason);

struct SendRecord {
    enum class Kind { Text, Image };
    Kind kind = Kind::Text;
    std::string groupName;
    std::string toUserName;
    std::string goodsId;     // "" for a broadcast
    std::string text;        // the text sent, or the picture's address
    std::size_t bytes = 0;   // picture bytes
    Outcome outcome;         // what the send gave
    wechat::SentMessage sent;  // the server's receipt; empty ids when nothing reached it
};

// A group that a goods (or a broadcast) did not reach, and why.
struct MissedGroup {
    std::string goodsId;  // "" for a broadcast
    std::string groupName;
    std::string toUserName;
    std::string reason;
};

// Where posting and broadcast say why a send, link or picture failed; the
// owner turns it into a log line.
using ProblemLog = std::function<void(const std::string& message)>;

// Tells problems "what：reason" when outcome is a failure other than a stop
// (a stop is the user's doing, not a fault).
inline void ReportFailure(const ProblemLog& problems, std::string_view what, const Outcome& outcome) {
    if (outcome.Ok() || outcome.kind == FailureKind::Stopped || !problems) return;
    problems(std::string(what) + "：" + outcome.Describe());
}

// What the posting scheduler and the broadcast report as they go, on their
// worker thread; the command line prints it.
class PostingObserver {
public:
    virtual ~PostingObserver() = default;
    virtual void Sent(const SendRecord&) {}
    virtual void StatusChanged(std::uint64_t /*rowId*/, const std::string& /*goodsId*/, std::string_view /*status*/) {}
    virtual void Paused(std::int64_t /*milliseconds*/) {}
    virtual void TickDone() {}
    virtual void Stopped(PostingStop) {}
};

}  // namespace kestrin::posting
