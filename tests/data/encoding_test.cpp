/*
 * Checks charset conversion, UTF-8 repair and the digest helpers against fixed byte strings. The
 * conversions are strict unless told otherwise: input they cannot represent gives nullopt. The
 * lenient flag of ConvertCharset and SanitizeUtf8 put U+FFFD (EF BF BD) in place of the broken
 * bytes and carry on.
 */
#include "data/encoding.h"

#include <gtest/gtest.h>

#include "data/digest.h"
#include "support/temp_dir.h"

namespace kestrin {
namespace {

TEST(Gb18030, RoundTrips) {
    const struct {
        const char *utf8, *gb;
    } cases[] = {
        {"丨", "\xD8\xAD"},
        {"😀", "\x94\x39\xFC\x36"},
        {"中文abc", "\xD6\xD0\xCE\xC4" "abc"},
        {"【商品名称】", "\xA1\xBE\xC9\xCC\xC6\xB7\xC3\xFB\xB3\xC6\xA1\xBF"},
        {"€", "\xA2\xE3"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The empty row must give an optional that holds "", so that success on nothing stays
        // distinct from failure.
        EXPECT_EQ(Utf8ToGb18030(c.utf8), std::optional<std::string>(c.gb)) << c.utf8;
        EXPECT_EQ(Gb18030ToUtf8(c.gb), std::optional<std::string>(c.utf8)) << c.utf8;
    }
}

TEST(Gb18030, FailsInsteadOfSubstituting) {
    EXPECT_EQ(Gb18030ToUtf8("ok\x81"), std::nullopt);       // truncated two-byte character
    EXPECT_EQ(Gb18030ToUtf8("\x81\x20"), std::nullopt);     // invalid trail byte
    EXPECT_EQ(Utf8ToGb18030("bad\xC3("), std::nullopt);
    EXPECT_EQ(Utf8ToGb18030("\xED\xA0\x80"), std::nullopt);  // encoded surrogate
}

// The single byte 80 is accepted on reading only as a second form: the encoder writes the euro as
// A2 E3, so such input does not return to the same bytes.
TEST(Gb18030, ReadsTheEuroSignOfCodePage936) {
    EXPECT_EQ(Gb18030ToUtf8("\xD6\xD0\x80"), std::optional<std::string>("中€"));
}

TEST(Gb18030, DecodesTheWindowsSettingsFile) {
    const std::string bytes = testing::ReadFileBytes(testing::WindowsFixturesDir() / "pz.ini");
    ASSERT_FALSE(bytes.empty());
    const auto text = Gb18030ToUtf8(bytes);
    ASSERT_TRUE(text.has_value());
    // rfind with position 0 can match only at offset 0, which makes this a starts-with check.
    EXPECT_EQ(text->rfind("[fl]\r\n1=【商品名称】{商品名称}丨【拼团价】{原价}元丨", 0), 0u);
    EXPECT_NE(text->find("1=买丨求丨丨我想要\r\n"), std::string::npos);
    EXPECT_EQ(Utf8ToGb18030(*text), bytes);
}

TEST(ConvertCharset, LabelsAndLeniency) {
    // Pages labelled gbk or gb2312 may hold GB18030-only characters.
    EXPECT_EQ(ConvertCharset("\x94\x39\xFC\x36", "GBK", "utf-8"), std::optional<std::string>("😀"));
    // Labels are matched without regard to case, outer spaces or the hyphen in UTF-8.
    EXPECT_EQ(ConvertCharset("\xD6\xD0", " gb2312 ", "UTF8"), std::optional<std::string>("中"));
    EXPECT_EQ(ConvertCharset("\xA4\xA4", "big5", "utf-8"), std::optional<std::string>("中"));
    EXPECT_EQ(ConvertCharset("abc", "no-such-charset", "utf-8"), std::nullopt);
    EXPECT_EQ(ConvertCharset("a\xC3(", "utf-8", "utf-8"), std::nullopt);
    // C3 opens a two-byte character but "(" cannot continue it, so C3 alone is replaced and "("
    // survives.
    EXPECT_EQ(ConvertCharset("a\xC3(", "utf-8", "utf-8", true), std::optional<std::string>("a\xEF\xBF\xBD("));
    // Only 81 is replaced; the 20 after it stays as a space, and decoding picks up again at CE C4.
    EXPECT_EQ(ConvertCharset("\xD6\xD0\x81\x20\xCE\xC4", "gbk", "utf-8", true),
              std::optional<std::string>("中\xEF\xBF\xBD 文"));
    EXPECT_EQ(ConvertCharset("中", "utf-8", "gbk"), std::optional<std::string>("\xD6\xD0"));
    EXPECT_EQ(ConvertCharset("😀", "utf-8", "big5"), std::nullopt);  // never a "?"

    const std::string large(3 * 100'000, 'a');  // longer than one conversion buffer
    EXPECT_EQ(ConvertCharset(large + "中", "utf-8", "gb18030"), std::optional<std::string>(large + "\xD6\xD0"));
}

// A cut but so far correct sequence such as E4 BD becomes one mark. In ED A0 80 the second byte is
// already impossible after ED, so each of the three bytes gets its own.
TEST(SanitizeUtf8, ReplacesEachBrokenSequence) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"ok 中😀", "ok 中😀"},
        {"a\xC3(", "a\xEF\xBF\xBD("},
        {"\xE4\xBD", "\xEF\xBF\xBD"},                                       // truncated at the end
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                           // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SanitizeUtf8(c.in), c.out) << c.in;
        // A text is valid exactly when the repair leaves it unchanged.
        EXPECT_EQ(IsValidUtf8(c.in), std::string(c.in) == c.out) << c.in;
    }
}

TEST(Digest, Md5AndBase64) {
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5Hex("中"), "aed1dfbc31703955e64806b799b67645");

    const struct {
        const char *plain, *encoded;
    } vectors[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
                   {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                   {"foobar", "Zm9vYmFy"}};
    // The lengths cover each remainder modulo three: one byte over takes two "=", two bytes take
    // one, none takes no padding.
    for (const auto& v : vectors) {
        EXPECT_EQ(Base64Encode(v.plain), v.encoded);
        EXPECT_EQ(Base64Decode(v.encoded), std::optional<std::string>(v.plain));
    }
    // The length is given because the first byte is zero, which would end a plain C string at
    // once.
    const std::string binary("\x00\xFF\xFE\x01", 4);
    EXPECT_EQ(Base64Decode(Base64Encode(binary)), binary);
    EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy"), std::optional<std::string>("foobar"));
    // Refused are missing or short padding, a foreign character, and anything after the padding;
    // line breaks, as above, are skipped.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zg==Zg==", "=Zg="})
        EXPECT_EQ(Base64Decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace kestrin
