// The Store contract: a stream of packed rows, a promised height, the end of a page; refused
// sizes, strides and tag values; the memory a page costs.
#include "KelmdlnTestSupport.h"

#include <climits>

namespace Kelvane::Testing {
namespace {

// The fields are samples per pixel, bits per sample and photometric value. A kGray8 row of width 4
// is therefore 4 bytes, the row size most tests below count with.
constexpr PageFormat kGray8{1, 8, 1};
constexpr PageFormat kBilevel{1, 1, 0};

TEST(PageStore, ANewPageIsEmptyAndWaitsForWidthAndFormat) {
    OwnedPage page;
    ASSERT_KELM_OK(KelmPageNew(page.Out()));
    // Width, height and format read as 0 until they are set, while compression and resolution unit
    // already have usable defaults.
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_WIDTH), 0);
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_HEIGHT), 0);
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_BITS_PER_SAMPLE), 0);
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_SAMPLES_PER_PIXEL), 0);
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_COMPRESSION), 1);
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_RESOLUTION_UNIT), 2);
    EXPECT_EQ(PageValue(page.Get(), TAG_COLORMAP), 0);
    EXPECT_EQ(PageValue(page.Get(), TAG_KELM_ENDED), 0);
    const uint8_t row[4] = {1, 2, 3, 4};
    // The format is missing as well, but the text has to report the width.
    EXPECT_EQ(KelmPageStore(page.Get(), row, 4), KEL_ERR_PARAM);  // width 0
    EXPECT_NE(TextOf(KEL_ERR_PARAM).find("width is 0"), std::string::npos);
}

TEST(PageStore, HeightCountsCompleteRowsUntilTheEndFixesIt) {
    OwnedPage page = NewPage(kGray8, 4);
    const auto bytes = PatternBytes(10);
    // Rows are 4 bytes, so 10 bytes make two complete rows and leave 2 bytes waiting. Only
    // complete rows count towards the height.
    ASSERT_KELM_OK(KelmPageStore(page.Get(), bytes.data(), 10));  // two rows and a half
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_HEIGHT), 2);
    // A refused end leaves the page open: the next 2 bytes complete row 3, and then the end
    // succeeds.
    EXPECT_EQ(KelmPageEnd(page.Get()), KEL_ERR_NOTDONE);  // half a row waits
    ASSERT_KELM_OK(KelmPageStore(page.Get(), bytes.data(), 2));
    ASSERT_KELM_OK(KelmPageEnd(page.Get()));
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_HEIGHT), 3);
    EXPECT_EQ(PageValue(page.Get(), TAG_KELM_ENDED), 1);
    ASSERT_KELM_OK(KelmPageEnd(page.Get()));  // a second end does nothing
    // After the end the height is final, so even a complete row is refused and the height stays 3.
    EXPECT_EQ(KelmPageStore(page.Get(), bytes.data(), 4), KEL_ERR_NOCHANGE);
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_HEIGHT), 3);
}

TEST(PageStore, APromisedHeightRefusesRowsBeyondItWithoutStoringAnyOfThem) {
    OwnedPage page = NewPage(kGray8, 4, 3);
    // With a promise the height reads as 3 before any row has arrived, so it can't serve as a
    // count of stored rows.
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_HEIGHT), 3);
    const auto bytes = PatternBytes(16);
    ASSERT_KELM_OK(KelmPageStore(page.Get(), bytes.data(), 8));
    // Row 3 alone would still fit, but the call is refused as a whole. Storing the part that fits
    // would leave the caller unsure where to continue.
    EXPECT_EQ(KelmPageStore(page.Get(), bytes.data(), 8), KEL_ERR_IMAGETOOLONG);  // rows 3 and 4
    EXPECT_NE(TextOf(KEL_ERR_IMAGETOOLONG).find("declared 3"), std::string::npos);
    EXPECT_EQ(KelmPageEnd(page.Get()), KEL_ERR_NOTDONE);  // 2 of 3 rows
    ASSERT_KELM_OK(KelmPageStore(page.Get(), bytes.data() + 8, 4));
    ASSERT_KELM_OK(KelmPageEnd(page.Get()));
    // The refused call offered bytes 0 to 7 again, whereas the accepted one brought bytes 8 to 11.
    // Comparing all 12 bytes proves that nothing from the refused call stayed behind.
    EXPECT_EQ(PageRows(page.Get()), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12));
}

