/*
 * Checks two separate groups of exceptions. The KelException family is run through a table: each
 * type starts with its own error number, and Raise throws a copy that keeps the dynamic type and
 * state. The library errors stand outside that family, so a handler for KelException does not
 * catch them.
 */
#include "core/Exceptions.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>

namespace Kelvane {
namespace {

// Holds a factory and not an exception, since GoogleTest copies parameters and a unique_ptr cannot
// be copied. Each test makes its own object and may change it freely.
struct ExceptionCase {
    std::function<std::unique_ptr<KelException>()> make;
    std::type_index type;
    const char* typeName;
    int32_t errCode;
};

template <class E>
ExceptionCase Case(const char* typeName, int32_t errCode) {
    // E is fixed here at compile time, and the unique_ptr to E converts to one of the base type
    // when the factory returns.
    return {[] { return std::make_unique<E>("failure text"); }, typeid(E), typeName, errCode};
}

class KelExceptionFamily : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(KelExceptionFamily, StartsWithTheNumberOfItsFailureAndNamesItsType) {
    const auto exception = GetParam().make();
    EXPECT_EQ(exception->ErrCode(), GetParam().errCode);
    EXPECT_STREQ(exception->TypeName(), GetParam().typeName);
    EXPECT_EQ(exception->Message(), "failure text");
    EXPECT_STREQ(exception->what(), "failure text");
    EXPECT_FALSE(exception->DriverDescription().has_value());
}

TEST_P(KelExceptionFamily, RaiseThrowsACopyOfTheDynamicTypeWithItsState) {
    const auto exception = GetParam().make();
    exception->SetErrCode(-17);
    exception->SetDriverDescription("paper path blocked");
    // Raise is called through the base on purpose. A plain throw of a base reference would slice
    // the object down to KelException, and the typeid check below would fail.
    const KelException& asBase = *exception;
    try {
        asBase.Raise();
        FAIL() << "Raise returned";
    } catch (const KelException& raised) {
        EXPECT_EQ(std::type_index(typeid(raised)), GetParam().type);
        // The thrown object is separate from the one the unique_ptr owns, so it does not depend on
        // the original staying alive.
        EXPECT_NE(&raised, exception.get());
        EXPECT_EQ(raised.ErrCode(), -17);
        EXPECT_EQ(raised.DriverDescription(), "paper path blocked");
        EXPECT_EQ(raised.Message(), "failure text");
    }
}

// A type added to the family needs a row here to have its number, its name and its Raise checked.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, KelExceptionFamily,
    ::testing::Values(
        Case<KelException>("Kelvane::KelException", -4523),
        Case<KelCantOpenFileException>("Kelvane::KelCantOpenFileException", -4515),
        Case<KelDoubleFeedException>("Kelvane::KelDoubleFeedException", -4619),
        Case<KelFeederEmptyException>("Kelvane::KelFeederEmptyException", -4401),
        Case<KelInvalidOrUnsupportedImageFileException>("Kelvane::KelInvalidOrUnsupportedImageFileException", -4453),
        Case<KelInvalidTypeException>("Kelvane::KelInvalidTypeException", -4591),
        Case<KelJobSeparatorException>("Kelvane::KelJobSeparatorException", -4464),
        Case<KelNotImplementedException>("Kelvane::KelNotImplementedException", -4518),
        Case<KelNotSupportedTagException>("Kelvane::KelNotSupportedTagException", -4502),
        Case<KelPaperJamException>("Kelvane::KelPaperJamException", -4426)));

TEST(KelException, DefaultMessageIsEmpty) {
    const KelPaperJamException jam;
    EXPECT_EQ(jam.Message(), "");
    EXPECT_EQ(jam.ErrCode(), -4426);
}

TEST(LibraryErrors, ArgumentNullErrorIsAnArgumentErrorNamingTheParameter) {
    try {
        throw ArgumentNullError("pBookmarks");
    } catch (const ArgumentError& error) {
        EXPECT_STREQ(error.what(), "pBookmarks");
        // Tested as a pointer first, because the reference cast on the next line would throw
        // bad_cast on a mismatch.
        ASSERT_NE(dynamic_cast<const ArgumentNullError*>(&error), nullptr);
        EXPECT_EQ(dynamic_cast<const ArgumentNullError&>(error).ParameterName(), "pBookmarks");
    }
}

TEST(LibraryErrors, OperatingSystemErrorCarriesTheSystemErrorNumber) {
    const OperatingSystemError error(ENOENT, "GetFullPath");
    EXPECT_EQ(error.code().value(), ENOENT);
    EXPECT_EQ(error.code().category(), std::system_category());
    // Searches for the name instead of comparing the whole text, because system_error adds the
    // system's own wording to what().
    EXPECT_NE(std::string(error.what()).find("GetFullPath"), std::string::npos);
}

TEST(LibraryErrors, AreNotPartOfTheKelExceptionFamily) {
    EXPECT_THROW(
        {
            try {
                // The inner handler must not match, so the error passes it and reaches
                // EXPECT_THROW.
                throw ConversionError("not a number");
            } catch (const KelException&) {
                FAIL() << "a library error was caught as a KelException";
            }
        },
        ConversionError);
}

}  // namespace
}  // namespace Kelvane
