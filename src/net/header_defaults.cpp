/*
 * Completes and tidies header blocks before a request. One function fills in missing defaults in
 * the text; the other splits a block and keeps one line per name.
 */
#include "net/header_defaults.h"

#include <algorithm>

#include "data/text.h"
#include "net/http_engine.h"

namespace kestrin::net {

void AppendCommonHeaderDefaults(std::string& block, std::string_view referer) {
    // The first line takes no leading CRLF; the later additions can rely on the block no longer
    // being empty.
    if (block.empty()) {
        block = "Accept: */*";
    } else if (block.find("Accept:") == std::string::npos) {
        block += "\r\nAccept: */*";
    }
    if (block.find("Referer:") == std::string::npos) {
        block += "\r\nReferer: ";
        block += referer;
    }
    if (block.find("Accept-Language:") == std::string::npos) block += "\r\nAccept-Language: zh-cn";
}

// "A: 1", "B: 2", "a: 3" become "a: 3", "B: 2": the later line takes the earlier one's place and
// brings its own spelling.
std::vector<std::string> AddOrReplaceHeaderLines(std::string_view block) {
    std::vector<std::string> lines;
    auto nameOf = [](std::string_view line) {
        const std::size_t colon = line.find(':');
        return colon == std::string_view::npos ? std::string_view() : TrimView(line.substr(0, colon));
    };
    for (std::string& line : SplitHeaderLines(block)) {
        // This view points into line, so it must not be used once line has been moved.
        const std::string_view name = nameOf(line);
        auto same = name.empty() ? lines.end()
                                 : std::find_if(lines.begin(), lines.end(), [&](const std::string& have) {
                                       return EqualsIgnoreCase(nameOf(have), name);
                                   });
        if (same != lines.end()) {
            *same = std::move(line);
        } else {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace kestrin::net
