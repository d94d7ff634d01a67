#include "posting/posting_events.h"

namespace kestrin::posting {

std::string_view PostingStopName(PostingStop reason) {
    switch (reason) {
    case PostingStop::User: return "user";
    case PostingStop::NoGoods: return "no-goods";
    case PostingStop::NoGroups: return "no-groups";
    case PostingStop::NoTemplate: return "no-template";
    case PostingStop::LinkFailed: return "link";
    case PostingStop::Done: return "done";
    case PostingStop::NoFurtherTick: return "no-further-tick";
    case PostingStop::Aborted: return "aborted";
    }
    return "unknown";
}

bool IsFailureStop(PostingStop reason) {
    return reason == PostingStop::NoGoods || reason == PostingStop::NoGroups || reason == PostingStop::NoTemplate ||
           reason == PostingStop::LinkFailed;
}

}  // namespace kestrin::posting
