// KelIFDriver against the real image-file runtime: opening files (plain and through a caller's I/O),
// the file type of either open form, pages and their tags, document tags, and a pipeline driver
// given the document.
#include "imagefile/KelIFDriver.h"

#include "binding/KelDflt.h"
#include "binding/KelDriverHandle.h"
#include "core/Exceptions.h"
#include "core/Tag.h"
#include "imagefile/KelTiffn.h"
#include "nativedriver/imagefile/ImageFileTestSupport.h"
#include "native/KelDfltNative.h"
#include "native/ScopedNative.h"
#include "proxy/NativeDriver.h"
#include "support/TempFolder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <any>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace Kelvane::Drivers {
namespace {

using Testing::MemoryIO;
using Testing::PatternPage;
using Testing::TestPage;
using Testing::WriteDocument;

// The widths 64, 40 and 24 differ, so a test can tell from the width tag which page is open; page
// numbers start at 0, so page 1 is the one 40 wide.
std::vector<TestPage> ThreePages() {
    return {PatternPage(ColorFormat::BlackWhite0, 64, 16, KelCompression::CcittGroup4, 1),
            PatternPage(ColorFormat::Gray8White1, 40, 12, KelCompression::AdobeDeflate, 2),
            PatternPage(ColorFormat::Rgb, 24, 8, KelCompression::None, 3)};
}

// The document tag values the driver was given (the sample driver has no such tag of its own).
std::vector<intptr_t> g_DocumentTagValues;

// A null tag is reported as a test failure and gives -1 instead of being dereferenced, so the test
// goes on; a tag without an integer value gives -1 too.
int32_t IntOf(const std::shared_ptr<ITag>& tag) {
    EXPECT_NE(tag, nullptr);
    return tag ? tag->ValueAsInt32(0).value_or(-1) : -1;
}

class KelIFDriverRealRuntime : public ::testing::Test {
protected:
    Testing::TempFolder folder;
    KelIFDriver driver;
    // Uses `folder` in its initialiser, so it must stay declared after it.
    std::string tiff = (folder / "three.tif").string();

    void SetUp() override {
        WriteDocument(tiff, KelFileType::Tiff, ThreePages());
        driver.CreateDriver();
    }
};

TEST_F(KelIFDriverRealRuntime, OpensADocumentAndReadsItsPagesAndTags) {
    driver.OpenFile(tiff, KEL_IF_OPEN_READ);
    EXPECT_TRUE(driver.IsFileOpen());
    EXPECT_EQ(driver.FileName(), tiff);
    EXPECT_EQ(driver.FileType(), KelFileType::Tiff);
    EXPECT_EQ(driver.PagesCount(), 3);
    EXPECT_TRUE(driver.PageTags().empty());

    driver.OpenPage(1);
    EXPECT_EQ(IntOf(driver.GetTag(KEL_IF_TAG_IMAGE_WIDTH, true)), 40);
    EXPECT_EQ(IntOf(driver.GetTag(KEL_IF_TAG_COMPRESSION, true)), KEL_IF_COMPRESSION_DEFLATE);
    const auto pageTags = driver.PageTags();
    EXPECT_GE(pageTags.size(), 6u);
    driver.OpenPage(2);  // replaces the page
    EXPECT_EQ(IntOf(driver.GetTag(KEL_IF_TAG_IMAGE_WIDTH, true)), 24);
    driver.ClosePage();
    // With no page open, reading a page tag answers null while storing one raises KEL_ERR_HANDLE.
    EXPECT_EQ(driver.GetTag(KEL_IF_TAG_IMAGE_WIDTH, true), nullptr);
    try {
        driver.SetTag(TagInt(TagId(KEL_IF_TAG_IMAGE_WIDTH), 1), true);
        ADD_FAILURE() << "a page tag was stored with no page open";
    } catch (const KelException& e) {
        EXPECT_EQ(e.ErrCode(), KEL_ERR_HANDLE);
    }

    bool hasName = false;
    for (const auto& tag : driver.DocumentTags()) hasName |= tag && tag->TagId() == TagId(KEL_IF_TAG_FILE_NAME);
    EXPECT_TRUE(hasName);
    driver.CloseFile();
    EXPECT_FALSE(driver.IsFileOpen());
    EXPECT_EQ(driver.PagesCount(), 0);
}

TEST_F(KelIFDriverRealRuntime, DocumentTagsAreSetListedAndRemovedBeforeAnyFileIsOpen) {
    driver.SetTagList({std::make_shared<TagInt>(TagId(40001), 7), std::make_shared<TagString>(TagId(40002), "Größe")},
                      false);
    EXPECT_EQ(IntOf(driver.GetTag(40001, false)), 7);
    const auto text = driver.GetTag(40002, false);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::any_cast<std::string>(text->Value()), "Größe");
    driver.RemoveTag(40001, false);
    EXPECT_EQ(driver.GetTag(40001, false), nullptr);
    // Removing a tag that is already gone raises an error, unlike reading it, which answers null.
    EXPECT_THROW(driver.RemoveTag(40001, false), KelException);
    // The list is stored in order and not rolled back: 40003 goes in, then the null entry raises.
    EXPECT_THROW(driver.SetTagList({std::make_shared<TagInt>(TagId(40003), 1), nullptr}, false), ArgumentNullError);
    EXPECT_EQ(IntOf(driver.GetTag(40003, false)), 1) << "tags before the failure stay stored";
}

