/*
 * Reads cookies out of raw reply headers and merges cookie texts by name. CollectSetCookies first
 * unifies the header name, then takes the entries from the lines that carry it. MergedCookies
 * strips spaces, splits at ";", lets incoming names win and finishes in JoinUnique. The splitting
 * works on string views, so the string a view was cut from must outlive it.
 */
#include "net/cookie_text.h"

#include <vector>

#include "data/text.h"

namespace kestrin::net {
namespace {

constexpr std::string_view kWideSpace = "\xE3\x80\x80";  // U+3000

// Trims byte by byte for the ASCII space but three bytes at a time for U+3000, so a UTF-8
// character is never cut in half. Mixed runs of both go too, since each round tests for either.
std::string_view TrimSpaces(std::string_view text) {
    for (;;) {
        if (!text.empty() && text.front() == ' ') {
            text.remove_prefix(1);
        } else if (text.starts_with(kWideSpace)) {
            text.remove_prefix(kWideSpace.size());
        } else {
            break;
        }
    }
    for (;;) {
        if (!text.empty() && text.back() == ' ') {
            text.remove_suffix(1);
        } else if (text.ends_with(kWideSpace)) {
            text.remove_suffix(kWideSpace.size());
        } else {
            break;
        }
    }
    return text;
}

std::string RemoveSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
        } else if (text.substr(i, kWideSpace.size()) == kWideSpace) {
            i += kWideSpace.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// Pieces between separators; an empty piece after a final separator is dropped.
std::vector<std::string_view> Split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    // Without this an empty text would still end with no pieces; past it, the views returned point
    // into text and are valid only as long as its storage is.
    if (text.empty()) return pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            if (start < text.size()) pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

// Needs at <= text.size(), otherwise the unsigned subtraction would wrap around.
bool IsSetCookieAt(std::string_view text, std::size_t at) {
    static constexpr std::string_view kName = "set-cookie";
    return text.size() - at >= kName.size() && EqualsIgnoreCase(text.substr(at, kName.size()), kName);
}

}  // namespace

std::string CookieName(std::string_view entry) {
    const std::size_t eq = entry.find('=');
    return std::string(TrimSpaces(eq == std::string_view::npos ? entry : entry.substr(0, eq)));
}

std::string NormalizeSetCookieNames(std::string_view rawHeaders) {
    std::string headers(rawHeaders);
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if ((headers[i] == 's' || headers[i] == 'S') && IsSetCookieAt(headers, i)) {
            headers.replace(i, 10, "Set-Cookie");
            // The replacement is as long as the match, so nothing shifts; 9 here and the loop's
            // ++i step over the 10 characters just written.
            i += 9;
        }
    }
    return headers;
}

// "set-cookie: a=1; Path=/" and "Set-Cookie: b=2" on two lines give "a=1; b=2": the first is cut
// at its ";", the second, having none, only loses the header name.
std::string CollectSetCookies(std::string_view rawHeaders) {
    const std::string headers = NormalizeSetCookieNames(rawHeaders);
    static constexpr std::string_view kMarker = "Set-Cookie:";
    std::string result;
    for (std::string_view line : Split(headers, "\r\n")) {
        if (line.find("Set-Cookie") == std::string_view::npos) continue;
        std::string entry;
        if (line.find(';') != std::string_view::npos) {
            const std::size_t at = line.find(kMarker);
            if (at != std::string_view::npos) {
                const std::size_t start = at + kMarker.size();
                const std::size_t end = line.find(';', start);
                if (end != std::string_view::npos) {
                    entry = TrimSpaces(line.substr(start, end - start));
                }
            }
        } else {
            std::string rest(line);
            for (std::size_t at; (at = rest.find(kMarker)) != std::string::npos;) {
                rest.erase(at, kMarker.size());
            }
            entry = TrimSpaces(rest);
        }
        result += entry;
        result += "; ";
    }
    // Takes off the "; " that follows the last entry; with no cookie line the result is empty and
    // stays so.
    if (result.size() >= 2) result.resize(result.size() - 2);
    return result;
}

// With current "a=1; b=2" and incoming "b=3; c=4" the entries start as b=3, c=4; the old b is
// known and skipped, a=1 is appended, giving "b=3; c=4; a=1". Only old entries are checked by
// name, so two incoming entries of one name with different values both stay.
std::string MergedCookies(std::string_view current, std::string_view incoming) {
    // These copies own the characters that the views in entries point to, so they must live until
    // merged is built.
    const std::string oldText = RemoveSpaces(current);
    const std::string newText = RemoveSpaces(incoming);
    std::vector<std::string_view> entries = Split(newText, ";");
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (std::string_view entry : entries) names.push_back(CookieName(entry));
    for (std::string_view entry : Split(oldText, ";")) {
        std::string name = CookieName(entry);
        bool known = false;
        for (const std::string& have : names) {
            if (have == name) {
                known = true;
                break;
            }
        }
        if (!known) {
            entries.push_back(entry);
            names.push_back(std::move(name));
        }
    }
    std::string merged;
    for (std::string_view entry : entries) {
        // Dropped only after the merge, so an incoming "b=deleted" first keeps the old "b=2" out
        // and then disappears itself.
        if (entry.ends_with("=deleted")) continue;
        merged += entry;
        merged += "; ";
    }
    if (merged.size() >= 2) merged.resize(merged.size() - 2);
    return JoinUnique(merged, "; ");
}

std::string MergeCookies(std::string& current, std::string& incoming) {
    // The merge must read incoming and the old current before either is overwritten.
    current = MergedCookies(current, incoming);
    incoming = RemoveSpaces(incoming);
    return current;
}

std::string JoinUnique(std::string_view text, std::string_view separator) {
    // An empty separator is found at every position without advancing, so Split would never end.
    if (separator.empty()) return std::string(text);
    std::vector<std::string_view> kept;
    std::string result;
    for (std::string_view piece : Split(text, separator)) {
        bool seen = false;
        for (std::string_view have : kept) {
            if (have == piece) {
                seen = true;
                break;
            }
        }
        if (seen) continue;
        kept.push_back(piece);
        result += piece;
        result += separator;
    }
    if (result.size() >= separator.size()) result.resize(result.size() - separator.size());
    return result;
}

}  // namespace kestrin::net
