// The WeChat login readers: jslogin, the login poll, the ticket XML and the
// stored session file.
#include "fuzz_input.h"
#include "wechat/wx_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrin;
    const std::string_view text = fuzz::AsText(data, size);
    (void)wechat::ParseJsLoginUuid(text);
    (void)wechat::ParsePollReply(text);
    (void)wechat::ParseTicketReply(text);
    (void)wechat::DecodeAvatarBase64(text);
    (void)wechat::CookieValue(text, "wxuin");
    wechat::StoredSession session;
    if (wechat::ParseSessionFileText(text, session)) {
        wechat::StoredSession again;
        const bool read = wechat::ParseSessionFileText(wechat::SessionFileText(session), again);
        // An empty last line is dropped by the split, so a session without a
        // pass ticket is written as seven lines and ignored when read.
        if (session.passTicket.empty()) {
            if (read) fuzz::Broken("a session without a pass ticket was read back");
        } else if (!read || again.skey != session.skey || again.sessionCookies != session.sessionCookies ||
                   again.passTicket != session.passTicket) {
            fuzz::Broken("a session file read back differs");
        }
    }
    return 0;
}
