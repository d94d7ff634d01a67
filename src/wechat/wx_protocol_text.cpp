// Text-level protocol pieces: names, the avatar, ids, the login replies and
// the session file.
#include <algorithm>
#include <cstdint>

#include "data/numbers.h"
#include "data/random.h"
#include "data/text.h"
#include "data/url_codec.h"
#include "wechat/wx_protocol.h"

namespace kestrin::wechat {
namespace {

// Counts non-overlapping matches. The part must not be empty, as the search moves on by its length
// and would otherwise stay in place forever.
int CountExact(std::string_view text, std::string_view part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Casting an out-of-range double to int is undefined, so values beyond the limits are clamped
// first. NaN fails both comparisons in the first line and gives 0.
int ToInt(double value) {
    if (!(value > -2147483648.0)) return value < 0 ? INT32_MIN : 0;
    if (value > 2147483647.0) return INT32_MAX;
    return static_cast<int>(value);
}

std::string RandomDigits(int count) {
    std::string digits;
    for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + RandomInRange(0, 9));
    return digits;
}

// Characters a host (with an optional port) may hold.
bool IsPlainHost(std::string_view host) {
    if (host.empty()) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == ':' || c == '[' || c == ']';
    });
}

// A line break separates fields in the session file, so one inside a value would shift every field
// after it.
std::string WithoutLineBreaks(std::string_view value) {
    std::string out;
    for (char c : value)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

}  // namespace

// Cuts each "<span...</span>" run, so "Al<span class=x></span>" becomes "Al". A span that never
// closes is left in place.
std::string CleanName(std::string_view name) {
    std::string result(name);
    const int spans = CountExact(result, "<span");
    for (int i = 0; i < spans; ++i) {
        const std::size_t open = result.find("<span");
        // ReplaceAll removes identical spans together, so the spans can run out before the count
        // does.
        if (open == std::string::npos) break;
        const std::size_t innerStart = open + 5;
        const std::size_t close = result.find("</span>", innerStart);
        const std::string inner = close == std::string::npos ? std::string() : result.substr(innerStart, close - innerStart);
        result = ReplaceAll(result, "<span" + inner + "</span>", "");
    }
    return result;
}

std::string DecodeAvatarBase64(std::string_view text) {
    static constexpr std::string_view kAlphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string clean = ReplaceAll(text, "\r\n", "");
    clean.erase(std::remove(clean.begin(), clean.end(), ' '), clean.end());

    std::string out;
    out.reserve(clean.size() / 4 * 3 + 3);
    // Starts at 5, the value a full group leaves, which trims nothing.
    std::size_t lastStop = 5;  // 1-based position where the last group's reading stopped
    for (std::size_t start = 0; start < clean.size(); start += 4) {
        std::uint32_t bits = 0;
        std::size_t read = 0;
        for (; read < 4 && start + read < clean.size(); ++read) {
            const std::size_t value = kAlphabet.find(clean[start + read]);
            // Padding or any other foreign character ends the group; its missing bits stay zero
            // and three bytes are still written.
            if (value == std::string_view::npos) break;
            bits |= static_cast<std::uint32_t>(value) << (18 - 6 * read);
        }
        out += static_cast<char>((bits >> 16) & 0xFF);
        out += static_cast<char>((bits >> 8) & 0xFF);
        out += static_cast<char>(bits & 0xFF);
        lastStop = read + 1;
    }
    // Drops the last group's filler bytes: "TWE=" stops after three characters, lastStop is 4, and
    // one byte goes, leaving "Ma". A group with no valid character asks for four bytes, more than
    // it wrote, hence the min.
    if (!clean.empty()) out.resize(out.size() - std::min(out.size(), 5 - lastStop));
    return out;
}

std::string NewDeviceId() { return "e" + RandomDigits(15); }

std::string NewMessageId(const Clock& clock) { return TimestampText(clock, true) + RandomDigits(4); }

// The fixed leading digits keep the length at ten even when the random ones start with zeros, so
// the result lies between -1728999999 and -1728000000.
long long NewSyncRr() { return -std::stoll("1728" + RandomDigits(6)); }

