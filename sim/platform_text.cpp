/*
 * Turns raw request text into decoded values and builds the codes, dates and replies that go back
 * out. Form parsing cuts the text first and decodes each piece afterwards, digests and random
 * bytes pass through one hex writer, and both date formatters share a single day-to-calendar
 * conversion. The functions keep no state between calls, so they need no order of calls. Malformed
 * escapes stay literal, while a malformed date gives nullopt.
 */
#include "platform_text.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <cstdio>

#include "data/url_codec.h"

namespace kestrin::sim {
namespace {

// Returns 0 to 15, or -1 for a non-hex character, which PercentDecode takes as a sign to leave the
// escape alone.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The length comes from the view, so zero bytes inside the text are hashed too. MD5 yields exactly
// 16 bytes, which fills the array.
std::array<unsigned char, 16> Md5(std::string_view bytes) {
    std::array<unsigned char, 16> digest{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_md5(), nullptr);
    return digest;
}

// Writes the high four bits first, so 0x3F becomes "3F". The digits table sets the letter case and
// must hold 16 characters.
std::string Hex(const unsigned char* data, std::size_t size, const char* digits) {
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down; yoe then
    // stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 gives the days before it: 0 for March, 31 for
    // April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years hold 146097 days, and 719468 days separate 0000-03-01 from 1970-01-01, which
    // therefore comes out as 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil, using the same March-based years and 400-year eras; it must change
// together with that function.
void CivilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days gathered so far before dividing by 365, otherwise late days of an
    // era would land in the wrong year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// Applied as a fixed offset all year round, with no daylight saving.
constexpr std::int64_t kChinaOffset = 8 * 3600;

}  // namespace

std::string PercentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text, so a trailing "%" or "%4" is copied as is.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Skips the two digits, so the output is not decoded again: "%2541" gives "%41",
                // not "A".
                i += 2;
                continue;
            }
        }
        out += (plusIsSpace && c == '+') ? ' ' : c;
    }
    return out;
}

std::string PercentEncode(std::string_view text) { return UrlEncode(text); }

Pairs ParseForm(std::string_view text) {
    Pairs pairs;
    std::size_t start = 0;
    // When no "&" is left, end is the text size and start moves one past it, which ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        // Empty pieces are dropped, so "a=1&&b" gives ("a", "1") and ("b", ""). Repeated keys are
        // all kept.
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            if (eq == std::string_view::npos) {
                pairs.emplace_back(PercentDecode(piece, true), std::string());
            } else {
                // Splits at the first "=", so "a=b=c" has the value "b=c". Decoding after the
                // split keeps an escaped "&" or "=" inside its value.
                pairs.emplace_back(PercentDecode(piece.substr(0, eq), true),
                                   PercentDecode(piece.substr(eq + 1), true));
            }
        }
        start = end + 1;
    }
    return pairs;
}

std::string QueryOf(std::string_view target) {
    const std::size_t q = target.find('?');
    if (q == std::string_view::npos) return {};
    std::string_view query = target.substr(q + 1);
    const std::size_t hash = query.find('#');
    if (hash != std::string_view::npos) query = query.substr(0, hash);
    return std::string(query);
}

std::string Md5UpperHex(std::string_view bytes) {
    const auto digest = Md5(bytes);
    return Hex(digest.data(), digest.size(), "0123456789ABCDEF");
}

std::string Md5LowerHex(std::string_view bytes) {
    const auto digest = Md5(bytes);
    return Hex(digest.data(), digest.size(), "0123456789abcdef");
}

std::string RandomHex(std::size_t length) {
    // Rounds up for odd lengths: 5 needs 3 bytes, which make 6 digits, and the resize below cuts
    // the last one.
    std::string bytes((length + 1) / 2, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    std::string hex = Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          "0123456789abcdef");
    hex.resize(length);
    return hex;
}

std::string RandomAlnum(std::size_t length) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string bytes(length, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    std::string out;
    for (unsigned char c : bytes) out += alphabet[c % 62];
    return out;
}

std::string RandomDigits(std::size_t length) {
    std::string bytes(length, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    std::string out;
    for (unsigned char c : bytes) out += static_cast<char>('0' + c % 10);
    return out;
}

std::string StableCode(std::string_view text, std::size_t length) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const auto digest = Md5(text);
    std::string out;
    // The 16 digest bytes are reused in turn, so from the 17th character on the code repeats
    // itself. Changing the alphabet or the digest changes the codes of all texts.
    for (std::size_t i = 0; i < length; ++i) out += alphabet[digest[i % 16] % 62];
    return out;
}

std::optional<std::int64_t> ChinaDateStart(std::string_view text) {
    int parts[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            // Each separator is checked by itself, so "2018-5/1" passes too.
            if (pos >= text.size() || (text[pos] != '-' && text[pos] != '/')) return std::nullopt;
            ++pos;
        }
        const char* first = text.data() + pos;
        const char* last = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(first, last, parts[i]);
        // Limits each part to four characters, leading zeros included.
        if (ec != std::errc() || ptr == first || ptr - first > 4) return std::nullopt;
        pos += static_cast<std::size_t>(ptr - first);
    }
    // Anything after the day, such as a time or a space, makes the text invalid.
    if (pos != text.size()) return std::nullopt;
    const int year = parts[0], month = parts[1], day = parts[2];
    // The month must be checked before it indexes the lengths table below.
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int maxDay = lengths[month - 1] + (month == 2 && leap ? 1 : 0);
    if (day > maxDay) return std::nullopt;
    // Midnight in China comes eight hours before midnight UTC: 2018-05-01 is day 17652, giving
    // 1525132800 - 28800 = 1525104000.
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 -
           kChinaOffset;
}

std::string ChinaDateTimeText(std::int64_t unixSeconds) {
    const std::int64_t local = unixSeconds + kChinaOffset;
    std::int64_t days = local / 86400;
    std::int64_t rest = local % 86400;
    // For times before the epoch the remainder is negative; borrowing a day turns local -1 into
    // 23:59:59 on 1969-12-31.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d", y, m, d,
                  static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return buffer;
}

std::string HttpDate(std::int64_t unixSeconds) {
    static const char* days[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::int64_t dayCount = unixSeconds / 86400;
    std::int64_t rest = unixSeconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --dayCount;
    }
    int y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(dayCount, y, m, d);
    // Day 0 was a Thursday, hence the order of the table. Adding 7 keeps the index positive for
    // earlier days: day -1 gives 6, "Wed".
    const int weekday = static_cast<int>(((dayCount % 7) + 7) % 7);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02u %s %04d %02d:%02d:%02d GMT", days[weekday], d,
                  months[m - 1], y, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                  static_cast<int>(rest % 60));
    return buffer;
}

Response JsonReply(const OrderedJson& body, int status) {
    Response response;
    response.status = status;
    response.headers.push_back({"Content-Type", "application/json;charset=UTF-8"});
    // Compact output with non-ASCII text left as UTF-8. Invalid UTF-8 is replaced by U+FFFD, where
    // the default handler would throw.
    response.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return response;
}

Response HtmlReply(std::string html, int status) {
    return TextReply(std::move(html), "text/html; charset=utf-8", status);
}

Response TextReply(std::string text, std::string contentType, int status) {
    Response response;
    response.status = status;
    response.headers.push_back({"Content-Type", std::move(contentType)});
    response.body = std::move(text);
    return response;
}

// Length is not limited, so a text that passes can still overflow an integer type.
bool IsDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace kestrin::sim