TEST(PageStore, WidthAndFormatAreFixedByTheDataButMayBeWrittenAgain) {
    OwnedPage page = CompletePage(kGray8, 4, PatternBytes(8));
    // Writing the same values again, as a caller restoring its tags does, is fine.
    EXPECT_KELM_OK(KelmPageSet(page.Get(), KELM_PAGE_BITS_PER_SAMPLE, 8));
    EXPECT_KELM_OK(KelmPageSet(page.Get(), KELM_PAGE_SAMPLES_PER_PIXEL, 1));
    EXPECT_KELM_OK(KelmPageSet(page.Get(), KELM_PAGE_PHOTOMETRIC, 1));
    EXPECT_KELM_OK(KelmPageSet(page.Get(), KELM_PAGE_WIDTH, 4));
    // The height was not promised here; 8 bytes in rows of 4 fixed it at 2, and writing that same
    // 2 is accepted.
    EXPECT_KELM_OK(KelmPageSet(page.Get(), KELM_PAGE_HEIGHT, 2));
    // Another value for a tag that describes the pixels would give the stored bytes a new meaning,
    // so it is refused once there is data.
    EXPECT_EQ(KelmPageSet(page.Get(), KELM_PAGE_BITS_PER_SAMPLE, 4), KEL_ERR_NOCHANGE);
    EXPECT_EQ(KelmPageSet(page.Get(), KELM_PAGE_PHOTOMETRIC, 0), KEL_ERR_NOCHANGE);
    EXPECT_EQ(KelmPageSet(page.Get(), KELM_PAGE_WIDTH, 8), KEL_ERR_NOCHANGE);
    EXPECT_EQ(KelmPageSet(page.Get(), KELM_PAGE_HEIGHT, 1), KEL_ERR_NOCHANGE);
    // Tags that do not describe the pixels stay free.
    EXPECT_KELM_OK(KelmPageSet(page.Get(), KELM_PAGE_COMPRESSION, 50001));
    // Under the packing that KelmPackRational uses, this is 300/1.
    EXPECT_KELM_OK(KelmPageSet(page.Get(), KELM_PAGE_X_RESOLUTION, 0x00010000 | 300));
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_X_RESOLUTION), 0x00010000 | 300);
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_COMPRESSION), 50001);
}

// One refused write to a page tag. The code and the text are both checked, because several cases
// share a code and differ only in the reason given.
struct RefusedTag {
    int32_t tag;
    int32_t value;
    int32_t code;
    const char* named;  // what the error text names
};

class RefusedPageTags : public ::testing::TestWithParam<RefusedTag> {};

TEST_P(RefusedPageTags, AreRefusedWithTheirCodeAndATextThatNamesTheLimit) {
    const RefusedTag& c = GetParam();
    // The page is new and has neither format nor data, so a refusal can come only from the tag or
    // the value and not from rows that fix the page.
    OwnedPage page;
    ASSERT_KELM_OK(KelmPageNew(page.Out()));
    EXPECT_EQ(KelmPageSet(page.Get(), c.tag, c.value), c.code);
    EXPECT_NE(TextOf(c.code).find(c.named), std::string::npos) << TextOf(c.code);
}