bool SendSucceeded(std::string_view reply) {
    // The layout first (it is cheap), then the whole reply: a reply cut after
    // its Ret holds the layout but is no answer.
    if (reply.find("{\n\"Ret\": 0") == std::string_view::npos) return false;
    const nlohmann::json doc = nlohmann::json::parse(reply, nullptr, false);
    if (!doc.is_object()) return false;
    const auto base = doc.find("BaseResponse");
    if (base == doc.end() || !base->is_object()) return false;
    const auto ret = base->find("Ret");
    return ret != base->end() && ret->is_number_integer() && ret->get<std::int64_t>() == 0;
}

// The first entry with the name wins, and only its first "=" splits it, so "b=x=y" yields "x=y". A
// missing cookie and an empty one both give an empty string.
std::string CookieValue(std::string_view cookies, std::string_view name) {
    for (const std::string& entry : SplitText(cookies, ";")) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos) continue;
        if (Trim(std::string_view(entry).substr(0, equals)) == name) return Trim(std::string_view(entry).substr(equals + 1));
    }
    return {};
}

std::string QueryValue(std::string_view value) { return PercentEncode(value, PercentSet::QueryValue); }

std::string ParseJsLoginUuid(std::string_view text) { return TextBetween(text, "window.QRLogin.uuid = \"", "\""); }

PollReply ParsePollReply(std::string_view text) {
    PollReply reply;
    // A code other than 200 or 201 is still passed on, with the remaining fields left at their
    // defaults.
    reply.code = ToInt(LeadingNumber(Trim(TextBetween(text, "code=", ";"))));
    if (reply.code == 201) {
        reply.avatar = DecodeAvatarBase64(TextBetween(text, "base64,", "'"));
    } else if (reply.code == 200) {
        reply.redirectUri = TextBetween(text, "redirect_uri=\"", "\"");
        const std::string host = TextBetween(reply.redirectUri, "//", "/");
        // The host decides where the session's credentials go; anything that
        // would reshape the addresses built from it is refused.
        if (IsPlainHost(host)) reply.webHost = host;
    }
    return reply;
}

TicketReply ParseTicketReply(std::string_view text) {
    TicketReply reply;
    reply.ret = TextBetween(text, "<ret>", "</ret>");
    // ret has to be filled before Ok() is asked. A refusal carries only ret and the message, never
    // partial tickets.
    if (!reply.Ok()) {
        reply.message = TextBetween(text, "<message>", "</message>");
        return reply;
    }
    reply.skey = TextBetween(text, "<skey>", "</skey>");
    reply.wxsid = TextBetween(text, "<wxsid>", "</wxsid>");
    reply.wxuin = TextBetween(text, "<wxuin>", "</wxuin>");
    reply.passTicket = TextBetween(text, "<pass_ticket>", "</pass_ticket>");
    return reply;
}

std::string SessionFileText(const StoredSession& s) {
    std::string text;
    // This order is the file format: ParseSessionFileText reads the fields back by position.
    for (const std::string* field : {&s.skey, &s.wxuin, &s.wxsid, &s.webHost, &s.pushHost, &s.sessionCookies,
                                     &s.dataTicket, &s.passTicket}) {
        // The test on the field's address covers empty leading values: with an empty skey the text
        // is still empty at wxuin, yet the break must be written. Eight fields thus always give
        // seven breaks.
        if (!text.empty() || field != &s.skey) text += "\r\n";
        text += WithoutLineBreaks(*field);
    }
    return text;
}

bool ParseSessionFileText(std::string_view text, StoredSession& session) {
    const std::vector<std::string> lines = SplitText(text, "\r\n");
    // Any other count returns before the assignment, so the caller's session stays untouched.
    if (lines.size() != 8) return false;
    // A stray CR or LF inside a line is dropped as the writer drops it, so a
    // session read, saved and read again is the same session.
    session = {WithoutLineBreaks(lines[0]), WithoutLineBreaks(lines[1]), WithoutLineBreaks(lines[2]),
               WithoutLineBreaks(lines[3]), WithoutLineBreaks(lines[4]), WithoutLineBreaks(lines[5]),
               WithoutLineBreaks(lines[6]), WithoutLineBreaks(lines[7])};
    return true;
}

}  // namespace kestrin::wechat
