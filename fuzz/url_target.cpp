// The URL codec: decoding any text, and encode-then-decode giving the text back.
#include "data/encoding.h"
#include "data/url_codec.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrin;
    const std::string_view text = fuzz::AsText(data, size);
    (void)UrlDecode(text);
    const std::string encoded = UrlEncode(text);
    for (char c : encoded) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.' || c == '~' || c == '%';
        if (!plain) fuzz::Broken("UrlEncode left a reserved byte");
    }
    // Decoding turns invalid UTF-8 into U+FFFD, so only valid text must come back as it was.
    if (IsValidUtf8(text) && UrlDecode(encoded) != text) fuzz::Broken("UrlDecode(UrlEncode(text)) != text");
    return 0;
}
