#pragma once
#include "wechat/wx_records.h"

namespace kestrin::bot {

// Where the session driver hands what it syncs: each new message in arrival
// order on the monitor thread, and the loss of the session (before the
// "掉线" line is written, so work started for earlier messages can end), and
// its return after a re-login.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void OnMessage(const wechat::WxMessage& message) = 0;
    virtual void OnSessionLost() = 0;
    // The session dropped and a re-login is under way: the sends wait for the
    // new session, so work under way may carry on and deliver after it. A
    // sink that cannot wait treats it as a loss.
    virtual void OnSessionDropped() { OnSessionLost(); }
    // The re-login after OnSessionDropped did not succeed: the session is
    // gone for good and the work that waited for it ends.
    virtual void OnReloginFailed() {}
    // After a re-login, once the groups are loaded again and just before the
    // monitor resumes: work ended by OnSessionLost can carry on.
    virtual void OnSessionRestored() {}
};

}  // namespace kestrin::bot
