// Framework pipelines of native drivers around documents, as an application builds them: the
// virtual scanner's NativeDriver linked to a NativeDriver of the file writer that KelIFDriver gave
// its document, then to a page collector; and the file reader's NativeDriver, given the document,
// delivering its pages to a page collector as a scanner delivers sheets.
#include "core/Bookmark.h"
#include "core/Exceptions.h"
#include "core/PageCollector.h"
#include "core/ScanJob.h"
#include "core/Tag.h"
#include "imagefile/KelIFDriver.h"
#include "imagefile/KelIFEnvironment.h"
#include "proxy/NativeDriver.h"
#include "support/TempFolder.h"

#include <filewriter/filewriter_tags.h>
#include <keltiffn/keltiffn.h>
#include <virtualscanner/virtualscanner_tags.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace Kelvane::Drivers {
namespace {

constexpr int32_t kDpi = 100;

std::shared_ptr<ITag> Long(int32_t tag, int32_t value) { return std::make_shared<Tag<int32_t>>(TagId(tag), value); }

// The mean difference of the samples of two pages of the same format.
double MeanError(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    double sum = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0.0 : sum / double(a.size());
}

class FileDriverPipeline : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR, 1); }

    void SetUp() override {
        setenv("KELVANE_CONFIG", (folder / "keldflt.ini").c_str(), 1);
        unsetenv(VS_DEVICES_ENVIRONMENT);  // the scanner's one built-in device
        // PDF pages come back at the resolution they were scanned with, in their own format; the
        // process's environment is left as it was found.
        m_PdfRendering = KelIFEnvironment::Instance().PDFRendering();
        m_JpegInTiff = KelIFEnvironment::Instance().EnableJpegInTiffCompression();
        KelIFEnvironment::Instance().SetTag(TagInt(TagId(KEL_IF_ENVTAG_PDF_RENDERING), KEL_IF_PDF_RENDER_GRAY8));
        KelIFEnvironment::Instance().SetTag(TagInt(TagId(KEL_IF_ENVTAG_PDF_RESOLUTION), kDpi));
    }

    void TearDown() override {
        KelIFEnvironment::Instance().SetPDFRendering(m_PdfRendering);
        KelIFEnvironment::Instance().SetEnableJpegInTiffCompression(m_JpegInTiff);
    }

    // scanner -> file writer -> collector, linked and initialised.
    struct WriterPipeline {
        std::shared_ptr<NativeDriver> scanner = std::make_shared<NativeDriver>("virtualscanner");
        std::shared_ptr<NativeDriver> writer = std::make_shared<NativeDriver>("filewriter");
        std::shared_ptr<PageCollector> collector = std::make_shared<PageCollector>();
        WriterPipeline() {
            scanner->Link(writer);
            writer->Link(collector);
            scanner->Initialize(KelObject{});
            writer->Initialize(KelObject{});
        }
    };

    // The writer pipeline with its writer bound to `document`; the scanner set to `colorMode`,
    // duplex, `sheets` sheets at kDpi.
    ScanReport ScanInto(KelIFDriver& document, int32_t colorMode, int32_t sheets, int32_t compression = 0) {
        const WriterPipeline pipeline;
        const auto& [scanner, writer, collector] = pipeline;
        scanner->SetTag(Long(VS_TAG_MODEL_NUMBER, 1));  // a model with duplex
        for (const auto& [tag, value] : {std::pair{VS_TAG_DUPLEX, 1}, std::pair{VS_TAG_COLOR_MODE, colorMode},
                                         std::pair{VS_TAG_X_RESOLUTION, kDpi}, std::pair{VS_TAG_Y_RESOLUTION, kDpi},
                                         std::pair{VS_TAG_SHEET_COUNT, sheets}})
            scanner->SetTag(Long(tag, value));
        writer->SetTag(Long(FILEWRITER_TAG_COMPRESSION, compression));
        document.SetupWriteFileDriver(*writer);
        ScanJob job(scanner, collector);
        ScanReport report = job.Run();
        document.UnsubscribeFileDriver(*writer);
        return report;
    }

    // file reader (bound to `document`) -> collector.
    ScanReport ReadFrom(KelIFDriver& document) {
        auto reader = std::make_shared<NativeDriver>("filereader");
        auto collector = std::make_shared<PageCollector>();
        reader->Link(collector);
        reader->Initialize(KelObject{});
        document.SetupReadFileDriver(*reader);
        ScanJob job(reader, collector);
        ScanReport report = job.Run();
        document.UnsubscribeFileDriver(*reader);
        return report;
    }

    Testing::TempFolder folder;
    PDFRenderingSettings m_PdfRendering;
    bool m_JpegInTiff = false;
};

struct RoundTripCase {
    const char* name;
    int32_t colorMode;
    KelFileType fileType;
    int32_t compression;
    double meanError;                              // largest mean difference of a page's samples; 0: pixel for pixel
    int32_t pdfRendering = KEL_IF_PDF_RENDER_RGB;  // how PDF pages are read back
};

