// The sample driver: its level, strings, tags, choices and choice tree, its sub-drivers, and the
// test hook that makes a message fail like a paper jam, with the detail description a caller reads
// afterwards.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include <kelsdk/kel_driver_sdk.h>
#include <sampledrv/sampledrv_tags.h>

namespace {

using keldflt::DriverTest;
using keldflt::LoadedDriver;

// Error number and detail packed in one code, so comparing with it checks both.
constexpr int32_t kJam = KEL_PACK_ERROR(KEL_ERR_JAM, SAMPLE_JAM_DETAIL);

// A fatal failure in SetUp keeps the test body from running, so the tests can use m_Sample without
// checking its load again.
class SampleDriverTest : public DriverTest {
protected:
    void SetUp() override { ASSERT_EQ(m_Sample.Code(), 0); }
    LoadedDriver m_Sample{"sampledrv"};
};

TEST_F(SampleDriverTest, AnswersItsLevelAndStrings) {
    int32_t level = 0;
    EXPECT_EQ(KelDrvGetLevel(m_Sample.Get(), &level), 0);
    EXPECT_EQ(level, 1);
    char text[KEL_DRV_STRING_SIZE] = {};
    EXPECT_EQ(KelDrvGetString(m_Sample.Get(), SAMPLE_STRING_PRODUCT, text), 0);
    EXPECT_STREQ(text, "Kelvane sample scanner");
    EXPECT_EQ(KelDrvGetString(m_Sample.Get(), SAMPLE_STRING_TRANSPORT, text), 0);
    EXPECT_STREQ(text, "Sheet feeder, simplex");
    // A number without a string must answer an error, not success with an empty text.
    EXPECT_EQ(KelDrvGetString(m_Sample.Get(), 3, text), KEL_PACKED(KEL_ERR_NOTFOUND));
}

// The table's order matters: entry i is compared with the i-th tag the driver lists.
TEST_F(SampleDriverTest, DeclaresTagsOfEveryTypeWithNames) {
    const struct {
        int32_t tag;
        int32_t type;
        const char* name;
    } expected[] = {{SAMPLE_TAG_X_RESOLUTION, KELTAG_LONG, "XResolution"},
                    {SAMPLE_TAG_BRIGHTNESS, KELTAG_SHORT, "Brightness"},
                    {SAMPLE_TAG_THRESHOLD, KELTAG_BYTE, "Threshold"},
                    {SAMPLE_TAG_MODEL_NAME, KELTAG_ASCII, "ModelName"},
                    {SAMPLE_TAG_GAMMA, KELTAG_RATIONAL, "Gamma"},
                    {SAMPLE_TAG_COLOR_BALANCE, KELTAG_LONG, "ColorBalance"},
                    {SAMPLE_TAG_FAIL_NEXT_MESSAGE, KELTAG_LONG, "FailNextMessage"}};
    int32_t count = 0;
    // Tag 0 stands for the list of tags itself: its length is their count and its value at index i
    // the i-th tag number. The count is asserted because it bounds the index into `expected`.
    ASSERT_EQ(KelTagGetLength(m_Sample.Get(), 0, &count), 0);
    ASSERT_EQ(count, static_cast<int32_t>(std::size(expected)));
    for (int32_t i = 0; i < count; ++i) {
        const auto& tag = expected[i];
        intptr_t number = 0;
        int32_t type = 0;
        char name[32] = {};
        // The name request takes the address of this record, which carries the buffer together
        // with its size.
        KelTextBuffer buffer{name, sizeof name};
        EXPECT_EQ(KelTagGetLong(m_Sample.Get(), 0, i, &number), 0);
        EXPECT_EQ(number, tag.tag);
        EXPECT_EQ(KelTagGetType(m_Sample.Get(), tag.tag, &type), 0);
        EXPECT_EQ(type, tag.type);
        EXPECT_EQ(KelDrvSend(m_Sample.Get(), KEL_TAG_GET_NAME, tag.tag, reinterpret_cast<intptr_t>(&buffer)), 0);
        EXPECT_STREQ(name, tag.name);
    }
}

// Each kind of refusal has its own code: a value missing from a list, one below a range and one
// above it. Tags of other integer types, such as the short brightness, are set through the long
// call too.
TEST_F(SampleDriverTest, ItsChoicesGuardItsTags) {
    EXPECT_EQ(KelTagSetLong(m_Sample.Get(), SAMPLE_TAG_X_RESOLUTION, 0, 600), 0);
    EXPECT_EQ(KelTagSetLong(m_Sample.Get(), SAMPLE_TAG_X_RESOLUTION, 0, 250), KEL_PACKED(KEL_ERR_NOT_AVAILABLE));
    EXPECT_EQ(KelTagSetLong(m_Sample.Get(), SAMPLE_TAG_BRIGHTNESS, 0, -101), KEL_PACKED(KEL_ERR_VALUE_AT_LEAST));
    EXPECT_EQ(KelTagSetAscii(m_Sample.Get(), SAMPLE_TAG_MODEL_NAME, "Sample Model B"), 0);
    // Index 2 is the last of the three values, so it is the value 200 that is refused and not the
    // index.
    EXPECT_EQ(KelTagSetLong(m_Sample.Get(), SAMPLE_TAG_COLOR_BALANCE, 2, 200), KEL_PACKED(KEL_ERR_VALUE_AT_MOST));
    int32_t length = 0, count = 0;
    EXPECT_EQ(KelTagGetLength(m_Sample.Get(), SAMPLE_TAG_COLOR_BALANCE, &length), 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(KelChoiceGetCount(m_Sample.Get(), SAMPLE_TAG_X_RESOLUTION, &count), 0);
    // The threshold is untouched here, and five is also the number of resolutions the choice tree
    // lists for its default of 128.
    EXPECT_EQ(count, 5);
}

// The value 1 arms the hook for the next start of data. Another message in between passes and
// leaves it armed; the jam then disarms it, so the second start of data succeeds and the tag reads
// 0.
TEST_F(SampleDriverTest, TheHookFailsTheNextStartOfDataOnceWithADescribedJam) {
    ASSERT_EQ(KelTagSetLong(m_Sample.Get(), SAMPLE_TAG_FAIL_NEXT_MESSAGE, 0, 1), 0);
    EXPECT_EQ(KelDrvSend(m_Sample.Get(), KEL_DRV_SET_DIALOG, 0, 0), 0);
    EXPECT_EQ(KelDrvSend(m_Sample.Get(), KEL_DRV_START_DATA, 0, 0), kJam);

    // What the bridge asks for a packed failure of a driver: the message and the description.
    char16_t message[132] = {};
    // The size counts UTF-16 units here, while the narrow call below gets its size in bytes.
    EXPECT_EQ(KelDrvGetErrorUnicode(nullptr, m_Sample.Get(), kJam, message, 132), 0);
    EXPECT_EQ(std::u16string(message), u"Paper jam.");
    char description[256] = {};
    EXPECT_EQ(KelDrvGetError(nullptr, m_Sample.Get(), KEL_DETAIL_QUERY(7), description, sizeof description), 0);
    EXPECT_STREQ(description, "Paper jammed in the sample transport");

    EXPECT_EQ(KelDrvSend(m_Sample.Get(), KEL_DRV_START_DATA, 0, 0), 0);
    // Starts at a value the test does not expect, so a read that writes nothing cannot pass as 0.
    intptr_t armed = -1;
    EXPECT_EQ(KelTagGetLong(m_Sample.Get(), SAMPLE_TAG_FAIL_NEXT_MESSAGE, 0, &armed), 0);
    EXPECT_EQ(armed, 0);
}

// A value other than 1 is taken as the number of the message to fail, so the start of data goes
// through while the hook waits for the page.
TEST_F(SampleDriverTest, TheHookCanFailAChosenMessage) {
    ASSERT_EQ(KelTagSetLong(m_Sample.Get(), SAMPLE_TAG_FAIL_NEXT_MESSAGE, 0, KEL_DRV_START_PAGE), 0);
    EXPECT_EQ(KelDrvSend(m_Sample.Get(), KEL_DRV_START_DATA, 0, 0), 0);
    KelDrvHandle page{};
    EXPECT_EQ(KelDrvSend(m_Sample.Get(), KEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&page)), kJam);
    // The failed start must leave the handle empty, so there is no page to end; only the second
    // start opens one, which is then ended.
    EXPECT_EQ(page.hData, nullptr);
    EXPECT_EQ(KelDrvSend(m_Sample.Get(), KEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&page)), 0);
    EXPECT_EQ(KelDrvSend(&page, KEL_DRV_END_PAGE, 0, 0), 0);
}

