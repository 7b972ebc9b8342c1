// Whole batches from the virtual scanner through NativeDriver, the stub and a page collector, as an
// application runs them.
#include "proxy/NativeDriver.h"

#include "PageRenderer.h"
#include <virtualscanner/virtualscanner_tags.h>
#include "core/Exceptions.h"
#include "core/PageCollector.h"
#include "core/ScanJob.h"
#include "core/Tag.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace Kelvane::Drivers {
namespace {

// The sheet of the paper loaded into the scanner that a page shows (the scanner's own page tag; the
// sheet number of the stack starts again at 1 with every batch).
int32_t PaperSheet(const PageImage& page) {
    // The tag list is searched first, because SheetNumber counts within the stack and says nothing
    // about which paper was fed. A page without the scanner's tag falls back to that number. The
    // cast needs the tag to hold an int32_t and throws std::bad_any_cast for any other type.
    for (const auto& tag : page.Tags()) {
        if (tag->TagId() == Kelvane::TagId(VS_PAGE_TAG_PAPER_SHEET)) return std::any_cast<int32_t>(tag->Value());
    }
    return page.SheetNumber();
}

// The CRC-32 of the rows the scanner's renderer draws for one side, computed here from the renderer
// itself rather than taken from the pipeline.
uint32_t ExpectedChecksum(const PageImage& page, virtualscanner::ColorMode mode, int32_t dpi) {
    // The size is taken from the page itself, so the checksum proves the pixels and not the
    // dimensions; a test that cares about those checks them separately.
    virtualscanner::PageRenderer renderer(
        page.Width(), page.Height(), mode, {dpi, dpi}, PaperSheet(page),
        page.Side() == SheetSide::Front ? virtualscanner::PageSide::Front : virtualscanner::PageSide::Back);
    std::vector<uint8_t> row(renderer.RowBytes());
    // With Z_NULL, zlib returns the start value of a CRC. Feeding the rows one after another gives
    // the same result as one pass over the whole image, provided they come from top to bottom.
    uLong crc = crc32(0L, Z_NULL, 0);
    for (int32_t y = 0; y < renderer.Height(); ++y) {
        renderer.RenderRow(y, row);
        crc = crc32(crc, row.data(), static_cast<uInt>(row.size()));
    }
    return static_cast<uint32_t>(crc);
}

class NativeDriverScan : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR, 1); }

    void SetUp() override {
        // The configuration path points into this test's own folder, so tests do not share that
        // file.
        setenv("KELVANE_CONFIG", (folder / "keldflt.ini").c_str(), 1);
        unsetenv(VS_DEVICES_ENVIRONMENT);  // the scanner's one built-in device
        scanner = std::make_shared<NativeDriver>("virtualscanner");
        collector = std::make_shared<PageCollector>();
        // The collector is linked before the scanner is initialised, so the whole chain stands
        // when the first message goes out.
        scanner->Link(collector);
        scanner->Initialize(KelObject{});
    }

    void Set(int32_t tag, int32_t value) {
        scanner->SetTag(std::make_shared<Tag<int32_t>>(Kelvane::TagId(tag), value));
    }

    // Declared first and so destroyed last: the fixture lets go of the scanner and collector while
    // the folder still exists.
    Testing::TempFolder folder;
    std::shared_ptr<NativeDriver> scanner;
    std::shared_ptr<PageCollector> collector;
};

TEST_F(NativeDriverScan, ADuplexBatchDeliversEverySideOnceWithTheScannersPixels) {
    Set(VS_TAG_MODEL_NUMBER, 1);
    Set(VS_TAG_DUPLEX, 1);
    Set(VS_TAG_COLOR_MODE, VS_COLOR_GRAY8);
    Set(VS_TAG_X_RESOLUTION, 100);
    Set(VS_TAG_Y_RESOLUTION, 100);
    Set(VS_TAG_SHEET_COUNT, 3);
    // Filled by the completion callback while the job runs, which shows the order in which pages
    // are handed on, apart from what the report lists.
    std::vector<int32_t> handedOn;
    collector->SetPageCompleted(
        [&](const std::shared_ptr<PageImage>& page) { handedOn.push_back(page->SheetNumber()); });

    ScanJob job(scanner, collector);
    const ScanReport& report = job.Run();
    EXPECT_EQ(report.status, ScanStatus::Completed);
    // Three sheets with two sides each make six pages. The test must stop here on another count,
    // since the checks below index the list.
    ASSERT_EQ(report.pages.size(), 6u);
    // Both sides of a sheet carry the same sheet number, hence the pairs.
    EXPECT_EQ(handedOn, (std::vector<int32_t>{1, 1, 2, 2, 3, 3}));
    for (size_t i = 0; i < report.pages.size(); ++i) {
        const PageImage& page = *report.pages[i];
        SCOPED_TRACE("page " + std::to_string(i + 1));
        // Front and back alternate: index 0 is the front of sheet 1, index 1 its back, index 2 the
        // front of sheet 2.
        EXPECT_EQ(page.Side(), i % 2 == 0 ? SheetSide::Front : SheetSide::Back);
        // 210 mm / 25.4 * 100 is 826.8, rounded to 827; 297 mm gives 1169.3 and so 1169.
        EXPECT_EQ(page.Width(), 827);  // A4 at 100 dpi
        EXPECT_EQ(page.Height(), 1169);
        EXPECT_EQ(page.Format(), ColorFormat::Gray8White1);
        EXPECT_TRUE(page.Complete());
        EXPECT_EQ(page.Checksum(), ExpectedChecksum(page, virtualscanner::ColorMode::Gray8, 100));
    }
    // The two sides must differ in their pixels, or the checksums above could not tell a front
    // from a back.
    EXPECT_NE(report.pages[0]->Checksum(), report.pages[1]->Checksum());
}

