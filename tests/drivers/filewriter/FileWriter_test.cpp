// The file writer in a chain behind the virtual scanner, and the round trip of what it wrote
// through the file reader: every colour format in TIFF and PDF, lossless compressions pixel for
// pixel (PDF pages rendered at their resolution into their format), JPEG within
// a mean difference of at most 1 per sample (quality 90; scanned text has sharp edges).
#include "filewriter/FileDriverFixture.h"

#include <filewriter/filewriter_tags.h>

#include <algorithm>
#include <cstdlib>

namespace filedrivers {
namespace {

// The fields are filled by position in the table below; `name` becomes part of the test's name and
// must be unique there.
struct RoundTripCase {
    const char* name;
    int32_t colorMode;
    int32_t fileType;
    const char* extension;
    int32_t compression;
    double meanError;                           // largest mean difference of the samples of a page; 0: pixel for pixel
    int32_t rendering = KEL_IF_PDF_RENDER_RGB;  // how a PDF page is read back
};

class ScanWriteRead : public FileDriverTest, public ::testing::WithParamInterface<RoundTripCase> {};

// The mean difference of the samples of two 8-bit pages.
double MeanError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    // Stops at the shorter page, while the division below uses the size of `a`; the caller
    // therefore asserts equal sizes first. For {10, 20} against {11, 20} the sum is 1 and the mean
    // 0.5.
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0.0 : sum / double(a.size());
}

// Scans three sheets through the writer into a document, reads the file back through the reader
// and compares the two batches. The sink stands behind the writer in the first chain and behind
// the reader in the second, so both batches are recorded in the same way.
TEST_P(ScanWriteRead, PagesComeBackAsTheScannerDeliveredThem) {
    const RoundTripCase& test = GetParam();
    SetUpScanner(test.colorMode, 3);
    if (test.compression == KEL_IF_COMPRESSION_JPEG) {
        ASSERT_EQ(KelIFEnvShowSaveFormat(m_Documents.Env(), test.fileType, KEL_IF_CF_ANY, KEL_IF_COMPRESSION_JPEG), 0);
    }
    const std::string path = m_Dir.File(std::string("scan.") + test.extension);
    int32_t code = 0;
    const KelIFDocRef doc = m_Documents.Open(path, KEL_IF_OPEN_CREATE, code, test.fileType);
    ASSERT_EQ(code, 0);
    Notifications notifications;
    // The table points at `notifications`, which is declared outside the writer's scope because
    // the document may report inserts until it is closed.
    const KelIFNotifyStruct table = notifications.Table();
    ASSERT_EQ(KelIFSetNotifyFns(doc, &table), 0);

    Batch scanned;
    {
        keldflt::LoadedDriver writer("filewriter");
        ASSERT_EQ(writer.Code(), 0);
        // The document is bound through a pointer to its handle, so the value is checked
        // afterwards to be the one passed in.
        intptr_t slot = doc;
        ASSERT_EQ(KelDrvCreateIF(writer.Get(), &slot, 1), 0);
        EXPECT_EQ(slot, doc);
        ASSERT_EQ(KelTagSetLong(writer.Get(), FILEWRITER_TAG_COMPRESSION, 0, test.compression), 0);
        ASSERT_EQ(KelDrvLink(Scanner(), writer.Get()), 0);
        ASSERT_EQ(KelDrvLink(writer.Get(), m_Sink.Get()), 0);
        scanned = ScanFrom(Scanner());
        // The scanner belongs to the fixture and outlives the writer. Linking it to the sink again
        // takes the writer out of the chain before the writer is unloaded; without this the
        // scanner would stay linked to a driver that is gone.
        ASSERT_EQ(KelDrvLink(Scanner(), m_Sink.Get()), 0);
    }
    ASSERT_EQ(scanned.pages.size(), 3u);
    // Each page is reported once, at the position after the one before: the writer appends and
    // does not insert in front.
    EXPECT_EQ(notifications.inserted, (std::vector<int32_t>{0, 1, 2}));
    // Closed before the same path is opened for reading, so that the reader sees the finished
    // file.
    ASSERT_EQ(KelIFDocClose(doc), 0);

    // PDF pages are rendered back at the resolution they were scanned with, into their format.
    const KeltListRef settings = KelIFEnvGetTags(m_Documents.Env(), 0);
    for (const auto& [tag, value] :
         {std::pair{KEL_IF_ENVTAG_PDF_RENDERING, test.rendering}, std::pair{KEL_IF_ENVTAG_PDF_RESOLUTION, 100}}) {
        const KeltTagRef setting = KeltListFind(settings, tag);
        ASSERT_EQ(KeltTagSetData(setting, 0, KELT_LONG, 1, &value), 0);
    }
    const KelIFDocRef back = m_Documents.Open(path, KEL_IF_OPEN_READ, code);
    ASSERT_EQ(code, 0);
    keldflt::LoadedDriver reader("filereader");
    ASSERT_EQ(reader.Code(), 0);
    ASSERT_EQ(KelTagSetLong(reader.Get(), KEL_TAG_IF_DOCUMENT, 0, back), 0);
    ASSERT_EQ(KelDrvLink(reader.Get(), m_Sink.Get()), 0);
    const Batch read = ScanFrom(reader.Get());
    EXPECT_EQ(read.failure, 0);
    // Asserted because the loop uses one index for both batches.
    ASSERT_EQ(read.pages.size(), scanned.pages.size());
    for (size_t i = 0; i < read.pages.size(); ++i) {
        const auto& original = scanned.pages[i];
        const auto& copy = read.pages[i];
        for (const int32_t tag :
             {TAG_IMAGE_WIDTH, TAG_IMAGE_LENGTH, TAG_BITS_PER_SAMPLE, TAG_SAMPLES_PER_PIXEL, TAG_PHOTOMETRIC})
            EXPECT_EQ(copy.Long(tag), original.Long(tag)) << "tag " << tag << " of page " << i;
        EXPECT_EQ(copy.rationals.at(TAG_X_RESOLUTION).numerator, 100);
        // The reader numbers its sheets from 1, so page 0 arrives as sheet 1.
        EXPECT_EQ(copy.StackSheet(), int32_t(i) + 1);
        // Different sizes end the test here, before a comparison that would ignore the surplus
        // bytes.
        ASSERT_EQ(copy.bytes.size(), original.bytes.size());
        if (test.meanError == 0)
            EXPECT_TRUE(copy.bytes == original.bytes) << "page " << i;
        else
            EXPECT_LE(MeanError(copy.bytes, original.bytes), test.meanError) << "page " << i;
    }
}

// The two zeros at the end of a row such as BilevelTiff are the compression and the allowed error,
// so its bytes must match exactly. The JPEG rows are the ones that allow a mean error, 1.0. A PDF
// row names the rendering that matches its colour mode, because a page rendered in another format
// would differ in bits or samples per pixel and fail the tag comparison.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanWriteRead,
    ::testing::Values(
        RoundTripCase{"BilevelTiff", VS_COLOR_BILEVEL, KEL_IF_FILETYPE_TIFF, "tif", 0, 0},
        RoundTripCase{"Gray4Tiff", VS_COLOR_GRAY4, KEL_IF_FILETYPE_TIFF, "tif", 0, 0},
        RoundTripCase{"Gray8Tiff", VS_COLOR_GRAY8, KEL_IF_FILETYPE_TIFF, "tif", 0, 0},
        RoundTripCase{"RgbTiff", VS_COLOR_RGB24, KEL_IF_FILETYPE_TIFF, "tif", KEL_IF_COMPRESSION_DEFLATE, 0},
        RoundTripCase{"Gray8JpegInTiff", VS_COLOR_GRAY8, KEL_IF_FILETYPE_TIFF, "tif", KEL_IF_COMPRESSION_JPEG, 1.0},
        RoundTripCase{"RgbJpegInTiff", VS_COLOR_RGB24, KEL_IF_FILETYPE_TIFF, "tif", KEL_IF_COMPRESSION_JPEG, 1.0},
        RoundTripCase{"BilevelPdf", VS_COLOR_BILEVEL, KEL_IF_FILETYPE_PDF, "pdf", 0, 0,
                      KEL_IF_PDF_RENDER_BILEVEL_BLACK0},
        RoundTripCase{"Gray4Pdf", VS_COLOR_GRAY4, KEL_IF_FILETYPE_PDF, "pdf", 0, 0, KEL_IF_PDF_RENDER_GRAY4},
        RoundTripCase{"Gray8Pdf", VS_COLOR_GRAY8, KEL_IF_FILETYPE_PDF, "pdf", 0, 0, KEL_IF_PDF_RENDER_GRAY8},
        RoundTripCase{"RgbPdf", VS_COLOR_RGB24, KEL_IF_FILETYPE_PDF, "pdf", 0, 0, KEL_IF_PDF_RENDER_RGB}),
    [](const auto& param) { return std::string(param.param.name); });

