#include "data/url_codec.h"

#include "data/encoding.h"

namespace kestrin {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Keeps(PercentSet set, unsigned char c) {
    switch (set) {
    case PercentSet::Unreserved:
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.' || c == '~';
    case PercentSet::QueryValue:
        return c > 0x20 && c < 0x7F &&
               std::string_view("&#?\"<>\\^`{}|").find(static_cast<char>(c)) == std::string_view::npos;
    case PercentSet::RequestLine:
        return c > 0x20 && c != 0x7F;
    }
    return false;
}

}  // namespace

std::string PercentEncode(std::string_view text, PercentSet keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (Keeps(keep, c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string UrlEncode(std::string_view text) { return PercentEncode(text, PercentSet::Unreserved); }

std::string UrlDecode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return IsValidUtf8(bytes) ? bytes : SanitizeUtf8(bytes);
}

}  // namespace kestrin
