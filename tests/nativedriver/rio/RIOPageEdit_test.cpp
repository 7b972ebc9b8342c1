// Page delete and move of a document that a caller's I/O serves: the runtime rewrites it into a
// temporary file through the caller's object and renames that over the document.
#include "rio/RIOWrapper.h"

#include "core/Exceptions.h"
#include "imagefile/KelIFDriver.h"
#include "nativedriver/imagefile/ImageFileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kelvane::Drivers {
namespace {

// Files in memory that can be renamed and flushed (unless `replaceable` is false, when Rename and
// Flush keep the "not supported" answers of IReplaceableIO). Renames and flushes are counted. With
// `throwsForMissing`, Open throws for a name it does not have instead of answering no file.
class ReplacingMemoryIO final : public IReplaceableIO {
public:
    explicit ReplacingMemoryIO(bool replaceable) : m_Replaceable(replaceable) {}

    // Contents by exact file name. An open file holds no bytes of its own but looks them up here
    // on each access, so after a rename or unlink an old handle finds no entry and at() throws.
    std::map<std::string, std::vector<uint8_t>> files;
    int renames = 0;
    int flushes = 0;
    // Raised by each successful Create or Open and lowered by Close, so zero at the end of a test
    // means that as many files were closed as were opened.
    int openFiles = 0;
    bool throwsForMissing = false;

    KelObject Create(const std::string& fileName, KelFileType) override {
        // Creates the entry or empties an existing one without complaint. Refusing a taken name is
        // therefore up to the layer above, which has to find out before it calls this.
        files[fileName].clear();
        return Opened(fileName);
    }
    KelObject Open(const std::string& fileName, KelFileType, KelFileAccess, KelFileShare) override {
        if (files.count(fileName) != 0) return Opened(fileName);
        // Thrown before Opened runs, so a failed open leaves openFiles unchanged, just as the
        // empty answer does.
        if (throwsForMissing) throw std::runtime_error("no file " + fileName);
        return KelObject{};
    }
    bool Close(const KelObject&) override {
        --openFiles;
        return true;
    }
    bool Write(const KelObject& file, std::span<const uint8_t> data) override {
        Position& at = Of(file);
        std::vector<uint8_t>& bytes = files.at(at.name);
        // The file grows only when the write passes its end: 3 bytes at offset 2 of a 4-byte file
        // give end 5, while 1 byte at offset 0 leaves the size at 4. A gap left by seeking past
        // the end is filled with zeros.
        const size_t end = static_cast<size_t>(at.offset) + data.size();
        if (bytes.size() < end) bytes.resize(end);
        std::copy(data.begin(), data.end(), bytes.begin() + at.offset);
        at.offset = static_cast<int64_t>(end);
        return true;
    }
    int32_t Read(const KelObject& file, std::span<uint8_t> buffer) override {
        Position& at = Of(file);
        const std::vector<uint8_t>& bytes = files.at(at.name);
        // A position past the end is pulled back to the end. Without this the unsigned subtraction
        // below would wrap round to a huge count; with it such a read answers 0 bytes.
        const size_t start = std::min(bytes.size(), static_cast<size_t>(at.offset));
        const size_t count = std::min(buffer.size(), bytes.size() - start);
        if (count != 0) std::memcpy(buffer.data(), bytes.data() + start, count);
        at.offset = static_cast<int64_t>(start + count);
        return static_cast<int32_t>(count);
    }
    int64_t Seek(const KelObject& file, int64_t offset, SeekOrigin origin) override {
        Position& at = Of(file);
        const int64_t base = origin == SeekOrigin::Begin     ? 0
                             : origin == SeekOrigin::Current ? at.offset
                                                             : static_cast<int64_t>(files.at(at.name).size());
        // A target before the start is refused and the position stays where it was. A target past
        // the end is accepted, since Write can fill the gap.
        if (base + offset < 0) return -1;
        return at.offset = base + offset;
    }
    bool Unlink(const std::string& fileName) override { return files.erase(fileName) == 1; }

