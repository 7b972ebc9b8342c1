/*
 * Checks typed tags both directly and through the ITag interface: reading values as int32, as
 * std::any and in their own type, then cloning, equality and text. A table covers the conversion
 * to int32 for each value type, and the other tests build their tags in place. Two text forms are
 * kept apart: ToString shows the id and the values, while ValuesToText has to give back the same
 * values through SetValuesFromText.
 */
#include "core/Tag.h"

#include "core/KelOrientation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Kelvane {
namespace {

// The two enums differ in their underlying type. Every uint16_t fits into int32, but not every
// uint32_t does, so Wide gives no value although 7 itself would fit.
enum class Small : uint16_t { A = 65535 };
enum class Wide : uint32_t { A = 7 };

// A tag class told apart from its base, as the library's array tags are.
template <class T>
class ArrayTag : public Tag<T> {
public:
    using Tag<T>::Tag;
    // Without this override a clone would be a plain Tag<T>, and the dynamic type would be lost.
    std::unique_ptr<ITag> Clone() const override { return std::make_unique<ArrayTag<T>>(*this); }
};

// The tag is built by a function when the test runs and is handed over as an ITag, so one test
// body can serve all the value types.
struct Int32Case {
    const char* name;
    std::function<std::shared_ptr<ITag>()> make;
    size_t index;
    std::optional<int32_t> expected;
};

// Value `index` of a tag holding `values` should read as `expected`.
template <class T>
Int32Case Holding(const char* name, std::vector<T> values, size_t index, std::optional<int32_t> expected) {
    // The lambda takes its own copy of the values, because it is called long after this function
    // has returned.
    return {name, [values] { return std::make_shared<Tag<T>>(TagId(1), values); }, index, expected};
}

class TagValueAsInt32 : public ::testing::TestWithParam<Int32Case> {};

TEST_P(TagValueAsInt32, GivesAValueOnlyForTypesThatFitInt32) {
    EXPECT_EQ(GetParam().make()->ValueAsInt32(GetParam().index), GetParam().expected);
}

// The type decides, not the number: 5 as uint32_t or intptr_t gives nothing, and neither does a
// bool. An index past the end gives nothing as well and does not throw.
INSTANTIATE_TEST_SUITE_P(ValueTypes, TagValueAsInt32,
                         ::testing::Values(Holding<uint8_t>("uint8", {200}, 0, 200),
                                           Holding<int16_t>("int16", {-5}, 0, -5),
                                           Holding<int32_t>("int32Second", {1, INT32_MIN}, 1, INT32_MIN),
                                           Holding<KelOrientation>("enum32", {KelOrientation::RightTop}, 0, 6),
                                           Holding<Small>("enum16", {Small::A}, 0, 65535),
                                           Holding<int32_t>("pastTheEnd", {5}, 1, std::nullopt),
                                           Holding<int32_t>("noValues", {}, 0, std::nullopt),
                                           Holding<intptr_t>("intptr", {5}, 0, std::nullopt),
                                           Holding<uint32_t>("uint32", {5}, 0, std::nullopt),
                                           Holding<Wide>("enumOverUint32", {Wide::A}, 0, std::nullopt),
                                           Holding<std::string>("text", {"5"}, 0, std::nullopt),
                                           Holding<Rational>("rational", {Rational(5, 1)}, 0, std::nullopt),
                                           Holding<bool>("bool", {true}, 0, std::nullopt)),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(Tag, ValuesTravelAsObjectsOfTheValueType) {
    const Tag<int16_t> tag(TagId(0x101), std::vector<int16_t>{-1, 300});
    EXPECT_EQ(tag.TagId(), TagId(0x101));
    EXPECT_EQ(tag.ValueType(), std::type_index(typeid(int16_t)));
    EXPECT_EQ(tag.Length(), 2u);
    // any_cast needs the exact type, so this would throw if the value had been widened to int on
    // its way.
    EXPECT_EQ(std::any_cast<int16_t>(tag.Value()), -1);
    const auto values = tag.Values();
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(std::any_cast<int16_t>(values[1]), 300);
    EXPECT_EQ(tag.TypedValue(), int16_t{-1});
}

TEST(Tag, ATagWithoutValuesHasAnEmptyValueButKeepsItsType) {
    const TagString tag(TagId(4104));
    EXPECT_FALSE(tag.Value().has_value());
    EXPECT_TRUE(tag.Values().empty());
    EXPECT_EQ(tag.Length(), 0u);
    // The type comes from the tag's class and not from a value, so it is known even when the tag
    // is empty.
    EXPECT_EQ(tag.ValueType(), std::type_index(typeid(std::string)));
    EXPECT_EQ(tag.TypedValue(), std::nullopt);
}

TEST(Tag, CloneKeepsTheDynamicTypeAndIsIndependent) {
    const ArrayTag<int16_t> array(TagId(3), std::vector<int16_t>{1, 2, 3});
    const std::unique_ptr<ITag> copy = array.Clone();
    // The cast shows that the clone kept its class. Adding a value to the clone then shows that
    // the two do not share their values: 3 against 4.
    ASSERT_NE(dynamic_cast<ArrayTag<int16_t>*>(copy.get()), nullptr);
    dynamic_cast<ArrayTag<int16_t>&>(*copy).AddValue(4);
    EXPECT_EQ(array.Length(), 3u);
    EXPECT_EQ(copy->Length(), 4u);

    const TagInt plain(TagId(3), 1);
    EXPECT_EQ(dynamic_cast<ArrayTag<int32_t>*>(plain.Clone().get()), nullptr);
}

TEST(Tag, EqualsComparesIdValueTypeAndValuesButNotTheClass) {
    const TagInt tag(TagId(20), 1);
    EXPECT_TRUE(tag.Equals(TagInt(TagId(20), 1)));
    // A derived class with the same value type counts as equal, while the int16_t tag below
    // differs although its number is 1 too.
    EXPECT_TRUE(tag.Equals(ArrayTag<int32_t>(TagId(20), 1)));
    EXPECT_FALSE(tag.Equals(TagInt(TagId(21), 1)));
    EXPECT_FALSE(tag.Equals(TagInt(TagId(20), 2)));
    EXPECT_FALSE(tag.Equals(Tag<int16_t>(TagId(20), int16_t{1})));
    EXPECT_FALSE(tag.Equals(TagInt(TagId(20), std::vector<int32_t>{1, 1})));
}

TEST(Tag, TextFormShowsIdAndValues) {
    EXPECT_EQ(TagInt(TagId(257), std::vector<int32_t>{300, 200}).ToString(), "Tag 257: 300, 200");
    // A uint8_t has to print as a number; written to a stream as it is, 65 would come out as the
    // letter A.
    EXPECT_EQ(Tag<uint8_t>(TagId(1), uint8_t{65}).ToString(), "Tag 1: 65");
    EXPECT_EQ(TagString(TagId(4104), "a.tif").ToString(), "Tag 4104: \"a.tif\"");
    EXPECT_EQ(Tag<Rational>(TagId(282), Rational(300, 1)).ToString(), "Tag 282: 300/1");
    EXPECT_EQ(TagInt(TagId(9)).ToString(), "Tag 9: (none)");
}

TEST(Tag, ValuesSurviveTheirSavedText) {
    // A comma separates the values in the saved text, so one inside a value must not split it:
    // these two strings have to come back as two, not three.
    TagString text(TagId(1), std::vector<std::string>{"a,b", "c\\d"});
    TagString restoredText(TagId(1));
    restoredText.SetValuesFromText(text.ValuesToText());
    EXPECT_EQ(restoredText.TypedValues(), text.TypedValues());

    Tag<Rational> rational(TagId(2), std::vector<Rational>{Rational(1, 2), Rational(-3, 4)});
    Tag<Rational> restoredRational(TagId(2));
    restoredRational.SetValuesFromText(rational.ValuesToText());
    EXPECT_EQ(restoredRational.TypedValues(), rational.TypedValues());

    Tag<KelOrientation> orientation(TagId(274), KelOrientation::LeftBottom);
    // Enum values are saved as their numbers, so changing a number in KelOrientation would change
    // what existing saved text means.
    EXPECT_EQ(orientation.ValuesToText(), "8");
    orientation.SetValuesFromText("3");
    EXPECT_EQ(orientation.TypedValue(), KelOrientation::BottomRight);
}

TEST(Tag, ABadSavedTextLeavesTheValuesAsTheyWere) {
    Tag<uint8_t> tag(TagId(1), std::vector<uint8_t>{1, 2});
    // The 3 is valid, but 256 is one too many for uint8_t and x is no number. The old values may
    // be replaced only once the whole text has been read, or a part of the bad text would remain.
    EXPECT_THROW(tag.SetValuesFromText("3,256"), ConversionError);
    EXPECT_THROW(tag.SetValuesFromText("3,x"), ConversionError);
    EXPECT_EQ(tag.TypedValues(), (std::vector<uint8_t>{1, 2}));
}

}  // namespace
}  // namespace Kelvane
