/*
 * Drives JsonDoc through parsing, path lookups, edits and writing back to text. A new document is
 * an empty object that the setters fill member by member, while a failed Parse leaves a null
 * document that the setters do not change. Reads of absent paths give empty text or zero instead
 * of failing. Numbers have two text forms: GetText rounds to thirteen significant digits, whereas
 * ToText writes parsed numbers with their digits intact and rounds only those stored by SetNumber.
 */
#include "data/json_doc.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kestrin {
namespace {

TEST(JsonDoc, ReadsPathsKindsAndCounts) {
    JsonDoc doc;
    ASSERT_TRUE(doc.Parse(R"({"a":{"b":[1,2,3]},"s":"x","t":true,"n":null,"o":{}})"));
    EXPECT_EQ(doc.GetCount("a.b"), 3);
    // The empty path names the root, here an object with five members. Scalars and missing paths
    // count 0.
    EXPECT_EQ(doc.GetCount(""), 5);
    EXPECT_EQ(doc.GetCount("a"), 1);
    EXPECT_EQ(doc.GetCount("s"), 0);
    EXPECT_EQ(doc.GetCount("z.x"), 0);
    EXPECT_EQ(doc.GetText("a.b[1]"), "2");
    EXPECT_EQ(doc.GetText("a.x"), "");
    EXPECT_EQ(doc.GetText("z.x"), "");
    EXPECT_EQ(doc.GetText("n"), "");
    EXPECT_EQ(doc.GetText("a", true), R"({"b":[1,2,3]})");
    // With the second argument true the value comes back as JSON text. This is how a null member
    // ("null") can be told from a missing one (""), since both read as "" without it.
    EXPECT_EQ(doc.GetText("n", true), "null");
    EXPECT_EQ(doc.GetText("missing", true), "");
    EXPECT_TRUE(doc.GetBool("t"));
    EXPECT_FALSE(doc.GetBool("s"));

    // A missing last step gives kJsonNull, as in a.x, a.b[9] and s.x. A path that breaks earlier,
    // because a middle member is absent (z.x) or null (n.x), or that is malformed (a..b, a.b[x]),
    // gives kJsonOther. Booleans give kJsonOther too, so that kind alone does not prove the path
    // exists.
    const struct {
        const char* path;
        int kind;
    } kinds[] = {
        {"a.b", kJsonArray}, {"a", kJsonObject},   {"", kJsonObject},    {"a.b[0]", kJsonNumber},
        {"s", kJsonString},  {"t", kJsonOther},    {"n", kJsonNull},     {"a.x", kJsonNull},
        {"a.b[9]", kJsonNull}, {"z.x", kJsonOther}, {"n.x", kJsonOther}, {"s.x", kJsonNull},
        {"a..b", kJsonOther}, {"a.b[x]", kJsonOther}, {"o", kJsonObject},
    };
    for (const auto& c : kinds) EXPECT_EQ(doc.TypeOf(c.path), c.kind) << c.path;
}

TEST(JsonDoc, FilteredParseLeavesOutMembersWithTheirValuesAtTheirDepth) {
    const std::string text =
            R"({"MemberList":[{"UserName":"@@g","MemberList":[{"UserName":"@m"}],"N":"\ud800x"},)"
            R"({"UserName":"@f","MemberList":[]}],"Count":2})";
    std::vector<std::pair<int, std::string>> offered;
    JsonDoc doc;
    // The filter sees the depth and name of a member and returns whether to keep it. Root members
    // have depth 1; the array adds a level and its objects another, so their members have depth 3.
    // The outer MemberList is therefore kept, and the ones inside its elements are dropped with
    // their contents.
    ASSERT_TRUE(doc.Parse(text, [&](int depth, std::string_view name) {
        offered.emplace_back(depth, std::string(name));
        return depth == 1 || name != "MemberList";
    }));
    EXPECT_EQ(doc.GetText("MemberList[0]", true), R"({"UserName":"@@g","N":"\ufffdx"})");
    EXPECT_EQ(doc.GetText("MemberList[1]", true), R"({"UserName":"@f"})");
    EXPECT_EQ(doc.GetText("Count"), "2");
    // Guards the three indexed reads that follow.
    ASSERT_GE(offered.size(), 3u);
    EXPECT_EQ(offered[0], (std::pair<int, std::string>{1, "MemberList"}));
    EXPECT_EQ(offered[1], (std::pair<int, std::string>{3, "UserName"}));
    EXPECT_EQ(offered[2], (std::pair<int, std::string>{3, "MemberList"}));

    // A failed parse also discards what the document held before, so the root is null and not the
    // earlier member list.
    EXPECT_FALSE(doc.Parse("{\"a\":", [](int, std::string_view) { return true; }));
    EXPECT_EQ(doc.TypeOf(""), kJsonNull);
}

TEST(JsonDoc, RootArrayPaths) {
    JsonDoc doc;
    ASSERT_TRUE(doc.Parse(R"([{"x":"first"},{"x":"second"}])"));
    EXPECT_EQ(doc.GetCount(""), 2);
    // An index may open the path, with no name or dot before it.
    EXPECT_EQ(doc.GetText("[1].x"), "second");
    EXPECT_EQ(doc.TypeOf("[0]"), kJsonObject);
}

TEST(JsonDoc, NumbersReadWithThirteenSignificantDigits) {
    JsonDoc doc;
    ASSERT_TRUE(doc.Parse(
        R"({"ms":1543651200123,"half":1.5,"big":12345678901234567,"neg":-0.25,)"
        R"("sum":0.30000000000000004,"price":"12.5元","word":"abc"})"));
    // Exactly thirteen digits, so a millisecond time passes whole; the seventeen digits of "big"
    // are rounded and switch to an exponent.
    EXPECT_EQ(doc.GetText("ms"), "1543651200123");
    EXPECT_EQ(doc.GetText("half"), "1.5");
    EXPECT_EQ(doc.GetText("big"), "1.234567890123e+16");
    EXPECT_EQ(doc.GetText("neg"), "-0.25");
    EXPECT_EQ(doc.GetText("sum"), "0.3");
    EXPECT_DOUBLE_EQ(doc.GetNumber("ms"), 1543651200123.0);
    // A string is read by its leading number, so "12.5元" gives 12.5 and "abc" gives 0.
    EXPECT_DOUBLE_EQ(doc.GetNumber("price"), 12.5);
    EXPECT_DOUBLE_EQ(doc.GetNumber("word"), 0);
    EXPECT_DOUBLE_EQ(doc.GetNumber("missing.x"), 0);
}

TEST(JsonDoc, ToTextIsCompactInInsertionOrder) {
    JsonDoc doc;
    ASSERT_TRUE(doc.Parse("{ \"z\" : 1,\n \"a\" : [ true, false, null ], \"m\" : { \"k\" : \"v\" } }"));
    EXPECT_EQ(doc.ToText(), R"({"z":1,"a":[true,false,null],"m":{"k":"v"}})");

    // A request body built key by key keeps that order.
    JsonDoc body;
    // With the third argument true the value is taken as JSON, and an empty one makes an empty
    // object. This has to come before the dotted names below, because setters do not create
    // missing parents.
    body.SetValue("BaseRequest", "", true);
    body.SetValue("BaseRequest.Uin", "123", true);
    body.SetValue("BaseRequest.Sid", "abc");
    body.SetValue("Msg", "{}", true);
    body.SetNumber("Msg.Type", 1);
    body.SetValue("Msg.Content", "你好");
    EXPECT_EQ(body.ToText(), R"({"BaseRequest":{"Uin":123,"Sid":"abc"},"Msg":{"Type":1,"Content":"你好"}})");
}

TEST(JsonDoc, ToTextEscapesTheListedCharacters) {
    // Escapes as the writer produces them; everything else, Chinese and emoji
    // included, passes as it is.
    const std::string text =
        R"({"s":"q\"b\\n\n\t\r\b\f\u0001\u001f\u007f\u009f\u00ad\u0600\u070f\u17b4\u200c\u2028\u202f\u2060\ufeff\ufff0\ufffd中😀/é"})";
    JsonDoc doc;
    ASSERT_TRUE(doc.Parse(text));
    EXPECT_EQ(doc.ToText(), text);
    // The reverse case: these characters need no escape, so they are stored decoded and come out
    // as themselves.
    ASSERT_TRUE(doc.Parse(R"(["\/", "\u00e9", "\u4e2d", "\ud83d\ude00"])"));
    EXPECT_EQ(doc.ToText(), R"(["/","é","中","😀"])");
}