    KelIOResult Rename(const std::string& from, const std::string& to) override {
        if (!m_Replaceable) return IReplaceableIO::Rename(from, to);
        const auto found = files.find(from);
        if (found == files.end()) return KelIOResult::Failed;
        // Whatever the destination held is replaced, which is how the rewritten document takes the
        // place of the old one. The source entry remains in the map, moved from, until the erase
        // below.
        files[to] = std::move(found->second);
        files.erase(from);
        ++renames;
        return KelIOResult::Done;
    }
    KelIOResult Flush(const KelObject& file) override {
        if (!m_Replaceable) return IReplaceableIO::Flush(file);
        ++flushes;
        return KelIOResult::Done;
    }

private:
    // Open files name their bytes, so that a rename under an open reader moves nothing it holds.
    struct Position {
        std::string name;
        int64_t offset = 0;
    };
    // The position sits behind a shared pointer, so copies of the returned object share one offset
    // and a read through one copy advances them all.
    KelObject Opened(const std::string& fileName) {
        ++openFiles;
        return std::make_shared<Position>(Position{fileName, 0});
    }
    // The cast throws std::bad_any_cast for an object that Opened did not make, the empty one
    // included. The reference stays valid while some copy of the object lives.
    static Position& Of(const KelObject& file) { return *std::any_cast<std::shared_ptr<Position>>(file); }

    bool m_Replaceable;
};

// The pages differ in colour format, size and compression, so a page that is lost, swapped or
// decoded with its neighbour's settings does not compare equal to the expected one.
std::vector<Testing::TestPage> ThreePages() {
    return {Testing::PatternPage(ColorFormat::Gray8White1, 40, 12, KelCompression::AdobeDeflate, 1),
            Testing::PatternPage(ColorFormat::Rgb, 24, 8, KelCompression::Lzw, 2),
            Testing::PatternPage(ColorFormat::BlackWhite0, 64, 16, KelCompression::CcittGroup4, 3)};
}

class RIOPageEdit : public ::testing::Test {
protected:
    // Writes through a wrapper that is gone on return, so the edit under test starts from finished
    // bytes and from an I/O object that just the test still holds.
    void Write(const std::shared_ptr<ReplacingMemoryIO>& io) {
        RIOWrapper writer(io);
        Testing::WriteDocument("batch.tif", KelFileType::Tiff, pages, &writer);
    }

    std::vector<Testing::TestPage> pages = ThreePages();
};

// The temporary name is probed with the caller's Open: a missing file may be answered with no file
// or with an exception, and either means the name is free.
class RIOPageEditByEitherOpen : public RIOPageEdit, public ::testing::WithParamInterface<bool> {};

// Deletes the middle page, so that one page before the gap and one after it have to survive the
// rewrite.
TEST_P(RIOPageEditByEitherOpen, DeletingAPageReplacesTheDocumentInTheCallersIO) {
    auto io = std::make_shared<ReplacingMemoryIO>(true);
    Write(io);
    // Set after the document is written, so the parameter affects the edit and the reading back
    // but not the preparation.
    io->throwsForMissing = GetParam();
    const std::vector<uint8_t> deletedPixels = pages[1].pixels;
    {
        // The inner scope destroys the driver before the I/O object is examined, so whatever it
        // releases late is already counted.
        KelIFDriver driver;
        driver.CreateDriver();
        int deleted = 0;
        driver.PagesDeleted.Add([&](KelIFDriver&, const DeletePagesEventArgs& e) {
            EXPECT_EQ(e.First(), 1);
            EXPECT_EQ(e.Last(), 1);
            ++deleted;
        });
        driver.OpenFile("batch.tif", KEL_IF_OPEN_READWRITE | KEL_IF_OPEN_APPEND, io);
        // Page numbers start at 0 and the range includes both ends, so (1, 1) removes exactly the
        // second of the three pages.
        driver.DeletePages(1, 1);
        EXPECT_EQ(deleted, 1);
        EXPECT_EQ(driver.PagesCount(), 2);
        driver.CloseFile();
    }
    // One rename means the document was replaced in a single step. Flushes are given a lower bound
    // only, so the runtime may flush more than once.
    EXPECT_EQ(io->renames, 1);
    EXPECT_GE(io->flushes, 1);
    EXPECT_EQ(io->openFiles, 0);
    EXPECT_EQ(io->files.size(), 1u) << "the temporary file is gone";

    RIOWrapper reader(io);
    const auto read = Testing::ReadDocument("batch.tif", &reader);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].page.pixels, pages[0].pixels);
    EXPECT_EQ(read[1].page.pixels, pages[2].pixels);
}

