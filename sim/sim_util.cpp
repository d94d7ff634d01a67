/*
 * Stateless conversions between wire text and plain values: percent and plus decoding, Base64, a
 * UTF-8 check, cookie splitting and markup escaping. DecodeQueryValue builds on
 * DecodePercentFully, which repeats PercentDecode until its output settles, and ParseCookieHeader
 * cuts its pieces with Trim. Strings are returned as copies, so they outlive the views passed in.
 */
#include "sim_util.h"

#include "platform_text.h"

namespace kestrin::sim {

namespace {

// Strips spaces and tabs only; the result is a view into the caller's text, not a copy.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string DecodePercentFully(std::string_view text) {
    std::string current(text);
    // Eight rounds bound the work, so text nested deeper comes back partly decoded. "%252B"
    // becomes "%2B", then "+", and the third round sees no change and stops.
    for (int round = 0; round < 8; ++round) {
        std::string next = PercentDecode(current, false);
        if (next == current) break;
        current = std::move(next);
    }
    return current;
}

std::string DecodeQueryValue(std::string_view raw) {
    std::string text(raw);
    // This has to come first: after decoding, a "+" made from "%2B" could not be told from a
    // literal one.
    for (char& c : text)
        if (c == '+') c = ' ';
    return DecodePercentFully(text);
}

std::string EncodeBase64(std::string_view bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left over; missing bits count as zero and "=" fills the group. "M"
    // gives "TQ==" and "Ma" gives "TWE=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow. 9 marks a byte that cannot start
        // a character: 0x80 to 0xC1, or 0xF5 and above.
        std::size_t extra = c < 0x80 ? 0 : (c >= 0xC2 && c < 0xE0) ? 1 : (c >> 4) == 0xE ? 2 : (c >= 0xF0 && c < 0xF5) ? 3 : 9;
        // A character cut off by the end of the text is refused here, before the loop below would
        // read past it.
        if (extra == 9 || i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
        i += extra + 1;
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> ParseCookieHeader(std::string_view header) {
    std::vector<std::pair<std::string, std::string>> cookies;
    while (!header.empty()) {
        auto semi = header.find(';');
        std::string_view part = Trim(header.substr(0, semi));
        header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
        if (part.empty()) continue;
        auto eq = part.find('=');
        // A piece without "=" is dropped. The first "=" splits, so "a=b=c" yields the name "a" and
        // the value "b=c".
        if (eq == std::string_view::npos) continue;
        cookies.emplace_back(std::string(Trim(part.substr(0, eq))), std::string(Trim(part.substr(eq + 1))));
    }
    return cookies;
}

std::string EscapeHtml(std::string_view text) {
    std::string out;
    // Working character by character keeps the "&" of an inserted entity from being escaped again.
    // An "&lt;" already in the input does become "&amp;lt;", and quotes pass unchanged.
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

}  // namespace kestrin::sim
