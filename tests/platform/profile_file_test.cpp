/*
 * Fixes how an ini file is read and written under the rules of Windows private profiles: names
 * match in any letter case, the first of two equal sections or keys wins, and the bytes are
 * GB18030 unless a byte order mark says UTF-8. Callers pass and receive UTF-8, so the conversion
 * happens inside ProfileFile. Tests of reading start from raw bytes, and tests of writing compare
 * the raw bytes afterwards, because a change to one value must leave the other lines as they were.
 */
#include "platform/profile_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kestrin::platform {
namespace {

using testing::ReadFileBytes;
using testing::TempDir;
using testing::WindowsFixturesDir;
using testing::WriteFileBytes;

// The default is what ReadString should return when the file, the section or the key is missing. A
// key that is present with an empty value gives an empty string instead.
struct FixtureCase {
    const char* file;
    const char* section;
    const char* key;
    const char* defaultValue;
    std::string expected;
};

TEST(ProfileFileTest, ReadsTheWindowsFixturesAsTheyStand) {
    const std::vector<FixtureCase> cases = {
        {"pz.ini", "fl", "3", "", "导购：{商品名称}丨券后{券后价格}元丨{商品链接}"},
        {"pz.ini", "fl", "8", "", "已结算,确认收货,已成团"},
        {"pz.ini", "dg", "1", "", "买丨求丨丨我想要"},
        {"pz.ini", "dg", "3", "", "0123456789abcdef0123456789abcdef"},
        {"pz.ini", "dg", "4", "", ""},  // there is no key 4
        {"pz.ini", "dg", "10", "", "————丨更多{关键词}点击{链接}"},
        {"pz.ini", "SX", "7", "", "0"},
        {"ac.ini", "ac", "1", "", "plainLegacyAccessToken0123456789"},
        {"ac.ini", "time", "3", "", "1543640709"},
        {"tg.ini", "tg", "福利群1", "默认", "推广位A"},
        {"tg.ini", "tg", "??特惠群", "默认", "推广位B"},
        {"tg.ini", "tg", "拼多多内部券群", "默认", "默认"},
        {"tg.ini", "tg", "没有绑定的群", "默认", "默认"},
        {"sc.ini", "sg", "123456789", "", "8526789_123456789_a1b2c3"},
        {"sc.ini", "sg", "223456789", "x", ""},  // present but empty: not the default
        {"wxconfig.pz", "自动同意好友", "是否", "", "1"},
        {"wxconfig.pz", "同意好友发信息", "回复", "", "你好/hhf欢迎加入福利群/HHF这一段不换行"},
        {"dingdan.ini", "a1b2c3d4e5", "c", "", "未发放"},
        {"dingdan.ini", "Z9Y8X7W6V5", "c", "", "已发放"},
        {"dingdan.ini", "Z9Y8X7W6V5", "m", "", "1.25"},
        {"missing.ini", "tg", "x", "默认", "默认"},
    };
    for (const FixtureCase& c : cases) {
        const ProfileFile file(WindowsFixturesDir() / c.file);
        EXPECT_EQ(file.ReadString(c.section, c.key, c.defaultValue), c.expected)
            << c.file << " [" << c.section << "] " << c.key;
    }
    const ProfileFile pz(WindowsFixturesDir() / "pz.ini");
    // The names come back as the file spells them, so the section that was read as SX above is
    // listed as sx.
    EXPECT_EQ(pz.SectionNames(), (std::vector<std::string>{"fl", "dg", "sx"}));
    // Keys are listed in file order and not sorted, which is why 10 stands before 6.
    EXPECT_EQ(pz.KeyNames("dg"), (std::vector<std::string>{"1", "2", "3", "5", "10", "6", "7", "8", "9"}));
    // The whole text is converted to UTF-8 as well, but its CRLF line ends stay.
    EXPECT_NE(ProfileFile(WindowsFixturesDir() / "dingdan.ini").ReadAllText().find("d=123456789012\r\nc=未发放"),
              std::string::npos);
}

// A file as the Windows version writes it by hand: GBK bytes, CRLF.
TEST(ProfileFileTest, PrivateProfileReadingRules) {
    TempDir dir;
    WriteFileBytes(dir / "legacy.ini",
                   "orphan=before any section\r\n"
                   "[Main]\r\n"
                   "  Name  =  \xC4\xAC\xC8\xCF  \r\n"       // 默认 with blanks around
                   "quoted=\"  two words \"\r\n"
                   "single='x'\r\n"
                   "half=\"open\r\n"
                   "mixed=\"a'\r\n"
                   "lone=\"\r\n"
                   "dup=first\r\n"
                   "DUP=second\r\n"
                   "noequals\r\n"
                   "line=\xD8\xAD\r\n"                       // 丨, which is also valid UTF-8
                   "eq=a=b\r\n"
                   "[main]\r\n"
                   "later=only in the second copy\r\n");
    const ProfileFile file(dir / "legacy.ini");
    // One matching pair of quotes around a value is removed and the blanks inside it are kept, so
    // quoted gives two leading blanks and one trailing. An unclosed, mixed or single quote mark
    // stays part of the value. A line without an equals sign, a line before the first section and
    // a key in the second [main] all count as missing.
    const std::vector<std::pair<std::pair<const char*, const char*>, std::string>> cases = {
        {{"main", "name"}, "默认"},
        {{"MAIN", " Name "}, "默认"},
        {{"Main", "quoted"}, "  two words "},
        {{"Main", "single"}, "x"},
        {{"Main", "half"}, "\"open"},
        {{"Main", "mixed"}, "\"a'"},
        {{"Main", "lone"}, "\""},
        {{"Main", "dup"}, "first"},
        {{"Main", "line"}, "丨"},
        {{"Main", "eq"}, "a=b"},
        {{"Main", "later"}, "fallback"},
        {{"Main", "noequals"}, "fallback"},
        {{"Main", "orphan"}, "fallback"},
        {{"Other", "name"}, "fallback"},
    };
    // The default is passed with two trailing blanks and comes back as plain fallback, so trailing
    // blanks are cut from defaults too.
    for (const auto& [where, expected] : cases)
        EXPECT_EQ(file.ReadString(where.first, where.second, "fallback  "), expected) << where.first << "/" << where.second;
    // DUP is left out because it repeats dup in another letter case, and noequals because it has
    // no equals sign.
    EXPECT_EQ(file.KeyNames("MAIN"), (std::vector<std::string>{"Name", "quoted", "single", "half", "mixed", "lone", "dup", "line", "eq"}));
    EXPECT_EQ(file.SectionNames(), (std::vector<std::string>{"Main"}));
}

TEST(ProfileFileTest, OnlyAByteOrderMarkMakesAFileUtf8) {
    TempDir dir;
    WriteFileBytes(dir / "utf8.ini", "\xEF\xBB\xBF[s]\r\nk=\xE4\xB8\xA8\r\n");  // 丨 in UTF-8
    ProfileFile utf8(dir / "utf8.ini");
    EXPECT_EQ(utf8.ReadString("s", "k"), "丨");
    ASSERT_TRUE(utf8.WriteString("s", "new", "默认"));
    // The write follows the encoding of the file: the mark stays in front and the new value is
    // stored as UTF-8, three bytes for each of its two characters.
    EXPECT_EQ(ReadFileBytes(dir / "utf8.ini"), "\xEF\xBB\xBF[s]\r\nk=\xE4\xB8\xA8\r\nnew=\xE9\xBB\x98\xE8\xAE\xA4\r\n");

    // The same two bytes D8 AD without a mark are GB18030, although they are also valid UTF-8.
    WriteFileBytes(dir / "plain.ini", "[s]\r\nk=\xD8\xAD\r\n");
    // Read as UTF-8, D8 AD would be the single character U+062D, so guessing the encoding from
    // valid bytes would give the wrong text here.
    EXPECT_EQ(ProfileFile(dir / "plain.ini").ReadString("s", "k"), "丨");
}

TEST(ProfileFileTest, WritesGb18030WithCrlfAndRoundTripsAnyText) {
    TempDir dir;
    // The file does not exist yet, so the first write has to create it. It gets no byte order mark
    // and is therefore GB18030.
    ProfileFile file(dir / "new.ini");
    const std::string text = "【拼团价】{原价}元丨😀 ñ €";  // an emoji needs GB18030's four-byte form
    ASSERT_TRUE(file.WriteString("fl", "1", text));
    ASSERT_TRUE(file.WriteString("tg", "福利群1", "推广位A"));
    EXPECT_EQ(file.ReadString("fl", "1"), text);
    EXPECT_EQ(file.ReadString("tg", "福利群1"), "推广位A");
    const std::string bytes = ReadFileBytes(dir / "new.ini");
    EXPECT_NE(bytes.find("\xD8\xAD"), std::string::npos);          // 丨
    EXPECT_NE(bytes.find("\x94\x39\xFC\x36"), std::string::npos);  // 😀
    // The literals are split before 1 and A because a hex escape takes in all hex digits that
    // follow it, so BA and 1 would otherwise be read as one number.
    EXPECT_NE(bytes.find("[tg]\r\n\xB8\xA3\xC0\xFB\xC8\xBA" "1=\xCD\xC6\xB9\xE3\xCE\xBB" "A\r\n"), std::string::npos);
    EXPECT_EQ(bytes.find("\xE4\xB8\xA8"), std::string::npos);      // no UTF-8 inside
}

TEST(ProfileFileTest, WritesKeepEveryOtherByteOfTheFile) {
    TempDir dir;
    const std::string original = ReadFileBytes(WindowsFixturesDir() / "pz.ini");
    WriteFileBytes(dir / "pz.ini", original);
    ProfileFile pz(dir / "pz.ini");

    // Changing a value in place touches only that value.
    ASSERT_TRUE(pz.WriteString("DG", "3", "newkey"));
    // The expected bytes are made by editing a copy of the original, so an unwanted change
    // anywhere else in the file makes the comparison fail.
    std::string expected = original;
    const std::string oldLine = "\r\n3=0123456789abcdef0123456789abcdef\r\n";
    // The old text starts with the line end before it, which ties the match to a whole line. The
    // section was written as DG, but its heading keeps the spelling it has in the file.
    expected.replace(expected.find(oldLine), oldLine.size(), "\r\n3=newkey\r\n");
    EXPECT_EQ(ReadFileBytes(dir / "pz.ini"), expected);

    // A new key goes to the end of its own section, a new section to the end of the file.
    ASSERT_TRUE(pz.WriteString("dg", "4", "x"));
    ASSERT_TRUE(pz.WriteString("zz", "1", "y"));
    const std::string sectionEnd = "9=1\r\n[sx]";
    // The new key stands directly before the [sx] heading, after the last key of dg, although 4
    // would sort earlier.
    expected.replace(expected.find(sectionEnd), sectionEnd.size(), "9=1\r\n4=x\r\n[sx]");
    expected += "[zz]\r\n1=y\r\n";
    EXPECT_EQ(ReadFileBytes(dir / "pz.ini"), expected);
}

TEST(ProfileFileTest, KeepsLineEndsAndUnreadableBytesOfOtherLines) {
    TempDir dir;
    // LF line ends, no final line end, and a byte that is no GB18030 at all.
    WriteFileBytes(dir / "odd.ini", "[a]\nbad=\xFF\x80\nk=1");
    ProfileFile file(dir / "odd.ini");
    // Each of the two bytes reads as the replacement character U+FFFD. That holds only for the
    // text handed out: the writes below must put FF 80 back unchanged.
    EXPECT_EQ(file.ReadString("a", "bad"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    WriteFileBytes(dir / "euro.ini", "[a]\r\nprice=\x80" "5\r\n");  // code page 936 has the euro sign at 0x80
    EXPECT_EQ(ProfileFile(dir / "euro.ini").ReadString("a", "price"), "€5");
    ASSERT_TRUE(file.WriteString("a", "k", "2"));
    ASSERT_TRUE(file.WriteString("b", "n", "3"));
    // The new lines take the LF of the existing ones and not CRLF, and the last line, which had no
    // line end, gets one before the new section starts.
    EXPECT_EQ(ReadFileBytes(dir / "odd.ini"), "[a]\nbad=\xFF\x80\nk=2\n[b]\nn=3\n");
}

TEST(ProfileFileTest, AValueCanNeverAddALine) {
    TempDir dir;
    ProfileFile file(dir / "ac.ini");
    // A CR LF pair turns into one blank, and so does a lone CR or a lone LF. Otherwise the value
    // would open a section [rec] with a key of its own.
    ASSERT_TRUE(file.WriteString("ac", "1", "token\r\n[rec]\r\n2=injected\nx\ry"));
    EXPECT_EQ(file.ReadString("ac", "1"), "token [rec] 2=injected x y");
    EXPECT_EQ(file.SectionNames(), (std::vector<std::string>{"ac"}));
    EXPECT_EQ(file.ReadString("rec", "2"), "");
    EXPECT_EQ(ReadFileBytes(dir / "ac.ini"), "[ac]\r\n1=token [rec] 2=injected x y\r\n");
}

TEST(ProfileFileTest, RefusesNamesThatWouldNotReadBackAsThemselves) {
    TempDir dir;
    ProfileFile file(dir / "tg.ini");
    ASSERT_TRUE(file.WriteString("tg", "ok", "1"));
    const std::string before = ReadFileBytes(dir / "tg.ini");
    // These names would change on the way back. The key a=b would be split at its first equals
    // sign and read as a, one starting with a bracket would look like a section heading, and
    // blanks would be trimmed to nothing. Line breaks would start a new line, and text that is not
    // valid UTF-8 cannot be converted.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"tg", "a=b"}, {"tg", "[官方]福利群"}, {"tg", "two\r\nlines"}, {"tg", ""}, {"tg", "  "},
        {"t\ng", "k"}, {"", "k"}, {"tg", "bad\xFFutf8"},
    };
    for (const auto& [section, key] : bad) EXPECT_FALSE(file.WriteString(section, key, "v")) << section << "/" << key;
    EXPECT_FALSE(file.WriteString("tg", "k", "bad\xC3utf8"));
    // The good pair comes first in the list, so the names have to be checked before anything is
    // written.
    EXPECT_FALSE(file.WriteStrings("tg", {{"good", "1"}, {"a=b", "2"}}));  // all or nothing
    EXPECT_EQ(ReadFileBytes(dir / "tg.ini"), before);
    // A group name in brackets that is not at the start is fine.
    ASSERT_TRUE(file.WriteString("tg", "福利群[1]", "推广位A"));
    EXPECT_EQ(file.ReadString("tg", "福利群[1]"), "推广位A");
}

TEST(ProfileFileTest, ValuesAreCutAsATenThousandTwoHundredFortyByteBufferWould) {
    TempDir dir;
    ProfileFile file(dir / "long.ini");
    std::string chinese;
    for (int i = 0; i < 6000; ++i) chinese += "券";  // two bytes each in GB18030, three in UTF-8
    const std::string ascii(10300, 'a');
    // A buffer of 10,240 bytes holds 10,239 bytes of text and a closing zero, so the value of
    // exactly 10,239 bytes is the longest that comes back whole.
    ASSERT_TRUE(file.WriteStrings("s", {{"ascii", ascii}, {"chinese", chinese}, {"fits", std::string(10239, 'b')}}));
    EXPECT_EQ(file.ReadString("s", "ascii"), std::string(10239, 'a'));
    // A character more would make 10,240 bytes and leave no room for the zero. The limit counts
    // bytes as the file stores them, while substr counts the three UTF-8 bytes of each character,
    // hence 5119 * 3.
    EXPECT_EQ(file.ReadString("s", "chinese"), chinese.substr(0, 5119 * 3));  // 10,238 bytes: no half character
    EXPECT_EQ(file.ReadString("s", "fits"), std::string(10239, 'b'));

    // In a UTF-8 file the buffer counts UTF-8 bytes: 3,413 characters of three bytes fill 10,239.
    WriteFileBytes(dir / "long8.ini", "\xEF\xBB\xBF[s]\r\nk=" + chinese + "\r\n");
    // The characters are in the file in full, so the cut is made on reading.
    EXPECT_EQ(ProfileFile(dir / "long8.ini").ReadString("s", "k"), chinese.substr(0, 3413 * 3));
}

TEST(ProfileFileTest, DeletesKeysAndSections) {
    TempDir dir;
    WriteFileBytes(dir / "d.ini", "[A]\r\nk=1\r\nj=2\r\n\r\n[b]\r\nk=3\r\n[a]\r\nk=4\r\n");
    ProfileFile file(dir / "d.ini");
    ASSERT_TRUE(file.DeleteKey("a", "K"));
    // The first [A] is still there without its k, and the search ends in that section, so the 4 in
    // the later [a] is not found.
    EXPECT_EQ(file.ReadString("a", "k", "gone"), "gone");  // the later copy does not come to light
    EXPECT_EQ(file.ReadString("a", "j"), "2");
    ASSERT_TRUE(file.DeleteSection("A"));
    // Deleting the section removes both copies, [A] and [a], along with the blank line that
    // belonged to the first.
    EXPECT_EQ(ReadFileBytes(dir / "d.ini"), "[b]\r\nk=3\r\n");
    // Deleting something that is not there counts as success, since the wanted state already
    // holds, and it creates no file.
    EXPECT_TRUE(file.DeleteKey("nothing", "here"));
    EXPECT_TRUE(ProfileFile(dir / "never.ini").DeleteSection("x"));
    EXPECT_FALSE(ProfileFile(dir / "never.ini").Exists());
}

TEST(ProfileFileTest, FailedWritesSayFalseAndLeaveTheFileAlone) {
    TempDir dir;
    WriteFileBytes(dir / "not-a-folder", "x");
    // The parent in this path is a regular file, so neither a folder nor a file can be made below
    // it.
    EXPECT_FALSE(ProfileFile(dir / "not-a-folder" / "pz.ini").WriteString("s", "k", "v"));
    std::filesystem::create_directory(dir / "folder.ini");
    // The target is a directory, and a write must not replace it with a file.
    EXPECT_FALSE(ProfileFile(dir / "folder.ini").WriteString("s", "k", "v"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.ini"));
}

}  // namespace
}  // namespace kestrin::platform
