// Text side of the JSON document: the compact writer, the script-literal
// decoder of the setters and the repair pass run before parsing.
#include <charconv>
#include <cmath>
#include <string>

#include "data/encoding.h"
#include "data/json_doc.h"
#include "data/json_internal.h"

namespace kestrin {
namespace {

// Returns -1 for a character that is not a hex digit, which HexAt relies on to stop.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Value of count hex digits at text[pos], or -1.
long HexAt(std::string_view text, std::size_t pos, int count) {
    // Too few characters left counts as malformed, so callers may pass a position at or past the
    // end without checking.
    if (pos + static_cast<std::size_t>(count) > text.size()) return -1;
    long value = 0;
    for (int k = 0; k < count; ++k) {
        const int d = HexDigit(text[pos + static_cast<std::size_t>(k)]);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

// Both tests are false for -1, so a failed HexAt result can be passed straight in.
bool IsHighSurrogate(long u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(long u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Characters the writer spells as \u escapes besides the control characters:
// invisible and line-breaking characters that some receivers mangle.
bool NeedsUnicodeEscape(char32_t cp) {
    return (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x600 && cp <= 0x604) ||
           cp == 0x70F || cp == 0x17B4 || cp == 0x17B5 || (cp >= 0x200C && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
           (cp >= 0xFFF0 && cp <= 0xFFFF);
}

// Writes the low 16 bits only, so cp must not exceed 0xFFFF; no surrogate pairs are produced here.
void AppendUnicodeEscape(std::string& out, char32_t cp) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char escape[] = {'\\', 'u', kHex[(cp >> 12) & 0xF], kHex[(cp >> 8) & 0xF],
                           kHex[(cp >> 4) & 0xF], kHex[cp & 0xF]};
    out.append(escape, sizeof escape);
}

// Decodes one UTF-8 character at text[i]; returns its length, or 0 when the
// bytes there are not a valid character.
int DecodeUtf8(std::string_view text, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    int need;
    // Lead bytes 0xC0 and 0xC1 are left out because they could only start overlong forms, and
    // those above 0xF4 because they would exceed U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // The last continuation byte is at i + need, so that index must still be inside the text; a
    // character cut off at the end is invalid.
    if (i + static_cast<std::size_t>(need) >= text.size()) return 0;
    for (int k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin is indexed by the number of continuation bytes and catches overlong forms the lead byte
    // lets through: E0 80 80 would give 0, below 0x800.
    if (cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return need + 1;
}

void AppendNumber(std::string& out, double value) {
    // JSON has no spelling for infinity or NaN.
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // Catches negative zero too, which is written without its sign.
    if (value == 0) {
        out.push_back('0');
        return;
    }
    // Shortest round-trip digits, laid out as a script engine prints numbers:
    // plain decimals from 1e-6 up to 1e21, exponent form outside.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(r.ptr - buffer));
    std::size_t pos = 0;
    if (sci[0] == '-') {
        out.push_back('-');
        pos = 1;
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t k = pos; k < e; ++k)
        if (sci[k] != '.') digits.push_back(sci[k]);
    int exponent = 0;
    // from_chars does not accept a leading '+', so it is stepped over; a '-' is left for it to
    // read.
    std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
    const int k = static_cast<int>(digits.size());
    // n is where the decimal point falls, counted from the first digit, and k is the number of
    // digits. 1500 is "1.5e+03", so digits is "15", k is 2 and n is 4.
    const int n = exponent + 1;
    // An integer: 1500 is "15" followed by n - k = 2 zeros.
    if (k <= n && n <= 21) {
        out.append(digits);
        // The point falls inside the digits: for 12.5, "125" with n = 2 is split into "12" and
        // "25".
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, static_cast<std::size_t>(n));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-n), '0');
        out.append(digits);
    } else {
        // Exponent form: 1e21 has n = 22 and gives "1e+21", 1.25e-7 has n = -6 and gives
        // "1.25e-7". The point is left out when there is a single digit.
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(n - 1 >= 0 ? '+' : '-');
        out.append(std::to_string(std::abs(n - 1)));
    }
}

void AppendValue(std::string& out, const nlohmann::ordered_json& value);

}  // namespace

// Walks the text by characters, not bytes: ASCII is handled by the switch, anything else is
// decoded first so that it can be checked and, where needed, escaped.
void AppendJsonString(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out.append("\\\""); break;
                case '\\': out.append("\\\\"); break;
                case '\b': out.append("\\b"); break;
                case '\t': out.append("\\t"); break;
                case '\n': out.append("\\n"); break;
                case '\f': out.append("\\f"); break;
                case '\r': out.append("\\r"); break;
                default:
                    if (c < 0x20 || c == 0x7F)
                        AppendUnicodeEscape(out, c);
                    else
                        out.push_back(static_cast<char>(c));
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        const int length = DecodeUtf8(text, i, cp);
        if (length == 0) {
            AppendUnicodeEscape(out, 0xFFFD);  // a stray byte never reaches the wire as is
            ++i;
        } else if (NeedsUnicodeEscape(cp)) {
            AppendUnicodeEscape(out, cp);
            i += static_cast<std::size_t>(length);
        } else {
            out.append(text.substr(i, static_cast<std::size_t>(length)));
            i += static_cast<std::size_t>(length);
        }
    }
    out.push_back('"');
}

namespace {

// Calls itself for each member and element, so stack use grows with the nesting of the value.
void AppendValue(std::string& out, const nlohmann::ordered_json& value) {
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case Type::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out.push_back(',');
                first = false;
                AppendJsonString(out, key);
                out.push_back(':');
                AppendValue(out, member);
            }
            out.push_back('}');
            break;
        }
        case Type::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                AppendValue(out, element);
            }
            out.push_back(']');
            break;
        }
        case Type::string: AppendJsonString(out, value.get_ref<const std::string&>()); break;
        case Type::boolean: out.append(value.get<bool>() ? "true" : "false"); break;
        // Integers skip AppendNumber, since a double would lose digits above 2^53. The unsigned
        // case is separate because values above the int64 maximum would turn negative here.
        case Type::number_integer: out.append(std::to_string(value.get<std::int64_t>())); break;
        case Type::number_unsigned: out.append(std::to_string(value.get<std::uint64_t>())); break;
        case Type::number_float: AppendNumber(out, value.get<double>()); break;
        default: out.append("null"); break;
    }
}

}  // namespace

