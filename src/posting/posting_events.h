#pragma once
#include <cstdint>
#include <string>
#include <string_view>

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
    bool ok = false;
};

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