// Negative sizes are a parameter error, while sizes above the limit get a code of their own for
// width and for height. INT32_MIN and INT32_MAX check that the extremes fall on the right side.
// The colour map is an array, so the single-value setter refuses it and names the function to use.
// -256 is tried because 256 is a page tag, so the sign must not be dropped.
INSTANTIATE_TEST_SUITE_P(Values, RefusedPageTags,
                         ::testing::Values(RefusedTag{KELM_PAGE_WIDTH, -1, KEL_ERR_PARAM, "negative"},
                                           RefusedTag{KELM_PAGE_WIDTH, KELM_MAX_DIMENSION + 1, KEL_ERR_IMAGETOOWIDE,
                                                      "262144"},
                                           RefusedTag{KELM_PAGE_WIDTH, INT32_MIN, KEL_ERR_PARAM, "negative"},
                                           RefusedTag{KELM_PAGE_HEIGHT, -3, KEL_ERR_PARAM, "negative"},
                                           RefusedTag{KELM_PAGE_HEIGHT, INT32_MAX, KEL_ERR_IMAGETOOLONG, "262144"},
                                           RefusedTag{KELM_PAGE_BITS_PER_SAMPLE, 2, KEL_ERR_BITCOLOR, "1, 4, 8 or 16"},
                                           RefusedTag{KELM_PAGE_BITS_PER_SAMPLE, 32, KEL_ERR_BITCOLOR, "1, 4, 8 or 16"},
                                           RefusedTag{KELM_PAGE_SAMPLES_PER_PIXEL, 2, KEL_ERR_COLOR, "1, 3 or 4"},
                                           RefusedTag{KELM_PAGE_PHOTOMETRIC, 5, KEL_ERR_COLOR, "120"},
                                           RefusedTag{KELM_PAGE_COMPRESSION, 70000, KEL_ERR_PARAM, "65535"},
                                           RefusedTag{KELM_PAGE_RESOLUTION_UNIT, 0, KEL_ERR_PARAM, "1..3"},
                                           RefusedTag{TAG_COLORMAP, 1, KEL_ERR_BADTYPE, "KelmPageSetMany"},
                                           RefusedTag{TAG_KELM_BYTES_PER_LINE, 1, KEL_ERR_NOCHANGE, "read-only"},
                                           RefusedTag{0, 1, KEL_ERR_BADTAG, "not a page tag"},
                                           RefusedTag{-256, 1, KEL_ERR_BADTAG, "not a page tag"},
                                           RefusedTag{TAG_SCALE_X, 1, KEL_ERR_BADTAG, "not a page tag"}));

