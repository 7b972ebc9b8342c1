// Every page format: rows of a known buffer read back byte for byte, with the row length of the
// format's rule, whichever way the rows were handed over.
#include "KelmdlnTestSupport.h"

#include <algorithm>
#include <ostream>

// Builds small pages through the library's C interface, hands in generated rows in several ways
// and compares what is read back with the input. One table of formats drives the round trips and
// another the refusals, while single tests cover the row length function and the header as a C
// compiler reads it. A page gets its width and format first, then its rows, then KelmPageEnd, and
// is read last. The C helpers declared here are defined in HeaderInC.c.
extern "C" size_t KelmdlnTestRecordSizeInC(int which);
// Yields the packed value, or -1 when the library's code is anything but KEL_SUCCESS.
extern "C" int32_t KelmdlnTestPackInC(int64_t numerator, int64_t denominator);

namespace Kelvane::Testing {
namespace {

TEST(PublicHeader, ReadsTheSameInC) {
    EXPECT_EQ(KelmdlnTestRecordSizeInC(0), sizeof(RECT));
    EXPECT_EQ(KelmdlnTestRecordSizeInC(1), sizeof(POINT));
    EXPECT_EQ(KelmdlnTestRecordSizeInC(2), offsetof(RECT, bottom));
    // The denominator lands in the upper 16 bits and the numerator in the lower: 3/2 becomes
    // 0x0002 and 0x0003.
    EXPECT_EQ(KelmdlnTestPackInC(3, 2), 0x00020003);
    // 70000 is above 65535, so it does not fit a 16-bit half, and 70000/1 cannot be reduced.
    EXPECT_EQ(KelmdlnTestPackInC(70000, 1), -1);
}

// Rows round up to whole bytes: 5 pixels of 4 bits are 20 bits, so 3 bytes. Three samples of 4
// bits take two bytes a pixel, hence 10 bytes for 5 pixels rather than the 8 that 60 bits would
// need.
struct FormatCase {
    const char* name;
    PageFormat format;
    int64_t bytesFor5;  // packed row of 5 pixels
    int64_t bytesFor8;  // packed row of 8 pixels
};

// GoogleTest finds this overload through the namespace of FormatCase; without it, failures would
// show the parameter as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

// The names become test name suffixes, so they must be unique and hold only letters, digits or
// underscores.
const FormatCase kFormats[] = {
    {"BlackWhite0", {1, 1, 0}, 1, 1},     {"BlackWhite1", {1, 1, 1}, 1, 1},     {"Gray4White0", {1, 4, 0}, 3, 4},
    {"Gray4White1", {1, 4, 1}, 3, 4},     {"Gray8White0", {1, 8, 0}, 5, 8},     {"Gray8White1", {1, 8, 1}, 5, 8},
    {"Gray16White0", {1, 16, 0}, 10, 16}, {"Gray16White1", {1, 16, 1}, 10, 16}, {"Palette4", {1, 4, 3}, 3, 4},
    {"Palette8", {1, 8, 3}, 5, 8},        {"Rgb12", {3, 4, 2}, 10, 16},         {"Bgr12", {3, 4, 120}, 10, 16},
    {"Rgb24", {3, 8, 2}, 15, 24},         {"Bgr24", {3, 8, 120}, 15, 24},       {"Rgb48", {3, 16, 2}, 30, 48},
    {"Bgr48", {3, 16, 120}, 30, 48},      {"ARgb32", {4, 8, 2}, 20, 32},        {"ABgr32", {4, 8, 65}, 20, 32},
    {"ARgb64", {4, 16, 2}, 40, 64},       {"ABgr64", {4, 16, 65}, 40, 64},
};

class PageFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PageFormats, RowLengthFollowsTheRuleOfTheFormat) {
    const FormatCase& c = GetParam();
    int64_t bytes = 0;
    ASSERT_KELM_OK(KelmFormatBytesPerLine(c.format.samplesPerPixel, c.format.bitsPerSample, 5, &bytes));
    EXPECT_EQ(bytes, c.bytesFor5);
    ASSERT_KELM_OK(KelmFormatBytesPerLine(c.format.samplesPerPixel, c.format.bitsPerSample, 8, &bytes));
    EXPECT_EQ(bytes, c.bytesFor8);

