// PDF documents: pages of every colour format written as images and read back rendered at the
// environment's settings, the files accepted by qpdf and poppler's tools, and bookmark trees kept
// as the PDF outline.
#include "BookmarkTrees.h"
#include "KeltiffnTestSupport.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <iterator>
#include <cstdlib>
#include <string>

using namespace Kelvane::Testing;

namespace {

// Writes PDF files into a temporary folder, releases the document, then opens the file anew and
// compares what comes back with the pages and bookmarks that went in. Rendering mode, resolution
// and resolution detection are tags of the environment, so they are set before a document is
// opened for reading. Expected pixels come from the written page, converted first where the
// rendering changes their form. Command-line tools give a second opinion, and a check is left out
// when its tool is not installed.
struct PdfCase {
    const char* name;
    uint16_t samples, bits, photometric;
    int32_t compression;
    int32_t rendering;  // KEL_IF_ENVTAG_PDF_RENDERING that gives the page back
};

// Output of a shell command and whether it succeeded; no output when the tool is missing.
bool RunTool(const std::string& command, std::string& output) {
    // Callers pass the same string to several commands, so text from an earlier one must not end
    // up in a later message or search.
    output.clear();
    // Standard error joins standard output, so a tool's complaint reaches the text that a failed
    // expectation prints.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return false;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // The wait status is 0 only when the shell ended normally with exit code 0. A command the
    // shell can't find ends with another code and so counts as failed.
    return ::pclose(pipe) == 0;
}

// A file that can't be opened gives an empty vector, the same as an empty file. Binary mode keeps
// line ends as they are stored.
std::vector<uint8_t> FileBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The shell's own lookup answers this through its exit code, so the tool itself is not started.
bool HasTool(const char* tool) {
    std::string ignored;
    return RunTool(std::string("command -v ") + tool, ignored);
}

// qpdf finds no fault in the file, and pdfinfo (when `pages` is given) counts that many pages; a
// tool that is not installed is left out.
void ExpectPdfToolsAccept(const std::string& name, std::optional<int> pages = std::nullopt) {
    std::string output;
    if (HasTool("qpdf")) {
        EXPECT_TRUE(RunTool("qpdf --check '" + name + "'", output)) << output;
    }
    if (pages && HasTool("pdfinfo")) {
        EXPECT_TRUE(RunTool("pdfinfo '" + name + "'", output)) << output;
        // The number is read from just behind the six characters of the label, and atoi skips the
        // blanks before it: "Pages:   2" gives 2. The assertion must come first, since an offset
        // built on npos would point nowhere useful. It leaves only this helper; the calling test
        // goes on.
        const size_t pagesLine = output.find("Pages:");
        ASSERT_NE(pagesLine, std::string::npos) << output;
        EXPECT_EQ(std::atoi(output.c_str() + pagesLine + 6), *pages) << output;
    }
}

// The pixels a rendering gives for `page`: grey 4 spread to 8 bits, white-is-zero bilevel inverted.
std::vector<uint8_t> Rendered(const TestPage& page) {
    std::vector<uint8_t> pixels = page.pixels;
    if (page.bits == 4) {
        pixels.clear();
        for (uint32_t y = 0; y < page.length; ++y)
            for (uint32_t x = 0; x < page.width; ++x) {
                // Rows start on whole bytes and the left pixel sits in the high half. Multiplying
                // by 17 maps 0..15 onto 0..255: byte 0xA3 gives 10 * 17 = 170, then 3 * 17 = 51.
                // With an odd width the last low half is padding and is not read.
                const uint8_t byte = page.pixels[y * page.RowBytes() + x / 2];
                pixels.push_back(static_cast<uint8_t>(((x % 2 == 0) ? byte >> 4 : byte & 15) * 17));
            }
    } else if (page.bits == 1 && page.photometric == 0) {
        TestPage inverted = page;
        for (uint8_t& byte : inverted.pixels) byte = static_cast<uint8_t>(~byte);
        // Bits past the width stay 0.
        const size_t used = page.width % 8;
        // A width of 203 uses 3 bits of the last byte: 0xFF << 5, cut to 8 bits, is 0xE0 and keeps
        // the top three. A width divisible by 8 must skip this, because a shift by 8 would leave a
        // mask of 0 and wipe eight real pixels.
        if (used != 0)
            for (uint32_t y = 0; y < page.length; ++y)
                inverted.pixels[y * page.RowBytes() + page.RowBytes() - 1] &= static_cast<uint8_t>(0xFF << (8 - used));
        pixels = inverted.pixels;
    }
    // Grey 8, colour and black-is-zero bilevel pages arrive here as the unchanged copy made at the
    // top.
    return pixels;
}

// GoogleTest builds a new fixture object for each row of the table, so a row starts with its own
// environment object and folder and doesn't build on the settings of the row before.
class PdfPages : public ::testing::TestWithParam<PdfCase> {
protected:
    TestEnvironment m_Env;
    TempFolder m_Folder;
};

TEST_P(PdfPages, ComeBackRenderedAtTheirResolutionAndOtherToolsReadTheFile) {
    const PdfCase& test = GetParam();
    const std::string name = (m_Folder.Path() / "pages.pdf").string();
    std::vector<TestPage> pages;
    // The pages are 203 x 97 and 219 x 98. Different sizes expose swapped pages, and widths that
    // are odd and not divisible by 8 leave a partly used last byte in the 1-bit and 4-bit rows.
    for (uint32_t seed = 0; seed < 2; ++seed)
        pages.push_back(TestPage::Make(203 + seed * 16, 97 + seed, test.samples, test.bits, test.photometric,
                                       test.compression, seed));
    KelIFDocRef doc = 0;
    ASSERT_EQ(OpenDocument(m_Env.Get(), name, KEL_IF_OPEN_CREATE, doc), 0) << ErrorText(doc);
    for (const TestPage& page : pages) ASSERT_EQ(WritePage(doc, page), 0) << ErrorText(doc);
    // The error text is fetched through the document handle, so it can be asked for here but no
    // longer once the handle is freed.
    ASSERT_EQ(KelIFDocClose(doc), 0) << ErrorText(doc);
    ASSERT_EQ(KelIFFree(doc), 0);

    ExpectPdfToolsAccept(name, 2);
    std::string output;
    // Only the exit code counts here; the images pdftoppm leaves in the folder are not compared
    // with anything.
    if (HasTool("pdftoppm")) {
        EXPECT_TRUE(
            RunTool("pdftoppm -r 300 -gray '" + name + "' '" + (m_Folder.Path() / "page").string() + "'", output))
            << output;
    }

    // Rendered at the resolution the pages were written with, or at the one each page's image has.
    for (const int32_t detect : {0, 1}) {
        const KeltListRef settings = KelIFEnvGetTags(m_Env.Get(), 0);
        SetLong(settings, KEL_IF_ENVTAG_PDF_RENDERING, test.rendering);
        // With detection on, the fixed value is deliberately wrong. If it were used all the same,
        // a page 203 pixels wide at 300 dpi would come back about 203 * 72 / 300 = 49 pixels wide
        // and the size checks would fail.
        SetLong(settings, KEL_IF_ENVTAG_PDF_RESOLUTION, detect != 0 ? 72 : 300);
        SetLong(settings, KEL_IF_ENVTAG_PDF_DETECT_DPI, detect);
        ASSERT_EQ(OpenDocument(m_Env.Get(), name, KEL_IF_OPEN_READ, doc), 0) << ErrorText(doc);
        EXPECT_EQ(GetLong(KelIFDocTags(doc), KEL_IF_TAG_FILE_TYPE), KEL_IF_FILETYPE_PDF);
        ASSERT_EQ(KelIFDocPageCount(doc), 2);
        for (size_t i = 0; i < pages.size(); ++i) {
            int32_t code = 0;
            const TestPage back = ReadPage(doc, static_cast<int32_t>(i), code);
            ASSERT_EQ(code, 0) << ErrorText(doc);
            EXPECT_EQ(back.width, pages[i].width);
            EXPECT_EQ(back.length, pages[i].length);
            // Comparing inside EXPECT_TRUE keeps a mismatch to one short line instead of a dump of
            // pixel values.
            EXPECT_TRUE(back.pixels == Rendered(pages[i])) << "page " << i << ", detect " << detect;
        }
        EXPECT_EQ(KelIFFree(doc), 0);
    }
}

// The last column is 2 for bilevel, 1 for grey and 0 for colour. Both bilevel polarities share one
// rendering, which is why the white-is-zero row is expected inverted. The names become part of the
// test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PdfPages,
                         ::testing::Values(PdfCase{"BilevelWhiteIsZeroG4", 1, 1, 0, KEL_IF_COMPRESSION_CCITT_G4, 2},
                                           PdfCase{"BilevelBlackIsZeroG4", 1, 1, 1, KEL_IF_COMPRESSION_CCITT_G4, 2},
                                           PdfCase{"BilevelFlate", 1, 1, 1, KEL_IF_COMPRESSION_DEFLATE, 2},
                                           PdfCase{"Gray4", 1, 4, 1, KEL_IF_COMPRESSION_DEFLATE, 1},
                                           PdfCase{"Gray8", 1, 8, 1, KEL_IF_COMPRESSION_DEFLATE, 1},
                                           PdfCase{"Rgb", 3, 8, 2, KEL_IF_COMPRESSION_DEFLATE, 0}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PdfBookmarks, TreeOfHundredsOfItemsIsTheOutlineAndComesBack) {
    TestEnvironment env;
    TempFolder folder;
    const std::string name = (folder.Path() / "outline.pdf").string();
    // Both roots belong to the test and outlive the documents they are attached to: the written
    // tree is described again after its document is gone.
    Root written, read;
    BuildTree(written.handle, 300, 2);
    int32_t code = 0;
    KelIFDocRef doc = NewDocumentWithRoot(env.Get(), name, KEL_IF_OPEN_CREATE, written.handle, code);
    ASSERT_EQ(code, 0) << ErrorText(doc);
    ASSERT_EQ(WritePage(doc, TestPage::Make(100, 80, 1, 8, 1, KEL_IF_COMPRESSION_DEFLATE, 0)), 0);
    ASSERT_EQ(WritePage(doc, TestPage::Make(100, 80, 1, 8, 1, KEL_IF_COMPRESSION_DEFLATE, 1)), 0);
    ASSERT_EQ(KelIFDocClose(doc), 0) << ErrorText(doc);
    ASSERT_EQ(KelIFFree(doc), 0);
    ExpectPdfToolsAccept(name);

    // The root handed over here starts without items; opening the file for reading has to fill it
    // from the outline.
    doc = NewDocumentWithRoot(env.Get(), name, KEL_IF_OPEN_READ, read.handle, code);
    ASSERT_EQ(code, 0) << ErrorText(doc);
    EXPECT_TRUE(Describe(read.handle) == Describe(written.handle));
    EXPECT_EQ(KelIFFree(doc), 0);
}

// Appending is an incremental update: the file's bytes stay as they were, the new pages and the
// whole outline follow them, and every reader sees all pages; a second append builds on the first.
TEST(PdfAppend, AddsPagesAfterTheFilesOwnBytesAndKeepsTheOutline) {
    TestEnvironment env;
    TempFolder folder;
    const std::string name = (folder.Path() / "append.pdf").string();
    // The final check calls this again with the same seed for its expected pixels, so equal seeds
    // must give equal pages.
    const auto page = [](uint32_t seed) {
        return TestPage::Make(90 + seed, 60, 1, 8, 1, KEL_IF_COMPRESSION_DEFLATE, seed);
    };
    // Page number 0 gets the title "page 1". The title has room for one digit, so page numbers 0
    // to 8 work. An assertion that fails in here ends only the lambda, not the test around it.
    const auto addBookmark = [](KelBookmarkRef root, int32_t pageNumber) {
        int32_t index = 0;
        ASSERT_EQ(KelBookmarkAddItem(root, &index), 0);
        KelBookmarkRef item = 0;
        ASSERT_EQ(KelBookmarkGetItem(root, index, &item), 0);
        const std::u16string title = u"page " + std::u16string(1, char16_t(u'1' + pageNumber));
        ASSERT_EQ(KelBookmarkSetTitle(item, title.c_str()), 0);
        const KelLinkDestPage link{pageNumber, 1, 0, {}};
        ASSERT_EQ(KelBookmarkSetLinkDestPage(item, &link), 0);
    };
    {
        // The block ends the life of this root before the appends begin, so the older bookmarks
        // can reach the later outline only through the file.
        Root root;
        addBookmark(root.handle, 0);
        addBookmark(root.handle, 1);
        int32_t code = 0;
        const KelIFDocRef doc = NewDocumentWithRoot(env.Get(), name, KEL_IF_OPEN_CREATE, root.handle, code);
        ASSERT_EQ(code, 0) << ErrorText(doc);
        ASSERT_EQ(WritePage(doc, page(0)), 0) << ErrorText(doc);
        ASSERT_EQ(WritePage(doc, page(1)), 0) << ErrorText(doc);
        ASSERT_EQ(KelIFDocClose(doc), 0) << ErrorText(doc);
        ASSERT_EQ(KelIFFree(doc), 0);
    }
    const std::vector<uint8_t> original = FileBytes(name);
    // Before each pass the file holds exactly `added` pages, so the same number is also the index
    // of the page about to be written. The passes take the file from 2 to 3 and from 3 to 4 pages.
    for (uint32_t added = 2; added < 4; ++added) {
        Root root;
        int32_t code = 0;
        const KelIFDocRef doc =
            NewDocumentWithRoot(env.Get(), name, KEL_IF_OPEN_WRITE | KEL_IF_OPEN_APPEND, root.handle, code);
        ASSERT_EQ(code, 0) << ErrorText(doc);
        EXPECT_EQ(KelIFDocPageCount(doc), int32_t(added));
        // The bookmark goes in after the open, behind those read from the file, and points at a
        // page that is written only in the next step.
        addBookmark(root.handle, int32_t(added));
        ASSERT_EQ(WritePage(doc, page(added)), 0) << ErrorText(doc);
        EXPECT_EQ(KelIFDocPageCount(doc), int32_t(added) + 1);
        ASSERT_EQ(KelIFDocClose(doc), 0) << ErrorText(doc);
        ASSERT_EQ(KelIFFree(doc), 0);
    }
    const std::vector<uint8_t> appended = FileBytes(name);
    // The comparison below walks the full length of the original through the new bytes, so a
    // shorter file has to stop the test first.
    ASSERT_GT(appended.size(), original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), appended.begin())) << "the file's bytes stay";

    ExpectPdfToolsAccept(name, 4);
    SetLong(KelIFEnvGetTags(env.Get(), 0), KEL_IF_ENVTAG_PDF_RENDERING, KEL_IF_PDF_RENDER_GRAY8);
    SetLong(KelIFEnvGetTags(env.Get(), 0), KEL_IF_ENVTAG_PDF_DETECT_DPI, 1);
    Root read;
    int32_t code = 0;
    const KelIFDocRef back = NewDocumentWithRoot(env.Get(), name, KEL_IF_OPEN_READ, read.handle, code);
    ASSERT_EQ(code, 0) << ErrorText(back);
    ASSERT_EQ(KelIFDocPageCount(back), 4);
    for (uint32_t i = 0; i < 4; ++i) {
        const TestPage pixels = ReadPage(back, int32_t(i), code);
        ASSERT_EQ(code, 0) << ErrorText(back);
        EXPECT_TRUE(pixels.pixels == page(i).pixels) << "page " << i;
    }
    const std::string outline = Describe(read.handle);
    // One semicolon is expected per bookmark: two from the first save and one from each append. An
    // outline that was lost or written twice would change the count.
    EXPECT_EQ(std::count(outline.begin(), outline.end(), ';'), 4) << outline;
    for (const char* link : {":0,1,", ":1,1,", ":2,1,", ":3,1,"})  // page, then display mode
        EXPECT_NE(outline.find(link), std::string::npos) << outline;
    EXPECT_EQ(KelIFFree(back), 0);
}

