#pragma once
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrin {

// Kind codes handed out by JsonDoc::TypeOf and taken by JsonDoc::Reset.
enum JsonKind : int {
    kJsonNull = 0,     // null, or the last member of the path is missing
    kJsonNumber = 2,
    kJsonObject = 4,
    kJsonArray = 5,
    kJsonString = 6,
    kJsonOther = -1,   // boolean, or a path through a missing member
};

// One JSON document read and written through path texts such as
// "result.goodsList[0].goodsName" or "[0].x" for a root array. Members keep
// the order in which they were first set. Values are always data: nothing is
// ever evaluated. Reads of missing values give the empty text, 0 or false.
//
// A JsonDoc is a plain value: copying it copies the document.
class JsonDoc {
public:
    // Deepest nesting Parse accepts; deeper texts are refused as invalid.
    static constexpr int kMaxDepth = 512;

    JsonDoc();  // an empty object

    // Replaces the document by the parsed text. Invalid UTF-8 bytes and
    // unpaired surrogate escapes become U+FFFD instead of failing the parse.
    // Returns true when the document is not null afterwards; an empty,
    // invalid or too deeply nested text gives false and a null document.
    bool Parse(std::string_view text);
    // The same, leaving out each member for which keep is false, with its
    // value, while reading (depth 1: the root object's members). A large
    // reply of which little is read then never occupies memory whole.
    using MemberFilter = std::function<bool(int depth, std::string_view name)>;
    bool Parse(std::string_view text, const MemberFilter& keep);

    // The whole document as compact JSON text ("null" for a null document).
    std::string ToText() const;

    // asJson false: value is the body of a single-quoted script string
    // literal; its backslash escapes are decoded and the result stored as a
    // string. asJson true: value is JSON text ("" stands for {}); invalid
    // JSON changes nothing. Only the last member of the path is created.
    void SetValue(std::string_view path, std::string_view value, bool asJson = false);
    // Stores the number rounded to 13 significant digits.
    void SetNumber(std::string_view path, double number);
    // Sets element index of the root (an array; for an object, member "index").
    void SetItem(int index, std::string_view value, bool asJson = false);

    // A number, or a string's leading number; 0 when missing.
    double GetNumber(std::string_view path) const;
    // asJson false: a string as it is, a number with 13 significant digits,
    // "true"/"false", objects and arrays as compact JSON, null and missing as
    // "". asJson true: the compact JSON text of the value, "" when missing.
    std::string GetText(std::string_view path, bool asJson = false) const;
    // Members of an object or elements of an array; 0 for anything else.
    int GetCount(std::string_view path = {}) const;
    // One of JsonKind; the empty path means the whole document.
    int TypeOf(std::string_view path) const;
    // True only for a JSON true at path.
    bool GetBool(std::string_view path) const;

    // Kind 0 or 4: an empty object; 5: an empty array; anything else: no change.
    void Reset(int kind);
    // The document becomes an empty object.
    void Clear();

    // Direct access for code that needs more than paths (e.g. iterating members).
    const nlohmann::ordered_json& Root() const { return root_; }

private:
    nlohmann::ordered_json root_;
};

// Compact JSON text of any value, escaped the way JsonDoc::ToText escapes.
std::string JsonToText(const nlohmann::ordered_json& value);

// Decodes the body of a single-quoted script string literal: \n \r \t \b \f
// \v \\ \' \" \xHH \uHHHH; a backslash before any other character is dropped.
std::string DecodeScriptStringLiteral(std::string_view body);

// Quotes and escapes a text as a JSON string literal (with the quotes).
std::string JsonQuote(std::string_view text);

}  // namespace kestrin
