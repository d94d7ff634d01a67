/*
 * Exercises RegexObject, where Execute runs a pattern and keeps the matches that the other methods
 * then read. Its result says whether the pattern is valid, not whether anything matched, and a new
 * run replaces the old matches. Matches and groups are numbered from 1. Unless flags say
 * otherwise, a search ignores case, lets ^ and $ match at line ends and finds every match.
 */
#include "data/regex_object.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

TEST(RegexObject, ValidPatternWithoutMatchAndInvalidPattern) {
    RegexObject re;
    EXPECT_TRUE(re.Execute("goods_id=[0-9]{1,}", "没有商品编号的消息"));
    EXPECT_EQ(re.MatchCount(), 0);
    // Starts at 99 to prove that the position is written even without a match.
    int position = 99;
    EXPECT_EQ(re.MatchText(1, &position), "");
    EXPECT_EQ(position, 0);

    EXPECT_FALSE(re.Execute("goods_id=([0-9]+", "goods_id=1"));
    EXPECT_EQ(re.MatchCount(), 0);
    EXPECT_EQ(re.MatchText(1), "");

    EXPECT_TRUE(re.Execute("a", ""));
    EXPECT_EQ(re.MatchText(1, &position), "");
    // An empty subject is reported as -2, apart from the 0 for a subject without a match.
    EXPECT_EQ(position, -2);
}

TEST(RegexObject, IgnoresCaseByDefaultAndReturnsTheSubjectText) {
    RegexObject re;
    ASSERT_TRUE(re.Execute("goods_id=[0-9]{1,}", "see GOODS_ID=12 now"));
    EXPECT_EQ(re.MatchText(1), "GOODS_ID=12");
    ASSERT_TRUE(re.Execute("goods_id=[0-9]{1,}", "see GOODS_ID=12 now", /*caseSensitive=*/true));
    EXPECT_EQ(re.MatchCount(), 0);
}

TEST(RegexObject, PositionsAreByteOffsets) {
    RegexObject re;
    int position = -1;
    ASSERT_TRUE(re.Execute("ab", "中文ab"));
    EXPECT_EQ(re.MatchText(1, &position), "ab");
    EXPECT_EQ(position, 6);  // two three-byte characters before it

    // The group's own place, even when its text also occurs earlier in the match.
    ASSERT_TRUE(re.Execute("ba(b)", "xbab"));
    // The match "bab" starts at 1, where a "b" also stands; looking for the group's text would
    // give 1 instead of 3.
    EXPECT_EQ(re.SubMatchText(1, 1, &position), "b");
    EXPECT_EQ(position, 3);

    // A stray byte in the subject does not stop the search or shift offsets.
    ASSERT_TRUE(re.Execute("goods_id=([0-9]+)", "\xFF\xFEgoods_id=55"));
    EXPECT_EQ(re.SubMatchText(1, 1, &position), "55");
    // Two stray bytes and the nine of "goods_id=" come before the digits.
    EXPECT_EQ(position, 11);
}

TEST(RegexObject, MetaCharsetAndQuoteMarks) {
    RegexObject re;
    ASSERT_TRUE(re.Execute(R"(<meta.+?charset=[^\w]?([-\w]+))",
                           R"(<head><meta http-equiv="Content-Type" content="text/html; charset=gbk"></head>)"));
    EXPECT_EQ(re.SubMatchText(1, 1), "gbk");

    // With quoteMarks set, #引号 in the pattern stands for a double quote.
    ASSERT_TRUE(re.Execute(R"(charset=#引号([-\w]+))", R"(<meta charset="utf-8">)", false, true, true,
                           /*quoteMarks=*/true));
    EXPECT_EQ(re.MatchText(1), "charset=\"utf-8");
    EXPECT_EQ(re.SubMatchText(1, 1), "utf-8");
    // Without quoteMarks the marker is literal text.
    ASSERT_TRUE(re.Execute(R"(charset=#引号([-\w]+))", R"(<meta charset="utf-8">)"));
    EXPECT_EQ(re.MatchCount(), 0);
}

TEST(RegexObject, GlobalMultilineAndGroups) {
    RegexObject re;
    const std::string subject = "goods_id=1\ngoodsId=22 goods_id=333";
    ASSERT_TRUE(re.Execute("goods_?id=([0-9]+)", subject));
    ASSERT_EQ(re.MatchCount(), 3);
    int position = 0;
    EXPECT_EQ(re.SubMatchText(3, 1, &position), "333");
    EXPECT_EQ(position, static_cast<int>(subject.find("333")));
    EXPECT_EQ(re.SubMatchText(3, 2), "");  // no such group
    EXPECT_EQ(re.SubMatchText(4, 1), "");  // no such match

    ASSERT_TRUE(re.Execute("goods_?id=([0-9]+)", subject, false, true, /*global=*/false));
    EXPECT_EQ(re.MatchCount(), 1);

    // goodsId opens the second line, so ^ finds it only in multiline mode.
    ASSERT_TRUE(re.Execute("^goodsId", subject));
    EXPECT_EQ(re.MatchCount(), 1);
    ASSERT_TRUE(re.Execute("^goodsId", subject, false, /*multiline=*/false));
    EXPECT_EQ(re.MatchCount(), 0);

    ASSERT_TRUE(re.Execute("^b$", "a\r\nb\r\nc"));  // CRLF ends a line
    EXPECT_EQ(re.MatchText(1), "b");
    // The dot does not match a carriage return.
    ASSERT_TRUE(re.Execute("a.c", "a\rc"));
    EXPECT_EQ(re.MatchCount(), 0);

    ASSERT_TRUE(re.Execute("(a)|(b)", "b"));
    // Counts the groups in the pattern, including one that took no part in the match; such a group
    // reads as "".
    EXPECT_EQ(re.GroupCount(), 2);
    EXPECT_EQ(re.SubMatchText(1, 1), "");
    EXPECT_EQ(re.SubMatchText(1, 2), "b");
}

TEST(RegexObject, EmptyMatchesAndAsciiWordClass) {
    RegexObject re;
    ASSERT_TRUE(re.Execute("x*", "a中c"));
    // The search advances by whole characters after an empty match. Going byte by byte through the
    // five bytes would give six matches.
    EXPECT_EQ(re.MatchCount(), 4);  // before each character and at the end
    ASSERT_TRUE(re.Execute(R"(\w+)", "中文abc_1 商品"));
    ASSERT_EQ(re.MatchCount(), 1);
    // \w covers ASCII only, so the Chinese text on both sides is left out.
    EXPECT_EQ(re.MatchText(1), "abc_1");
}

TEST(RegexObject, CopyKeepsMatches) {
    RegexObject re;
    ASSERT_TRUE(re.Execute("[0-9]+", "a1b22"));
    const RegexObject copy = re;
    // Running the original on another subject must not disturb the copy's matches or their text.
    re.Execute("z", "y");
    EXPECT_EQ(copy.MatchText(2), "22");
    EXPECT_EQ(re.MatchCount(), 0);
}

}  // namespace
}  // namespace kestrin