    // The page must report the same length before it holds a single row.
    OwnedPage page = NewPage(c.format, 5);
    EXPECT_EQ(PageValue(page.Get(), TAG_KELM_BYTES_PER_LINE), c.bytesFor5);
}

TEST_P(PageFormats, RowsStoredAtOnceReadBackExactly) {
    const FormatCase& c = GetParam();
    const auto rows = PatternBytes(static_cast<size_t>(c.bytesFor5 * 3));
    OwnedPage page = CompletePage(c.format, 5, rows);
    // No height was promised, so it follows from the byte count: 15 bytes of Gray8 at 5 bytes a
    // row make 3 rows.
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_HEIGHT), 3);
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_SAMPLES_PER_PIXEL), c.format.samplesPerPixel);
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_BITS_PER_SAMPLE), c.format.bitsPerSample);
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_PHOTOMETRIC), c.format.photometric);
    EXPECT_EQ(PageRows(page.Get()), rows);
}

TEST_P(PageFormats, RowsStoredInPiecesThatCrossRowEndsReadBackExactly) {
    const FormatCase& c = GetParam();
    const auto rows = PatternBytes(static_cast<size_t>(c.bytesFor5 * 7), 2);
    OwnedPage page = NewPage(c.format, 5, 7);
    // With 5-byte rows the second piece holds the last two bytes of row 0 and the first of row 1,
    // so the page has to keep a partial row between calls. With 1-byte rows one piece brings three
    // rows.
    for (size_t offset = 0; offset < rows.size(); offset += 3) {
        // The last piece may be shorter: 35 bytes go in as eleven pieces of 3 and one of 2.
        const auto piece = static_cast<uint32_t>(std::min<size_t>(3, rows.size() - offset));
        ASSERT_KELM_OK(KelmPageStore(page.Get(), rows.data() + offset, piece));
    }
    ASSERT_KELM_OK(KelmPageEnd(page.Get()));
    EXPECT_EQ(PageRows(page.Get()), rows);
}

TEST_P(PageFormats, RowsWithPaddedOrUpwardStridesStoreOnlyTheirPixels) {
    const FormatCase& c = GetParam();
    const auto rowBytes = static_cast<size_t>(c.bytesFor5);
    // Rounds up to a multiple of 4 and adds 4 more, so 5 becomes 12 and 40 becomes 44.
    const size_t stride = (rowBytes + 3) / 4 * 4 + 4;  // always padded
    const auto rows = PatternBytes(rowBytes * 4, 3);
    // The filler shows up in the comparison if padding is taken for pixels.
    std::vector<uint8_t> padded(stride * 4, 0xEE);
    for (size_t y = 0; y < 4; ++y) std::copy_n(rows.begin() + y * rowBytes, rowBytes, padded.begin() + y * stride);

    OwnedPage down = NewPage(c.format, 5);
    ASSERT_KELM_OK(KelmPageStoreRows(down.Get(), padded.data(), static_cast<intptr_t>(stride), 4));
    ASSERT_KELM_OK(KelmPageEnd(down.Get()));
    EXPECT_EQ(PageRows(down.Get()), rows);

    // Row 0 at the highest address, as bottom-up bitmaps hold them.
    OwnedPage up = NewPage(c.format, 5);
    // The cast comes before the minus sign because negating the unsigned stride would wrap around.
    ASSERT_KELM_OK(KelmPageStoreRows(up.Get(), padded.data() + 3 * stride, -static_cast<intptr_t>(stride), 4));
    ASSERT_KELM_OK(KelmPageEnd(up.Get()));
    std::vector<uint8_t> reversed;
    // The test runs before the decrement takes effect in the body, which sees 3, 2, 1, 0; an
    // unsigned y >= 0 would never end the loop.
    for (size_t y = 4; y-- > 0;)
        reversed.insert(reversed.end(), rows.begin() + y * rowBytes, rows.begin() + (y + 1) * rowBytes);
    EXPECT_EQ(PageRows(up.Get()), reversed);

    // Reading into padded, upward rows gives the same rows back.
    std::vector<uint8_t> readBack(stride * 4, 0);
    // Page row 0 goes to the last stride of the buffer, so row y is found at (3 - y) * stride.
    ASSERT_KELM_OK(KelmPageReadRows(down.Get(), 0, 4, readBack.data() + 3 * stride, -static_cast<intptr_t>(stride)));
    for (size_t y = 0; y < 4; ++y)
        EXPECT_TRUE(std::equal(rows.begin() + y * rowBytes, rows.begin() + (y + 1) * rowBytes,
                               readBack.begin() + (3 - y) * stride))
            << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(EveryPageFormat, PageFormats, ::testing::ValuesIn(kFormats),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

struct RefusedFormat {
    PageFormat format;
    int32_t code;
};

class RefusedFormats : public ::testing::TestWithParam<RefusedFormat> {};

// Each value is a page value on its own; the combination is what pages cannot hold.
TEST_P(RefusedFormats, AreRefusedAtTheFirstStoreAndNothingIsStored) {
    const RefusedFormat& c = GetParam();
    // NewPage expects every setter to succeed, so the refusal has to come from the store below.
    OwnedPage page = NewPage(c.format, 4);
    // Four pixels of the largest format, 64 bits each, fill exactly these 32 bytes.
    const uint8_t row[32] = {};
    EXPECT_EQ(KelmPageStore(page.Get(), row, sizeof row), c.code) << TextOf(c.code);
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_HEIGHT), 0);
    // A page without rows cannot be ended, which confirms that the refused store left nothing
    // behind.
    EXPECT_EQ(KelmPageEnd(page.Get()), KEL_ERR_NOTDONE);
}