// Goes through the refusals first and binds the document last, so the final success also shows
// that the refused calls left the writer usable.
TEST_F(FileDriverTest, DocumentIsBoundOnlyByHandleAndToAFileDriver) {
    keldflt::LoadedDriver writer("filewriter");
    ASSERT_EQ(writer.Code(), 0);
    intptr_t unknown = 0x7fff1234;
    // A number that is no document is told apart from a missing pointer: the first is a bad
    // handle, the second a bad parameter.
    EXPECT_EQ(KelDrvCreateIF(writer.Get(), &unknown, 1), KEL_ERR_HANDLE);
    EXPECT_EQ(KelDrvCreateIF(writer.Get(), nullptr, 1), KEL_ERR_PARAM);
    int32_t code = 0;
    intptr_t doc = m_Documents.Open(m_Dir.File("bound.tif"), KEL_IF_OPEN_CREATE, code);
    ASSERT_EQ(code, 0);
    // The document is valid here, so the refusal can only be due to the count of 0.
    EXPECT_EQ(KelDrvCreateIF(writer.Get(), &doc, 0), KEL_ERR_PARAM);
    EXPECT_EQ(KelDrvCreateIF(nullptr, &doc, 1), KEL_ERR_HANDLE);
    // The scanner is a working driver without a document tag. The answer is therefore the packed
    // one of an unknown tag, not a handle error.
    EXPECT_EQ(KelDrvCreateIF(Scanner(), &doc, 1), KEL_PACKED(KEL_ERR_BADTAG));
    EXPECT_EQ(KelDrvCreateIF(writer.Get(), &doc, 1), 0);
    intptr_t bound = 0;
    EXPECT_EQ(KelTagGetLong(writer.Get(), KEL_TAG_IF_DOCUMENT, 0, &bound), 0);
    EXPECT_EQ(bound, doc);
}