class FileDriverRoundTrip : public FileDriverPipeline, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(FileDriverRoundTrip, PagesComeBackAsTheScannerDeliveredThem) {
    const RoundTripCase& test = GetParam();
    KelIFEnvironment& environment = KelIFEnvironment::Instance();
    environment.SetEnableJpegInTiffCompression(test.compression == KEL_IF_COMPRESSION_JPEG);
    environment.SetTag(TagInt(TagId(KEL_IF_ENVTAG_PDF_RENDERING), test.pdfRendering));
    const std::string path = (folder / (test.fileType == KelFileType::Pdf ? "scan.pdf" : "scan.tif")).string();

    KelIFDriver document;
    document.CreateDriver();
    std::vector<int32_t> inserted;
    document.PageInserted.Add([&](KelIFDriver&, const InsertPageEventArgs& e) { inserted.push_back(e.Pos()); });
    document.OpenFile(path, test.fileType, KEL_IF_OPEN_WRITE | KEL_IF_OPEN_CREATE);
    const ScanReport scanned = ScanInto(document, test.colorMode, 2, test.compression);
    ASSERT_EQ(scanned.status, ScanStatus::Completed);
    ASSERT_EQ(scanned.pages.size(), 4u);
    EXPECT_EQ(document.PagesCount(), 4);
    EXPECT_EQ(inserted, (std::vector<int32_t>{0, 1, 2, 3}));
    document.CloseFile();

    document.OpenFile(path, KEL_IF_OPEN_READ);
    const ScanReport read = ReadFrom(document);
    EXPECT_EQ(read.status, ScanStatus::Completed);
    ASSERT_EQ(read.pages.size(), scanned.pages.size());
    for (size_t i = 0; i < read.pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const PageImage& original = *scanned.pages[i];
        const PageImage& copy = *read.pages[i];
        EXPECT_TRUE(original.Complete());
        EXPECT_TRUE(copy.Complete());
        EXPECT_EQ(copy.Width(), original.Width());
        EXPECT_EQ(copy.Height(), original.Height());
        EXPECT_EQ(copy.Format(), original.Format());
        EXPECT_EQ(copy.XResolution(), Rational(kDpi, 1));
        EXPECT_EQ(copy.SheetNumber(), int32_t(i) + 1);  // the reader delivers each page as a sheet
        ASSERT_EQ(copy.Pixels().size(), original.Pixels().size());
        if (test.meanError == 0)
            EXPECT_EQ(copy.Checksum(), original.Checksum());
        else
            EXPECT_LE(MeanError(copy.Pixels(), original.Pixels()), test.meanError);
    }
    EXPECT_NE(read.pages[0]->Checksum(), read.pages[1]->Checksum()) << "front and back differ";
    document.CloseFile();
}

// A failure behind the file writer travels back through both native chains and reaches the job as
// the very exception object the framework driver raised; the document keeps the pages before it.
TEST_F(FileDriverPipeline, AFailureBehindTheWriterReachesTheJobAsItself) {
    KelIFDriver document;
    document.CreateDriver();
    document.OpenFile((folder / "failed.tif").string(), KelFileType::Tiff, KEL_IF_OPEN_WRITE | KEL_IF_OPEN_CREATE);
    const WriterPipeline pipeline;
    const auto& [scanner, writer, collector] = pipeline;
    scanner->SetTag(Long(VS_TAG_SHEET_COUNT, 3));
    document.SetupWriteFileDriver(*writer);
    const KelPaperJamException jam("jammed behind the writer");
    collector->SetPageCompleted([&jam](const std::shared_ptr<PageImage>& page) {
        if (page->SheetNumber() == 2) throw jam;
    });
    ScanJob job(scanner, collector);
    try {
        job.Run();
        ADD_FAILURE() << "the failure was lost";
    } catch (const KelPaperJamException& e) {
        EXPECT_EQ(e.Message(), "jammed behind the writer");  // not one rebuilt from the native code
    }
    EXPECT_EQ(job.Report().status, ScanStatus::Failed);
    // The second page was complete in the writer before the collector failed at its end of zone.
    EXPECT_EQ(document.PagesCount(), 2);

    // Unbound, the writer refuses the next page with its own reason.
    document.UnsubscribeFileDriver(*writer);
    collector->SetPageCompleted({});
    try {
        job.Run();
        ADD_FAILURE() << "a page was written without a document";
    } catch (const KelException& e) {
        EXPECT_EQ(KelErrorNumber(e.ErrCode()), KEL_ERR_NODOCUMENT);
        ASSERT_TRUE(e.DriverDescription());
        EXPECT_EQ(*e.DriverDescription(), "The file writer has no document to write to.");
    }
    EXPECT_EQ(document.PagesCount(), 2);
}

