#include "platform/text_codec.h"

#include <cerrno>
#include <iconv.h>

namespace kestrin::platform::detail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, 0 when it is invalid
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t Utf8SequenceLength(std::string_view s) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    if (lead < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    if (b(1) < lo || b(1) > hi) return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF) return 0;
    return len;
}

std::string SanitizeUtf8Text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    while (!s.empty()) {
        const std::size_t len = Utf8SequenceLength(s);
        if (len == 0) {
            out += kReplacement;
            s.remove_prefix(1);
        } else {
            out.append(s.substr(0, len));
            s.remove_prefix(len);
        }
    }
    return out;
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (Ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `in`; on an invalid sequence either gives up (nullopt) or,
    // when `replacement` is given, appends it and skips one byte.
    std::optional<std::string> Convert(std::string_view in, std::optional<std::string_view> replacement) {
        std::string out;
        char buffer[4096];
        char* inPtr = const_cast<char*>(in.data());
        std::size_t inLeft = in.size();
        while (inLeft > 0) {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t rc = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
            out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
            if (rc != static_cast<std::size_t>(-1)) continue;
            const int error = errno;
            if (error == E2BIG) continue;
            if (!replacement) return std::nullopt;
            out.append(*replacement);
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            if (error == EINVAL) break;  // cut-off sequence at the end
            ++inPtr;
            --inLeft;
        }
        return out;
    }

private:
    iconv_t cd_;
};

}  // namespace

bool IsValidUtf8Text(std::string_view s) {
    while (!s.empty()) {
        const std::size_t len = Utf8SequenceLength(s);
        if (len == 0) return false;
        s.remove_prefix(len);
    }
    return true;
}

std::string DecodeToUtf8(std::string_view bytes, TextEncoding encoding) {
    if (encoding == TextEncoding::Utf8) return SanitizeUtf8Text(bytes);
    bool ascii = true;
    for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(bytes);
    Iconv cd("UTF-8", "GB18030");
    if (!cd.Ok()) return SanitizeUtf8Text(bytes);
    return cd.Convert(bytes, kReplacement).value_or(std::string());
}

std::optional<std::string> EncodeFromUtf8(std::string_view utf8, TextEncoding encoding) {
    if (!IsValidUtf8Text(utf8)) return std::nullopt;
    if (encoding == TextEncoding::Utf8) return std::string(utf8);
    bool ascii = true;
    for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(utf8);
    Iconv cd("GB18030", "UTF-8");
    if (!cd.Ok()) return std::nullopt;
    return cd.Convert(utf8, std::nullopt);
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
    for (std::size_t i = 0; i < characters && end < utf8.size(); ++i) end += Utf8SequenceLength(utf8.substr(end));
    return std::string(utf8.substr(0, end));
}

}  // namespace kestrin::platform::detail
