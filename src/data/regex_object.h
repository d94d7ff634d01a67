#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

// One regular expression run over one subject text (ECMAScript-like dialect
// on PCRE2 in UTF mode). Every position handed out is a 0-based byte offset
// into the subject.
class RegexObject {
public:
    RegexObject();
    ~RegexObject();
    RegexObject(const RegexObject&);
    RegexObject& operator=(const RegexObject&);
    RegexObject(RegexObject&&) noexcept;
    RegexObject& operator=(RegexObject&&) noexcept;

    // Compiles pattern and collects all matches (only the first when global
    // is false). With quoteMarks every "#引号" in the pattern stands for a
    // double quote. True for every valid pattern, even one that matches
    // nothing; false for an invalid pattern (and then no matches).
    bool Execute(std::string_view pattern, std::string_view subject,
                 bool caseSensitive = false, bool multiline = true,
                 bool global = true, bool quoteMarks = false);

    // Number of matches of the last Execute.
    int MatchCount() const;
    // Number of capture groups of the pattern.
    int GroupCount() const;

    // Text of match index (1-based); "" when there is no such match. When
    // position is given it receives the match's byte offset (0 for a missing
    // match, -2 when the subject is empty).
    std::string MatchText(int index, int* position = nullptr) const;
    // Text captured by group groupIndex (1-based) of match matchIndex
    // (1-based); "" for a group that took no part. position as MatchText.
    std::string SubMatchText(int matchIndex, int groupIndex, int* position = nullptr) const;

private:
    struct Match {
        // Byte ranges [start, end) of the whole match (slot 0) and each group;
        // start -1 for a group that took no part.
        std::vector<std::pair<long, long>> spans;
    };
    // Slot 0 is the whole match, slot g group g.
    std::string SpanText(int matchIndex, int slot, int* position) const;
    std::string TextOf(long start, long end) const;
    int MissingPosition() const;

    std::string subject_;
    std::vector<Match> matches_;
    int groupCount_ = 0;
};

}  // namespace kestrin