// The first form leaves the type to the library, so a type stored for an earlier file never
// decides what the next file is written as.
TEST_F(KelIFDriverRealRuntime, TheFirstFormTakesTheTypeOfTheNewFileNotOfThePreviousOne) {
    // The second form, with an explicit type, is used first so that a stored TIFF type is there to
    // mislead the next open.
    driver.OpenFile(tiff, KelFileType::Tiff, KEL_IF_OPEN_READ);
    EXPECT_EQ(driver.FileType(), KelFileType::Tiff);
    const std::string png = (folder / "next.png").string();
    driver.OpenFile(png, KEL_IF_OPEN_WRITE | KEL_IF_OPEN_CREATE);
    EXPECT_EQ(driver.FileType(), KelFileType::Png);
    driver.CloseFile();
    driver.OpenFile(tiff, KEL_IF_OPEN_READ);
    EXPECT_EQ(driver.FileType(), KelFileType::Tiff);
}

TEST_F(KelIFDriverRealRuntime, ReadsThroughACallersIO) {
    auto io = std::make_shared<MemoryIO>();
    {
        // The writer wrapper lives in its own block, so it is gone before the driver installs its
        // own bridge to the same object.
        RIOWrapper writer(io);
        WriteDocument("memory.tif", KelFileType::Tiff, ThreePages(), &writer);
    }
    driver.OpenFile("memory.tif", KEL_IF_OPEN_READ, io);
    EXPECT_EQ(driver.RIO(), io);
    EXPECT_EQ(driver.PagesCount(), 3);
    driver.OpenPage(0);
    EXPECT_EQ(IntOf(driver.GetTag(KEL_IF_TAG_IMAGE_WIDTH, true)), 64);
    driver.CloseFile();
    EXPECT_EQ(io->OpenFiles(), 0);
}

// The caller's object said why its file call failed: the driver raises the library's error for the
// native result, with the caller's exception as its cause; a plain refusal has no cause.
TEST_F(KelIFDriverRealRuntime, AFailureOfTheCallersIOIsTheCauseOfTheMappedError) {
    auto io = std::make_shared<MemoryIO>();
    {
        RIOWrapper writer(io);
        WriteDocument("memory.tif", KelFileType::Tiff, ThreePages(), &writer);
    }
    // Calls() counts the calls made so far, so + 1 picks the next one: after 20 calls the 21st
    // throws, which is the first call that OpenFile makes on the object.
    io->FailAt(io->Calls() + 1, true);
    try {
        driver.OpenFile("memory.tif", KEL_IF_OPEN_READ, io);
        ADD_FAILURE() << "the open succeeded";
    } catch (const KelCantOpenFileException& e) {
        // ASSERT rather than EXPECT, because std::rethrow_exception must not be given a null
        // pointer.
        ASSERT_NE(e.Cause(), nullptr);
        try {
            std::rethrow_exception(e.Cause());
        } catch (const std::runtime_error& cause) {
            EXPECT_STREQ(cause.what(), "the medium is gone");
        }
    }
    // Now the call answers its failure value without throwing, so there is no exception to pass
    // on. The open names no I/O object and goes through the one installed before. A cause left
    // over from the first open would show here.
    io->FailAt(io->Calls() + 1, false);
    try {
        driver.OpenFile("memory.tif", KEL_IF_OPEN_READ);
        ADD_FAILURE() << "the open succeeded";
    } catch (const KelCantOpenFileException& e) {
        EXPECT_EQ(e.Cause(), nullptr);
    }
    // FailAt hits one call number, already used, so this open goes through and shows that two
    // failures left the driver usable.
    driver.OpenFile("memory.tif", KEL_IF_OPEN_READ);
    EXPECT_EQ(driver.PagesCount(), 3);
}