TEST(JsonDoc, NumbersWrittenInScriptForm) {
    const struct {
        double in;
        const char* text;
    } cases[] = {
        {1e20, "100000000000000000000"}, {1e21, "1e+21"},      {0.000001, "0.000001"},
        {1e-7, "1e-7"},                  {0.1 + 0.2, "0.3"},   {-0.0, "0"},
        {1.23456789012345, "1.234567890123"}, {-42, "-42"},    {1543651200123, "1543651200123"},
        {12345678901234567.0, "12345678901230000"},
    };
    // Plain digits are used up to 1e20 and an exponent from 1e21, after rounding to thirteen
    // significant digits: 12345678901234567 becomes 12345678901230000, padded with zeros. GetText
    // goes over to an exponent much sooner.
    for (const auto& c : cases) {
        JsonDoc doc;
        doc.SetNumber("v", c.in);
        EXPECT_EQ(doc.ToText(), std::string(R"({"v":)") + c.text + "}") << c.in;
    }
    JsonDoc doc;
    // Infinity has no JSON form, so the member is not stored at all.
    doc.SetNumber("v", 1.0 / 0.0);
    EXPECT_EQ(doc.ToText(), "{}");
    // Numbers that came from parsed text are not rounded on writing, even beyond what a double can
    // hold.
    ASSERT_TRUE(doc.Parse(R"([0.30000000000000004,12345678901234567890,-5])"));
    EXPECT_EQ(doc.ToText(), "[0.30000000000000004,12345678901234567890,-5]");
}

