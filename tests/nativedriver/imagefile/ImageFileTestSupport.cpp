/*
 * Gives the image file tests a file system in memory that can fail on demand, pages with computed
 * pixels, and a way to write and read whole documents through the keltiffn library. MemoryIO keeps
 * each file's bytes in a shared vector under its name, so a file opened again shows what was
 * written before. WriteDocument and ReadDocument both go through OpenDocument, which sets the
 * document's tags and the optional I/O functions before it opens it. ReadDocument returns each
 * page's tags and pixels in the form of a TestPage, for comparison with the page written.
 */
#include "nativedriver/imagefile/ImageFileTestSupport.h"

#include "core/Tag.h"
#include "imagefile/KelIFEnvironment.h"
#include "imagefile/TagConverters.h"
#include "native/KeltiffnNative.h"

#include <algorithm>
#include <cstring>

namespace Kelvane::Testing {

using namespace Kelvane::Drivers;
using Native::keltiffn;

// Each file operation calls this once, before it does anything else, so m_FailAt is the number of
// the operation that fails, counted from 1 over all files. With 3, a Create and a Write succeed,
// the next operation fails and those after it succeed again. When m_Throwing is set, the failure
// is an exception instead of the operation's error value.
bool MemoryIO::Fails() {
    if (++m_Calls != m_FailAt) return false;
    if (m_Throwing) throw std::runtime_error("the medium is gone");
    return true;
}

KelObject MemoryIO::Create(const std::string& fileName, KelFileType) {
    if (Fails()) return {};
    auto data = std::make_shared<std::vector<uint8_t>>();
    // Creating a name again puts a new, empty vector in its place; a handle still open on the old
    // file keeps the old bytes.
    m_Files[fileName] = data;
    ++m_OpenFiles;
    return std::make_shared<OpenFile>(OpenFile{data, 0});
}

KelObject MemoryIO::Open(const std::string& fileName, KelFileType, KelFileAccess, KelFileShare) {
    // Fails() comes first so that opening a file that does not exist is counted as a call too.
    if (Fails() || !HasFile(fileName)) return {};
    ++m_OpenFiles;
    return std::make_shared<OpenFile>(OpenFile{m_Files[fileName], 0});
}

bool MemoryIO::Close(const KelObject&) {
    // Counted down before Fails(), which may throw.
    --m_OpenFiles;  // not used again, whatever the answer
    return !Fails();
}

bool MemoryIO::Write(const KelObject& file, std::span<const uint8_t> data) {
    if (Fails() || m_RefuseWrites) return false;
    OpenFile& open = Of(file);
    const auto end = static_cast<size_t>(open.position) + data.size();
    // Grows the file but never shortens it. After a seek past the end the gap is filled with
    // zeros: 5 bytes written at position 20 of a 10-byte file make it 25 bytes long, with bytes 10
    // to 19 zero.
    if (open.data->size() < end) open.data->resize(end);
    std::copy(data.begin(), data.end(), open.data->begin() + open.position);
    open.position = static_cast<int64_t>(end);
    return true;
}

int32_t MemoryIO::Read(const KelObject& file, std::span<uint8_t> buffer) {
    if (Fails()) return -1;
    OpenFile& open = Of(file);
    // Seek allows positions past the end. The negative difference is raised to 0 before the cast,
    // which would otherwise turn it into a huge size. At position 96 of 100 bytes, a request for
    // 16 gets 4.
    const auto available =
        static_cast<size_t>(std::max<int64_t>(0, static_cast<int64_t>(open.data->size()) - open.position));
    size_t count = std::min(buffer.size(), available);
    // Makes the caller loop: 20 bytes arrive as 7, 7 and 6.
    if (m_ShortReads) count = std::min<size_t>(count, 7);
    std::memcpy(buffer.data(), open.data->data() + open.position, count);
    open.position += static_cast<int64_t>(count);
    return static_cast<int32_t>(count);
}

int64_t MemoryIO::Seek(const KelObject& file, int64_t offset, SeekOrigin origin) {
    if (Fails()) return -1;
    OpenFile& open = Of(file);
    // From the end, offsets are usually negative: -8 in a file of 100 bytes leads to position 92.
    const int64_t base = origin == SeekOrigin::Begin     ? 0
                         : origin == SeekOrigin::Current ? open.position
                                                         : static_cast<int64_t>(open.data->size());
    // A target before the start is refused and the position stays as it was; one past the end is
    // accepted.
    if (base + offset < 0) return -1;
    open.position = base + offset;
    return open.position;
}

// Only the name goes: a handle still open shares the bytes and keeps them. An unknown name gives
// false.
bool MemoryIO::Unlink(const std::string& fileName) { return !Fails() && m_Files.erase(fileName) == 1; }

// Rows are rounded up to whole bytes: 13 pixels of 1 bit take 2 bytes, 10 pixels of 24 bits take
// 30.
size_t RowBytes(const TestPage& page) {
    return (static_cast<size_t>(page.width) * static_cast<size_t>(page.format.BitDepth()) + 7) / 8;
}

TestPage PatternPage(ColorFormat format, int32_t width, int32_t height, KelCompression compression, int seed) {
    TestPage page{format, width, height, compression, {}};
    const size_t rowBytes = RowBytes(page);
    page.pixels.resize(rowBytes * static_cast<size_t>(height));
    // x counts bytes, not pixels, so the pattern fits any bit depth. Byte 10 of row 2 with seed 1
    // is (70 + 6 + 11) / 5 = 17; larger results wrap at 256.
    for (int32_t y = 0; y < height; ++y)
        for (size_t x = 0; x < rowBytes; ++x)
            page.pixels[static_cast<size_t>(y) * rowBytes + x] =
                static_cast<uint8_t>((x * 7 + static_cast<size_t>(y) * 3 + static_cast<size_t>(seed) * 11) / 5);
    // Bits past the width in a row's last byte are 0, as the library hands rows out.
    const size_t usedBits = static_cast<size_t>(width) * static_cast<size_t>(format.BitDepth()) % 8;
    // For 13 pixels of 1 bit, usedBits is 5 and 0xFF00 >> 5 ends in 0xF8, which keeps the upper
    // five bits. At 0 the last byte is full, and the mask would be 0x00 and clear it, hence the
    // test.
    if (usedBits != 0)
        for (int32_t y = 0; y < height; ++y)
            page.pixels[static_cast<size_t>(y + 1) * rowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> usedBits);
    return page;
}

TestPage GradientPage(ColorFormat format, int32_t width, int32_t height, KelCompression compression) {
    TestPage page{format, width, height, compression, {}};
    const auto samples = static_cast<size_t>(format.SamplesPerPixel());
    // Needs a format with 8 bits per sample, as the loops store one byte for each. Neighbouring
    // pixels differ by 1 and samples by 20: sample 2 at (10, 5) is 40 + 10 + 5 + 40 = 95.
    page.pixels.resize(RowBytes(page) * static_cast<size_t>(height));
    for (size_t y = 0; y < static_cast<size_t>(height); ++y)
        for (size_t x = 0; x < static_cast<size_t>(width); ++x)
            for (size_t s = 0; s < samples; ++s)
                page.pixels[(y * static_cast<size_t>(width) + x) * samples + s] =
                    static_cast<uint8_t>(40 + x + y + s * 20);
    return page;
}

namespace {

// Returns an open document that the caller must close with KelIFDocClose. The open call takes only
// the handle, so name, attributes, type and I/O functions have to be set on it beforehand.
std::unique_ptr<KelIFDocHandle> OpenDocument(const std::string& name, int32_t attributes, KelFileType fileType,
                                             RIOWrapper* io) {
    auto doc = KelIFDocHandle::Create(KelIFEnvironment::Instance().Handle());
    const KeltListRef tags = keltiffn().KelIFDocTags(doc->Get());
    ITagToNativeTag(tags, TagString(TagId(KEL_IF_TAG_FILE_NAME), name), TagVariant::Document);
    ITagToNativeTag(tags, TagInt(TagId(KEL_IF_TAG_OPEN_ATTRIBS), attributes), TagVariant::Document);
    // Unknown leaves the tag unset, as ReadDocument does, so reading does not depend on a type
    // named by the test.
    if (fileType != KelFileType::Unknown)
        ITagToNativeTag(tags, TagInt(TagId(KEL_IF_TAG_FILE_TYPE), static_cast<int32_t>(fileType)),
                        TagVariant::Document);
    if (io != nullptr) KelIFErrCode(doc->Get(), keltiffn().KelIFSetIOFnsW(doc->Get(), io->GetRIOTagValue()));
    KelIFErrCode(doc->Get(), keltiffn().KelIFDocOpen(doc->Get()));
    return doc;
}

}  // namespace

// Adds the pages to a document already open for writing and leaves it open, so the caller has to
// close it.
void WritePages(KelIFDocRef doc, const std::vector<TestPage>& pages) {
    for (const TestPage& page : pages) {
        KelIFPageRef handle = 0;
        KelIFErrCode(doc, keltiffn().KelIFPageOpen(doc, &handle, 0, KEL_IF_MODE_CREATE));
        const KeltListRef tags = keltiffn().KelIFPageTags(handle);
        // These tags are set as 16-bit values, while width, length and compression are 32-bit
        // ones. The value must fit, since the cast does not check it.
        const auto shortTag = [&](int32_t id, int32_t value) {
            ITagToNativeTag(tags, Tag<int16_t>(TagId(id), static_cast<int16_t>(value)), TagVariant::Document);
        };
        ITagToNativeTag(tags, TagInt(TagId(KEL_IF_TAG_IMAGE_WIDTH), page.width), TagVariant::Document);
        ITagToNativeTag(tags, TagInt(TagId(KEL_IF_TAG_IMAGE_LENGTH), page.height), TagVariant::Document);
        shortTag(KEL_IF_TAG_BITS_PER_SAMPLE, page.format.BitsPerSample());
        shortTag(KEL_IF_TAG_SAMPLES_PER_PIXEL, page.format.SamplesPerPixel());
        shortTag(KEL_IF_TAG_PHOTOMETRIC, static_cast<int32_t>(page.format.Photometric()));
        ITagToNativeTag(tags, TagInt(TagId(KEL_IF_TAG_COMPRESSION), static_cast<int32_t>(page.compression)),
                        TagVariant::Document);
        ITagToNativeTag(tags, Tag<Rational>(TagId(KEL_IF_TAG_X_RESOLUTION), Rational(300, 1)), TagVariant::Document);
        ITagToNativeTag(tags, Tag<Rational>(TagId(KEL_IF_TAG_Y_RESOLUTION), Rational(300, 1)), TagVariant::Document);
        // The escaped bytes are a u umlaut in UTF-8, so every page carries text beyond ASCII.
        ITagToNativeTag(tags, TagString(TagId(KEL_IF_TAG_PAGE_NAME), "Seite \xC3\xBC"), TagVariant::Document);
        // All rows go in one call, after the tags that describe their layout.
        KelIFErrCode(doc, keltiffn().KelIFPageWriteRows(handle, page.height, page.pixels.data(), page.pixels.size()));
        KelIFErrCode(doc, keltiffn().KelIFPageClose(handle));
    }
}

void WriteDocument(const std::string& name, KelFileType fileType, const std::vector<TestPage>& pages, RIOWrapper* io) {
    const auto doc = OpenDocument(name, KEL_IF_OPEN_WRITE | KEL_IF_OPEN_CREATE, fileType, io);
    WritePages(doc->Get(), pages);
    // An explicit close gives a result that can be checked, so an error that shows only at the
    // close is not missed.
    KelIFErrCode(doc->Get(), keltiffn().KelIFDocClose(doc->Get()));
}

std::vector<ReadPage> ReadDocument(const std::string& name, RIOWrapper* io) {
    const auto doc = OpenDocument(name, KEL_IF_OPEN_READ, KelFileType::Unknown, io);
    const int32_t count = keltiffn().KelIFDocPageCount(doc->Get());
    // The count doubles as an error code, so it is checked before it limits the loop.
    KelIFErrCode(doc->Get(), count);
    std::vector<ReadPage> pages;
    for (int32_t number = 0; number < count; ++number) {
        KelIFPageRef handle = 0;
        KelIFErrCode(doc->Get(), keltiffn().KelIFPageOpen(doc->Get(), &handle, number, KEL_IF_MODE_READ));
        ReadPage read;
        const KeltListRef tags = keltiffn().KelIFPageTags(handle);
        // A native tag that converts to nothing is skipped, so read.tags can be shorter than the
        // library's list.
        for (int32_t i = 0; i < keltiffn().KeltListSize(tags); ++i)
            if (auto tag = NativeTagToITag(keltiffn().KeltListIndex(tags, i), TagVariant::Document, handle))
                read.tags.push_back(std::move(tag));
        read.page.width = IntTag(read.tags, KEL_IF_TAG_IMAGE_WIDTH);
        read.page.height = IntTag(read.tags, KEL_IF_TAG_IMAGE_LENGTH);
        read.page.format =
            ColorFormat(IntTag(read.tags, KEL_IF_TAG_SAMPLES_PER_PIXEL), IntTag(read.tags, KEL_IF_TAG_BITS_PER_SAMPLE),
                        static_cast<KelPhotometric>(IntTag(read.tags, KEL_IF_TAG_PHOTOMETRIC)));
        read.page.compression = static_cast<KelCompression>(IntTag(read.tags, KEL_IF_TAG_COMPRESSION));
        // The row size comes from the library rather than from RowBytes, so the buffer matches
        // what it hands out.
        int32_t rowBytes = 0;
        KelIFErrCode(doc->Get(), keltiffn().KelIFPageGetRowBytes(handle, &rowBytes));
        read.page.pixels.resize(static_cast<size_t>(rowBytes) * static_cast<size_t>(read.page.height));
        KelIFErrCode(doc->Get(), keltiffn().KelIFPageReadRows(handle, 0, read.page.height, read.page.pixels.data(),
                                                              read.page.pixels.size()));
        KelIFErrCode(doc->Get(), keltiffn().KelIFPageClose(handle));
        pages.push_back(std::move(read));
    }
    KelIFErrCode(doc->Get(), keltiffn().KelIFDocClose(doc->Get()));
    return pages;
}

// The first tag with the id decides. -1 stands for a missing tag as well as for one whose first
// value does not convert to an integer.
int32_t IntTag(const std::vector<std::shared_ptr<ITag>>& tags, int32_t id) {
    for (const auto& tag : tags)
        if (tag->TagId() == TagId(id)) return tag->ValueAsInt32(0).value_or(-1);
    return -1;
}

}  // namespace Kelvane::Testing
