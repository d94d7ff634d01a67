#pragma once
#include <string>

namespace kestrin::bot {

// What the session driver tells as the session goes, on its own threads
// (the owner's channel alerts from these). Each call returns quickly.
class SessionEvents {
public:
    virtual ~SessionEvents() = default;
    // The session dropped (the monitor saw it lost).
    virtual void SessionLost() {}
    // A login waits for the phone of the stored account to confirm it.
    virtual void WaitingForPhone() {}
    // A QR code to scan: the first, and each that replaces an expired one.
    virtual void NewQrCode(const std::string& /*picture*/) {}
    // A login was confirmed (or the stored session held) and its tickets are in.
    virtual void LoggedIn() {}
    // The session stops logging in again after a drop: why, as logged.
    virtual void ReloginRefused(const std::string& /*why*/) {}
};

}  // namespace kestrin::bot
