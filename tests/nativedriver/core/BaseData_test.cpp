/*
 * Checks the window that a BaseData block passes on: index and size select a part of the buffer,
 * and PassedData returns it as a span over the same memory. The setters accept values outside the
 * buffer, and the range is checked when PassedData is called.
 */
#include "core/BaseData.h"

#include "core/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace Kelvane {
namespace {

TEST(BaseData, ANewBlockPassesItsWholeBuffer) {
    const BaseData zeroed(8);
    EXPECT_EQ(zeroed.BufferSize(), 8u);
    EXPECT_EQ(zeroed.PassedDataSize(), 8u);
    EXPECT_EQ(zeroed.PassedIndex(), 0u);
    EXPECT_EQ(zeroed.Buffer()[7], 0);

    const BaseData given(std::vector<uint8_t>{1, 2, 3});
    EXPECT_EQ(given.PassedData().size(), 3u);
    EXPECT_EQ(given.PassedData()[2], 3);
}

TEST(BaseData, PassedDataIsThePartFromPassedIndex) {
    BaseData data(std::vector<uint8_t>{10, 11, 12, 13, 14});
    data.SetPassedIndex(1);
    data.SetPassedDataSize(3);
    const std::span<uint8_t> passed = data.PassedData();
    EXPECT_EQ(passed.data(), data.Buffer().data() + 1);
    EXPECT_EQ(passed.size(), 3u);
    // Index 5 is the end of the five bytes, still valid for an empty window. In the next test,
    // index 5 on four bytes is refused even with size 0.
    data.SetPassedIndex(5);
    data.SetPassedDataSize(0);
    EXPECT_TRUE(data.PassedData().empty());
}

TEST(BaseData, PassedDataOutsideTheBufferIsRefused) {
    BaseData data(4);
    data.SetPassedIndex(2);
    data.SetPassedDataSize(3);
    EXPECT_THROW(data.PassedData(), ArgumentError);
    data.SetPassedIndex(5);
    data.SetPassedDataSize(0);
    EXPECT_THROW(data.PassedData(), ArgumentError);
    // Sizes that would wrap around when added.
    data.SetPassedIndex(1);
    // In size_t, 1 plus the maximum wraps to 0, so a check on the plain sum would let this
    // through.
    data.SetPassedDataSize(std::numeric_limits<size_t>::max());
    EXPECT_THROW(data.PassedData(), ArgumentError);
}

TEST(BaseData, ABlockOfNoBytesPassesNothing) {
    const BaseData empty(0);
    EXPECT_EQ(empty.BufferSize(), 0u);
    EXPECT_TRUE(empty.PassedData().empty());
}

}  // namespace
}  // namespace Kelvane
