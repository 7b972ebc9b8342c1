// The entries that modules use: declarations and their refusals, private data, detail
// descriptions, their place among sub-drivers and area painting.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include <kelsdk/kel_driver_sdk.h>

namespace {

using keldflt::LoadedDriver;

// The fixture declares these four tags for each test. Tests that need an unused number take 9 or
// 10 to 12, so keep those free when adding tags here.
enum : int32_t { kLong = 1, kText = 2, kByte = 3, kRatio = 4 };

// Forwards each message to the default handler, so what the tests observe is the SDK's own
// handling and not that of a module.
int32_t PlainEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

class DriverSdkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_Driver.Code(), 0);
        // No tag has a default (count 0, null pointer), and kRatio has no name either;
        // ATagDeclaredWithoutNameHasAnEmptyOne depends on that null.
        const KelTagDeclaration tags[] = {{kLong, KELTAG_LONG, 0, "Long", 0, nullptr},
                                          {kText, KELTAG_ASCII, 0, "Text", 0, nullptr},
                                          {kByte, KELTAG_BYTE, 0, "Byte", 0, nullptr},
                                          {kRatio, KELTAG_RATIONAL, 0, nullptr, 0, nullptr}};
        for (const auto& tag : tags) ASSERT_EQ(KelDrvDeclareTag(m_Driver.Drv(), &tag), 0);
    }

    // Starts from -1 so that a call that fails without writing the count cannot pass for an empty
    // driver.
    int32_t TagCount() const {
        int32_t count = -1;
        EXPECT_EQ(KelTagGetLength(m_Driver.Get(), 0, &count), 0);
        return count;
    }

    // Built together with the fixture, so it is loaded before SetUp checks its code. GoogleTest
    // makes a new fixture for each test, so tags and choices declared in one test do not reach the
    // next.
    LoadedDriver m_Driver{&PlainEntry};
};

struct RefusedDeclaration {
    const char* what;
    std::function<int32_t(intptr_t)> declare;
    int32_t expected;
};