INSTANTIATE_TEST_SUITE_P(Combinations, RefusedFormats,
                         ::testing::Values(RefusedFormat{{1, 16, 3}, KEL_ERR_COLOR},  // 16-bit palette
                                           RefusedFormat{{1, 1, 3}, KEL_ERR_COLOR},   // 1-bit palette
                                           RefusedFormat{{3, 1, 2}, KEL_ERR_COLOR},
                                           RefusedFormat{{4, 4, 2}, KEL_ERR_COLOR},
                                           RefusedFormat{{3, 8, 65}, KEL_ERR_COLOR},   // four-sample order
                                           RefusedFormat{{4, 8, 120}, KEL_ERR_COLOR},  // three-sample order
                                           RefusedFormat{{1, 8, 2}, KEL_ERR_COLOR},
                                           RefusedFormat{{0, 8, 1}, KEL_ERR_COLOR},
                                           RefusedFormat{{1, 0, 1}, KEL_ERR_COLOR}));

TEST(FormatBytesPerLine, RefusesFormatsAndWidthsThatPagesCannotHold) {
    // Keeps its -1 through the refused calls, which shows that a refusal leaves the output alone.
    int64_t bytes = -1;
    EXPECT_EQ(KelmFormatBytesPerLine(2, 8, 10, &bytes), KEL_ERR_COLOR);
    EXPECT_EQ(KelmFormatBytesPerLine(1, 2, 10, &bytes), KEL_ERR_COLOR);
    EXPECT_EQ(KelmFormatBytesPerLine(1, 8, -1, &bytes), KEL_ERR_PARAM);
    EXPECT_EQ(KelmFormatBytesPerLine(1, 8, KELM_MAX_DIMENSION + 1, &bytes), KEL_ERR_PARAM);
    EXPECT_EQ(KelmFormatBytesPerLine(1, 8, 10, nullptr), KEL_ERR_PARAM);
    EXPECT_EQ(bytes, -1);
    ASSERT_KELM_OK(KelmFormatBytesPerLine(4, 16, KELM_MAX_DIMENSION, &bytes));
    // Four samples of 16 bits are 8 bytes a pixel; the product is formed in 64 bits so that it
    // cannot overflow an int.
    EXPECT_EQ(bytes, 8 * int64_t{KELM_MAX_DIMENSION});
    // One pixel past a byte boundary: 9 bits need 2 bytes, as do the 12 bits of the next case.
    ASSERT_KELM_OK(KelmFormatBytesPerLine(1, 1, 9, &bytes));
    EXPECT_EQ(bytes, 2);
    ASSERT_KELM_OK(KelmFormatBytesPerLine(1, 4, 3, &bytes));
    EXPECT_EQ(bytes, 2);
}

}  // namespace
}  // namespace Kelvane::Testing
