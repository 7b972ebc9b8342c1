/*
 * Checks in one table how an error code is reduced to its number and how that number becomes a
 * text. A code goes in plain or packed with a detail; KelErrorNumber strips the detail and
 * ErrorText must reach the same text from either form. Both are called on the raw code, so
 * ErrorText has to do its own reduction.
 */
#include "ErrorTexts.h"

#include <keldfltn/keldfltn.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace keldflt {
namespace {

struct CodeCase {
    const char* what;
    int32_t code;
    int32_t number;
    std::string text;
};

class ErrorTextsOfCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(ErrorTextsOfCodes, NormaliseTheNumberAndFindItsText) {
    EXPECT_EQ(KelErrorNumber(GetParam().code), GetParam().number) << GetParam().what;
    EXPECT_EQ(ErrorText(GetParam().code), GetParam().text) << GetParam().what;
}

// Model texts are built from the number: -153 gives model 3, and -198 gives 48 because it lies 48
// below -150. The range ends before -200, which falls back to the unknown text. That text shows
// the reduced number, so the packed -4587 appears without its detail 3.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorTextsOfCodes,
    ::testing::Values(
        CodeCase{"success", KEL_SUCCESS, 0, "The operation completed successfully."},
        CodeCase{"success, done", KEL_SUCCESS_DONE, 1, "The operation is complete."},
        CodeCase{"any positive code is success", 12345, 12345, "The operation completed successfully."},
        CodeCase{"plain", KEL_ERR_JAM, -4426, "Paper jam."},
        CodeCase{"packed with a detail", KEL_PACK_ERROR(KEL_ERR_JAM, 5), -4426, "Paper jam."},
        CodeCase{"packed with detail 0xFFFF", KEL_PACK_ERROR(KEL_ERR_PARAM, 0xFFFF), -4501, "Invalid parameter."},
        CodeCase{"detail query", KEL_DETAIL_QUERY(7), KEL_ERR_VERSION,
                 "The driver was built for another version of the driver-chain library."},
        CodeCase{"last named code", KEL_ERR_DOUBLEFEEDDETECTED, -4628, "A double feed was detected."},
        CodeCase{"-1", -1, -1, "Unknown error -1."},
        CodeCase{"most negative code", std::numeric_limits<int32_t>::min(), -32768, "Unknown error -32768."},
        CodeCase{"named model", KEL_ERR_MODEL_3, -153, "The scanner model 3 is not supported by this driver."},
        CodeCase{"model without a name", -157, -157, "The scanner model 7 is not supported by this driver."},
        CodeCase{"packed model without a name", KEL_PACK_ERROR(-198, 1), -198,
                 "The scanner model 48 is not supported by this driver."},
        CodeCase{"just past the last model", -200, -200, "Unknown error -200."},
        CodeCase{"gap between general errors", -4411, -4411, "Unknown error -4411."},
        CodeCase{"packed gap", KEL_PACK_ERROR(-4587, 3), -4587, "Unknown error -4587."}));

}  // namespace
}  // namespace keldflt
