#pragma once
#include "wechat/wx_records.h"

namespace kestrin::bot {

// Where the session driver hands what it syncs: each new message in arrival
// order on the monitor thread, and the loss of the session (before the
// "掉线" line is written, so work started for earlier messages can end).
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void OnMessage(const wechat::WxMessage& message) = 0;
    virtual void OnSessionLost() = 0;
};

}  // namespace kestrin::bot