TEST_F(DriverSdkTest, RefusedDeclarationsDeclareNothing) {
    // The arrays are static so that the lambdas without captures below can name them, and so that
    // the pointers kept by the tag helper stay valid.
    static const intptr_t tooBigForAByte = 256;
    // Also passed with a count of KEL_TAG_MAX_VALUES + 1 although it holds two values, so an
    // excessive count has to be refused before the array is read.
    static const intptr_t values[] = {1, 2};
    // The bad value comes second, here and in texts, so a check that looks at the first value
    // alone would let the list through.
    static const intptr_t byteList[] = {1, 300};
    static const char* const texts[] = {"a", nullptr};
    static const RAT zero{0, 1}, one{1, 1}, undefined{1, 0};
    auto tag = [](int32_t number, int32_t type, int32_t count, const void* defaults) {
        // Captures by value because number, type, count and defaults are gone by the time the
        // returned function runs.
        return [=](intptr_t drv) {
            const KelTagDeclaration declaration{number, type, 0, "Name", count, defaults};
            return KelDrvDeclareTag(drv, &declaration);
        };
    };
    // Each row is meant to break one rule. Tag 9 is undeclared, so its refusals cannot come from a
    // duplicate number, while the choice rows use a declared tag except where the missing tag is
    // the point.
    const RefusedDeclaration cases[] = {
        {"a tag number already declared", tag(kLong, KELTAG_LONG, 0, nullptr), KEL_ERR_PARAM},
        {"tag number 0", tag(0, KELTAG_LONG, 0, nullptr), KEL_ERR_PARAM},
        {"a tag number past 16 bits", tag(0x10000, KELTAG_LONG, 0, nullptr), KEL_ERR_PARAM},
        {"an unknown type", tag(9, 6, 0, nullptr), KEL_ERR_PARAM},
        {"a byte default out of range", tag(9, KELTAG_BYTE, 1, &tooBigForAByte), KEL_ERR_PARAM},
        {"a negative count", tag(9, KELTAG_LONG, -1, values), KEL_ERR_PARAM},
        {"too many values", tag(9, KELTAG_LONG, KEL_TAG_MAX_VALUES + 1, values), KEL_ERR_PARAM},
        {"values without defaults", tag(9, KELTAG_LONG, 2, nullptr), KEL_ERR_PARAM},
        {"a list for an undeclared tag", [](intptr_t drv) { return KelDrvDeclareChoiceList(drv, 9, 2, values); },
         KEL_ERR_BADTAG},
        {"a list without values", [](intptr_t drv) { return KelDrvDeclareChoiceList(drv, kLong, 2, nullptr); },
         KEL_ERR_PARAM},
        {"a text list with a null text", [](intptr_t drv) { return KelDrvDeclareChoiceList(drv, kText, 2, texts); },
         KEL_ERR_PARAM},
        {"a byte list out of range", [](intptr_t drv) { return KelDrvDeclareChoiceList(drv, kByte, 2, byteList); },
         KEL_ERR_PARAM},
        {"a range of a text tag", [](intptr_t drv) { return KelDrvDeclareChoiceRange(drv, kText, 0, 1, 1); },
         KEL_ERR_BADTYPE},
        {"a range whose min is above its max",
         [](intptr_t drv) { return KelDrvDeclareChoiceRange(drv, kLong, 2, 1, 1); }, KEL_ERR_PARAM},
        {"a negative step", [](intptr_t drv) { return KelDrvDeclareChoiceRange(drv, kLong, 1, 2, -1); }, KEL_ERR_PARAM},
        {"a byte range past 255", [](intptr_t drv) { return KelDrvDeclareChoiceRange(drv, kByte, 0, 300, 1); },
         KEL_ERR_PARAM},
        {"a rational range of a long tag",
         [](intptr_t drv) { return KelDrvDeclareChoiceRangeRational(drv, kLong, &zero, &one, &one); }, KEL_ERR_BADTYPE},
        {"a rational range with a zero denominator",
         [](intptr_t drv) { return KelDrvDeclareChoiceRangeRational(drv, kRatio, &zero, &undefined, &one); },
         KEL_ERR_PARAM},
        {"a rational range whose min is above its max",
         [](intptr_t drv) { return KelDrvDeclareChoiceRangeRational(drv, kRatio, &one, &zero, &one); }, KEL_ERR_PARAM},
        {"a rational range without bounds",
         [](intptr_t drv) { return KelDrvDeclareChoiceRangeRational(drv, kRatio, nullptr, &one, &one); },
         KEL_ERR_PARAM},
    };
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.what);
        EXPECT_EQ(refused.declare(m_Driver.Drv()), refused.expected);
    }
    // The refusals must leave no trace: the four fixture tags are still the only ones, and kLong
    // has no choices although a list and two kinds of range were tried on it.
    EXPECT_EQ(TagCount(), 4);
    int32_t count = -1;
    EXPECT_EQ(KelChoiceGetCount(m_Driver.Get(), kLong, &count), 0);
    EXPECT_EQ(count, 0);
}

// Declaring a list is not all or nothing: tags before the refused one stay declared, and those
// after it are not attempted.
TEST_F(DriverSdkTest, DeclaringAListOfTagsStopsAtTheFirstRefusalAndAnswersIt) {
    static const intptr_t tooBigForAByte = 256;
    const KelTagDeclaration tags[] = {{10, KELTAG_LONG, 0, "Declared", 0, nullptr},
                                      {11, KELTAG_BYTE, 0, "Refused", 1, &tooBigForAByte},
                                      {12, KELTAG_LONG, 0, "NeverReached", 0, nullptr}};
    EXPECT_EQ(KelDrvDeclareTags(m_Driver.Drv(), tags, static_cast<int32_t>(std::size(tags))), KEL_ERR_PARAM);
    int32_t type = 0;
    EXPECT_EQ(KelTagGetType(m_Driver.Get(), 10, &type), 0);
    // The application-side calls answer the packed form of an error, while the KelDrv declaration
    // calls answer the plain code, so the two must not be compared with each other.
    EXPECT_EQ(KelTagGetType(m_Driver.Get(), 11, &type), KEL_PACKED(KEL_ERR_BADTAG));
    EXPECT_EQ(KelTagGetType(m_Driver.Get(), 12, &type), KEL_PACKED(KEL_ERR_BADTAG));
    // The four fixture tags plus tag 10.
    EXPECT_EQ(TagCount(), 5);

    // Tag 12 is accepted on its own, which shows that it was skipped above and not refused. The
    // count goes from 5 to 6.
    EXPECT_EQ(KelDrvDeclareTags(m_Driver.Drv(), &tags[2], 1), 0);
    EXPECT_EQ(TagCount(), 6);
    // A null list is valid only with a count of 0; the same null with a count of 1 is a parameter
    // error.
    EXPECT_EQ(KelDrvDeclareTags(m_Driver.Drv(), nullptr, 0), 0);
    EXPECT_EQ(KelDrvDeclareTags(m_Driver.Drv(), nullptr, 1), KEL_ERR_PARAM);
    EXPECT_EQ(KelDrvDeclareTags(m_Driver.Drv(), tags, -1), KEL_ERR_PARAM);
    EXPECT_EQ(KelDrvDeclareTags(0, tags, 1), KEL_ERR_HANDLE);
    EXPECT_EQ(TagCount(), 6);
}