INSTANTIATE_TEST_SUITE_P(MissingAnsweredOrThrown, RIOPageEditByEitherOpen, ::testing::Bool());

TEST_F(RIOPageEdit, AnIOWithoutRenameRefusesTheEditAndKeepsTheDocument) {
    auto io = std::make_shared<ReplacingMemoryIO>(false);
    Write(io);
    // A copy of the whole file, so that the check at the end covers each byte and not just the
    // pages that can be read.
    const std::vector<uint8_t> before = io->files.at("batch.tif");
    KelIFDriver driver;
    driver.CreateDriver();
    int events = 0;
    driver.PagesDeleted.Add([&](KelIFDriver&, const DeletePagesEventArgs&) { ++events; });
    driver.OpenFile("batch.tif", KEL_IF_OPEN_READWRITE | KEL_IF_OPEN_APPEND, io);
    try {
        driver.DeletePages(0, 0);
        FAIL() << "the delete was not refused";
    } catch (const KelException& e) {
        EXPECT_EQ(e.ErrCode(), KEL_ERR_NOFUNC);
    }
    // The refusal has to come before the event and before the page count changes; otherwise
    // listeners and the driver would disagree with the untouched file.
    EXPECT_EQ(events, 0);
    EXPECT_EQ(driver.PagesCount(), 3);
    driver.CloseFile();
    EXPECT_EQ(io->files.size(), 1u) << "no temporary file stays";
    EXPECT_EQ(io->files.at("batch.tif"), before);
}

// Calls the function table directly, without a driver, and checks the codes that the wrapper makes
// from the answers of the caller's object.
TEST(RIOWrapperExclusiveCreate, AnExistingNameIsRefusedWithoutTouchingTheFile) {
    auto io = std::make_shared<ReplacingMemoryIO>(true);
    io->files["taken.tif"] = {1, 2, 3};
    RIOWrapper wrapper(io);
    const KelIOStruct* table = wrapper.GetRIOTagValue();
    EXPECT_EQ(table->create(table->user, u"taken.tif", 0x30000, 0, 0, KEL_IF_OPEN_READWRITE | KEL_IO_CREATE_EXCLUSIVE),
              KEL_ERR_EXISTS);
    EXPECT_EQ(io->files.at("taken.tif"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(io->openFiles, 0);
    // The refusal is an ordinary answer and not a failure of the caller's object, so no failure is
    // kept for a later call to pass on.
    EXPECT_EQ(wrapper.TakeFailure(), nullptr);
    const int32_t hand =
        table->create(table->user, u"free.tif", 0x30000, 0, 0, KEL_IF_OPEN_READWRITE | KEL_IO_CREATE_EXCLUSIVE);
    EXPECT_GT(hand, 0);
    EXPECT_EQ(table->flush(table->user, hand), 0);
    EXPECT_EQ(table->close(table->user, hand), 0);
    // The target exists and holds three bytes. The rename succeeds and leaves the empty new file
    // under that name.
    EXPECT_EQ(table->rename(table->user, u"free.tif", u"taken.tif"), 0);
    EXPECT_TRUE(io->files.at("taken.tif").empty());
    // The first rename used up the source, so the I/O object now answers Failed, which the table
    // reports as an access error.
    EXPECT_EQ(table->rename(table->user, u"free.tif", u"taken.tif"), KEL_ERR_ACCESS);
}

}  // namespace
}  // namespace Kelvane::Drivers