// Walks the tree as a reader of the driver would: the branch node on the threshold holds a child
// node number for each threshold value, and that child lists the resolutions allowed with it. The
// three nodes are the branch and its two children.
TEST_F(SampleDriverTest, ItsChoiceTreeGivesTheResolutionsOfEachThreshold) {
    const int16_t* count = KelDrvDnChoiceSize(m_Sample.Get()->hData);
    const auto* const* const* list = KelDrvDhChoiceList(m_Sample.Get()->hData);
    ASSERT_NE(count, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(*count, 3);
    const KelChoiceNode* const* table = *list;
    // Nodes are numbered from 1 up to and including the count, as the range check on the children
    // below also shows.
    const KelChoiceNode& branch = *table[1];
    EXPECT_EQ(branch.flags & KELCHOICEFLAG_BRANCH, KELCHOICEFLAG_BRANCH);
    EXPECT_EQ(branch.tagId, SAMPLE_TAG_THRESHOLD);
    EXPECT_EQ(branch.type, KELTAG_BYTE);
    EXPECT_EQ(branch.next, 0);
    ASSERT_EQ(branch.count, 2);
    // The data is packed: bytes 0 and 1 hold the thresholds 0 and 128, and two 16-bit child
    // numbers follow at offsets 2 and 4.
    const auto* bytes = static_cast<const uint8_t*>(branch.data);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 128);

    // The children follow the two 8-bit values; each lists the resolutions of its threshold.
    const std::vector<std::vector<int32_t>> expected = {{100, 150, 200, 300}, {100, 150, 200, 300, 600}};
    for (size_t j = 0; j < expected.size(); ++j) {
        int16_t child = 0;
        // Copied out because the data is addressed as bytes, which promises no alignment for a
        // 16-bit read.
        std::memcpy(&child, bytes + 2 + 2 * j, sizeof child);
        // Both bounds are asserted before the number is used as an index into the table.
        ASSERT_GE(child, 1);
        ASSERT_LE(child, *count);
        const KelChoiceNode& resolutions = *table[child];
        EXPECT_EQ(resolutions.tagId, SAMPLE_TAG_X_RESOLUTION);
        EXPECT_EQ(resolutions.type, KELTAG_LONG);
        const auto* values = static_cast<const int32_t*>(resolutions.data);
        EXPECT_EQ(std::vector<int32_t>(values, values + resolutions.count), expected[j]);
    }
}