// Page edits copy the pages of a PDF as the file holds them: whatever the rendering settings, the
// pages that stay keep their format, size and pixels.
TEST(PdfEdits, KeepThePagesAsTheFileHoldsThem) {
    TestEnvironment env;
    TempFolder folder;
    const std::string name = (folder.Path() / "edited.pdf").string();
    const std::vector<TestPage> pages = {TestPage::Make(203, 97, 1, 1, 0, KEL_IF_COMPRESSION_CCITT_G4, 0),
                                         TestPage::Make(120, 80, 1, 8, 1, KEL_IF_COMPRESSION_DEFLATE, 1),
                                         TestPage::Make(64, 48, 3, 8, 2, KEL_IF_COMPRESSION_DEFLATE, 2)};
    KelIFDocRef doc = 0;
    ASSERT_EQ(OpenDocument(env.Get(), name, KEL_IF_OPEN_CREATE, doc), 0) << ErrorText(doc);
    for (const TestPage& page : pages) ASSERT_EQ(WritePage(doc, page), 0) << ErrorText(doc);
    ASSERT_EQ(KelIFDocClose(doc), 0) << ErrorText(doc);
    ASSERT_EQ(KelIFFree(doc), 0);

    const KeltListRef settings = KelIFEnvGetTags(env.Get(), 0);
    // Were the edits to render the pages anew, these settings would turn the colour page grey and
    // change the sizes, which the checks after reopening would show.
    SetLong(settings, KEL_IF_ENVTAG_PDF_RENDERING, KEL_IF_PDF_RENDER_GRAY8);  // not what the pages are
    SetLong(settings, KEL_IF_ENVTAG_PDF_RESOLUTION, 50);
    SetLong(settings, KEL_IF_ENVTAG_PDF_DETECT_DPI, 0);
    ASSERT_EQ(OpenDocument(env.Get(), name, KEL_IF_OPEN_READ, doc), 0) << ErrorText(doc);
    // Moving the last page to the front turns the order 0, 1, 2 into 2, 0, 1. Deleting position 2
    // then removes the grey page, original index 1.
    ASSERT_EQ(KelIFDocPageMove(doc, 2, 2, 0), 0) << ErrorText(doc);
    ASSERT_EQ(KelIFDocPageDelete(doc, 2, 2), 0) << ErrorText(doc);  // left: the colour page, the bilevel one
    // There is no separate close, yet the checks below reopen the file, so the edits have to be in
    // it by the time this returns.
    ASSERT_EQ(KelIFFree(doc), 0);
    ExpectPdfToolsAccept(name);

    SetLong(settings, KEL_IF_ENVTAG_PDF_DETECT_DPI, 1);
    const std::pair<size_t, int32_t> kept[] = {{2, KEL_IF_PDF_RENDER_RGB}, {0, KEL_IF_PDF_RENDER_BILEVEL_BLACK0}};
    // `i` is the position in the edited file, `original` the index in the list that was written.
    // The document is opened again for each page because the two need different renderings.
    for (size_t i = 0; i < std::size(kept); ++i) {
        const auto& [original, rendering] = kept[i];
        SetLong(settings, KEL_IF_ENVTAG_PDF_RENDERING, rendering);
        ASSERT_EQ(OpenDocument(env.Get(), name, KEL_IF_OPEN_READ, doc), 0) << ErrorText(doc);
        ASSERT_EQ(KelIFDocPageCount(doc), 2);
        int32_t code = 0;
        const TestPage back = ReadPage(doc, int32_t(i), code);
        ASSERT_EQ(code, 0) << ErrorText(doc);
        EXPECT_EQ(back.width, pages[original].width);
        EXPECT_TRUE(back.pixels == Rendered(pages[original])) << "page " << i;
        ASSERT_EQ(KelIFFree(doc), 0);
    }
}