// Duplex is not set, so each sheet gives one page, and a jam at sheet 3 of 4 leaves two pages.
TEST_F(NativeDriverScan, APaperJamEndsTheBatchWithItsExceptionAndKeepsThePagesBeforeIt) {
    Set(VS_TAG_COLOR_MODE, VS_COLOR_BILEVEL);
    Set(VS_TAG_X_RESOLUTION, 75);
    Set(VS_TAG_Y_RESOLUTION, 75);
    Set(VS_TAG_SHEET_COUNT, 4);
    Set(VS_TAG_JAM_AT_SHEET, 3);
    ScanJob job(scanner, collector);
    try {
        job.Run();
        FAIL() << "no jam";
    } catch (const KelPaperJamException& e) {
        EXPECT_EQ(e.ErrCode(), -4426);
        EXPECT_EQ(e.Message(), "Paper jam.");
        ASSERT_TRUE(e.DriverDescription());
        // The driver's own text has to name the sheet that jammed, which is the 3 set above.
        EXPECT_NE(e.DriverDescription()->find("3"), std::string::npos) << *e.DriverDescription();
    }
    // Run left by an exception and returned nothing, so the outcome is read from the job.
    EXPECT_EQ(job.Report().status, ScanStatus::Failed);
    ASSERT_EQ(job.Report().pages.size(), 2u);
    EXPECT_EQ(job.Report().pages[1]->Checksum(),
              ExpectedChecksum(*job.Report().pages[1], virtualscanner::ColorMode::Bilevel, 75));

    // Cleared, the scanner scans the next batch.
    Set(VS_TAG_JAM_AT_SHEET, 0);
    Set(VS_TAG_SHEET_COUNT, 1);
    // The pages of the failed batch are dropped first, so the single page counted next belongs to
    // the new batch.
    collector->ClearPages();
    EXPECT_EQ(job.Run().pages.size(), 1u);
}

TEST_F(NativeDriverScan, ACancelledBatchEndsNormallyAndTheScannerScansTheNextOne) {
    Set(VS_TAG_X_RESOLUTION, 75);
    Set(VS_TAG_Y_RESOLUTION, 75);
    Set(VS_TAG_SHEET_COUNT, 5);
    ScanJob job(scanner, collector);
    job.SetProgress([&job](const ScanProgress& progress) {
        // The callback runs inside Run, so the cancel request comes in the middle of the batch,
        // once two of the five pages are done.
        if (progress.pagesDone == 2) job.Cancel();
    });
    EXPECT_EQ(job.Run().status, ScanStatus::Cancelled);
    EXPECT_EQ(job.Report().pages.size(), 2u);

    // Without removing the callback, the next batch would be cancelled at its second page as well.
    job.SetProgress({});
    collector->ClearPages();
    const ScanReport& next = job.Run();
    EXPECT_EQ(next.status, ScanStatus::Completed);
    ASSERT_EQ(next.pages.size(), 3u);  // the sheets left in the feeder
    // The two numberings part here: the new stack counts from 1, while the paper is the third
    // sheet that was loaded.
    EXPECT_EQ(next.pages[0]->SheetNumber(), 1);
    EXPECT_EQ(PaperSheet(*next.pages[0]), 3);
    // This test never sets a colour mode, so Gray8 is what the scanner uses by itself.
    EXPECT_EQ(next.pages[0]->Checksum(), ExpectedChecksum(*next.pages[0], virtualscanner::ColorMode::Gray8, 75));
}

TEST_F(NativeDriverScan, ColourPagesAreWrittenAsPngFiles) {
    Set(VS_TAG_COLOR_MODE, VS_COLOR_RGB24);
    Set(VS_TAG_X_RESOLUTION, 75);
    Set(VS_TAG_Y_RESOLUTION, 75);
    Set(VS_TAG_SHEET_COUNT, 1);
    ScanJob job(scanner, collector);
    const auto& pages = job.Run().pages;
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0]->Format(), ColorFormat::Rgb);
    const std::filesystem::path file = folder / "page.png";
    pages[0]->SavePng(file);
    std::ifstream png(file, std::ios::binary);
    // Zero-filled, so a file that is missing or too short fails the comparison instead of leaving
    // it to chance. The letters PNG stand at bytes 1 to 3 of the signature, after one non-text
    // byte.
    char signature[8]{};
    png.read(signature, 8);
    EXPECT_EQ(std::string(signature + 1, 3), "PNG");
}

}  // namespace
}  // namespace Kelvane::Drivers