// The value is set before the stack opens and must be readable through the stack's own handle.
// Equal count addresses show that both handles see one tree and not two copies.
TEST_F(SampleDriverTest, ItsSubDriversInheritItsTagsAndSeeItsTree) {
    ASSERT_EQ(KelTagSetLong(m_Sample.Get(), SAMPLE_TAG_X_RESOLUTION, 0, 600), 0);
    KelDrvHandle stack{};
    ASSERT_EQ(KelDrvSend(m_Sample.Get(), KEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack)), 0);
    intptr_t resolution = 0;
    EXPECT_EQ(KelTagGetLong(&stack, SAMPLE_TAG_X_RESOLUTION, 0, &resolution), 0);
    EXPECT_EQ(resolution, 600);
    EXPECT_EQ(KelDrvDnChoiceSize(stack.hData), KelDrvDnChoiceSize(m_Sample.Get()->hData));
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);
}

using Settings = std::map<std::string, std::string>;

// Callback for saving: `store` carries the address of the Settings map, and a tag that comes twice
// keeps its last value.
int32_t SaveInto(const char* section, const char* tag, const char* value, intptr_t store) {
    EXPECT_STREQ(section, "sampledrv");
    (*reinterpret_cast<Settings*>(store))[tag] = value;
    return 0;
}

