/*
 * Drives RetVal against a fake native library and follows a result code to the exception it
 * raises: the type it maps to, the number it carries, the source of its message and driver
 * description, and the trace entry. RetValTest owns the fake, and RetValWithDriver adds a driver
 * handle so that the arguments passed on can be checked. A plain code needs one query for text. A
 * packed code raised with a driver needs a second one, which asks that driver for its own
 * description.
 */
#include "binding/RetVal.h"

#include "binding/KelDflt.h"
#include "binding/KelDriverHandle.h"
#include "core/KelvaneTracer.h"
#include "support/FakeKelDflt.h"
#include "support/ResultCodes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <typeindex>

namespace Kelvane::Drivers {
namespace {

using Kelvane::Testing::Packed;
using Kelvane::Testing::Plain;
using ::testing::_;
using ::testing::Eq;
using Testing::FakeKelDflt;
using ::testing::IsNull;
using ::testing::NiceMock;
using ::testing::NotNull;
using ::testing::Return;
using Testing::WriteMessage;

// Runs a check and returns what it raised.
template <class Check>
std::exception_ptr Raised(Check check) {
    try {
        check();
    } catch (...) {
        // The exception_ptr keeps the exception alive after the handler ends, so the caller can
        // rethrow it and inspect its dynamic type.
        return std::current_exception();
    }
    return nullptr;
}

class RetValTest : public ::testing::Test {
protected:
    // NiceMock keeps calls without an expectation from printing warnings, so a test states only
    // the calls it is about. GoogleTest builds a new fixture for each test, so expectations do not
    // carry over.
    NiceMock<FakeKelDflt> native;
};

TEST_F(RetValTest, SuccessCodesRaiseNothingAndAskForNoText) {
    EXPECT_CALL(native, KelDrvGetErrorUnicode(_, _, _, _, _)).Times(0);
    // The samples run from 0 to the top of the range: a positive code is a success just as 0 is.
    for (int32_t code : {0, 1, 12345, INT32_MAX}) EXPECT_NO_THROW(RetVal{code});
}

// One row of the mapping table: the code given to RetVal, the exact type expected and the number
// its ErrCode must show. type_index is used because a type_info cannot be copied into a struct.
struct MappingCase {
    int32_t code;
    std::type_index thrown;
    int32_t errCode;
};

// GoogleTest finds this by argument-dependent lookup and prints the code for a failing row instead
// of the bytes of the struct.
void PrintTo(const MappingCase& c, std::ostream* out) { *out << "code " << c.code; }

class RetValMapping : public RetValTest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(RetValMapping, RaisesTheMappedTypeWithTheNormalisedNumber) {
    const MappingCase& c = GetParam();
    const std::exception_ptr raised = Raised([&] { RetVal{c.code}; });
    // Has to stop the test here, because rethrowing a null exception_ptr is undefined.
    ASSERT_TRUE(raised);
    try {
        std::rethrow_exception(raised);
    } catch (const KelException& e) {
        // typeid on the reference gives the dynamic type. The catch alone would accept a derived
        // type where the plain KelException is expected, and the reverse.
        EXPECT_EQ(std::type_index(typeid(e)), c.thrown);
        EXPECT_EQ(e.ErrCode(), c.errCode);
        EXPECT_FALSE(e.DriverDescription());
    }
}

// Three numbers, -4415, -4453 and -4457, share one exception type, and -4411 falls back to the
// base type while keeping its number. The packed -4426 gives the same type and number as the plain
// one. At the extreme, INT32_MIN comes out as INT16_MIN, -32768.
INSTANTIATE_TEST_SUITE_P(
    Codes, RetValMapping,
    ::testing::Values(MappingCase{Plain(-4401), typeid(KelFeederEmptyException), -4401},
                      MappingCase{Plain(-4415), typeid(KelInvalidOrUnsupportedImageFileException), -4415},
                      MappingCase{Plain(-4426), typeid(KelPaperJamException), -4426},
                      MappingCase{Plain(-4453), typeid(KelInvalidOrUnsupportedImageFileException), -4453},
                      MappingCase{Plain(-4457), typeid(KelInvalidOrUnsupportedImageFileException), -4457},
                      MappingCase{Plain(-4464), typeid(KelJobSeparatorException), -4464},
                      MappingCase{Plain(-4502), typeid(KelNotSupportedTagException), -4502},
                      MappingCase{Plain(-4515), typeid(KelCantOpenFileException), -4515},
                      MappingCase{Plain(-4619), typeid(KelDoubleFeedException), -4619},
                      MappingCase{-1, typeid(KelException), -1},
                      MappingCase{Plain(-4411), typeid(KelException), -4411},  // a number without a name
                      MappingCase{Packed(-4426, 5), typeid(KelPaperJamException), -4426},
                      MappingCase{INT32_MIN, typeid(KelException), INT16_MIN}));

class RetValWithDriver : public RetValTest {
protected:
    // Order matters here: the fake in the base class is constructed before this member, so it
    // exists when Create runs, and it is destroyed after the driver. The handle below is
    // initialised from the driver and must stay declared after it.
    std::unique_ptr<KelDriverHandle> driver = KelDriverHandle::Create("fake");
    const KelDrvHandle* handle = driver->Use();
};

TEST_F(RetValWithDriver, PlainCodeDropsTheDriver) {
    // Both pointers must be null although a driver was given: a plain code holds no driver part,
    // so the text is asked for without the handle.
    EXPECT_CALL(native, KelDrvGetErrorUnicode(IsNull(), IsNull(), Plain(-4426), NotNull(), 132))
        .WillOnce(WriteMessage("Paper jam."));
    EXPECT_CALL(native, KelDrvGetError(_, _, _, _, _)).Times(0);
    try {
        RetVal{*driver, Plain(-4426)};
        FAIL() << "nothing raised";
    } catch (const KelPaperJamException& e) {
        EXPECT_EQ(e.ErrCode(), -4426);
        EXPECT_EQ(e.Message(), "Paper jam.");
        EXPECT_FALSE(e.DriverDescription());
    }
}

TEST_F(RetValWithDriver, PackedCodeAsksTheDriverForItsDescription) {
    const int32_t code = Packed(-4426, 5);
    ::testing::InSequence order;
    EXPECT_CALL(native, KelDrvGetErrorUnicode(IsNull(), Eq(handle), code, NotNull(), 132))
        .WillOnce(WriteMessage("Paper jam."));
    // The driver part 5 of the packed code reaches the driver as 0xFF800005, which is -8388603 as
    // a signed number. Because of the sequence, this query must follow the one for the runtime's
    // text.
    EXPECT_CALL(native, KelDrvGetError(IsNull(), Eq(handle), static_cast<int32_t>(0xFF800005u), NotNull(), 256))
        .WillOnce([](const char*, const KelDrvHandle*, int32_t, char* text, int32_t) {
            std::strcpy(text, "Sheet 3 stuck at the rollers");
            return 0;
        });
    try {
        RetVal{*driver, code};
        FAIL() << "nothing raised";
    } catch (const KelPaperJamException& e) {
        EXPECT_EQ(e.ErrCode(), -4426);
        EXPECT_EQ(e.Message(), "Paper jam.");
        EXPECT_EQ(e.DriverDescription(), "Sheet 3 stuck at the rollers");
    }
}

TEST_F(RetValWithDriver, FailedDescriptionQueryLeavesNoDescription) {
    // WillOnce requires that the query is made. Its failure does not replace the error being
    // reported: the double feed is still raised, with the description left unset and not set to an
    // empty text.
    EXPECT_CALL(native, KelDrvGetError(_, _, _, _, _)).WillOnce(Return(KEL_ERR_NOTFOUND));
    try {
        RetVal{*driver, Packed(-4619, 2)};
        FAIL() << "nothing raised";
    } catch (const KelDoubleFeedException& e) {
        EXPECT_FALSE(e.DriverDescription());
        EXPECT_EQ(e.Message(), "");
    }
}

TEST_F(RetValTest, PackedCodeWithoutDriverUsesThePlainForm) {
    // With no driver to ask, the packed code is reduced to Plain(-4426) before the text is
    // requested, and the exception type stays the same.
    EXPECT_CALL(native, KelDrvGetErrorUnicode(IsNull(), IsNull(), Plain(-4426), NotNull(), 132));
    EXPECT_CALL(native, KelDrvGetError(_, _, _, _, _)).Times(0);
    EXPECT_THROW(RetVal{Packed(-4426, 5)}, KelPaperJamException);
}

TEST_F(RetValTest, MessageIsDecodedFromUtf16UpToTheFirstNul) {
    EXPECT_CALL(native, KelDrvGetErrorUnicode(_, _, _, _, _))
        .WillOnce([](const char*, const KelDrvHandle*, int32_t, char16_t* text, int32_t) {
            const std::u16string message = u"Papierstau \u2013 Blatt 3";
            std::copy(message.begin(), message.end(), text);
            text[message.size()] = 0;
            text[message.size() + 1] = u'x';  // past the terminator: not part of the text
            return 0;
        });
    try {
        RetVal{-4426};
        FAIL() << "nothing raised";
    } catch (const KelException& e) {
        // The en dash U+2013 becomes the three UTF-8 bytes E2 80 93. The space after \x93 also
        // ends the escape, which would otherwise run on into the B, a hex digit.
        EXPECT_EQ(e.Message(), "Papierstau \xE2\x80\x93 Blatt 3");
    }
}

TEST_F(RetValTest, TracesTheRaisedExceptionOnlyWhenTheChannelIsEnabled) {
    // A default action and not an expectation, because the text may be asked for in both halves of
    // the test.
    ON_CALL(native, KelDrvGetErrorUnicode(_, _, _, _, _)).WillByDefault(WriteMessage("Paper jam."));
    {
        // Capturing lasts until the end of this block, so the second check below runs with the
        // channel disabled again.
        ScopedTraceCapture capture("Kelvane.KelScan");
        EXPECT_THROW(RetVal{Plain(-4426)}, KelPaperJamException);
        const std::vector<TraceEntry> entries = capture.Entries();
        // Stops the test before entries[0] is read from an empty vector.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, TraceLevel::Error);
        EXPECT_EQ(entries[0].text,
                  "Exception info: Type = Kelvane::KelPaperJamException Message = Paper jam. "
                  "ErrCode = -4426 DriverDescription = ");
    }
    // Disabled again: still raised.
    EXPECT_THROW(RetVal{Plain(-4426)}, KelPaperJamException);
}

TEST(GetExistingException, AnswersNoneForNumbersWithoutAType) {
    // The lookup answers null for a number without a type, whereas RetVal raises a plain
    // KelException for such a number, as the -4411 row above shows.
    EXPECT_EQ(GetExistingException(-4514, "x"), nullptr);
    EXPECT_EQ(GetExistingException(0, "x"), nullptr);
    auto jam = GetExistingException(-4426, "Paper jam.");
    ASSERT_NE(jam, nullptr);
    EXPECT_EQ(jam->Message(), "Paper jam.");
}

}  // namespace
}  // namespace Kelvane::Drivers
