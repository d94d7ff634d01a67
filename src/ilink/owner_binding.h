#pragma once
#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "ilink/ilink_api.h"
#include "ilink/owner_store.h"

namespace kestrin::ilink {

// What binding shows the person at the terminal and asks of them.
class BindObserver {
public:
    virtual ~BindObserver() = default;
    // A new bind code (the first, or one replacing an expired one): imageUrl
    // is what its QR picture stands for.
    virtual void QrCode(const std::string& imageUrl, int number) = 0;
    // The poll's status each time it changes.
    virtual void Status(const std::string& status) = 0;
    // The phone shows digits to be typed here; "" gives up.
    virtual std::string AskDigits(bool again) = 0;
};

enum class BindEnd {
    Bound,         // confirmed: new credentials
    AlreadyBound,  // binded_redirect: the stored bot is the bound one
    GaveUp,        // the codes expired (or were blocked) too often, or no digits given
    Failed,        // no bind code could be had
    Stopped,
};

struct BindResult {
    BindEnd end = BindEnd::Failed;
    OwnerCredentials credentials;
    std::string errorText;
};

// At most this many bind codes per binding: the first and two that replace
// an expired or blocked one (src/auth/login-qr.ts: a refresh count above 3
// stops).
inline constexpr int kMaxBindCodes = 3;

// The QR-code binding: get_bot_qrcode (bot_type 3), then get_qrcode_status
// long-polled until confirmed, following a redirect to another host and
// sending the phone's digits on the poll after they are asked for. A poll
// that got no answer is followed by failedPollPause before the next.
BindResult BindOwner(ILinkApi& api, BindObserver& observer, const std::vector<std::string>& localTokens,
                     std::stop_token stop, std::chrono::milliseconds failedPollPause = std::chrono::seconds(1));

}  // namespace kestrin::ilink