TEST(JsonDoc, SetValueDecodesScriptStringEscapes) {
    const struct {
        const char* value;
        const char* stored;
    } cases[] = {
        {R"(a\nb)", "a\nb"},
        {"it's", "it's"},
        {R"(\x41\u4e2d)", "A中"},
        {R"(\ud83d\ude00)", "😀"},
        {R"(\ud83dx)", "\xEF\xBF\xBDx"},
        {R"(\q\0)", "q0"},
        {R"(\\ \' \")", "\\ ' \""},
        {R"(\r\t\b\f\v)", "\r\t\b\f\v"},
        {"raw\r\nline \"quoted\"", "raw\r\nline \"quoted\""},
        {R"(\xZZ)", "xZZ"},
        {"end\\", "end"},
        {"bad\xC3(", "bad\xEF\xBF\xBD("},
    };
    // An escape that is not recognised loses only its backslash, so \q gives q and \xZZ gives xZZ;
    // a backslash at the very end is dropped. Text meant to hold a literal backslash must
    // therefore double it. Raw line breaks and quotes pass unchanged.
    for (const auto& c : cases) {
        JsonDoc doc;
        doc.SetValue("v", c.value);
        EXPECT_EQ(doc.GetText("v"), c.stored) << c.value;
        EXPECT_EQ(doc.TypeOf("v"), kJsonString) << c.value;
    }
    JsonDoc doc;
    // The two characters \n become a real line break in the document, which the writer escapes
    // again; the result only looks like an untouched copy.
    doc.SetValue("Content", R"(a\nb)");
    EXPECT_EQ(doc.ToText(), R"({"Content":"a\nb"})");
}

