/*
 * Keeps one JSON tree in root_ and reads or changes it through path texts. Reads by path go
 * through ParsePath, then Walk, which takes one Child step at a time; Store uses the same two but
 * stops one step short, so that it can change the parent. Text comes in through ParseJsonText,
 * which runs the repair pass ahead of the library's parser, and goes out through JsonToText. A
 * failed Parse leaves root_ null, and the setters then do nothing until root_ is an object or
 * array again.
 */
#include "data/json_doc.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "data/encoding.h"
#include "data/json_internal.h"
#include "data/numbers.h"

namespace kestrin {
namespace {

using Json = nlohmann::ordered_json;

// Arrays grow to a set index with nulls; refuse absurd growth from a bad index.
constexpr std::size_t kMaxArrayGrowth = 1u << 20;

// One part of a path: index counts when isIndex is set, name otherwise. name is a view into the
// path text, so steps must not outlive that text.
struct Step {
    bool isIndex = false;
    std::string_view name;
    std::size_t index = 0;
};

// "a.b[2].c", "[0].x"; the empty path has no steps. nullopt when malformed.
std::optional<std::vector<Step>> ParsePath(std::string_view path) {
    std::vector<Step> steps;
    std::size_t i = 0;
    bool needName = path.empty() ? false : path[0] != '[';
    // The needName half keeps the loop going after a trailing dot: "a." reaches the end with a
    // name still due, reads an empty one and is refused instead of passing as "a".
    while (i < path.size() || needName) {
        if (needName) {
            // A name ends only at '.' or '[', so other characters, even ']' or a blank, belong to
            // it.
            const std::size_t end = path.find_first_of(".[", i);
            const std::string_view name = path.substr(i, end == std::string_view::npos ? end : end - i);
            if (name.empty()) return std::nullopt;
            steps.push_back({false, name, 0});
            i = end == std::string_view::npos ? path.size() : end;
            needName = false;
            continue;
        }
        if (path[i] == '.') {
            ++i;
            needName = true;
        } else if (path[i] == '[') {
            const std::size_t close = path.find(']', i);
            if (close == std::string_view::npos || close == i + 1) return std::nullopt;
            std::size_t index = 0;
            // Reading into an unsigned type refuses a sign, and the check of r.ptr refuses
            // leftovers: "[-1]", "[1x]" and an index too big for size_t all make the path
            // malformed.
            const auto r = std::from_chars(path.data() + i + 1, path.data() + close, index);
            if (r.ec != std::errc() || r.ptr != path.data() + close) return std::nullopt;
            steps.push_back({true, {}, index});
            i = close + 1;
        } else {
            return std::nullopt;
        }
    }
    return steps;
}

// An index applied to an object looks up its decimal text, so [2] finds the member "2". A name
// applied to an array finds nothing. The result points into parent and is valid only while that
// tree is unchanged.
const Json* Child(const Json& parent, const Step& step) {
    if (step.isIndex) {
        if (parent.is_array()) return step.index < parent.size() ? &parent[step.index] : nullptr;
        if (parent.is_object()) {
            const auto it = parent.find(std::to_string(step.index));
            return it == parent.end() ? nullptr : &*it;
        }
        return nullptr;
    }
    if (!parent.is_object()) return nullptr;
    const auto it = parent.find(step.name);
    return it == parent.end() ? nullptr : &*it;
}

enum class Lookup { Found, Missing, Failed };

// Walks the first count steps as a script would: a missing last member is
// "missing", a step through a missing or null value "failed".
Lookup Walk(const Json& root, const std::vector<Step>& steps, std::size_t count, const Json*& out) {
    const Json* cur = &root;
    for (std::size_t k = 0; k < count; ++k) {
        // On an empty object, "a" ends as Missing, but "a.b" is Failed because its second step
        // starts from nothing. out is not written on Failed, so callers set it to nullptr
        // beforehand.
        if (cur == nullptr || cur->is_null()) return Lookup::Failed;
        cur = Child(*cur, steps[k]);
    }
    out = cur;
    return cur ? Lookup::Found : Lookup::Missing;
}

// A malformed path counts as Failed, the same as a step through a missing member.
Lookup Find(const Json& root, std::string_view path, const Json*& out) {
    const auto steps = ParsePath(path);
    if (!steps) return Lookup::Failed;
    return Walk(root, *steps, steps->size(), out);
}

const Json* FindValue(const Json& root, std::string_view path) {
    const Json* value = nullptr;
    return Find(root, path, value) == Lookup::Found ? value : nullptr;
}

std::optional<Json> ParseJsonText(std::string_view text, const JsonDoc::MemberFilter& keep = nullptr) {
    JsonRepair repair = RepairJsonText(text, JsonDoc::kMaxDepth);
    // This check must come first: when the nesting is too deep the repair stops early and its text
    // may be incomplete.
    if (repair.tooDeep) return std::nullopt;
    // source may view repair.text, so repair has to live until the parse is done.
    const std::string_view source = repair.changed ? std::string_view(repair.text) : text;
    Json::parser_callback_t filter = nullptr;
    if (keep) {
        // Returning false for a key event makes the parser drop that member with its value. Other
        // events pass, so array elements are not filtered themselves, though members of objects
        // inside them are.
        filter = [&keep](int depth, Json::parse_event_t event, Json& parsed) {
            return event != Json::parse_event_t::key || keep(depth, parsed.get_ref<const std::string&>());
        };
    }
    Json parsed = Json::parse(source.begin(), source.end(), filter, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

// Stores value at the last step of path inside its parent. Only the last
// member is created; a missing, null or non-container parent changes nothing.
void Store(Json& root, std::string_view path, Json value) {
    const auto steps = ParsePath(path);
    if (!steps || steps->empty()) return;
    const Json* parentView = nullptr;
    // For a path of one step the count is 0 and the parent is root itself. A null root is found
    // too, but then fails the container checks below.
    if (Walk(root, *steps, steps->size() - 1, parentView) != Lookup::Found) return;
    Json& parent = const_cast<Json&>(*parentView);  // a node of root, which is mutable here
    const Step& last = steps->back();
    if (last.isIndex) {
        if (parent.is_array()) {
            // With an empty array, index 1048575 is still accepted and 1048576 is refused.
            if (last.index >= parent.size() + kMaxArrayGrowth) return;
            if (last.index >= parent.size()) parent.get_ref<Json::array_t&>().resize(last.index + 1);
            parent[last.index] = std::move(value);
        } else if (parent.is_object()) {
            parent[std::to_string(last.index)] = std::move(value);
        }
        return;
    }
    if (!parent.is_object()) return;
    const std::string key = IsValidUtf8(last.name) ? std::string(last.name) : SanitizeUtf8(last.name);
    // An existing member keeps its position; a new one goes to the end.
    parent[key] = std::move(value);
}

// Only the JSON form can fail; a script string gives a value whatever it holds.
std::optional<Json> ValueFromText(std::string_view value, bool asJson) {
    if (!asJson) return Json(DecodeScriptStringLiteral(value));
    return ParseJsonText(value.empty() ? std::string_view("{}") : value);
}

}  // namespace

JsonDoc::JsonDoc() : root_(Json::object()) {}

bool JsonDoc::Parse(std::string_view text) { return Parse(text, nullptr); }

bool JsonDoc::Parse(std::string_view text, const MemberFilter& keep) {
    // Setting null first releases the old tree before the new one is built, and leaves null behind
    // if parsing fails. The text "null" parses but also returns false.
    root_ = nullptr;
    if (auto parsed = ParseJsonText(text, keep)) root_ = std::move(*parsed);
    return !root_.is_null();
}

std::string JsonDoc::ToText() const { return JsonToText(root_); }

void JsonDoc::SetValue(std::string_view path, std::string_view value, bool asJson) {
    if (auto v = ValueFromText(value, asJson)) Store(root_, path, std::move(*v));
}

void JsonDoc::SetNumber(std::string_view path, double number) {
    // The stored number is the one its 13-digit text stands for; there is no
    // text for infinity or NaN, so those store nothing.
    if (!std::isfinite(number)) return;
    // Going through text drops binary noise: 0.1 + 0.2 becomes "0.3" and is stored as the double
    // nearest to 0.3.
    Store(root_, path, Json(LeadingNumber(NumberToText(number))));
}

void JsonDoc::SetItem(int index, std::string_view value, bool asJson) {
    auto v = ValueFromText(value, asJson);
    if (!v) return;
    // For an object the index is just a name, so -1 sets the member "-1"; only arrays need it
    // non-negative.
    if (root_.is_object()) {
        root_[std::to_string(index)] = std::move(*v);
        return;
    }
    if (!root_.is_array() || index < 0) return;
    const auto i = static_cast<std::size_t>(index);
    if (i >= root_.size() + kMaxArrayGrowth) return;
    if (i >= root_.size()) root_.get_ref<Json::array_t&>().resize(i + 1);
    root_[i] = std::move(*v);
}

double JsonDoc::GetNumber(std::string_view path) const {
    const Json* v = FindValue(root_, path);
    if (v == nullptr) return 0;
    if (v->is_number()) return v->get<double>();
    // "12.5kg" gives 12.5, and a string that does not start with a number gives 0.
    if (v->is_string()) return LeadingNumber(v->get_ref<const std::string&>());
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    return 0;
}

std::string JsonDoc::GetText(std::string_view path, bool asJson) const {
    const Json* v = FindValue(root_, path);
    if (v == nullptr) return {};
    if (asJson) return JsonToText(*v);
    switch (v->type()) {
        case Json::value_t::string: return v->get<std::string>();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        // Integers are rounded as well: 12345678901234 reads as "1.234567890123e+13". Use asJson
        // where every digit of a long integer matters.
        case Json::value_t::number_float: return NumberToText(v->get<double>());
        case Json::value_t::boolean: return v->get<bool>() ? "true" : "false";
        case Json::value_t::object:
        case Json::value_t::array: return JsonToText(*v);
        default: return {};
    }
}

int JsonDoc::GetCount(std::string_view path) const {
    const Json* v = FindValue(root_, path);
    if (v == nullptr || !(v->is_object() || v->is_array())) return 0;
    return static_cast<int>(v->size());
}

int JsonDoc::TypeOf(std::string_view path) const {
    const Json* v = nullptr;
    switch (Find(root_, path, v)) {
        case Lookup::Failed: return kJsonOther;
        case Lookup::Missing: return kJsonNull;
        case Lookup::Found: break;
    }
    switch (v->type()) {
        case Json::value_t::null: return kJsonNull;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return kJsonNumber;
        case Json::value_t::object: return kJsonObject;
        case Json::value_t::array: return kJsonArray;
        case Json::value_t::string: return kJsonString;
        default: return kJsonOther;
    }
}

bool JsonDoc::GetBool(std::string_view path) const {
    const Json* v = FindValue(root_, path);
    // There is no conversion: the number 1 and the string "true" both give false.
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

void JsonDoc::Reset(int kind) {
    // A null kind gives an object, because a null root would ignore later setters.
    if (kind == kJsonNull || kind == kJsonObject)
        root_ = Json::object();
    else if (kind == kJsonArray)
        root_ = Json::array();
}

void JsonDoc::Clear() { root_ = Json::object(); }

}  // namespace kestrin
