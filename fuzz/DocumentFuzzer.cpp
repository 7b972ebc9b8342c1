// Image documents from hostile bytes, served through a caller's I/O table from memory: the
// document is opened (its type recognised from the bytes), its pages enumerated, and of each page
// every tag read and every row decoded, top to bottom and then the first band again. Pages whose
// decoded size passes 16 MiB are opened but not decoded, so that each input stays fast; the
// library's own limits stand far above that.
#include "DocumentEnvironment.h"

#include <keltiffn/keltiffn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kMaxPages = 16;
constexpr size_t kMaxDecodedBytes = size_t{16} << 20;

// One read-only file in memory.
struct MemoryFile {
    const uint8_t* data = nullptr;
    int64_t size = 0;
    int64_t position = 0;
    bool open = false;
};

int32_t KELAPI Open(void* user, const char16_t*, uint32_t, int32_t, int32_t, int32_t) {
    auto& file = *static_cast<MemoryFile*>(user);
    if (file.open) return KEL_ERR_OPEN;
    file.open = true;
    file.position = 0;
    return 1;
}
int32_t KELAPI Create(void*, const char16_t*, uint32_t, int32_t, int32_t, int32_t) { return KEL_ERR_CREAT; }
int32_t KELAPI Close(void* user, int32_t) {
    static_cast<MemoryFile*>(user)->open = false;
    return 0;
}
int32_t KELAPI Read(void* user, int32_t, void* buffer, int32_t count) {
    auto& file = *static_cast<MemoryFile*>(user);
    const int64_t n = std::clamp<int64_t>(file.size - file.position, 0, count);
    if (n > 0) std::memcpy(buffer, file.data + file.position, static_cast<size_t>(n));
    file.position += n;
    return static_cast<int32_t>(n);
}
int32_t KELAPI Write(void*, int32_t, const void*, int32_t) { return KEL_ERR_WRITE; }
int64_t KELAPI Seek(void* user, int32_t, int64_t offset, int32_t origin) {
    auto& file = *static_cast<MemoryFile*>(user);
    const int64_t base = origin == 0 ? 0 : origin == 1 ? file.position : file.size;
    if (offset > INT64_MAX / 2 || offset < -(INT64_MAX / 2) || base + offset < 0) return KEL_ERR_SEEK;
    file.position = base + offset;
    return file.position;
}
int32_t KELAPI Unlink(void*, const char16_t*, int16_t) { return KEL_ERR_UNLINK; }

void SetTag(KeltListRef list, int32_t id, int32_t type, int32_t count, const void* data) {
    const KeltTagRef tag = KeltTagNew(id, type, KELT_FLAG_WRITE);
    if (KeltListInsert(list, tag) == 0) (void)KeltTagSetData(tag, 0, type, count, data);
}

// Reads every value of every tag of the page, and the bytes of tags kept in the file.
void ReadTags(KelIFPageRef page) {
    const KeltListRef tags = KelIFPageTags(page);
    std::vector<uint8_t> values(4096 * 8);
    for (int32_t i = 0, n = KeltListSize(tags); i < n; ++i) {
        const KeltTagRef tag = KeltListIndex(tags, i);
        int32_t type = 0, flags = 0, count = 0;
        if (KeltTagGetType(tag, &type) != 0 || KeltTagGetFlags(tag, &flags) != 0 || KeltTagGetCount(tag, &count) != 0)
            __builtin_trap();  // a tag of the list must answer
        const int32_t take = std::min(count, 4096);
        if ((flags & KELT_FLAG_DISK) != 0)
            (void)KelIFPageGetData(page, tag, 0, KELT_BYTE, take, values.data());
        else
            (void)KeltTagGetData(tag, 0, type, take, values.data());
        (void)KeltTagGetData(tag, 0, KELT_UNICODE, take, values.data());
    }
}

void ReadRows(KelIFPageRef page) {
    const KeltListRef tags = KelIFPageTags(page);
    int32_t length = 0, rowBytes = 0;
    (void)KeltTagGetData(KeltListFind(tags, KEL_IF_TAG_IMAGE_LENGTH), 0, KELT_LONG, 1, &length);
    if (KelIFPageGetRowBytes(page, &rowBytes) != 0 || rowBytes <= 0 || length <= 0) return;
    if (size_t(rowBytes) * size_t(length) > kMaxDecodedBytes) return;
    const int32_t band = std::max(1, std::min(length, int32_t(65536 / rowBytes)));
    std::vector<uint8_t> rows(size_t(band) * size_t(rowBytes));
    for (int32_t row = 0; row < length; row += band) {
        const int32_t count = std::min(band, length - row);
        if (KelIFPageReadRows(page, row, count, rows.data(), rows.size()) != 0) return;
    }
    (void)KelIFPageReadRows(page, 0, 1, rows.data(), rows.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryFile file{data, static_cast<int64_t>(size), 0, false};
    KelIOStruct io{};
    io.version = KEL_IO_VERSION;
    io.create = Create;
    io.unlink = Unlink;
    io.open = Open;
    io.close = Close;
    io.write = Write;
    io.read = Read;
    io.seek = Seek;
    io.user = &file;

    KelIFDocRef doc = 0;
    if (KelIFNew(&doc, kelfuzz::DocumentEnvironment()) != 0) __builtin_trap();
    const KeltListRef tags = KelIFDocTags(doc);
    const int32_t attributes = KEL_IF_OPEN_READ;
    SetTag(tags, KEL_IF_TAG_OPEN_ATTRIBS, KELT_LONG, 1, &attributes);
    SetTag(tags, KEL_IF_TAG_FILE_NAME, KELT_ASCII, 0, "memory/input");
    if (KelIFSetIOFnsW(doc, &io) != 0) __builtin_trap();
    if (KelIFDocOpen(doc) == 0) {
        const int32_t pages = KelIFDocPageCount(doc);
        for (int32_t p = 0; p < std::min(pages, kMaxPages); ++p) {
            KelIFPageRef page = 0;
            if (KelIFPageOpen(doc, &page, p, KEL_IF_MODE_READ) != 0) continue;
            ReadTags(page);
            ReadRows(page);
            (void)KelIFPageClose(page);
        }
        // The last page after the others: a jump back through the kept directory offsets.
        KelIFPageRef last = 0;
        if (pages > 1 && KelIFPageOpen(doc, &last, pages - 1, KEL_IF_MODE_READ) == 0) (void)KelIFPageClose(last);
    }
    if (KelIFFree(doc) != 0) __builtin_trap();
    if (file.open) __builtin_trap();  // the caller's file is closed again
    return 0;
}
