// Page delete and move from hostile input: a TIFF file from the input (or, when the input carries
// none, a six-page document of every compression the catalogue writes) is edited by a fuzzed
// sequence of deletes and moves, then opened again and every page read. The document must be
// what the edits that succeeded make of it: the same pages in the moved order, their pixels as
// before (JPEG pages are encoded again, so only their size is compared); a refused edit changes
// nothing; no temporary file stays beside it. The files live on a memory file system where there
// is one, so that the flushes of each edit do not slow the run.
//
// Input: one byte, the number of edits (at most 7); four bytes an edit (kind, first, count,
// destination); the rest is the file.
#include "FuzzSupport.h"

#include "DocumentEnvironment.h"

#include <keltiffn/keltiffn.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int32_t kMaxPages = 16;
constexpr size_t kMaxPageBytes = size_t{1} << 20;

std::filesystem::path MakeFolder() {
    std::error_code error;
    const bool memory = std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0;
    std::string pattern = (memory ? std::string("/dev/shm") : std::filesystem::temp_directory_path().string()) +
                          "/kelvane-page-edit-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) __builtin_trap();
    return pattern;
}

void RemoveFolder();

// A folder of this process for the document, removed at exit (registered once the folder is made,
// so that it runs before the folder's name is destroyed).
const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = MakeFolder();
    static const bool removedAtExit = std::atexit(RemoveFolder) == 0;
    (void)removedAtExit;
    return folder;
}

void RemoveFolder() {
    std::error_code ignored;  // a folder left in a temporary file system harms no later run
    std::filesystem::remove_all(Folder(), ignored);
}

void SetTag(KeltListRef list, int32_t id, int32_t type, int32_t count, const void* data) {
    KeltTagRef tag = KeltListFind(list, id);
    if (tag == 0) {
        tag = KeltTagNew(id, type, KELT_FLAG_WRITE);
        if (KeltListInsert(list, tag) != 0) __builtin_trap();
    }
    if (KeltTagSetData(tag, 0, type, count, data) < 0) __builtin_trap();
}
void SetShort(KeltListRef list, int32_t id, int16_t value) { SetTag(list, id, KELT_SHORT, 1, &value); }
void SetLong(KeltListRef list, int32_t id, int32_t value) { SetTag(list, id, KELT_LONG, 1, &value); }

