// Every public record keeps its documented size and field offsets, in C++ and in C alike.
#include "RecordLayout.h"

#include <kelsdk/kel_driver_sdk.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

// The pinned numbers depend on pointer size: in KelDriverModule, entry follows the 8-byte name
// pointer at offset 16, and with 4-byte pointers it would move to 12.
static_assert(sizeof(void*) == 8, "the pinned layouts are those of 64-bit Linux");

struct PinnedLayout {
    const char* record;
    const char* field;
    size_t pinned;
    size_t measured;  // by the C++ compiler
};

// Each entry of PublicRecords.def becomes one row here and one row in RecordLayout.c, which
// includes the same list, so an index names the same field in both tables. A size entry has an
// empty field name.
#define KEL_ABI_SIZE(record, bytes) PinnedLayout{#record, "", bytes, sizeof(record)},
#define KEL_ABI_FIELD(record, field, offset) PinnedLayout{#record, #field, offset, offsetof(record, field)},
const PinnedLayout kPinned[] = {
#include "PublicRecords.def"
};
#undef KEL_ABI_SIZE
#undef KEL_ABI_FIELD

class PublicRecord : public ::testing::TestWithParam<size_t> {};

// One index reads both tables without a bounds check, so a mismatch shows which of the two
// compilers departs from the pinned number.
TEST_P(PublicRecord, KeepsItsPinnedLayoutInCAndCxx) {
    const PinnedLayout& expected = kPinned[GetParam()];
    const KelRecordLayout& c = kel_c_record_layout[GetParam()];
    const std::string what = std::string(expected.record) + (*expected.field ? "." : " size ") + expected.field;
    EXPECT_EQ(expected.measured, expected.pinned) << what << " in C++";
    EXPECT_EQ(c.value, expected.pinned) << what << " in C";
}

// The count is asserted first because the loop would otherwise read past the end of the shorter
// table.
TEST(PublicRecords, TheCAndCxxTablesListTheSameFields) {
    ASSERT_EQ(kel_c_record_layout_count, std::size(kPinned));
    for (size_t i = 0; i < std::size(kPinned); ++i) {
        EXPECT_STREQ(kel_c_record_layout[i].record, kPinned[i].record);
        EXPECT_STREQ(kel_c_record_layout[i].field, kPinned[i].field);
    }
}

// Names come out as KelDriverModule_sizeof or KelDriverModule_level, so a failing field is
// readable from the test's name.
INSTANTIATE_TEST_SUITE_P(Layouts, PublicRecord, ::testing::Range(size_t{0}, std::size(kPinned)),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                             const PinnedLayout& layout = kPinned[param.param];
                             return std::string(layout.record) + "_" + (*layout.field ? layout.field : "sizeof");
                         });

}  // namespace