TEST_F(DriverSdkTest, AnEmptyListAllowsNoValue) {
    // A list with no values is not the same as no list: the tag now carries the list flag, so a
    // value set on it is checked against nothing and refused.
    ASSERT_EQ(KelDrvDeclareChoiceList(m_Driver.Drv(), kLong, 0, nullptr), 0);
    int32_t flags = 0;
    EXPECT_EQ(KelChoiceGetFlags(m_Driver.Get(), kLong, &flags), 0);
    EXPECT_EQ(flags, KELCHOICEFLAG_LIST);
    EXPECT_EQ(KelTagSetLong(m_Driver.Get(), kLong, 0, 1), KEL_PACKED(KEL_ERR_NOT_AVAILABLE));
}

TEST_F(DriverSdkTest, ATagDeclaredWithoutNameHasAnEmptyOne) {
    // Filled beforehand so that the empty name has to be written; a buffer left untouched would
    // still read "unset".
    char name[8] = "unset";
    KelTextBuffer buffer{name, sizeof name};
    EXPECT_EQ(KelDrvSend(m_Driver.Get(), KEL_TAG_GET_NAME, kRatio, reinterpret_cast<intptr_t>(&buffer)), 0);
    EXPECT_STREQ(name, "");
}

TEST(DriverPrivateTest, EachInstanceKeepsItsOwnPointer) {
    LoadedDriver first(&PlainEntry);
    LoadedDriver second(&PlainEntry);
    int a = 0, b = 0;
    // The pointer is null until the module sets it. Only the addresses of a and b matter here, not
    // their values.
    EXPECT_EQ(KelDrvGetPrivate(first.Drv()), nullptr);
    EXPECT_EQ(KelDrvSetPrivate(first.Drv(), &a), 0);
    EXPECT_EQ(KelDrvSetPrivate(second.Drv(), &b), 0);
    EXPECT_EQ(KelDrvGetPrivate(first.Drv()), &a);
    EXPECT_EQ(KelDrvGetPrivate(second.Drv()), &b);
}

TEST(DetailDescriptionTest, ALaterDescriptionReplacesTheEarlierOne) {
    LoadedDriver driver(&PlainEntry);
    // 0xFFFF is the highest detail number accepted; 0x10000, one more, is refused below, as is -1.
    ASSERT_EQ(KelDrvSetErrorDescription(driver.Drv(), 0xFFFF, "first"), 0);
    ASSERT_EQ(KelDrvSetErrorDescription(driver.Drv(), 0xFFFF, "second"), 0);
    char text[16] = {};
    EXPECT_EQ(KelDrvGetError(nullptr, driver.Get(), KEL_DETAIL_QUERY(0xFFFF), text, sizeof text), 0);
    EXPECT_STREQ(text, "second");
    EXPECT_EQ(KelDrvSetErrorDescription(driver.Drv(), 0x10000, "x"), KEL_ERR_PARAM);
    EXPECT_EQ(KelDrvSetErrorDescription(driver.Drv(), -1, "x"), KEL_ERR_PARAM);
    EXPECT_EQ(KelDrvSetErrorDescription(driver.Drv(), 1, nullptr), KEL_ERR_PARAM);
}

}  // namespace

// ---- Sub-drivers, painting ----------------------------------------------------------------------