// A document handle, freed once.
struct Document {
    KelIFDocRef ref = 0;
    Document(const std::filesystem::path& file, int32_t attributes) {
        if (KelIFNew(&ref, kelfuzz::DocumentEnvironment()) != 0) __builtin_trap();
        const KeltListRef tags = KelIFDocTags(ref);
        SetLong(tags, KEL_IF_TAG_OPEN_ATTRIBS, attributes);
        SetTag(tags, KEL_IF_TAG_FILE_NAME, KELT_ASCII, 0, file.c_str());
        opened = KelIFDocOpen(ref) == 0;
    }
    ~Document() {
        if (KelIFFree(ref) != 0) __builtin_trap();
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    bool opened = false;
};

struct Page {
    bool readable = false;
    bool lossy = false;
    bool tooLarge = false;        // not read: an edit would decode it for longer than an input may take
    std::vector<uint8_t> pixels;  // lossy pages: only the size counts
};

// Every row of page `number`; none when the page does not open, is too large or does not decode.
Page ReadPage(KelIFDocRef doc, int32_t number) {
    Page page;
    KelIFPageRef handle = 0;
    if (KelIFPageOpen(doc, &handle, number, KEL_IF_MODE_READ) != 0) return page;
    const KeltListRef tags = KelIFPageTags(handle);
    int32_t length = 0, rowBytes = 0, compression = 0;
    (void)KeltTagGetData(KeltListFind(tags, KEL_IF_TAG_IMAGE_LENGTH), 0, KELT_LONG, 1, &length);
    (void)KeltTagGetData(KeltListFind(tags, KEL_IF_TAG_COMPRESSION), 0, KELT_LONG, 1, &compression);
    const bool sized = KelIFPageGetRowBytes(handle, &rowBytes) == 0 && rowBytes > 0 && length > 0;
    page.tooLarge = sized && size_t(rowBytes) * size_t(length) > kMaxPageBytes;
    if (sized && !page.tooLarge) {
        page.pixels.resize(size_t(rowBytes) * size_t(length));
        page.readable = KelIFPageReadRows(handle, 0, length, page.pixels.data(), page.pixels.size()) == 0;
        page.lossy = compression == KEL_IF_COMPRESSION_JPEG;
    }
    if (KelIFPageClose(handle) != 0) page.readable = false;
    return page;
}

bool SamePage(const Page& expected, const Page& found) {
    if (!expected.readable) return true;  // a page that never decoded promises nothing
    if (!found.readable || expected.pixels.size() != found.pixels.size()) return false;
    return expected.lossy || expected.pixels == found.pixels;
}

void WritePage(KelIFDocRef doc, int32_t width, int32_t length, int16_t samples, int16_t bits, int16_t photometric,
               int32_t compression, uint32_t seed) {
    KelIFPageRef page = 0;
    if (KelIFPageOpen(doc, &page, 0, KEL_IF_MODE_APPEND) != 0) __builtin_trap();
    const KeltListRef tags = KelIFPageTags(page);
    SetLong(tags, KEL_IF_TAG_IMAGE_WIDTH, width);
    SetLong(tags, KEL_IF_TAG_IMAGE_LENGTH, length);
    SetShort(tags, KEL_IF_TAG_BITS_PER_SAMPLE, bits);
    SetShort(tags, KEL_IF_TAG_SAMPLES_PER_PIXEL, samples);
    SetShort(tags, KEL_IF_TAG_PHOTOMETRIC, photometric);
    SetLong(tags, KEL_IF_TAG_COMPRESSION, compression);
    const size_t rowBytes = (size_t(width) * size_t(samples) * size_t(bits) + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * size_t(length));
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t((i * 131 + seed * 29) ^ (i >> 7));
    if (bits * samples % 8 != 0)  // bits past the width are 0, as the reader gives them
        for (size_t row = 0; row < size_t(length); ++row)
            rows[row * rowBytes + rowBytes - 1] &= uint8_t(0xFF << (8 - size_t(width) * size_t(bits) % 8) % 8);
    if (KelIFPageWriteRows(page, length, rows.data(), rows.size()) != 0 || KelIFPageClose(page) != 0) __builtin_trap();
}

// The document an input without a file of its own is edited in, made once.
const std::vector<uint8_t>& BuiltInDocument() {
    static const std::vector<uint8_t> bytes = [] {
        const std::filesystem::path file = Folder() / "built-in.tif";
        {
            Document doc(file, KEL_IF_OPEN_CREATE | KEL_IF_OPEN_WRITE);
            if (!doc.opened) __builtin_trap();
            WritePage(doc.ref, 61, 40, 1, 1, 0, KEL_IF_COMPRESSION_CCITT_G4, 0);
            WritePage(doc.ref, 33, 20, 1, 8, 1, KEL_IF_COMPRESSION_LZW, 1);
            WritePage(doc.ref, 20, 17, 3, 8, 2, KEL_IF_COMPRESSION_DEFLATE, 2);
            WritePage(doc.ref, 15, 9, 1, 4, 1, KEL_IF_COMPRESSION_PACKBITS, 3);
            WritePage(doc.ref, 40, 12, 1, 1, 0, KEL_IF_COMPRESSION_CCITT_G3, 4);
            WritePage(doc.ref, 24, 16, 3, 8, 2, KEL_IF_COMPRESSION_NONE, 5);
            if (KelIFDocClose(doc.ref) != 0) __builtin_trap();
        }
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> read{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::filesystem::remove(file);
        return read;
    }();
    return bytes;
}

// What a successful edit makes of the pages.
void Delete(std::vector<Page>& pages, int32_t first, int32_t last) {
    pages.erase(pages.begin() + first, pages.begin() + last + 1);
}
void Move(std::vector<Page>& pages, int32_t first, int32_t last, int32_t dest) {
    std::vector<Page> taken(pages.begin() + first, pages.begin() + last + 1);
    pages.erase(pages.begin() + first, pages.begin() + last + 1);
    pages.insert(pages.begin() + dest, taken.begin(), taken.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::InputReader input(data, size);
    const int edits = input.Take<uint8_t>() % 8;
    struct Edit {
        uint8_t kind, first, count, dest;
    };
    std::vector<Edit> sequence;
    for (int i = 0; i < edits; ++i) sequence.push_back(input.Take<Edit>());
    const size_t header = 1 + size_t(edits) * sizeof(Edit);
    const std::filesystem::path file = Folder() / "document.tif";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        if (size > header + 8)
            out.write(reinterpret_cast<const char*>(data + header), std::streamsize(size - header));
        else
            out.write(reinterpret_cast<const char*>(BuiltInDocument().data()),
                      std::streamsize(BuiltInDocument().size()));
        if (!out) __builtin_trap();
    }

    std::vector<Page> expected;
    {
        Document doc(file, KEL_IF_OPEN_READ);
        if (!doc.opened) return 0;
        const int32_t count = KelIFDocPageCount(doc.ref);
        if (count <= 0 || count > kMaxPages) return 0;
        for (int32_t i = 0; i < count; ++i) {
            expected.push_back(ReadPage(doc.ref, i));
            if (expected.back().tooLarge) return 0;
        }

        for (const Edit& edit : sequence) {
            const int32_t pages = int32_t(expected.size());
            // Numbers up to one past the end, so that refusals are exercised as well.
            const int32_t first = edit.first % (pages + 1);
            const int32_t last = first + edit.count % 3;
            const int32_t dest = edit.dest % (pages + 1);
            const bool move = (edit.kind & 1) != 0;
            const int32_t code =
                move ? KelIFDocPageMove(doc.ref, first, last, dest) : KelIFDocPageDelete(doc.ref, first, last);
            const bool valid = last < pages && (move ? dest <= pages - (last - first + 1) : last - first + 1 < pages);
            if (code == 0 && !valid) __builtin_trap();  // an edit out of range must be refused
            if (code == 0) move ? Move(expected, first, last, dest) : Delete(expected, first, last);
            if (KelIFDocPageCount(doc.ref) != int32_t(expected.size())) __builtin_trap();
        }
    }

    // Read again from the file alone: whole, in the order the edits made.
    Document again(file, KEL_IF_OPEN_READ);
    if (!again.opened || KelIFDocPageCount(again.ref) != int32_t(expected.size())) __builtin_trap();
    for (int32_t i = 0; i < int32_t(expected.size()); ++i)
        if (!SamePage(expected[size_t(i)], ReadPage(again.ref, i))) __builtin_trap();
    for (const auto& entry : std::filesystem::directory_iterator(Folder()))
        if (entry.path() != file) __builtin_trap();  // a temporary file of an edit stayed
    return 0;
}
