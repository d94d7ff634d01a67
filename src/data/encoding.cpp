#include "data/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <string>

#include "data/text.h"

namespace kestrin {
namespace {

// Length of the valid UTF-8 sequence at text[i], or, when it is invalid, the
// negated length of its maximal invalid subpart (at least 1), so that each
// broken sequence becomes exactly one U+FFFD.
int SequenceAt(std::string_view text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) return 1;
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        if (i + k >= text.size()) return -k;
        const auto b = static_cast<unsigned char>(text[i + k]);
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) return -k;
    }
    return need + 1;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string NormalizeCharset(std::string_view name) {
    std::string n = AsciiLower(TrimView(name));
    if (n == "utf8") return "utf-8";
    // Pages labelled gbk or gb2312 routinely carry characters beyond those
    // sets; GB18030 decodes everything they can hold and more.
    if (n == "gbk" || n == "gb2312" || n == "x-gbk" || n == "gb_2312-80" || n == "euc-cn")
        return "gb18030";
    return n;
}

class IconvHandle {
public:
    IconvHandle(const std::string& to, const std::string& from)
        : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~IconvHandle() {
        if (ok()) iconv_close(cd_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const int n = SequenceAt(bytes, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::string SanitizeUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 16);
    std::size_t run = 0;  // start of the valid bytes not yet copied
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const int n = SequenceAt(bytes, i);
        if (n > 0) {
            i += static_cast<std::size_t>(n);
            continue;
        }
        out.append(bytes.substr(run, i - run));
        out.append(kReplacement);
        i += static_cast<std::size_t>(-n);
        run = i;
    }
    out.append(bytes.substr(run));
    return out;
}

namespace {

std::optional<std::string> RunIconv(std::string_view bytes, const std::string& from,
                                    const std::string& to, bool lenient) {
    const bool toUtf8 = to == "utf-8";
    if (from == to) {
        if (!toUtf8) return std::string(bytes);
        if (IsValidUtf8(bytes)) return std::string(bytes);
        return lenient ? std::optional<std::string>(SanitizeUtf8(bytes)) : std::nullopt;
    }
    IconvHandle cd(to, from);
    if (!cd.ok()) return std::nullopt;

    std::string out;
    out.reserve(bytes.size() * 3 / 2 + 16);
    char buffer[16384];
    char* in = const_cast<char*>(bytes.data());  // iconv's signature is not const-correct
    std::size_t inLeft = bytes.size();
    bool flushing = false;
    for (;;) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = flushing ? iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft)
                                        : iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (rc != static_cast<std::size_t>(-1)) {
            if (flushing) break;
            flushing = true;  // input done: let stateful encodings emit their tail
            continue;
        }
        if (error == E2BIG) continue;
        // EILSEQ (invalid or unconvertible) or EINVAL (truncated at the end).
        if (!lenient || !toUtf8 || inLeft == 0) return std::nullopt;
        out.append(kReplacement);
        ++in;
        --inLeft;
    }
    return out;
}

}  // namespace

std::optional<std::string> ConvertCharset(std::string_view bytes, std::string_view fromCharset,
                                          std::string_view toCharset, bool lenient) {
    const std::string from = NormalizeCharset(fromCharset);
    const std::string to = NormalizeCharset(toCharset);
    if (from.empty() || to.empty()) return std::nullopt;
    auto result = RunIconv(bytes, from, to, lenient);
    // Windows code page 936 has the euro sign at 0x80, which GB18030 lacks;
    // text written by that code page decodes through it.
    if (!result && from == "gb18030") result = RunIconv(bytes, "cp936", to, lenient);
    return result;
}

std::optional<std::string> Utf8ToGb18030(std::string_view utf8) {
    // iconv accepts some sequences that are not UTF-8 (encoded surrogates);
    // refuse them here so that nothing broken reaches a file.
    if (!IsValidUtf8(utf8)) return std::nullopt;
    return ConvertCharset(utf8, "utf-8", "gb18030");
}

std::optional<std::string> Gb18030ToUtf8(std::string_view gb18030) {
    return ConvertCharset(gb18030, "gb18030", "utf-8");
}

}  // namespace kestrin