namespace {

// The address of the record serves as the driver value, so the record must stay in place for as
// long as the value is used.
intptr_t DrvOf(const KelDrvHandle& record) { return reinterpret_cast<intptr_t>(&record); }

// Comparing hData checks that two driver values name the same instance, even if they point to
// different records. A value of 0 gives null and is not dereferenced.
const void* DataOf(intptr_t drv) { return drv == 0 ? nullptr : reinterpret_cast<const KelDrvHandle*>(drv)->hData; }

TEST(SubDriverSdkTest, EachSubDriverKnowsItsParentRootAndDepth) {
    LoadedDriver root(&PlainEntry);
    ASSERT_EQ(root.Code(), 0);
    int marker = 0;
    ASSERT_EQ(KelDrvSetPrivate(root.Drv(), &marker), 0);
    KelDrvHandle stack{}, page{}, zone{};
    // Each start message goes to the level above and fills the record passed as its second
    // parameter. The receiver becomes the parent, so the chain is root, stack, page, zone.
    ASSERT_EQ(KelDrvSend(root.Get(), KEL_DRV_START_STACK, 0, DrvOf(stack)), 0);
    ASSERT_EQ(KelDrvSend(&stack, KEL_DRV_START_PAGE, 0, DrvOf(page)), 0);
    ASSERT_EQ(KelDrvSend(&page, KEL_DRV_START_ZONE, 0, DrvOf(zone)), 0);

    EXPECT_EQ(KelDrvGetDepth(root.Drv()), KEL_DRV_DEPTH_ROOT);
    EXPECT_EQ(KelDrvGetDepth(DrvOf(stack)), KEL_DRV_DEPTH_STACK);
    EXPECT_EQ(KelDrvGetDepth(DrvOf(page)), KEL_DRV_DEPTH_PAGE);
    EXPECT_EQ(KelDrvGetDepth(DrvOf(zone)), KEL_DRV_DEPTH_ZONE);
    EXPECT_EQ(KelDrvGetParent(root.Drv()), 0);
    EXPECT_EQ(DataOf(KelDrvGetParent(DrvOf(zone))), page.hData);
    EXPECT_EQ(DataOf(KelDrvGetParent(DrvOf(stack))), root.Get()->hData);
    EXPECT_EQ(DataOf(KelDrvGetRoot(DrvOf(zone))), root.Get()->hData);
    // The root is its own root but has no parent, so code that climbs by parent must stop at 0.
    EXPECT_EQ(DataOf(KelDrvGetRoot(root.Drv())), root.Get()->hData);

    // Private data is each instance's own; the root's is reached through KelDrvGetRoot.
    EXPECT_EQ(KelDrvGetPrivate(DrvOf(zone)), nullptr);
    EXPECT_EQ(KelDrvGetPrivate(KelDrvGetRoot(DrvOf(zone))), &marker);
    EXPECT_EQ(KelDrvSend(&zone, KEL_DRV_END_ZONE, 0, 0), 0);
    // The zone record still exists in this function, yet once the zone has ended its address is no
    // longer accepted as a driver.
    EXPECT_EQ(KelDrvGetDepth(DrvOf(zone)), KEL_ERR_HANDLE);
}

struct PaintCall {
    int32_t message = 0;
    KelAreaPaintInfo info{};
    intptr_t param = 0;
    int calls = 0;
};
// Global because the callback is a plain function and cannot capture anything. SetUp clears it, so
// calls counts within one test only.
PaintCall g_Paint;

int32_t RecordingPaint(int32_t message, intptr_t paintInfo, intptr_t param) {
    g_Paint.message = message;
    // Copies the structure so that the test can look at it after the paint call has returned; the
    // surface pointer inside still refers to the caller's surface.
    g_Paint.info = *reinterpret_cast<const KelAreaPaintInfo*>(paintInfo);
    g_Paint.param = param;
    ++g_Paint.calls;
    // A value other than zero, so the test can tell that KelDrvPaintArea hands back the callback's
    // answer.
    return 12;
}

enum class Registration { Entry, Message };

class PaintAreaTest : public ::testing::TestWithParam<Registration> {
protected:
    void SetUp() override {
        g_Paint = {};
        ASSERT_EQ(m_Driver.Code(), 0);
        // 3 by 2 pixels at 4 bytes each fill the 24 bytes of m_Pixels exactly.
        ASSERT_EQ(KelDrvInitPaintSurface(&m_Surface, m_Pixels.data(), 3, 2), 0);
    }

