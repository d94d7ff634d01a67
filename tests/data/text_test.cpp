/*
 * Checks cutting, counting, splitting and trimming of text, and the URL codec. The texts are UTF-8
 * and lengths count bytes, while case folding changes ASCII letters only. The marker token #引号
 * means a double quote to TextBetween, but TextBetweenOrNotice takes it literally.
 */
#include "data/text.h"

#include <gtest/gtest.h>

#include "data/url_codec.h"

namespace kestrin {
namespace {

TEST(TextBetween, Cases) {
    const struct {
        const char *text, *left, *right, *result;
    } cases[] = {
        {R"(name="张三" age)", "#引号", "#引号", "张三"},
        {R"(<a href="x">)", "href=#引号", "#引号>", "x"},
        {"a[b]c", "[", "]", "b"},
        {"a[b", "[", "]", ""},
        {"ab]c", "[", "]", ""},
        {"a[]c", "[", "]", ""},
        {"]a[b]", "[", "]", "b"},  // the right marker is looked for after the left one
        {"", "[", "]", ""},
    };
    // A missing marker and an empty middle both give "", so callers cannot tell them apart here;
    // TextBetweenOrNotice names the marker that was missing.
    for (const auto& c : cases) EXPECT_EQ(TextBetween(c.text, c.left, c.right), c.result) << c.text;
}

TEST(TextBetweenOrNotice, Cases) {
    EXPECT_EQ(TextBetweenOrNotice("a[b]c", "[", "]"), "b");
    EXPECT_EQ(TextBetweenOrNotice("a[b]c", "<", "]"), "未找到左边内容");
    EXPECT_EQ(TextBetweenOrNotice("a[b", "[", "]"), "未找到右边内容");
    EXPECT_EQ(TextBetweenOrNotice(R"(a"b")", "#引号", "#引号"), "未找到左边内容");
}

TEST(CountOccurrencesAndTextAfterLast, Cases) {
    EXPECT_EQ(CountOccurrences("@@0123abcdef", "@"), 2);
    // Matches do not overlap: "aaaa" holds "aa" at 0 and 2, and "aaa" only once.
    EXPECT_EQ(CountOccurrences("aaaa", "aa"), 2);
    EXPECT_EQ(CountOccurrences("aaa", "aa"), 1);
    EXPECT_EQ(CountOccurrences("ABab", "ab"), 2);
    EXPECT_EQ(CountOccurrences("", "a"), 0);
    EXPECT_EQ(CountOccurrences("abc", ""), 0);
    EXPECT_EQ(CountOccurrences("红包红包", "红包"), 2);

    EXPECT_EQ(TextAfterLast("a/b/c", "/"), "c");
    // Without the separator the result is empty, not the whole text, the same as when the
    // separator comes last.
    EXPECT_EQ(TextAfterLast("abc", "/"), "");
    EXPECT_EQ(TextAfterLast("a/", "/"), "");
    EXPECT_EQ(TextAfterLast("自助查询推广位一", "查询"), "推广位一");
}

TEST(SplitText, KeepsInnerEmptyPiecesAndDropsAFinalOne) {
    using V = std::vector<std::string>;
    // Only one empty piece is dropped, and only at the end, so "," still gives one empty piece
    // while an empty text gives none.
    EXPECT_EQ(SplitText("a,,b,", ","), (V{"a", "", "b"}));
    EXPECT_EQ(SplitText(",a", ","), (V{"", "a"}));
    EXPECT_EQ(SplitText("买丨求丨丨我想要", "丨"), (V{"买", "求", "", "我想要"}));
    EXPECT_EQ(SplitText("a\r\nb\r\n", "\r\n"), (V{"a", "b"}));
    EXPECT_EQ(SplitText(",", ","), (V{""}));
    EXPECT_EQ(SplitText("", ","), V{});
    EXPECT_EQ(SplitText("abc", ""), (V{"abc"}));
}

TEST(TextHelpers, CaseTrimAndUtf8Prefix) {
    EXPECT_EQ(AsciiLower("GoodsID中"), "goodsid中");
    EXPECT_EQ(AsciiUpper("utf-8"), "UTF-8");
    EXPECT_TRUE(EqualsIgnoreCase("Charset", "CHARSET"));
    EXPECT_FALSE(EqualsIgnoreCase("abc", "abcd"));
    EXPECT_EQ(FindIgnoreCase("xxGOODS_id", "goods_ID"), 2u);
    EXPECT_EQ(FindIgnoreCase("abc", "d"), std::string_view::npos);
    // A start beyond the end finds nothing and is not an error.
    EXPECT_EQ(FindIgnoreCase("abc", "a", 9), std::string_view::npos);
    EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(ReplaceAll("a#引号b#引号", "#引号", "\""), "a\"b\"");

    const std::string text = "ab中文";  // 2 + 3 + 3 bytes
    EXPECT_EQ(Utf8Prefix(text, 2), "ab");
    // 中 fills bytes 2 to 4, so a limit of 4 would split it and the cut moves back to 2. A limit of
    // 5 just fits it.
    EXPECT_EQ(Utf8Prefix(text, 4), "ab");
    EXPECT_EQ(Utf8Prefix(text, 5), "ab中");
    EXPECT_EQ(Utf8Prefix(text, 7), "ab中");
    EXPECT_EQ(Utf8Prefix(text, 100), text);
}

TEST(UrlCodec, EncodeKeepsUnreservedCharacters) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"a b", "a%20b"},
        {"中", "%E4%B8%AD"},
        {"user@x|y", "user%40x%7Cy"},
        {"Az09-_.~", "Az09-_.~"},
        {"a/b?c=d&e+f%", "a%2Fb%3Fc%3Dd%26e%2Bf%25"},
        {"😀", "%F0%9F%98%80"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;
        // Decoding must undo the encoding for each row.
        EXPECT_EQ(UrlDecode(c.out), c.in) << c.out;
    }
}

// One text through each set: what each keeps is what its callers rely on.
TEST(UrlCodec, PercentEncodeSets) {
    const std::string text = "a b&c/\xC3\xA9%~\x7F\"{|}";
    // The strictest set: it escapes "/" and also "%", so text that is already escaped would be
    // escaped twice.
    EXPECT_EQ(PercentEncode(text, PercentSet::Unreserved), "a%20b%26c%2F%C3%A9%25~%7F%22%7B%7C%7D");
    // Keeps "/" and "%" but escapes "&", which would otherwise start another parameter.
    EXPECT_EQ(PercentEncode(text, PercentSet::QueryValue), "a%20b%26c/%C3%A9%~%7F%22%7B%7C%7D");
    // Leaves separators, quotes and UTF-8 bytes alone and escapes only the space and the control
    // character.
    EXPECT_EQ(PercentEncode(text, PercentSet::RequestLine), "a%20b&c/\xC3\xA9%~%7F\"{|}");
    // A raw CR LF would end the request line early.
    EXPECT_EQ(PercentEncode(std::string("\t\r\n", 3), PercentSet::RequestLine), "%09%0D%0A");
}

TEST(UrlCodec, DecodeCases) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"%e4%bd%a0", "你"},
        {"%E4%BD%A0", "你"},
        {"a+b", "a+b"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz1", "%zz1"},
        {"%4g", "%4g"},
        {"%%41", "%A"},
        {"%E4%BD", "\xEF\xBF\xBD"},  // half a character
    };
    // A "%" without two hex digits stays, and reading resumes at the next character, so "%%41"
    // gives "%A". A plus stays a plus and does not become a space. Decoded bytes that are not
    // valid UTF-8 are repaired.
    for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kestrin
