// A pipeline of two native drivers, each behind its own NativeDriver: the virtual scanner and the
// grey conversion driver, into a framework page collector; and the automatic pipe that proposes
// such a chain.
#include "proxy/NativeDriver.h"

#include <grayconvert/grayconvert_tags.h>
#include "PageRenderer.h"
#include <virtualscanner/virtualscanner_tags.h>
#include "core/Exceptions.h"
#include "core/PageCollector.h"
#include "core/ScanJob.h"
#include "core/Tag.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace Kelvane::Drivers {
namespace {

std::shared_ptr<ITag> IntTag(int32_t tag, int32_t value) {
    return std::make_shared<Tag<int32_t>>(Kelvane::TagId(tag), value);
}

// Holds an initialised scanner set to one grey sheet at 75 dpi. It is not linked yet, so each test
// decides what stands behind it.
class ProcessingPipeline : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR, 1); }

    void SetUp() override {
        setenv("KELVANE_CONFIG", (folder / "keldflt.ini").c_str(), 1);
        unsetenv(VS_DEVICES_ENVIRONMENT);
        scanner = std::make_shared<NativeDriver>("virtualscanner");
        scanner->Initialize(KelObject{});
        scanner->SetTag(IntTag(VS_TAG_COLOR_MODE, VS_COLOR_GRAY8));
        scanner->SetTag(IntTag(VS_TAG_X_RESOLUTION, 75));
        scanner->SetTag(IntTag(VS_TAG_Y_RESOLUTION, 75));
        scanner->SetTag(IntTag(VS_TAG_SHEET_COUNT, 1));
    }

    Testing::TempFolder folder;
    std::shared_ptr<NativeDriver> scanner;
};

TEST_F(ProcessingPipeline, GreyBecomesBilevelByTheThreshold) {
    auto converter = std::make_shared<NativeDriver>("grayconvert");
    auto collector = std::make_shared<PageCollector>();
    // The links form the chain scanner, converter, collector; pages pass through the converter
    // before they are collected.
    scanner->Link(converter);
    converter->Link(collector);
    converter->Initialize(KelObject{});
    converter->SetTag(IntTag(GRAYCONVERT_TAG_OUTPUT_FORMAT, GRAYCONVERT_OUTPUT_BILEVEL));
    // A grey value of 128 or more becomes white and 127 becomes black, which is the rule the
    // comparison below repeats.
    converter->SetTag(IntTag(GRAYCONVERT_TAG_THRESHOLD, 128));

    ScanJob job(scanner, collector);
    const auto& pages = job.Run().pages;
    ASSERT_EQ(pages.size(), 1u);
    const PageImage& page = *pages[0];
    EXPECT_EQ(page.Format().BitsPerSample(), 1);
    EXPECT_EQ(page.Format().SamplesPerPixel(), 1);

    // The expected bits, from the scanner's own grey rows and the threshold.
    virtualscanner::PageRenderer renderer(page.Width(), page.Height(), virtualscanner::ColorMode::Gray8, {75, 75}, 1,
                                          virtualscanner::PageSide::Front);
    // Gray8 takes one byte per pixel, so the value at x is the pixel at x.
    std::vector<uint8_t> grey(renderer.RowBytes());
    // Differences are counted and checked once, so a wrong conversion gives one failure instead of
    // one for each pixel.
    size_t differing = 0;
    for (int32_t y = 0; y < page.Height(); ++y) {
        renderer.RenderRow(y, grey);
        const auto bits = page.Row(y);
        for (int32_t x = 0; x < page.Width(); ++x) {
            // Eight pixels share a byte, the leftmost in the highest bit, and a set bit is white.
            // For x = 10 that is byte 1, shifted right by 7 - 2 = 5.
            const bool white = (bits[static_cast<size_t>(x) / 8] >> (7 - x % 8)) & 1;
            // The comparison yields a bool, which adds 1 for a pixel that differs and 0 otherwise.
            differing += white != (grey[static_cast<size_t>(x)] >= 128);
        }
    }
    EXPECT_EQ(differing, 0u);
}

TEST_F(ProcessingPipeline, TheAutomaticPipeProposesTheConverterForABilevelOutput) {
    const std::vector<std::shared_ptr<ITag>> bilevel{IntTag(TAG_BITS_PER_SAMPLE, 1)};
    const KelObject pipe = scanner->KelMain(CommandId::AutomaticPipe, KelObject{bilevel});
    // The answer names the driver and, in brackets, the tag it needs with its value.
    EXPECT_EQ(std::any_cast<std::string>(pipe), "grayconvert(0x7501=1)");

    // SetUp chose 8-bit grey, so this request matches what the scanner already delivers.
    const std::vector<std::shared_ptr<ITag>> nothingToDo{IntTag(TAG_BITS_PER_SAMPLE, 8)};
    EXPECT_EQ(std::any_cast<std::string>(scanner->KelMain(CommandId::AutomaticPipe, KelObject{nothingToDo})), "");

    const std::vector<std::shared_ptr<ITag>> impossible{IntTag(TAG_BITS_PER_SAMPLE, 13)};
    // No chain gives 13 bits per sample, and that is reported as an exception.
    EXPECT_THROW(scanner->KelMain(CommandId::AutomaticPipe, KelObject{impossible}), KelException);
}

}  // namespace
}  // namespace Kelvane::Drivers