TEST(PageStore, RefusesBadCountsPointersAndStridesAndKeepsTheRowsItHas) {
    OwnedPage page = NewPage(kGray8, 4);
    const auto bytes = PatternBytes(64);
    // One good row goes in first, so the comparison at the end can show that none of the refused
    // calls altered or added to it.
    ASSERT_KELM_OK(KelmPageStore(page.Get(), bytes.data(), 4));
    EXPECT_EQ(KelmPageStoreHuge(page.Get(), bytes.data(), -1), KEL_ERR_PARAM);
    EXPECT_EQ(KelmPageStoreHuge(page.Get(), bytes.data(), INT32_MIN), KEL_ERR_PARAM);
    EXPECT_EQ(KelmPageStore(page.Get(), nullptr, 4), KEL_ERR_PARAM);
    EXPECT_EQ(KelmPageStoreRows(page.Get(), bytes.data(), 3, 2), KEL_ERR_PARAM);  // stride below a row
    // A negative stride is held to the same minimum size as a positive one: 3 is less than the 4
    // bytes of a row in either direction.
    EXPECT_EQ(KelmPageStoreRows(page.Get(), bytes.data(), -3, 2), KEL_ERR_PARAM);
    // INTPTR_MIN has no positive counterpart, so a size check that simply negated the stride would
    // overflow.
    EXPECT_EQ(KelmPageStoreRows(page.Get(), bytes.data(), INTPTR_MIN, 2), KEL_ERR_PARAM);
    EXPECT_EQ(KelmPageStoreRows(page.Get(), bytes.data(), 4, -1), KEL_ERR_PARAM);
    EXPECT_EQ(KelmPageStoreRows(page.Get(), nullptr, 4, 1), KEL_ERR_PARAM);
    ASSERT_KELM_OK(KelmPageStore(page.Get(), bytes.data() + 4, 2));
    // Storing by rows has to begin on a row boundary. Two bytes of row 2 are waiting here, and
    // whole rows can't be appended until the other two arrive.
    EXPECT_EQ(KelmPageStoreRows(page.Get(), bytes.data(), 4, 1), KEL_ERR_PARAM);  // not at a row boundary
    ASSERT_KELM_OK(KelmPageStore(page.Get(), bytes.data() + 6, 2));
    EXPECT_KELM_OK(KelmPageStoreHuge(page.Get(), bytes.data(), 0));  // nothing to add
    ASSERT_KELM_OK(KelmPageEnd(page.Get()));
    // The two accepted halves joined up into row 2, giving exactly bytes 0 to 7.
    EXPECT_EQ(PageRows(page.Get()), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8));

    std::vector<uint8_t> out(8);
    // The page has rows 0 and 1, so a read of two rows from row 1 runs one past the end.
    EXPECT_EQ(KelmPageReadRows(page.Get(), 1, 2, out.data(), 0), KEL_ERR_PARAM);  // rows 1 and 2 of 2
    EXPECT_EQ(KelmPageReadRows(page.Get(), -1, 1, out.data(), 0), KEL_ERR_PARAM);
    // The row count is as large as the type allows, so the range check must not overflow when it
    // combines start and count.
    EXPECT_EQ(KelmPageReadRows(page.Get(), 0, INT32_MAX, out.data(), 0), KEL_ERR_PARAM);
    // A stride of 2 is shorter than a 4-byte row and would make the rows overlap in the output.
    EXPECT_EQ(KelmPageReadRows(page.Get(), 0, 1, out.data(), 2), KEL_ERR_PARAM);
    EXPECT_EQ(KelmPageReadRows(page.Get(), 0, 1, nullptr, 0), KEL_ERR_PARAM);
}

TEST(PageStore, EndingAPageWithoutRowsIsRefused) {
    OwnedPage page = NewPage(kGray8, 4);
    // Zero rows is not a finished page even though no partial row is waiting, and the failed end
    // must not set the ended flag.
    EXPECT_EQ(KelmPageEnd(page.Get()), KEL_ERR_NOTDONE);
    EXPECT_EQ(PageValue(page.Get(), TAG_KELM_ENDED), 0);
}

