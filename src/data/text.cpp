#include "data/text.h"

#include <algorithm>

namespace kestrin {
namespace {

constexpr std::string_view kQuoteMark = "#引号";

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string TextBetween(std::string_view text, std::string_view left, std::string_view right) {
    const std::string l = ReplaceAll(left, kQuoteMark, "\"");
    const std::string r = ReplaceAll(right, kQuoteMark, "\"");
    const std::size_t a = text.find(l);
    if (a == std::string_view::npos) return {};
    const std::size_t start = a + l.size();
    const std::size_t b = text.find(r, start);
    if (b == std::string_view::npos) return {};
    return std::string(text.substr(start, b - start));
}

std::string TextBetweenOrNotice(std::string_view text, std::string_view left, std::string_view right) {
    const std::size_t a = text.find(left);
    if (a == std::string_view::npos) return "未找到左边内容";
    const std::size_t start = a + left.size();
    const std::size_t b = text.find(right, start);
    if (b == std::string_view::npos) return "未找到右边内容";
    return std::string(text.substr(start, b - start));
}

int CountOccurrences(std::string_view text, std::string_view part) {
    if (text.empty() || part.empty()) return 0;
    int count = 0;
    std::size_t pos = 0;
    while ((pos = FindIgnoreCase(text, part, pos)) != std::string_view::npos) {
        ++count;
        pos += part.size();
    }
    return count;
}

std::string TextAfterLast(std::string_view text, std::string_view part) {
    if (part.empty()) return {};
    const std::size_t hit = text.rfind(part);
    if (hit == std::string_view::npos) return {};
    return std::string(text.substr(hit + part.size()));
}

std::vector<std::string> SplitText(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    if (separator.empty()) {
        pieces.emplace_back(text);
        return pieces;
    }
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = text.find(separator, pos);
        if (hit == std::string_view::npos) {
            if (pos < text.size()) pieces.emplace_back(text.substr(pos));
            break;
        }
        pieces.emplace_back(text.substr(pos, hit - pos));
        pos = hit + separator.size();
    }
    return pieces;
}

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerAscii(c);
    return out;
}

std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = UpperAscii(c);
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::size_t FindIgnoreCase(std::string_view text, std::string_view part, std::size_t from) {
    if (from > text.size()) return std::string_view::npos;
    if (part.empty()) return from;
    const auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                                part.begin(), part.end(),
                                [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
    if (it == text.end()) return std::string_view::npos;
    return static_cast<std::size_t>(it - text.begin());
}

std::string_view TrimView(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

std::string_view Utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (maxBytes >= text.size()) return text;
    std::size_t end = maxBytes;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace kestrin
