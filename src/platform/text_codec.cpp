#include "platform/text_codec.h"

#include "data/encoding.h"

namespace kestrin::platform::detail {
namespace {

bool IsAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Length of the character at the start of valid UTF-8 text.
std::size_t Utf8CharLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

}  // namespace

bool IsValidUtf8Text(std::string_view bytes) { return IsValidUtf8(bytes); }

std::string DecodeToUtf8(std::string_view bytes, TextEncoding encoding) {
    if (encoding == TextEncoding::Utf8) return SanitizeUtf8(bytes);
    if (IsAscii(bytes)) return std::string(bytes);
    // Strict first: it also reads code page 936's euro sign (0x80), which GB18030 lacks.
    if (std::optional<std::string> text = Gb18030ToUtf8(bytes)) return *text;
    return ConvertCharset(bytes, "gb18030", "utf-8", true).value_or(std::string());
}

std::optional<std::string> DecodeWhole(std::string_view gb18030) {
    if (IsAscii(gb18030)) return std::string(gb18030);
    return Gb18030ToUtf8(gb18030);
}

std::optional<std::string> EncodeFromUtf8(std::string_view utf8, TextEncoding encoding) {
    if (!IsValidUtf8(utf8)) return std::nullopt;
    if (encoding == TextEncoding::Utf8 || IsAscii(utf8)) return std::string(utf8);
    return Utf8ToGb18030(utf8);
}

std::string CutToEncodedBytes(std::string_view utf8, TextEncoding encoding, std::size_t maxBytes) {
    if (utf8.size() <= maxBytes) {
        // A GB18030 form is never more than twice as long as the UTF-8 one.
        if (encoding == TextEncoding::Utf8 || utf8.size() <= maxBytes / 2) return std::string(utf8);
    } else if (encoding == TextEncoding::Utf8) {
        std::size_t end = maxBytes;
        while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
        return std::string(utf8.substr(0, end));
    }
    const std::optional<std::string> encoded = EncodeFromUtf8(utf8, encoding);
    if (!encoded) return std::string();
    if (encoded->size() <= maxBytes) return std::string(utf8);
    // Count the whole GB18030 characters that fit, then keep as many code points.
    std::size_t pos = 0, characters = 0;
    while (pos < encoded->size()) {
        const auto lead = static_cast<unsigned char>((*encoded)[pos]);
        std::size_t width = 1;
        if (lead >= 0x81 && pos + 1 < encoded->size()) {
            const auto second = static_cast<unsigned char>((*encoded)[pos + 1]);
            width = (second >= 0x30 && second <= 0x39) ? 4 : 2;
        }
        if (pos + width > maxBytes) break;
        pos += width;
        ++characters;
    }
    std::size_t end = 0;
    for (std::size_t i = 0; i < characters && end < utf8.size(); ++i)
        end += Utf8CharLength(static_cast<unsigned char>(utf8[end]));
    return std::string(utf8.substr(0, end));
}

}  // namespace kestrin::platform::detail
