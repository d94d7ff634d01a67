#include "state/word_list.h"

#include "data/text.h"

namespace kestrin::state {

std::vector<std::string> SplitWords(const std::string& text) { return SplitText(text, "\r\n"); }

}  // namespace kestrin::state
