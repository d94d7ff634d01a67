#pragma once
// Shared between the JSON document's sources; not for other layers.
#include <string>
#include <string_view>

namespace kestrin {

struct JsonRepair {
    bool tooDeep = false;  // nesting beyond the limit: refuse the text
    bool changed = false;  // text holds the repaired copy
    std::string text;
};

// Makes a reply parseable without losing it to one broken character: invalid
// UTF-8 and unpaired surrogate escapes become U+FFFD. Also measures nesting,
// since copying and writing a document recurse.
JsonRepair RepairJsonText(std::string_view text, int maxDepth);

// Appends text as a quoted JSON string with the writer's escapes.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace kestrin