TEST(PageStore, ColourMapEntriesRoundTripAndBadCountsAreRefused) {
    OwnedPage page = NewPage({1, 4, 3}, 4);
    // 4 bits give 16 colours, and three channels of 16 entries make 48. The largest entry is 47 *
    // 1000 = 47000, which fits 16 bits.
    std::vector<uint16_t> map(48);
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i * 1000);
    ASSERT_KELM_OK(KelmPageSetMany(page.Get(), TAG_COLORMAP, 48, map.data()));
    EXPECT_EQ(PageValue(page.Get(), TAG_COLORMAP), 48);
    std::vector<uint16_t> readBack(100);
    // On success the call returns the number of entries, not a success code, and the buffer may be
    // larger than needed.
    EXPECT_EQ(KelmPageGetMany(page.Get(), TAG_COLORMAP, 100, readBack.data()), 48);
    EXPECT_EQ(std::vector<uint16_t>(readBack.begin(), readBack.begin() + 48), map);
    // One entry too few is an error; the map is not cut short to fit.
    EXPECT_EQ(KelmPageGetMany(page.Get(), TAG_COLORMAP, 47, readBack.data()), KEL_ERR_TOOSMALL);

    // 47 is not a multiple of 3. -3 is, but it is negative. The third count is one colour over the
    // limit and far larger than the 48 entries in this buffer, so it has to be refused before the
    // map is read.
    EXPECT_EQ(KelmPageSetMany(page.Get(), TAG_COLORMAP, 47, map.data()), KEL_ERR_PARAM);
    EXPECT_EQ(KelmPageSetMany(page.Get(), TAG_COLORMAP, -3, map.data()), KEL_ERR_PARAM);
    EXPECT_EQ(KelmPageSetMany(page.Get(), TAG_COLORMAP, 3 * KELM_MAX_PALETTE_COLORS + 3, map.data()), KEL_ERR_PARAM);
    EXPECT_EQ(KelmPageSetMany(page.Get(), TAG_COLORMAP, 3, nullptr), KEL_ERR_PARAM);
    EXPECT_EQ(KelmPageSetMany(page.Get(), KELM_PAGE_WIDTH, 3, map.data()), KEL_ERR_BADTAG);
    EXPECT_EQ(PageValue(page.Get(), TAG_COLORMAP), 48);  // refused writes left the map

    // A count of 0 removes the map, and only then may the pointer be null.
    ASSERT_KELM_OK(KelmPageSetMany(page.Get(), TAG_COLORMAP, 0, nullptr));
    EXPECT_EQ(PageValue(page.Get(), TAG_COLORMAP), 0);
}

// A 20000 x 20000 bilevel page costs its packed rows (each padded to 8 bytes), whether or not the
// height was known beforehand, not a byte per pixel.
TEST(PageStore, ALargeBilevelPageCostsItsPackedRows) {
    constexpr int32_t kSide = 20000;
    const std::vector<uint8_t> row(kSide / 8, 0x5A);
    // The page is built once with its height promised and once with 0, meaning no promise, because
    // storage that grows with the rows could otherwise end up larger than storage reserved at the
    // start.
    for (const int32_t promised : {kSide, 0}) {
        OwnedPage page = NewPage(kBilevel, kSide, promised);
        for (int32_t y = 0; y < kSide; ++y) ASSERT_KELM_OK(KelmPageStore(page.Get(), row.data(), kSide / 8));
        ASSERT_KELM_OK(KelmPageEnd(page.Get()));
        // 20000 rows of 2504 bytes are 50080000 bytes, or 48906.25 KiB, which rounds up to 48907.
        // A byte per pixel would come to 390625 KiB.
        const int64_t expectedKib = (int64_t{kSide} * 2504 + 1023) / 1024;  // 2500 bytes, padded to 2504
        EXPECT_EQ(PageValue(page.Get(), TAG_KELM_STORAGE_KIB), expectedKib) << "promised height " << promised;
        std::vector<uint8_t> last(kSide / 8);
        // Reading the last row shows that the offsets still hold at the far end of the storage.
        ASSERT_KELM_OK(KelmPageReadRows(page.Get(), kSide - 1, 1, last.data(), 0));
        EXPECT_EQ(last, row);
    }
}

TEST(PageStore, APageOverTheByteLimitIsRefusedBeforeItsRowsArrive) {
    // 262144 x 262144 pixels of 64 bits would be 512 GiB.
    OwnedPage page = NewPage({4, 16, 2}, KELM_MAX_DIMENSION, KELM_MAX_DIMENSION);
    const std::vector<uint8_t> row(8, 0);
    // Eight bytes are a single pixel, far less than one row, yet the first store already fails
    // because the promised size is what counts. The limit named in the text, 8589934592 bytes, is
    // 8 GiB.
    EXPECT_EQ(KelmPageStore(page.Get(), row.data(), 8), KEL_ERR_NOMEM);
    EXPECT_NE(TextOf(KEL_ERR_NOMEM).find("8589934592"), std::string::npos) << TextOf(KEL_ERR_NOMEM);
}

}  // namespace
}  // namespace Kelvane::Testing