// Callback for restoring. A tag missing from the map leaves `value` as it came in and answers its
// length, so the buffer must already hold a terminated text. `size` must be at least 1.
int32_t LoadFrom(const char*, const char* tag, const char*, char* value, int32_t size, intptr_t store) {
    const auto& settings = *reinterpret_cast<const Settings*>(store);
    const auto found = settings.find(tag);
    if (found == settings.end()) return static_cast<int32_t>(std::strlen(value));
    // Leaves room for the terminator: with size 4, "Sample" is cut to "Sam" and the answer is 3.
    const std::string text = found->second.substr(0, static_cast<size_t>(size) - 1);
    std::memcpy(value, text.c_str(), text.size() + 1);
    return static_cast<int32_t>(text.size());
}

// Saves a changed driver into a map, restores the map into a second driver and saves that one
// again; equal maps mean nothing was lost on the way.
TEST_F(SampleDriverTest, ItsSettingsRoundTripIntoAFreshDriverWithoutTheHook) {
    const RAT gamma{18, 10};
    ASSERT_EQ(KelTagSetLong(m_Sample.Get(), SAMPLE_TAG_X_RESOLUTION, 0, 150), 0);
    ASSERT_EQ(KelTagSetRational(m_Sample.Get(), SAMPLE_TAG_GAMMA, 0, &gamma), 0);
    ASSERT_EQ(KelTagSetAscii(m_Sample.Get(), SAMPLE_TAG_MODEL_NAME, "Sample Model B"), 0);
    // Armed on purpose, to show that the hook is neither saved nor carried over.
    ASSERT_EQ(KelTagSetLong(m_Sample.Get(), SAMPLE_TAG_FAIL_NEXT_MESSAGE, 0, 1), 0);
    Settings settings;
    ASSERT_EQ(KelTagSaveFileEx(m_Sample.Get(), &SaveInto, reinterpret_cast<intptr_t>(&settings)), 0);
    // Tags never set are saved with their defaults, the rational stays 18/10 without being
    // reduced, and a tag with several values becomes one comma-separated text.
    EXPECT_EQ(settings, (Settings{{"XResolution", "150"},
                                  {"Brightness", "0"},
                                  {"Threshold", "128"},
                                  {"ModelName", "Sample Model B"},
                                  {"Gamma", "18/10"},
                                  {"ColorBalance", "100,100,100"}}));

    LoadedDriver fresh("sampledrv");
    ASSERT_EQ(fresh.Code(), 0);
    ASSERT_EQ(KelTagRestoreFileEx(fresh.Get(), &LoadFrom, reinterpret_cast<intptr_t>(&settings)), 0);
    Settings restored;
    ASSERT_EQ(KelTagSaveFileEx(fresh.Get(), &SaveInto, reinterpret_cast<intptr_t>(&restored)), 0);
    EXPECT_EQ(restored, settings);
    intptr_t hook = -1;
    EXPECT_EQ(KelTagGetLong(fresh.Get(), SAMPLE_TAG_FAIL_NEXT_MESSAGE, 0, &hook), 0);
    EXPECT_EQ(hook, 0);
}

}  // namespace