    // Registers through the entry point or the message, depending on the parameter. An ASSERT that
    // fails here leaves only this helper, and the calling test goes on.
    void Register(KelAreaDialogCallback callback) {
        const auto address = reinterpret_cast<intptr_t>(callback);
        if (GetParam() == Registration::Entry)
            ASSERT_EQ(KelAreaDialogSetCallback(m_Driver.Get(), callback, 0), 0);
        else
            ASSERT_EQ(KelDrvSend(m_Driver.Get(), KEL_DRV_SET_PAINT_CALLBACK, address, 0), 0);
    }

    LoadedDriver m_Driver{&PlainEntry};
    std::array<uint8_t, 3 * 2 * 4> m_Pixels{};
    KelPaintSurface m_Surface{};
};

TEST_P(PaintAreaTest, CallsTheRegisteredCallbackWithTheSurfaceAndBothRectangles) {
    Register(&RecordingPaint);
    // The rectangles differ in their last two numbers as well as their origin, so swapped
    // arguments would show.
    const int32_t page[4] = {0, 0, 170, 240}, area[4] = {10, 20, 100, 150};
    EXPECT_EQ(KelDrvPaintArea(m_Driver.Drv(), &m_Surface, page, area), 12);
    ASSERT_EQ(g_Paint.calls, 1);
    EXPECT_EQ(g_Paint.message, KEL_AREA_PAINT_MESSAGE);
    EXPECT_EQ(g_Paint.param, 0);
    EXPECT_EQ(g_Paint.info.surface, &m_Surface);
    // Copied into vectors so that the four numbers are compared and not the array addresses.
    EXPECT_EQ(std::vector<int32_t>(g_Paint.info.firstRect, g_Paint.info.firstRect + 4),
              std::vector<int32_t>(page, page + 4));
    EXPECT_EQ(std::vector<int32_t>(g_Paint.info.secondRect, g_Paint.info.secondRect + 4),
              std::vector<int32_t>(area, area + 4));
}

TEST_P(PaintAreaTest, WithoutACallbackNothingIsCalledAndTheAnswerIsZero) {
    const int32_t rect[4] = {};
    EXPECT_EQ(KelDrvPaintArea(m_Driver.Drv(), &m_Surface, rect, rect), 0);
    Register(&RecordingPaint);
    // Registering null takes the earlier callback away, so the next paint answers 0 again.
    Register(nullptr);
    EXPECT_EQ(KelDrvPaintArea(m_Driver.Drv(), &m_Surface, rect, rect), 0);
    EXPECT_EQ(g_Paint.calls, 0);
    // No callback is registered at this point, so the arguments must be checked even when there is
    // nothing to call.
    EXPECT_EQ(KelDrvPaintArea(m_Driver.Drv(), nullptr, rect, rect), KEL_ERR_PARAM);
    EXPECT_EQ(KelDrvPaintArea(m_Driver.Drv(), &m_Surface, nullptr, rect), KEL_ERR_PARAM);
}

INSTANTIATE_TEST_SUITE_P(BothRegistrations, PaintAreaTest,
                         ::testing::Values(Registration::Entry, Registration::Message));

TEST(PaintSurfaceTest, DescribesTheModulesPixelsOrRefusesBadSizes) {
    uint8_t pixels[8] = {};
    KelPaintSurface surface{};
    ASSERT_EQ(KelDrvInitPaintSurface(&surface, pixels, 2, 1), 0);
    EXPECT_EQ(surface.pixels, pixels);
    EXPECT_EQ(surface.width, 2);
    EXPECT_EQ(surface.height, 1);
    // The stride is in bytes: 2 pixels of 4 bytes make 8.
    EXPECT_EQ(surface.stride, 8);
    EXPECT_EQ(KelDrvInitPaintSurface(&surface, pixels, 0, 1), KEL_ERR_PARAM);
    EXPECT_EQ(KelDrvInitPaintSurface(&surface, pixels, 1, -1), KEL_ERR_PARAM);
    // 0x20000000 pixels of 4 bytes make a stride of 2147483648, one more than an int32_t can hold.
    EXPECT_EQ(KelDrvInitPaintSurface(&surface, pixels, 0x20000000, 1), KEL_ERR_PARAM);
    EXPECT_EQ(KelDrvInitPaintSurface(&surface, nullptr, 1, 1), KEL_ERR_PARAM);
    EXPECT_EQ(KelDrvInitPaintSurface(nullptr, pixels, 1, 1), KEL_ERR_PARAM);
}

}  // namespace
