#include "data/regex_object.h"

#include <pcre2.h>

#include "data/text.h"

namespace kestrin {
namespace {

// Patterns are the program's own, but subjects are chat text: bound the work
// a pathological pattern/subject pair may cost.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 100'000;

struct CodeDeleter {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct CompileContextDeleter {
    void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};
struct ContextDeleter {
    void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};

// Length of the UTF-8 character starting at subject[offset] (1 for a stray byte).
std::size_t CharLength(std::string_view subject, std::size_t offset) {
    std::size_t n = 1;
    while (offset + n < subject.size() &&
           (static_cast<unsigned char>(subject[offset + n]) & 0xC0) == 0x80 && n < 4)
        ++n;
    return n;
}

}  // namespace

RegexObject::RegexObject() = default;
RegexObject::~RegexObject() = default;
RegexObject::RegexObject(const RegexObject&) = default;
RegexObject& RegexObject::operator=(const RegexObject&) = default;
RegexObject::RegexObject(RegexObject&&) noexcept = default;
RegexObject& RegexObject::operator=(RegexObject&&) noexcept = default;

bool RegexObject::Execute(std::string_view pattern, std::string_view subject, bool caseSensitive,
                          bool multiline, bool global, bool quoteMarks) {
    matches_.clear();
    groupCount_ = 0;
    subject_.assign(subject);

    const std::string source = quoteMarks ? ReplaceAll(pattern, "#引号", "\"") : std::string(pattern);
    // UTF mode without UCP keeps \w, \d and \s ASCII as in ECMAScript; invalid
    // UTF-8 in the subject is tolerated (it simply never matches a character).
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY;
    if (!caseSensitive) options |= PCRE2_CASELESS;
    if (multiline) options |= PCRE2_MULTILINE;
    // CR, LF and CRLF all end a line for ^, $ and ".", as in pages and chat text.
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> compileContext(
        pcre2_compile_context_create(nullptr));
    if (!compileContext) return false;
    pcre2_set_newline(compileContext.get(), PCRE2_NEWLINE_ANYCRLF);
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    std::unique_ptr<pcre2_code, CodeDeleter> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options, &error,
                      &errorOffset, compileContext.get()));
    if (!code) return false;

    uint32_t captures = 0;
    pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
    groupCount_ = static_cast<int>(captures);

    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code.get(), nullptr));
    std::unique_ptr<pcre2_match_context, ContextDeleter> context(pcre2_match_context_create(nullptr));
    if (!data || !context) return false;
    pcre2_set_match_limit(context.get(), kMatchLimit);
    pcre2_set_depth_limit(context.get(), kDepthLimit);

    const auto* subjectPtr = reinterpret_cast<PCRE2_SPTR>(subject_.data());
    const std::size_t length = subject_.size();
    std::size_t offset = 0;
    uint32_t flags = 0;
    while (offset <= length) {
        const int rc = pcre2_match(code.get(), subjectPtr, length, offset, flags, data.get(),
                                   context.get());
        if (rc == PCRE2_ERROR_NOMATCH && flags != 0) {
            // An empty match was found here: move one character on and retry.
            flags = 0;
            offset += CharLength(subject_, offset);
            continue;
        }
        if (rc < 0) break;  // no more matches, or a limit was hit: keep what was found
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        Match match;
        match.spans.reserve(captures + 1);
        for (uint32_t g = 0; g <= captures; ++g) {
            if (static_cast<int>(g) < rc && ovector[2 * g] != PCRE2_UNSET)
                match.spans.emplace_back(static_cast<long>(ovector[2 * g]),
                                         static_cast<long>(ovector[2 * g + 1]));
            else
                match.spans.emplace_back(-1, -1);
        }
        const std::size_t start = ovector[0];
        const std::size_t end = ovector[1];
        matches_.push_back(std::move(match));
        if (!global) break;
        offset = end;
        // After an empty match, the next one must not be empty at the same place.
        flags = start == end ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
        if (start == end && offset >= length) break;
    }
    return true;
}

int RegexObject::MatchCount() const { return static_cast<int>(matches_.size()); }

int RegexObject::GroupCount() const { return groupCount_; }

std::string RegexObject::TextOf(long start, long end) const {
    return subject_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

int RegexObject::MissingPosition() const { return subject_.empty() ? -2 : 0; }

std::string RegexObject::MatchText(int index, int* position) const {
    return SpanText(index, 0, position);
}

std::string RegexObject::SubMatchText(int matchIndex, int groupIndex, int* position) const {
    if (groupIndex < 1) {
        if (position) *position = MissingPosition();
        return {};
    }
    return SpanText(matchIndex, groupIndex, position);
}

std::string RegexObject::SpanText(int matchIndex, int groupIndex, int* position) const {
    if (position) *position = MissingPosition();
    if (matchIndex < 1 || matchIndex > MatchCount() || groupIndex > groupCount_) return {};
    const auto& [start, end] =
        matches_[static_cast<std::size_t>(matchIndex - 1)].spans[static_cast<std::size_t>(groupIndex)];
    if (start < 0) return {};
    if (position) *position = static_cast<int>(start);
    return TextOf(start, end);
}

}  // namespace kestrin
