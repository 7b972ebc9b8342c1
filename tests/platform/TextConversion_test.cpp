/*
 * Checks the conversions between UTF-8 and UTF-16 and the bounded copies into caller buffers
 * against tables of input and exact expected output. Each table row is a parameter that its
 * suite's single test body passes to ToUtf16, ToUtf8 or CopyToBuffer, so a new case needs only a
 * new row. Malformed input is expected to give replacement characters, and the rows fix how many.
 * The copy rows fix where text is cut when it does not fit. Two plain tests cover the round trip
 * and buffers without room.
 */
#include <kelplatform/TextConversion.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>

namespace kelplatform {
namespace {

// U+FFFD, the replacement character; in UTF-8 it is the three bytes EF BF BD that the encoding
// rows expect.
constexpr char16_t R = 0xFFFD;

// `what` is printed only when a row fails. The texts are std::string and std::u16string so that a
// row can hold a NUL by giving its length.
struct DecodeCase {
    const char* what;
    std::string utf8;
    std::u16string utf16;
};

class Utf8ToUtf16 : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8ToUtf16, DecodesOrReplacesEachMaximalBadSubpart) {
    EXPECT_EQ(ToUtf16(GetParam().utf8), GetParam().utf16) << GetParam().what;
}

// The number of R values is the point of the malformed rows. E2 82 is a valid start of a
// three-byte sequence, so cut short it gives one R. E0 must be followed by A0 to BF, so in E0 80
// AF the lead stands alone and each continuation is bad by itself: three R. The byte that breaks a
// sequence is decoded afresh, which keeps the z after F0 9F 98.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8ToUtf16,
    ::testing::Values(DecodeCase{"ascii and an embedded NUL", std::string("ab\0c", 4), std::u16string(u"ab\0c", 4)},
                      DecodeCase{"two bytes", "\xC3\xA9", u"\u00E9"},
                      DecodeCase{"three bytes", "\xE2\x82\xAC", u"\u20AC"},
                      DecodeCase{"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
                      DecodeCase{"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                      DecodeCase{"overlong two-byte slash", "\xC0\xAF", {R, R}},
                      DecodeCase{"overlong three-byte slash", "\xE0\x80\xAF", {R, R, R}},
                      DecodeCase{"overlong four-byte form", "\xF0\x80\x80\xAF", {R, R, R, R}},
                      DecodeCase{"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
                      DecodeCase{"past U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
                      DecodeCase{"five-byte lead", "\xF8\x88\x80\x80\x80", {R, R, R, R, R}},
                      DecodeCase{"bytes F5 to FF", "\xF5\xFE\xFF", {R, R, R}},
                      DecodeCase{"stray continuation", "a\x80z", {u'a', R, u'z'}},
                      DecodeCase{"truncated at the end", "a\xE2\x82", {u'a', R}},
                      DecodeCase{"truncated before ASCII keeps the ASCII", "\xF0\x9F\x98z", {R, u'z'}},
                      DecodeCase{"truncated before a new lead keeps it", "\xE2\x82\xC3\xA9", {R, u'\u00E9'}}));

struct EncodeCase {
    const char* what;
    std::u16string utf16;
    std::string utf8;
};

class Utf16ToUtf8 : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Utf16ToUtf8, EncodesOrReplacesUnpairedSurrogates) {
    EXPECT_EQ(ToUtf8(GetParam().utf16), GetParam().utf8) << GetParam().what;
}

// The literal before "b" is split because b is a hex digit and would otherwise become part of the
// escape \xBD.
INSTANTIATE_TEST_SUITE_P(
    Units, Utf16ToUtf8,
    ::testing::Values(EncodeCase{"mixed widths", u"a\u00E9\u20AC\U0001F600", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      EncodeCase{"lone high surrogate at the end", {u'a', 0xD83D}, "a\xEF\xBF\xBD"},
                      EncodeCase{"lone high surrogate before ASCII",
                                 {0xD83D, u'b'},
                                 "\xEF\xBF\xBD"
                                 "b"},
                      EncodeCase{"lone low surrogate", {0xDE00}, "\xEF\xBF\xBD"},
                      EncodeCase{"pair in the wrong order", {0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"}));

// Holds for valid text only: a replaced byte would come back as EF BF BD. The text has sequences
// of one to four bytes.
TEST(TextConversion, ValidTextSurvivesTheRoundTrip) {
    const std::string text = "Scanner \xC3\x84rger \xE2\x82\xAC \xF0\x9F\x93\x84 \xF4\x8F\xBF\xBF end";
    EXPECT_EQ(ToUtf8(ToUtf16(text)), text);
}

// `size` is the whole buffer, terminator included: "abcd" with size 3 leaves room for "ab". It
// must not exceed the 16 elements of the test's buffer.
struct CopyCase {
    std::string text;
    int size;
    std::string expected;
};

class CopyUtf8 : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyUtf8, CutsBeforeASplitSequenceAndTerminates) {
    char buffer[16];
    // Filled with a visible character so that a missing terminator cannot pass as a leftover zero.
    std::fill(std::begin(buffer), std::end(buffer), '#');
    const int written = CopyToBuffer(GetParam().text, buffer, GetParam().size);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(written)), GetParam().expected);
    EXPECT_EQ(buffer[written], '\0');
}

// With size 4, three bytes fit: "a" and two of the three bytes of E2 82 AC, so the copy falls back
// to "a".
INSTANTIATE_TEST_SUITE_P(
    Cuts, CopyUtf8,
    ::testing::Values(CopyCase{"abc", 4, "abc"}, CopyCase{"abcd", 3, "ab"}, CopyCase{"abc", 1, ""},
                      CopyCase{"a\xC3\xA9", 3, "a"}, CopyCase{"a\xC3\xA9", 4, "a\xC3\xA9"},
                      CopyCase{"a\xE2\x82\xAC", 3, "a"}, CopyCase{"a\xE2\x82\xAC", 4, "a"},
                      CopyCase{"a\xF0\x9F\x98\x80", 5, "a"}, CopyCase{"a\xF0\x9F\x98\x80", 6, "a\xF0\x9F\x98\x80"},
                      // Stray continuation bytes have no sequence to keep whole: cut where it falls.
                      CopyCase{"A\x80\x80\x80\x80"
                               "B",
                               4, "A\x80\x80"}));

class CopyUtf16 : public ::testing::TestWithParam<std::tuple<std::u16string, int, std::u16string>> {};

TEST_P(CopyUtf16, NeverSplitsASurrogatePairAndTerminates) {
    const auto& [text, size, expected] = GetParam();
    char16_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    const int written = CopyToBuffer(text, buffer, size);
    EXPECT_EQ(std::u16string(buffer, static_cast<std::size_t>(written)), expected);
    EXPECT_EQ(buffer[written], u'\0');
}

// With size 3 both surrogate rows have D83D as the last unit that fits. Only the unit after the
// cut tells them apart: before DE00 it is half a pair and is dropped, before 'b' it stays.
INSTANTIATE_TEST_SUITE_P(Cuts, CopyUtf16,
                         ::testing::Values(std::make_tuple(u"abc", 4, u"abc"), std::make_tuple(u"abcd", 3, u"ab"),
                                           std::make_tuple(u"abc", 1, u""), std::make_tuple(u"a\U0001F600", 3, u"a"),
                                           std::make_tuple(u"a\U0001F600", 4, u"a\U0001F600"),
                                           // A lone high surrogate is no pair: it is cut like any other unit.
                                           std::make_tuple(std::u16string{u'a', 0xD83D, u'b'}, 3,
                                                           std::u16string{u'a', 0xD83D})));

TEST(TextConversion, CopyWritesNothingIntoAnEmptyOrNegativeBuffer) {
    char bytes[2] = {'#', '#'};
    char16_t units[2] = {u'#', u'#'};
    for (const int size : {0, -1}) {
        EXPECT_EQ(CopyToBuffer(std::string_view("abc"), bytes, size), 0);
        EXPECT_EQ(CopyToBuffer(std::u16string_view(u"abc"), units, size), 0);
    }
    // The first element still holds its fill, so not even a terminator was written.
    EXPECT_EQ(bytes[0], '#');
    EXPECT_EQ(units[0], u'#');
}

}  // namespace
}  // namespace kelplatform