std::string JsonToText(const nlohmann::ordered_json& value) {
    std::string out;
    AppendValue(out, value);
    return out;
}

std::string JsonQuote(std::string_view text) {
    std::string out;
    // Room for the text and its two quotes; escapes may still make it grow.
    out.reserve(text.size() + 2);
    AppendJsonString(out, text);
    return out;
}

// Copies plain bytes and decodes escapes. In each branch i must end on the last character used, as
// the loop adds one more.
std::string DecodeScriptStringLiteral(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i + 1 >= body.size()) break;  // a lone final backslash is dropped
        const char e = body[++i];
        switch (e) {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'v': out.push_back('\v'); break;
            case 'x': {
                const long v = HexAt(body, i + 1, 2);
                if (v < 0) {
                    out.push_back('x');
                } else {
                    // The value is a code point, not a raw byte: \xE9 becomes the two UTF-8 bytes
                    // of U+00E9. Without two hex digits only the backslash is dropped, so \xZZ
                    // gives "xZZ".
                    AppendUtf8(out, static_cast<char32_t>(v));
                    i += 2;
                }
                break;
            }
            case 'u': {
                const long u = HexAt(body, i + 1, 4);
                if (u < 0) {
                    out.push_back('u');
                    break;
                }
                i += 4;
                // i is now on the last hex digit, so a second escape would start at i + 1.
                if (IsHighSurrogate(u) && i + 2 < body.size() && body[i + 1] == '\\' &&
                    body[i + 2] == 'u') {
                    const long low = HexAt(body, i + 3, 4);
                    if (IsLowSurrogate(low)) {
                        AppendUtf8(out, static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) +
                                                              (low - 0xDC00)));
                        i += 6;
                        break;
                    }
                }
                AppendUtf8(out, static_cast<char32_t>(u));  // a lone surrogate becomes U+FFFD
                break;
            }
            default: out.push_back(e); break;  // \\ \' \" and any other: the character itself
        }
    }
    // Escapes add only valid UTF-8, but bytes copied from body may be invalid.
    return IsValidUtf8(out) ? out : SanitizeUtf8(out);
}

JsonRepair RepairJsonText(std::string_view text, int maxDepth) {
    JsonRepair result;
    std::string sanitized;
    if (!IsValidUtf8(text)) {
        sanitized = SanitizeUtf8(text);
        // From here on text views the sanitized copy, so the positions and copies below refer to
        // that one.
        text = sanitized;
        result.changed = true;
    }
    // Copy lazily: most texts need no surrogate repair.
    std::string& out = result.text;
    std::size_t copied = 0;
    // Appends what lies between the last replacement and this one, then the new text. Ranges must
    // come in rising order without overlap; the rest after the last one is appended at the end.
    auto replaceRange = [&](std::size_t from, std::size_t to, std::string_view with) {
        if (out.empty()) out.reserve(text.size());
        out.append(text.substr(copied, from - copied));
        out.append(with);
        copied = to;
        result.changed = true;
    };
    int depth = 0;
    bool inString = false;
    bool surrogateRepair = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString) {
            if (c == '"') {
                inString = true;
            } else if (c == '[' || c == '{') {
                // Brackets inside strings do not count. With a limit of 512, the 513th open
                // bracket stops the scan, and text is then not usable.
                if (++depth > maxDepth) {
                    result.tooDeep = true;
                    return result;
                }
            } else if (c == ']' || c == '}') {
                --depth;
            }
            continue;
        }
        if (c == '"') {
            inString = false;
        } else if (c == '\\' && i + 1 < text.size()) {
            if (text[i + 1] != 'u') {
                ++i;
                continue;
            }
            const long u = HexAt(text, i + 2, 4);
            if (u < 0) continue;  // malformed: the parser will refuse it
            if (IsHighSurrogate(u) && i + 7 < text.size() && text[i + 6] == '\\' &&
                text[i + 7] == 'u' && IsLowSurrogate(HexAt(text, i + 8, 4))) {
                // A valid pair is 12 characters long and is passed over whole; otherwise its low
                // half would be seen as unpaired on the next round. The loop adds the twelfth.
                i += 11;
                continue;
            }
            if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
                replaceRange(i, i + 6, "\\ufffd");
                surrogateRepair = true;
            }
            i += 5;
        }
    }
    // When surrogates were replaced, out was built from the sanitized text and holds both repairs.
    // If only bytes were sanitized, that copy is handed over as it is.
    if (surrogateRepair) {
        out.append(text.substr(copied));
    } else if (result.changed) {
        out = std::move(sanitized);
    }
    return result;
}

}  // namespace kestrin
