// The sample driver: its level, strings, tags and choices, and the test hook that makes a message
// fail like a paper jam, with the detail description a caller reads afterwards.
#include <string>

#include <gtest/gtest.h>

#include "ErrorTexts.h"
#include "RuntimeTestSupport.h"
#include "kel_driver_sdk.h"

namespace {

using keltest::DriverTest;
using keltest::LoadedDriver;

// Loads the driver module by name for each test and talks to it through the library's calls, so
// tags, choices and error texts are checked from the caller's side. The fixture stops a test whose
// load failed, and each test gets its own loaded driver. The failure hook is itself a tag: writing
// it arms a failure, and a later message sets it off, after which the tag reads 0 again.
constexpr int32_t kXResolution = 0x101, kBrightness = 0x102, kModelName = 0x104, kColorBalance = 0x106,
                  kFailNextMessage = 0x7F0;
// Packs the error number with detail 7; the same 7 goes into KEL_DETAIL_QUERY later to fetch the
// description.
constexpr int32_t kJam = KEL_PACK_ERROR(KEL_ERR_JAM, 7);

class SampleDriverTest : public DriverTest {
protected:
    void SetUp() override { ASSERT_EQ(m_Sample.Code(), 0); }
    // The load runs in this initialiser, after the DriverTest base has set the driver directory,
    // which a load by name depends on.
    LoadedDriver m_Sample{"sampledrv"};
};

TEST_F(SampleDriverTest, AnswersItsLevelAndStrings)
{
    int32_t level = 0;
    EXPECT_EQ(KelDrvGetLevel(m_Sample.Get(), &level), 0);
    EXPECT_EQ(level, 1);
    char text[KEL_DRV_STRING_SIZE] = {};
    EXPECT_EQ(KelDrvGetString(m_Sample.Get(), 1, text), 0);
    EXPECT_STREQ(text, "Kelvane sample scanner");
    EXPECT_EQ(KelDrvGetString(m_Sample.Get(), 2, text), 0);
    EXPECT_STREQ(text, "Sheet feeder, simplex");
    EXPECT_EQ(KelDrvGetString(m_Sample.Get(), 3, text), KEL_PACK_ERROR(KEL_ERR_NOTFOUND, 0));
}

TEST_F(SampleDriverTest, DeclaresTagsOfEveryTypeWithNames)
{
    // The rows must stand in the order in which the driver lists its tags, because row i is
    // compared with index i.
    const struct {
        int32_t tag;
        int32_t type;
        const char* name;
    } expected[] = {{kXResolution, KELTAG_LONG, "XResolution"}, {kBrightness, KELTAG_SHORT, "Brightness"},
                    {0x103, KELTAG_BYTE, "Threshold"},          {kModelName, KELTAG_ASCII, "ModelName"},
                    {0x105, KELTAG_RATIONAL, "Gamma"},          {kColorBalance, KELTAG_LONG, "ColorBalance"},
                    {kFailNextMessage, KELTAG_LONG, "FailNextMessage"}};
    int32_t count = 0;
    ASSERT_EQ(KelTagGetLength(m_Sample.Get(), 0, &count), 0);
    // Has to stop the test on a mismatch, since the loop below uses count as its bound for reading
    // expected.
    ASSERT_EQ(count, static_cast<int32_t>(std::size(expected)));
    for (int32_t i = 0; i < count; ++i) {
        const auto& tag = expected[i];
        intptr_t number = 0;
        int32_t type = 0;
        char name[32] = {};
        KelTextBuffer buffer{name, sizeof name};
        EXPECT_EQ(KelTagGetLong(m_Sample.Get(), 0, i, &number), 0);
        EXPECT_EQ(number, tag.tag);
        EXPECT_EQ(KelTagGetType(m_Sample.Get(), tag.tag, &type), 0);
        EXPECT_EQ(type, tag.type);
        EXPECT_EQ(KelDrvSend(m_Sample.Get(), KEL_TAG_GET_NAME, tag.tag, reinterpret_cast<intptr_t>(&buffer)), 0);
        EXPECT_STREQ(name, tag.name);
    }
}

TEST_F(SampleDriverTest, ItsChoicesGuardItsTags)
{
    EXPECT_EQ(KelTagSetLong(m_Sample.Get(), kXResolution, 0, 600), 0);
    EXPECT_EQ(KelTagSetLong(m_Sample.Get(), kXResolution, 0, 250), KEL_PACK_ERROR(KEL_ERR_NOT_AVAILABLE, 0));
    EXPECT_EQ(KelTagSetLong(m_Sample.Get(), kBrightness, 0, -101), KEL_PACK_ERROR(KEL_ERR_VALUE_AT_LEAST, 0));
    EXPECT_EQ(KelTagSetAscii(m_Sample.Get(), kModelName, "Sample Model B"), 0);
    // Index 2 is the last of the three values, so the refusal concerns the value 200 and not the
    // index.
    EXPECT_EQ(KelTagSetLong(m_Sample.Get(), kColorBalance, 2, 200), KEL_PACK_ERROR(KEL_ERR_VALUE_AT_MOST, 0));
    int32_t length = 0, count = 0;
    EXPECT_EQ(KelTagGetLength(m_Sample.Get(), kColorBalance, &length), 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(KelChoiceGetCount(m_Sample.Get(), kXResolution, &count), 0);
    EXPECT_EQ(count, 5);
}

TEST_F(SampleDriverTest, TheHookFailsTheNextStartOfDataOnceWithADescribedJam)
{
    // The value 1 lets the start of a page through and fails the start of data; a message number,
    // as in the next test, picks that message instead.
    ASSERT_EQ(KelTagSetLong(m_Sample.Get(), kFailNextMessage, 0, 1), 0);
    EXPECT_EQ(KelDrvSend(m_Sample.Get(), KEL_DRV_START_PAGE, 0, 0), 0);
    EXPECT_EQ(KelDrvSend(m_Sample.Get(), KEL_DRV_START_DATA, 0, 0), kJam);

    // What the bridge asks for a packed failure of a driver: the message and the description.
    char16_t message[132] = {};
    EXPECT_EQ(KelDrvGetErrorUnicode(nullptr, m_Sample.Get(), kJam, message, 132), 0);
    EXPECT_EQ(std::u16string(message), u"Paper jam.");
    char description[256] = {};
    EXPECT_EQ(KelDrvGetError(nullptr, m_Sample.Get(), KEL_DETAIL_QUERY(7), description, sizeof description), 0);
    EXPECT_STREQ(description, "Paper jammed in the sample transport");

    EXPECT_EQ(KelDrvSend(m_Sample.Get(), KEL_DRV_START_DATA, 0, 0), 0);
    // Starts at -1 so that the 0 expected below must come from the driver.
    intptr_t armed = -1;
    EXPECT_EQ(KelTagGetLong(m_Sample.Get(), kFailNextMessage, 0, &armed), 0);
    EXPECT_EQ(armed, 0);
}

TEST_F(SampleDriverTest, TheHookCanFailAChosenMessage)
{
    ASSERT_EQ(KelTagSetLong(m_Sample.Get(), kFailNextMessage, 0, KEL_DRV_START_PAGE), 0);
    // A message other than the chosen one passes and leaves the hook armed, as the failure of the
    // next call shows.
    EXPECT_EQ(KelDrvSend(m_Sample.Get(), KEL_DRV_START_DATA, 0, 0), 0);
    EXPECT_EQ(KelDrvSend(m_Sample.Get(), KEL_DRV_START_PAGE, 0, 0), kJam);
    EXPECT_EQ(KelDrvSend(m_Sample.Get(), KEL_DRV_START_PAGE, 0, 0), 0);
}

}  // namespace
