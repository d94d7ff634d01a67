// The WeChat readers of a running session: synccheck, webwxsync, webwxinit
// and the contact list.
#include "fuzz_input.h"
#include "wechat/wx_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrin;
    const std::string_view text = fuzz::AsText(data, size);
    (void)wechat::ParseSyncCheck(text);
    (void)wechat::ParseSyncReply(text, "@0123456789abcdef0123456789abcdef");
    (void)wechat::ParseInitReply(text);
    for (const auto& contact : wechat::ParseContacts(text)) (void)wechat::CleanName(contact.nickName);
    (void)wechat::SendSucceeded(text);
    return 0;
}