// A PDF made otherwise (here: cross-reference streams) is refused with its reason and not touched.
TEST(PdfAppend, AFileOfAnotherMakeIsRefusedUntouched) {
    if (!HasTool("qpdf")) GTEST_SKIP() << "qpdf makes the file";
    TestEnvironment env;
    TempFolder folder;
    const std::string ours = (folder.Path() / "ours.pdf").string();
    const std::string other = (folder.Path() / "other.pdf").string();
    KelIFDocRef doc = 0;
    ASSERT_EQ(OpenDocument(env.Get(), ours, KEL_IF_OPEN_CREATE, doc), 0) << ErrorText(doc);
    ASSERT_EQ(WritePage(doc, TestPage::Make(40, 30, 1, 8, 1, KEL_IF_COMPRESSION_DEFLATE, 0)), 0);
    ASSERT_EQ(KelIFDocClose(doc), 0);
    ASSERT_EQ(KelIFFree(doc), 0);
    std::string output;
    // Object streams can be located only through a cross-reference stream, so this option makes
    // qpdf write one in place of the classic table.
    ASSERT_TRUE(RunTool("qpdf --object-streams=generate '" + ours + "' '" + other + "'", output)) << output;
    const std::vector<uint8_t> before = FileBytes(other);
    EXPECT_EQ(OpenDocument(env.Get(), other, KEL_IF_OPEN_WRITE | KEL_IF_OPEN_APPEND, doc), KEL_ERR_FUNSUPP);
    EXPECT_NE(ErrorText(doc).find("no classic cross-reference table"), std::string::npos) << ErrorText(doc);
    // A refused open still leaves a document, which the error text above was read from, so it has
    // to be freed. The bytes are compared afterwards, which also covers anything written during
    // the release.
    KelIFFree(doc);
    EXPECT_TRUE(FileBytes(other) == before);
}

}  // namespace