// Walks the chain by hand, since the test needs the exact message that fails. Stack, page and zone
// all start without a document; the start of data is the first message that is refused.
TEST_F(FileDriverTest, WriterWithoutDocumentRefusesThePageWithItsReason) {
    SetUpScanner(VS_COLOR_GRAY8, 1);
    keldflt::LoadedDriver writer("filewriter");
    ASSERT_EQ(KelDrvLink(Scanner(), writer.Get()), 0);
    KelDrvHandle stack{}, page{}, zone{};
    ASSERT_EQ(KelDrvSend(Scanner(), KEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack)), 0);
    ASSERT_EQ(KelDrvSend(&stack, KEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&page)), 0);
    ASSERT_EQ(KelDrvSend(&page, KEL_DRV_START_ZONE, 0, reinterpret_cast<intptr_t>(&zone)), 0);
    const int32_t answer = KelDrvSend(&zone, KEL_DRV_START_DATA, 0, 0);
    EXPECT_EQ(KelErrorNumber(answer), KEL_ERR_NODOCUMENT);
    char text[256] = {};
    // The detail part of the answer selects the text, and the writer is asked for it because the
    // refusal is its own, although the answer came back through the scanner's zone.
    EXPECT_GE(KelDrvGetError(nullptr, writer.Get(), KEL_DETAIL_QUERY(KelErrorDetail(answer)), text, sizeof text), 0);
    EXPECT_STREQ(text, "The file writer has no document to write to.");
    // Unwinds from the zone outwards. The answers are not checked, because after the refusal these
    // messages only serve to close what was opened.
    KelDrvSend(&zone, KEL_DRV_END_ZONE, 0, 0);
    KelDrvSend(&page, KEL_DRV_END_PAGE, 0, 0);
    KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0);
    // Takes the writer out of the chain before it goes out of scope, as the scanner outlives it.
    ASSERT_EQ(KelDrvLink(Scanner(), m_Sink.Get()), 0);
}

}  // namespace
}  // namespace filedrivers
