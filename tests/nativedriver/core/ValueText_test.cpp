/*
 * Pins down the text forms of single values and of string lists, and that parsing brings back what
 * formatting wrote.
 */
#include "core/ValueText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Kelvane {
namespace {

enum class Mode : int32_t { First = 1, Second = 42 };

TEST(ValueText, FormatsEightBitIntegersAsNumbersAndEnumsByNumber) {
    // An eight-bit integer is a character type to C++ streams, which would print 65 as "A".
    EXPECT_EQ(ValueText::Format(uint8_t{65}), "65");
    EXPECT_EQ(ValueText::Format(int8_t{-3}), "-3");
    EXPECT_EQ(ValueText::Format(Mode::Second), "42");
    EXPECT_EQ(ValueText::Format(Rational(3, 2)), "3/2");
    EXPECT_EQ(ValueText::Format(TagId(257)), "257");
    EXPECT_EQ(ValueText::Display(std::string("abc")), "\"abc\"");
}

TEST(ValueText, ParseIsTheInverseOfFormatAndChecksTheRange) {
    EXPECT_EQ(ValueText::Parse<uint8_t>("255"), 255);
    EXPECT_EQ(ValueText::Parse<int16_t>("-32768"), -32768);
    EXPECT_EQ(ValueText::Parse<Mode>("42"), Mode::Second);
    EXPECT_EQ(ValueText::Parse<Rational>("-1/3"), Rational(-1, 3));
    // One step outside each end of the range 0 to 255 must raise an error, not wrap to 0 or 255.
    EXPECT_THROW(ValueText::Parse<uint8_t>("256"), ConversionError);
    EXPECT_THROW(ValueText::Parse<uint8_t>("-1"), ConversionError);
    EXPECT_THROW(ValueText::Parse<int32_t>("12x"), ConversionError);
    EXPECT_THROW(ValueText::Parse<int32_t>(""), ConversionError);
}

TEST(ValueText, ListsEscapeTheSeparatorAndTheEscapeCharacter) {
    // The items cover a separator, an escape character and an empty item, which must stay an item
    // of its own between two commas.
    const std::vector<std::string> items{"a,b", "back\\slash", "", "plain"};
    const std::string joined = ValueText::JoinList(items);
    EXPECT_EQ(joined, "a\\,b,back\\\\slash,,plain");
    EXPECT_EQ(ValueText::SplitList(joined), items);
}

TEST(ValueText, EmptyTextIsTheEmptyListAndALoneTrailingEscapeIsKept) {
    EXPECT_TRUE(ValueText::SplitList("").empty());
    EXPECT_EQ(ValueText::SplitList("a\\"), std::vector<std::string>{"a\\"});
    // One separator always parts two items, even when both are empty.
    EXPECT_EQ(ValueText::SplitList(","), (std::vector<std::string>{"", ""}));
}

}  // namespace
}  // namespace Kelvane