TEST(JsonDoc, SettersChangeOnlyWhatTheyCan) {
    JsonDoc doc;
    doc.SetValue("keep", "1", true);
    doc.SetValue("x", "it's");
    doc.SetValue("o", "", true);
    // Text that is not valid JSON adds no member, not even an empty one.
    doc.SetValue("bad", "{not json", true);
    doc.SetValue("missing.child", "v");    // intermediate member missing
    doc.SetValue("keep.child", "v");       // a number has no members
    doc.SetValue("", "v");
    EXPECT_EQ(doc.ToText(), R"({"keep":1,"x":"it's","o":{}})");

    doc.SetValue("x", "replaced");  // keeps its place
    doc.SetValue("list", "[1]", true);
    // Writing past the end of a one-element array fills the gap at index 1 with null.
    doc.SetValue("list[2]", "3", true);
    EXPECT_EQ(doc.ToText(), R"({"keep":1,"x":"replaced","o":{},"list":[1,null,3]})");

    JsonDoc nullDoc;
    // Parse reports false for "null" although it is valid JSON, and all three setters then leave
    // the null root alone.
    EXPECT_FALSE(nullDoc.Parse("null"));
    nullDoc.SetValue("a", "b");
    nullDoc.SetNumber("n", 1);
    nullDoc.SetItem(0, "x");
    EXPECT_EQ(nullDoc.ToText(), "null");
}

TEST(JsonDoc, ResetSetItemAndClear) {
    JsonDoc doc;
    doc.Reset(kJsonArray);
    doc.SetItem(0, "x");
    EXPECT_EQ(doc.ToText(), R"(["x"])");
    doc.SetItem(2, R"({"k":1})", true);
    doc.SetItem(-1, "ignored");
    EXPECT_EQ(doc.ToText(), R"(["x",null,{"k":1}])");
    doc.Reset(3);  // not a kind Reset knows: no change
    EXPECT_EQ(doc.GetCount(""), 3);
    // Resetting to the null kind gives an empty object, not a null document, so setters work again
    // afterwards.
    doc.Reset(kJsonNull);
    EXPECT_EQ(doc.ToText(), "{}");
    doc.SetItem(0, "x");  // on an object the index is a member name
    EXPECT_EQ(doc.ToText(), R"({"0":"x"})");
    doc.Clear();
    EXPECT_EQ(doc.ToText(), "{}");
}

TEST(JsonDoc, InvalidTextGivesFalseAndANullDocument) {
    for (const char* text : {"", "not json", "null", "{\"a\":1", "{\"a\":1} x", "[1,]", "'a'"}) {
        JsonDoc doc;
        // Stored first to show that a failed parse does not leave the old content readable.
        doc.SetValue("before", "x");
        EXPECT_FALSE(doc.Parse(text)) << text;
        EXPECT_EQ(doc.ToText(), "null") << text;
        EXPECT_EQ(doc.GetCount(""), 0);
        EXPECT_EQ(doc.TypeOf(""), kJsonNull);
        EXPECT_EQ(doc.GetText("before"), "");
    }
}

TEST(JsonDoc, BrokenCharacterInOneNameKeepsTheOtherMessages) {
    // A sync reply whose second message carries a broken nickname byte and
    // whose third carries half of a surrogate pair.
    const std::string reply =
        "{\"AddMsgList\":["
        "{\"FromUserName\":\"@a\",\"Content\":\"第一条\"},"
        "{\"FromUserName\":\"@b\",\"Content\":\"name \xC3( here\"},"
        "{\"FromUserName\":\"@c\",\"Content\":\"emoji \\ud83d only\"},"
        "{\"FromUserName\":\"@d\",\"Content\":\"\\ude00\\ud83d \\\\ud800 \\ud83d\\ude00\"}"
        "],\"Count\":4}";
    JsonDoc doc;
    ASSERT_TRUE(doc.Parse(reply));
    // Four messages must survive: one broken character may not cost the whole reply.
    EXPECT_EQ(doc.GetCount("AddMsgList"), 4);
    EXPECT_EQ(doc.GetText("AddMsgList[0].Content"), "第一条");
    EXPECT_EQ(doc.GetText("AddMsgList[1].Content"), "name \xEF\xBF\xBD( here");
    EXPECT_EQ(doc.GetText("AddMsgList[2].Content"), "emoji \xEF\xBF\xBD only");
    // Reversed halves are two broken characters; an escaped backslash before
    // "u" is text, not an escape; a proper pair is one emoji.
    EXPECT_EQ(doc.GetText("AddMsgList[3].Content"), "\xEF\xBF\xBD\xEF\xBF\xBD \\ud800 😀");
    EXPECT_EQ(doc.GetText("AddMsgList[3].FromUserName"), "@d");
    EXPECT_EQ(doc.GetNumber("Count"), 4);
}

TEST(JsonDoc, TruncatedAndMutatedTextsNeverCrash) {
    const struct {
        const char* text;
        bool parses;
    } cases[] = {
        {"[\"\\u", false},          {"[\"\\ud800\\u", false},   {"[\"\\ud800\\udc0\"]", false},
        {"[\"\\", false},           {"\xFF", false},               {"[\"\xF0\x9F\x98\"]", true},
        {"[\"\\ud800\"]", true},    {"{\"\\udc00\":1}", true},    {"[\"\\uD83D\\uDE00\"]", true},
    };
    // An escape cut short fails the parse, whereas a complete escape for half a pair, or a cut
    // UTF-8 sequence, is repaired and parses. In the F0 9F 98 row the repair must also leave the
    // closing quote in place.
    for (const auto& c : cases) {
        JsonDoc doc;
        EXPECT_EQ(doc.Parse(c.text), c.parses) << c.text;
        // Writing must work after a failed parse too, so the result of Parse is not consulted.
        doc.ToText();
    }
    // Member names are repaired in the same way as values.
    JsonDoc keyDoc;
    ASSERT_TRUE(keyDoc.Parse("{\"\\udc00\":1}"));
    EXPECT_EQ(keyDoc.ToText(), R"({"\ufffd":1})");

    // Byte flips of a real-shaped reply: each parses or fails, never crashes.
    const std::string reply =
        R"({"BaseResponse":{"Ret":0},"AddMsgList":[{"Content":"\ud83d\ude00 买手机","MsgType":1}],"SyncKey":{"Count":1,"List":[{"Key":1,"Val":2}]}})";
    // A fixed seed gives the same mutations in each run, so a failure can be repeated. The
    // unsigned arithmetic wraps by definition.
    std::uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 3000; ++round) {
        std::string mutated = reply;
        // Changes at most three bytes, since a position can be drawn twice. The new value comes
        // from the higher bits, because the low bits of such a generator repeat in short cycles.
        for (int k = 0; k < 3; ++k)
            mutated[next() % mutated.size()] = static_cast<char>(next() >> 16);
        JsonDoc doc;
        if (doc.Parse(mutated)) {
            doc.GetText("AddMsgList[0].Content");
            EXPECT_FALSE(doc.ToText().empty());
        }
    }
}

