// The entries that modules use: declarations and their refusals, private data and detail
// descriptions.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include "kel_driver_sdk.h"

namespace {

using keltest::LoadedDriver;

enum : int32_t { kLong = 1, kText = 2, kByte = 3, kRatio = 4 };

int32_t PlainEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2)
{
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

class DriverSdkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_Driver.Code(), 0);
        const KelTagDeclaration tags[] = {{kLong, KELTAG_LONG, 0, "Long", 0, nullptr},
                                          {kText, KELTAG_ASCII, 0, "Text", 0, nullptr},
                                          {kByte, KELTAG_BYTE, 0, "Byte", 0, nullptr},
                                          {kRatio, KELTAG_RATIONAL, 0, nullptr, 0, nullptr}};
        for (const auto& tag : tags) ASSERT_EQ(KelDrvDeclareTag(m_Driver.Drv(), &tag), 0);
    }

    int32_t TagCount() const
    {
        int32_t count = -1;
        EXPECT_EQ(KelTagGetLength(m_Driver.Get(), 0, &count), 0);
        return count;
    }

    LoadedDriver m_Driver{&PlainEntry};
};

struct RefusedDeclaration {
    const char* what;
    std::function<int32_t(intptr_t)> declare;
    int32_t expected;
};

TEST_F(DriverSdkTest, RefusedDeclarationsDeclareNothing)
{
    static const intptr_t tooBigForAByte = 256;
    static const intptr_t values[] = {1, 2};
    static const intptr_t byteList[] = {1, 300};
    static const char* const texts[] = {"a", nullptr};
    static const RAT zero{0, 1}, one{1, 1}, undefined{1, 0};
    auto tag = [](int32_t number, int32_t type, int32_t count, const void* defaults) {
        return [=](intptr_t drv) {
            const KelTagDeclaration declaration{number, type, 0, "Name", count, defaults};
            return KelDrvDeclareTag(drv, &declaration);
        };
    };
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
        {"a range whose min is above its max", [](intptr_t drv) { return KelDrvDeclareChoiceRange(drv, kLong, 2, 1, 1); },
         KEL_ERR_PARAM},
        {"a negative step", [](intptr_t drv) { return KelDrvDeclareChoiceRange(drv, kLong, 1, 2, -1); },
         KEL_ERR_PARAM},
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
    EXPECT_EQ(TagCount(), 4);
    int32_t count = -1;
    EXPECT_EQ(KelChoiceGetCount(m_Driver.Get(), kLong, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(DriverSdkTest, AnEmptyListAllowsNoValue)
{
    ASSERT_EQ(KelDrvDeclareChoiceList(m_Driver.Drv(), kLong, 0, nullptr), 0);
    int32_t flags = 0;
    EXPECT_EQ(KelChoiceGetFlags(m_Driver.Get(), kLong, &flags), 0);
    EXPECT_EQ(flags, KELCHOICEFLAG_LIST);
    EXPECT_EQ(KelTagSetLong(m_Driver.Get(), kLong, 0, 1), KEL_PACK_ERROR(KEL_ERR_NOT_AVAILABLE, 0));
}

TEST_F(DriverSdkTest, ATagDeclaredWithoutNameHasAnEmptyOne)
{
    char name[8] = "unset";
    KelTextBuffer buffer{name, sizeof name};
    EXPECT_EQ(KelDrvSend(m_Driver.Get(), KEL_TAG_GET_NAME, kRatio, reinterpret_cast<intptr_t>(&buffer)), 0);
    EXPECT_STREQ(name, "");
}

TEST(DriverPrivateTest, EachInstanceKeepsItsOwnPointer)
{
    LoadedDriver first(&PlainEntry);
    LoadedDriver second(&PlainEntry);
    int a = 0, b = 0;
    EXPECT_EQ(KelDrvGetPrivate(first.Drv()), nullptr);
    EXPECT_EQ(KelDrvSetPrivate(first.Drv(), &a), 0);
    EXPECT_EQ(KelDrvSetPrivate(second.Drv(), &b), 0);
    EXPECT_EQ(KelDrvGetPrivate(first.Drv()), &a);
    EXPECT_EQ(KelDrvGetPrivate(second.Drv()), &b);
}

TEST(DetailDescriptionTest, ALaterDescriptionReplacesTheEarlierOne)
{
    LoadedDriver driver(&PlainEntry);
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