// A disk that fills up while the document is finished: the close says so, it does not pass.
TEST_F(KelIFDriverRealRuntime, ACloseThatCannotWriteTheEndOfTheFileRaises) {
    auto io = std::make_shared<MemoryIO>();
    driver.OpenFile("full.pdf", KEL_IF_OPEN_WRITE | KEL_IF_OPEN_CREATE, io);
    // Goes through the native document handle, not the driver's page methods, so the driver has no
    // page of its own to close.
    Testing::WritePages(driver.DocumentHandle()->Get(),
                        {PatternPage(ColorFormat::BlackWhite0, 64, 16, KelCompression::CcittGroup4, 1)});
    // Refused from here on, after the page is written, so the error can come from finishing the
    // file alone.
    io->RefuseWrites();
    EXPECT_THROW(driver.CloseFile(), KelException);
    EXPECT_FALSE(driver.IsFileOpen());
    EXPECT_EQ(io->OpenFiles(), 0);
}

TEST_F(KelIFDriverRealRuntime, PageEditsRaiseTheirEventsAfterTheLibraryHasReturned) {
    driver.OpenFile(tiff, KEL_IF_OPEN_READWRITE | KEL_IF_OPEN_APPEND);
    std::vector<std::string> events;
    driver.PagesMoved.Add([&](KelIFDriver& sender, const MovePagesEventArgs& e) {
        EXPECT_EQ(sender.DocumentHandle()->HeldLevels(), 0) << "raised after the operation's own unlock";
        events.push_back(fmt::format("moved {0}-{1} to {2}", e.First(), e.Last(), e.Pos()));
    });
    driver.PagesDeleted.Add([&](KelIFDriver&, const DeletePagesEventArgs& e) {
        events.push_back(fmt::format("deleted {0}-{1}", e.First(), e.Last()));
    });
    // The two edits raise one event each, in call order, and leave 3 - 1 = 2 pages.
    driver.MovePages(2, 2, 0);
    driver.DeletePages(1, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"moved 2-2 to 0", "deleted 1-1"}));
    EXPECT_EQ(driver.PagesCount(), 2);
    EXPECT_EQ(driver.DocumentHandle()->HeldLevels(), 0);
}

TEST_F(KelIFDriverRealRuntime, APipelineDriverKeepsTheDocumentUntilItIsUnsubscribed) {
    // Set before Init, so that the sample driver can be found by name when it is made two lines
    // down.
    setenv("KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR, 1);
    KelDflt::Init();
    auto reader = std::make_shared<NativeDriver>("sampledrv");
    Native::ScopedNative<Native::KelDfltNative> seam{Native::keldflt()};
    g_DocumentTagValues.clear();
    // The lambda captures nothing and so records into the namespace-level vector. Tags other than
    // the document tag are answered with "not found" and leave no trace in the record.
    seam->KelTagSetLong = [](const KelDrvHandle*, int32_t tag, int32_t, intptr_t value) -> int32_t {
        if (tag != KelDriverHandle::kDocumentTag) return KelDflt::KEL_ERR_NOTFOUND;
        g_DocumentTagValues.push_back(value);
        return 0;
    };
    driver.OpenFile(tiff, KEL_IF_OPEN_READ);
    // Held weakly, because a shared pointer in the test would keep the document alive and the
    // expiry checks below would prove nothing.
    std::weak_ptr<KelIFDocHandle> document = driver.DocumentHandle();
    driver.SetupReadFileDriver(*reader);
    ASSERT_EQ(g_DocumentTagValues.size(), 1u);
    EXPECT_EQ(g_DocumentTagValues[0], document.lock()->Get());
    // CloseDriver gives up the driver's own share; the last one belongs to the pipeline driver
    // until it is unsubscribed.
    driver.CloseDriver();
    EXPECT_FALSE(document.expired()) << "the bound driver holds the document";
    driver.UnsubscribeFileDriver(*reader);
    EXPECT_TRUE(document.expired());
    ASSERT_EQ(g_DocumentTagValues.size(), 2u);
    EXPECT_EQ(g_DocumentTagValues[1], 0) << "the driver was told to let go";
}

}  // namespace
}  // namespace Kelvane::Drivers
