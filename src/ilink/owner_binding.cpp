#include "ilink/owner_binding.h"

#include <condition_variable>
#include <mutex>

namespace kestrin::ilink {

BindResult BindOwner(ILinkApi& api, BindObserver& observer, const std::vector<std::string>& localTokens,
                     std::stop_token stop, std::chrono::milliseconds failedPollPause) {
    BindResult result;
    for (int code = 1; code <= kMaxBindCodes; ++code) {
        const Result<QrCodeStart> start = api.GetBotQrCode(localTokens, stop);
        if (stop.stop_requested()) return {BindEnd::Stopped, {}, "stopped"};
        if (!start) return {BindEnd::Failed, {}, start.outcome.Describe()};
        observer.QrCode(start.value.imageUrl, code);
        std::string host;        // "" the fixed address; else the redirect's
        std::string digits;      // sent on the next poll only
        std::string last;
        bool refresh = false;
        bool askedDigits = false;
        while (!refresh) {
            if (stop.stop_requested()) return {BindEnd::Stopped, {}, "stopped"};
            const std::string sentDigits = digits;
            const QrStatus status = api.GetQrCodeStatus(host, start.value.qrcode, sentDigits, stop);
            if (stop.stop_requested()) return {BindEnd::Stopped, {}, "stopped"};
            if (status.failed) {
                // No answer: a pause, so a server that is down is not hammered.
                std::mutex mutex;
                std::condition_variable_any pause;
                std::unique_lock lock(mutex);
                pause.wait_for(lock, stop, failedPollPause, [] { return false; });
            }
            if (status.status != last) observer.Status(status.status);
            last = status.status;
            if (status.status.find("need_verifycode") != std::string::npos) {
                digits = observer.AskDigits(askedDigits);
                askedDigits = true;
                if (digits.empty()) return {BindEnd::GaveUp, {}, "no digits were given"};
                continue;
            }
            digits.clear();
            if (status.status == "confirmed") {
                if (status.botToken.empty() || status.userId.empty())
                    return {BindEnd::Failed, {}, "the confirmation named no bot token or user"};
                result.end = BindEnd::Bound;
                result.credentials = {status.botToken, status.botId,
                                      status.baseUrl.empty() ? api.BaseUrl() : status.baseUrl, status.userId};
                return result;
            }
            if (status.status == "binded_redirect") return {BindEnd::AlreadyBound, {}, ""};
            if (status.status == "scaned_but_redirect") {
                if (!status.redirectHost.empty()) host = status.redirectHost;
                continue;
            }
            if (status.status == "expired" || status.status == "verify_code_blocked") refresh = true;
            // wait, scaned and anything new: poll again.
        }
    }
    return {BindEnd::GaveUp, {}, "the bind code expired " + std::to_string(kMaxBindCodes) + " times"};
}

}  // namespace kestrin::ilink
