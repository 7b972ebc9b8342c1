/*
 * Checks the lookup of texts by key, which falls back to the neutral text and then to the key
 * itself, and the fixed set of tracer channels. The culture is shared state behind free functions,
 * so it outlives a single test.
 */
#include "binding/strings.h"

#include "binding/NativeTracer.h"

#include <gtest/gtest.h>

namespace Kelvane::Drivers {
namespace {

class StringsTest : public ::testing::Test {
protected:
    // Without this reset, the fr-CA set by one test would still be there for the test that expects
    // no culture.
    void TearDown() override { strings::SetCulture(std::nullopt); }
};

TEST_F(StringsTest, NeutralTextWhenNoCultureIsSet) {
    EXPECT_FALSE(strings::Culture());
    EXPECT_EQ(strings::GetString("IncorrectTagId"), "TagId cannot be 0.");
    EXPECT_EQ(strings::GetString("UnknownValueType"), "Unknown value type.");
}

TEST_F(StringsTest, CultureWithoutTextsFallsBackToTheNeutralText) {
    strings::SetCulture("fr-CA");
    EXPECT_EQ(strings::GetString("IncorrectRectangle"), "Rectangle can not exceed page size.");
}

TEST_F(StringsTest, UnknownKeyAnswersTheKey) { EXPECT_EQ(strings::GetString("NoSuchKey"), "NoSuchKey"); }

TEST(StringResourceManager, PrefersTheCultureThenItsParent) {
    const StringResourceManager& manager = strings::ResourceManager();
    EXPECT_EQ(&manager, &strings::ResourceManager());
    EXPECT_EQ(manager.GetString("IncorrectBPS", "de-AT"), "Incorrect bits per sample.");
    // The manager reports a missing key as an empty result; it is strings::GetString that puts the
    // key in its place.
    EXPECT_FALSE(manager.GetString("Missing", ""));
}

TEST(NativeTracer, EachAccessorAnswersOneChannelWithItsName) {
    EXPECT_EQ(&NativeTracer::ChoiceTracer(), &NativeTracer::ChoiceTracer());
    EXPECT_EQ(NativeTracer::ChoiceTracer().Name(), "NativeChoice");
    EXPECT_EQ(NativeTracer::KelScanTracer().Name(), "Kelvane.KelScan");
    EXPECT_EQ(NativeTracer::NativeDriverTracer().Name(), "NativeDriver");
    EXPECT_EQ(NativeTracer::Tracer().Name(), "Kelvane.NativeDriver");
}

}  // namespace
}  // namespace Kelvane::Drivers