TEST(JsonDoc, NestingIsBounded) {
    // nested(2) gives "[[]]": the depth equals the number of open brackets.
    const auto nested = [](int depth) {
        return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
    };
    JsonDoc doc;
    EXPECT_TRUE(doc.Parse(nested(JsonDoc::kMaxDepth)));
    EXPECT_FALSE(doc.Parse(nested(JsonDoc::kMaxDepth + 1)));
    // A million open brackets must be refused without using stack in proportion to them.
    EXPECT_FALSE(doc.Parse(std::string(1'000'000, '[')));
    EXPECT_FALSE(doc.Parse(std::string(1'000'000, '{')));
    // Brackets inside strings are text.
    EXPECT_TRUE(doc.Parse("{\"s\":\"" + std::string(10'000, '[') + "\"}"));
    EXPECT_EQ(doc.GetText("s").size(), 10'000u);
    // The depth limit holds for JSON handed to a setter as well; the member is left out, hence the
    // null kind.
    doc.SetValue("deep", nested(100'000), true);
    EXPECT_EQ(doc.TypeOf("deep"), kJsonNull);
}

TEST(JsonDoc, CopiesAreIndependent) {
    JsonDoc a;
    a.SetValue("k", "1");
    // The copy has its own tree, so a change through b does not reach a.
    JsonDoc b = a;
    b.SetValue("k", "2");
    EXPECT_EQ(a.GetText("k"), "1");
    EXPECT_EQ(b.GetText("k"), "2");
}

}  // namespace
}  // namespace kestrin