// A file writer whose document was opened to append adds the next batch after the pages a file
// has, for TIFF and PDF alike, and the file keeps its bookmarks.
TEST_F(FileDriverPipeline, ASecondBatchIsAppendedAndTheBookmarksStay) {
    for (const KelFileType fileType : {KelFileType::Tiff, KelFileType::Pdf}) {
        SCOPED_TRACE(ToString(fileType));
        const std::string path = (folder / (fileType == KelFileType::Pdf ? "batch.pdf" : "batch.tif")).string();
        KelIFDriver document;
        document.CreateDriver();
        document.OpenFile(path, fileType, KEL_IF_OPEN_WRITE | KEL_IF_OPEN_CREATE);
        const ScanReport first = ScanInto(document, VS_COLOR_GRAY8, 1);
        document.SetBookmarks({Bookmark("first batch", DestPageLink(0, DestDisplayMode::Fit, 0, {}))});
        document.CloseFile();

        document.OpenFile(path, fileType, KEL_IF_OPEN_WRITE | KEL_IF_OPEN_APPEND);
        EXPECT_EQ(document.PagesCount(), 2);
        const ScanReport second = ScanInto(document, VS_COLOR_GRAY8, 1);
        EXPECT_EQ(document.PagesCount(), 4);
        document.CloseFile();

        document.OpenFile(path, KEL_IF_OPEN_READ);
        const ScanReport read = ReadFrom(document);
        ASSERT_EQ(read.pages.size(), 4u);
        EXPECT_EQ(read.pages[0]->Checksum(), first.pages[0]->Checksum());
        EXPECT_EQ(read.pages[3]->Checksum(), second.pages[1]->Checksum());
        const std::vector<Bookmark> bookmarks = document.GetBookmarks();
        ASSERT_EQ(bookmarks.size(), 1u);
        EXPECT_EQ(bookmarks[0].Title(), "first batch");
        document.CloseFile();
    }
}

// A writer holds the document it was given: ending the image-file driver (CloseDriver, or destroying
// it) while the writer is bound leaves the file open for the writer, and the writer's letting go
// finishes the file with every page.
class EndingTheDocumentUnderABoundWriter : public FileDriverPipeline, public ::testing::WithParamInterface<bool> {};

TEST_P(EndingTheDocumentUnderABoundWriter, LeavesTheFileToTheWriterUntilItLetsGo) {
    const bool destroyed = GetParam();
    const std::string path = (folder / "bound.tif").string();
    {
        auto document = std::make_unique<KelIFDriver>();
        document->CreateDriver();
        document->OpenFile(path, KelFileType::Tiff, KEL_IF_OPEN_WRITE | KEL_IF_OPEN_CREATE);
        const WriterPipeline pipeline;
        const auto& [scanner, writer, collector] = pipeline;
        scanner->SetTag(Long(VS_TAG_SHEET_COUNT, 3));
        document->SetupWriteFileDriver(*writer);
        if (destroyed)
            document.reset();
        else
            document->CloseDriver();
        ScanJob job(scanner, collector);
        EXPECT_EQ(job.Run().status, ScanStatus::Completed);
        EXPECT_EQ(job.Report().pages.size(), 3u);
        if (!destroyed) document->UnsubscribeFileDriver(*writer);
    }
    KelIFDriver reader;
    reader.CreateDriver();
    reader.OpenFile(path, KEL_IF_OPEN_READ);
    EXPECT_EQ(reader.PagesCount(), 3);
}

INSTANTIATE_TEST_SUITE_P(ByCloseOrDestruction, EndingTheDocumentUnderABoundWriter, ::testing::Bool());

// JPEG in TIFF is lossy: quality 90 keeps a page within a mean difference of 1 per sample.
INSTANTIATE_TEST_SUITE_P(
    Table, FileDriverRoundTrip,
    ::testing::Values(RoundTripCase{"BilevelTiff", VS_COLOR_BILEVEL, KelFileType::Tiff, 0, 0},
                      RoundTripCase{"Gray4Tiff", VS_COLOR_GRAY4, KelFileType::Tiff, 0, 0},
                      RoundTripCase{"Gray8Tiff", VS_COLOR_GRAY8, KelFileType::Tiff, 0, 0},
                      RoundTripCase{"RgbTiff", VS_COLOR_RGB24, KelFileType::Tiff, KEL_IF_COMPRESSION_DEFLATE, 0},
                      RoundTripCase{"Gray8JpegInTiff", VS_COLOR_GRAY8, KelFileType::Tiff, KEL_IF_COMPRESSION_JPEG, 1.0},
                      RoundTripCase{"RgbJpegInTiff", VS_COLOR_RGB24, KelFileType::Tiff, KEL_IF_COMPRESSION_JPEG, 1.0},
                      RoundTripCase{"BilevelPdf", VS_COLOR_BILEVEL, KelFileType::Pdf, 0, 0,
                                    KEL_IF_PDF_RENDER_BILEVEL_BLACK0},
                      RoundTripCase{"Gray4Pdf", VS_COLOR_GRAY4, KelFileType::Pdf, 0, 0, KEL_IF_PDF_RENDER_GRAY4},
                      RoundTripCase{"Gray8Pdf", VS_COLOR_GRAY8, KelFileType::Pdf, 0, 0, KEL_IF_PDF_RENDER_GRAY8},
                      RoundTripCase{"RgbPdf", VS_COLOR_RGB24, KelFileType::Pdf, 0, 0, KEL_IF_PDF_RENDER_RGB}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace Kelvane::Drivers
