/*
 * Holds a page's tags and pixel rows and refuses changes that the state of the page no longer
 * allows. Tags come first, through Set; the first store call runs StartData, which checks format
 * and size and starts the RowStore that Append and AppendRows then fill. End demands whole rows
 * and the promised number of them, trims the store and closes the page to further rows, while
 * ReadRows copies complete rows out. No lock is taken here, and the code after a call of Fail
 * relies on it not returning.
 */
#include "Page.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "EntryGuard.h"
#include <kelmdln/kelmdln.h>

namespace kelmdln {

namespace {

constexpr int64_t kChunkBytes = int64_t{4} << 20;
constexpr int64_t kFirstChunkBytes = int64_t{64} << 10;  // first chunk of a page of unknown height

constexpr int64_t RoundUpTo8(int64_t bytes) noexcept { return (bytes + 7) / 8 * 8; }

// Subtracts in unsigned arithmetic because negating the lowest intptr_t value would overflow; -100
// gives 100.
uint64_t Magnitude(intptr_t stride) noexcept {
    return stride < 0 ? uint64_t{0} - static_cast<uint64_t>(stride) : static_cast<uint64_t>(stride);
}

// Refuses rows `stride` bytes apart that no buffer can hold: a stride beyond the 32-bit range, one
// too short for a packed row, or rows that would wrap around the address space.
void CheckRows(const void* first, intptr_t stride, int32_t rows, int64_t rowBytes) {
    const uint64_t distance = Magnitude(stride);
    if (distance > uint64_t{INT32_MAX})
        Fail(KEL_ERR_PARAM, "rows {0} bytes apart: a stride is at most {1} bytes", stride, INT32_MAX);
    if (distance < static_cast<uint64_t>(rowBytes))
        Fail(KEL_ERR_PARAM, "rows {0} bytes apart cannot hold packed rows of {1} bytes", stride, rowBytes);
    // Needs at least 1 row, which the callers ensure by returning early on 0. With a stride of at
    // most 2^31 - 1 and an int32_t row count, the product stays below 2^62 and cannot wrap.
    const uint64_t span = distance * static_cast<uint64_t>(rows - 1);
    const auto start = reinterpret_cast<uintptr_t>(first);
    // Going up, the end of the last row must not pass the top address; going down, the last row
    // must not start below address 0. With stride -100 and 3 rows the span is 200, so `first` must
    // be at least 200.
    if (stride >= 0 ? span + static_cast<uint64_t>(rowBytes) > UINTPTR_MAX - start : span > start)
        Fail(KEL_ERR_PARAM, "{0} rows {1} bytes apart reach beyond the address space", rows, stride);
}

// Row `i` of rows `stride` bytes apart from `first`; the caller vouches that the memory exists.
template <class Byte>
Byte* RowAt(Byte* first, intptr_t stride, int32_t i) noexcept {
    // Unsigned arithmetic lets a negative stride wrap to the right address: on a 64-bit machine,
    // stride -100 and i = 2 add 2^64 - 200, which lands 200 bytes lower.
    return reinterpret_cast<Byte*>(reinterpret_cast<uintptr_t>(first) +
                                   static_cast<uintptr_t>(stride) * static_cast<uintptr_t>(i));
}

}  // namespace

// ---- RowStore ---------------------------------------------------------------------------------

void RowStore::Start(int64_t rowBytes, int32_t expectedRows) {
    m_RowBytes = rowBytes;
    // Rows of 13 bytes get a stride of 16. The floor of 8 keeps the stride from being 0, by which
    // AddChunk divides.
    m_Stride = std::max<int64_t>(8, RoundUpTo8(rowBytes));
    m_ExpectedRows = expectedRows;
    m_Rows.reserve(static_cast<size_t>(expectedRows));
}

namespace {

// Asks the kernel to back the whole 2 MiB pages inside a chunk with huge pages: a reader that walks
// down a column (a quarter turn) touches one row per line, and with small pages one page per row.
// Only a hint; the chunk is untouched yet, so the pages are made when the rows are written.
void AdviseHugePages(uint8_t* chunk, int64_t bytes) noexcept {
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    // The start is rounded up and the end down, so only whole huge pages are advised: a chunk from
    // 3 to 7 MiB gives 4 to 6 MiB. A chunk that contains none has end <= start and is left alone.
    const auto start = (reinterpret_cast<uintptr_t>(chunk) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(chunk) + static_cast<uintptr_t>(bytes)) & ~(kHugePage - 1);
    if (end > start) static_cast<void>(madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE));
}

}  // namespace

// With a promised height the last chunk is cut to the rows still due: 10000 rows of stride 1024
// make chunks of 4096, 4096 and 1808 rows. With an unknown height each chunk has twice the rows of
// the one before, up to a full chunk: 64, 128, 256 and so on to 4096.
void RowStore::AddChunk() {
    const int64_t fullChunkRows = std::max<int64_t>(1, kChunkBytes / m_Stride);
    int64_t rows = fullChunkRows;
    if (m_ExpectedRows > Rows()) {
        rows = std::min<int64_t>(fullChunkRows, m_ExpectedRows - Rows());
    } else if (m_ExpectedRows == 0) {
        const int64_t previous =
            m_ChunkRows.empty() ? std::max<int64_t>(1, kFirstChunkBytes / m_Stride / 2) : m_ChunkRows.back();
        rows = std::min(fullChunkRows, 2 * previous);
    }
    const int64_t bytes = rows * m_Stride;
    // Not zeroed: every row is written whole before it is read, and AddRow clears its padding.
    m_Chunks.push_back(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bytes)));
    AdviseHugePages(m_Chunks.back().get(), bytes);
    m_ChunkRows.push_back(rows);
    m_FreeInLastChunk = rows;
    m_Allocated += bytes;
}

// The address outlives later AddRow calls, because a growing m_Chunks moves the owning pointers
// and not their arrays. Trim does relocate the rows of the last chunk.
uint8_t* RowStore::AddRow() {
    if (m_FreeInLastChunk == 0) AddChunk();
    const int64_t used = m_ChunkRows.back() - m_FreeInLastChunk;
    uint8_t* row = m_Chunks.back().get() + used * m_Stride;
    std::memset(row + m_RowBytes, 0, static_cast<size_t>(m_Stride - m_RowBytes));
    m_Rows.push_back(row);
    --m_FreeInLastChunk;
    return row;
}

// Copies the used rows of the last chunk into an array of just their size, so addresses of those
// rows obtained earlier become invalid. The old array has to live until the row table is
// redirected, since each new address is worked out from the row's offset in it.
void RowStore::Trim() {
    if (m_FreeInLastChunk == 0 || m_Chunks.empty()) return;
    const int64_t used = m_ChunkRows.back() - m_FreeInLastChunk;
    auto smaller = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(used * m_Stride));
    const uint8_t* old = m_Chunks.back().get();
    std::memcpy(smaller.get(), old, static_cast<size_t>(used * m_Stride));
    for (auto& row : m_Rows) {
        if (row >= old && row < old + m_ChunkRows.back() * m_Stride) row = smaller.get() + (row - old);
    }
    m_Allocated -= m_FreeInLastChunk * m_Stride;
    m_Chunks.back() = std::move(smaller);
    m_ChunkRows.back() = used;
    m_FreeInLastChunk = 0;
}

// ---- Page tags --------------------------------------------------------------------------------

int32_t Page::Height() const noexcept { return m_Ended || m_PromisedHeight == 0 ? CompleteRows() : m_PromisedHeight; }

int32_t Page::Get(int32_t tag) const {
    switch (tag) {
        case KELM_PAGE_WIDTH: return m_Width;
        case KELM_PAGE_HEIGHT: return Height();
        case KELM_PAGE_BITS_PER_SAMPLE: return m_Format.bitsPerSample;
        case KELM_PAGE_COMPRESSION: return m_Compression;
        case KELM_PAGE_PHOTOMETRIC: return m_Format.photometric;
        case KELM_PAGE_SAMPLES_PER_PIXEL: return m_Format.samplesPerPixel;
        case KELM_PAGE_X_RESOLUTION: return m_XResolution;
        case KELM_PAGE_Y_RESOLUTION: return m_YResolution;
        case KELM_PAGE_RESOLUTION_UNIT: return m_ResolutionUnit;
        case TAG_COLORMAP: return static_cast<int32_t>(m_ColorMap.size());
        case TAG_KELM_BYTES_PER_LINE: {
            const auto bytes = PackedRowBytes(m_Format, m_Width);
            if (!bytes) CheckPageFormat(m_Format);
            return static_cast<int32_t>(*bytes);  // at most 8 x KELM_MAX_DIMENSION
        }
        case TAG_KELM_STORAGE_KIB: return static_cast<int32_t>((m_Store.AllocatedBytes() + 1023) / 1024);
        case TAG_KELM_ENDED: return m_Ended ? 1 : 0;
        default: Fail(KEL_ERR_BADTAG, "tag {0} is not a page tag", tag);
    }
}

void Page::CheckUnchanged(const char* name, int32_t current, int32_t value) const {
    if (m_Started && value != current)
        Fail(KEL_ERR_NOCHANGE, "the page holds pixel data: its {0} cannot change from {1} to {2}", name, current,
             value);
}

// Judges each value by itself, so the tags may be set in any order; StartData judges the
// combination. A 0 for width, bits or samples is accepted here but refused there.
void Page::Set(int32_t tag, int32_t value) {
    switch (tag) {
        case KELM_PAGE_WIDTH:
            if (value < 0) Fail(KEL_ERR_PARAM, "width {0} is negative", value);
            if (value > KELM_MAX_DIMENSION)
                Fail(KEL_ERR_IMAGETOOWIDE, "width {0} is above the limit of {1} pixels", value,
                     int{KELM_MAX_DIMENSION});
            CheckUnchanged("width", m_Width, value);
            m_Width = value;
            return;
        case KELM_PAGE_HEIGHT:
            if (value < 0) Fail(KEL_ERR_PARAM, "height {0} is negative", value);
            if (value > KELM_MAX_DIMENSION)
                Fail(KEL_ERR_IMAGETOOLONG, "height {0} is above the limit of {1} pixels", value,
                     int{KELM_MAX_DIMENSION});
            // While no height is promised, Height() answers the complete rows. Once data has
            // arrived, that count is then the one value accepted, and it becomes the promised
            // height.
            CheckUnchanged("height", Height(), value);
            m_PromisedHeight = value;
            return;
        case KELM_PAGE_BITS_PER_SAMPLE:
            if (value != 0 && value != 1 && value != 4 && value != 8 && value != 16)
                Fail(KEL_ERR_BITCOLOR, "{0} bits per sample: pages hold 1, 4, 8 or 16", value);
            CheckUnchanged("bits per sample", m_Format.bitsPerSample, value);
            m_Format.bitsPerSample = value;
            return;
        case KELM_PAGE_SAMPLES_PER_PIXEL:
            if (value != 0 && value != 1 && value != 3 && value != 4)
                Fail(KEL_ERR_COLOR, "{0} samples per pixel: pages hold 1, 3 or 4", value);
            CheckUnchanged("samples per pixel", m_Format.samplesPerPixel, value);
            m_Format.samplesPerPixel = value;
            return;
        case KELM_PAGE_PHOTOMETRIC:
            if (value != 0 && value != 1 && value != 2 && value != 3 && value != 65 && value != 120)
                Fail(KEL_ERR_COLOR, "photometric {0}: pages hold 0, 1, 2, 3, 65 or 120", value);
            CheckUnchanged("photometric", m_Format.photometric, value);
            m_Format.photometric = value;
            return;
        case KELM_PAGE_COMPRESSION:
            if (value < 0 || value > 0xFFFF) Fail(KEL_ERR_PARAM, "compression {0} is outside 0..65535", value);
            m_Compression = value;
            return;
        // Taken as given. SavePng reads the low 16 bits as numerator and the high 16 as
        // denominator, so 0x1012C is 300/1.
        case KELM_PAGE_X_RESOLUTION: m_XResolution = value; return;
        case KELM_PAGE_Y_RESOLUTION: m_YResolution = value; return;
        case KELM_PAGE_RESOLUTION_UNIT:
            if (value < 1 || value > 3) Fail(KEL_ERR_PARAM, "resolution unit {0} is outside 1..3", value);
            m_ResolutionUnit = value;
            return;
        case TAG_COLORMAP: Fail(KEL_ERR_BADTYPE, "tag 320 (colour map) holds many values: use KelmPageSetMany");
        case TAG_KELM_BYTES_PER_LINE:
        case TAG_KELM_STORAGE_KIB:
        case TAG_KELM_ENDED: Fail(KEL_ERR_NOCHANGE, "tag {0} is read-only", tag);
        default: Fail(KEL_ERR_BADTAG, "tag {0} is not a page tag", tag);
    }
}

void Page::SetMany(int32_t tag, int32_t count, const uint16_t* values) {
    if (tag != TAG_COLORMAP) Fail(KEL_ERR_BADTAG, "tag {0} is not a many-valued page tag", tag);
    if (count < 0 || count % 3 != 0 || count > 3 * KELM_MAX_PALETTE_COLORS)
        Fail(KEL_ERR_PARAM, "a colour map of {0} entries: it needs 3 per colour, at most {1} colours", count,
             int{KELM_MAX_PALETTE_COLORS});
    if (count > 0 && values == nullptr) Fail(KEL_ERR_PARAM, "the colour map entries are null");
    m_ColorMap.assign(values, values + count);
}

// `count` is the room in `values`, and the answer is the number of entries written. An empty map
// answers 0 without touching `values`, which may then be null.
int32_t Page::GetMany(int32_t tag, int32_t count, uint16_t* values) const {
    if (tag != TAG_COLORMAP) Fail(KEL_ERR_BADTAG, "tag {0} is not a many-valued page tag", tag);
    const auto size = static_cast<int32_t>(m_ColorMap.size());
    if (count < size) Fail(KEL_ERR_TOOSMALL, "room for {0} entries: the colour map has {1}", count, size);
    if (size > 0) std::copy(m_ColorMap.begin(), m_ColorMap.end(), &Required(values, "values"));
    return size;
}

// ---- Pixel data -------------------------------------------------------------------------------

void Page::StartData() {
    if (m_Ended) Fail(KEL_ERR_NOCHANGE, "the page is complete: it takes no more rows");
    if (m_Started) return;
    if (m_Width == 0) Fail(KEL_ERR_PARAM, "the page width is 0: set it before storing rows");
    // Comes before the next line because PackedRowBytes answers nothing for an unfit format, and
    // its result is dereferenced unchecked.
    CheckPageFormat(m_Format);
    const int64_t rowBytes = *PackedRowBytes(m_Format, m_Width);
    if (rowBytes * m_PromisedHeight > KELM_MAX_PAGE_BYTES)
        Fail(KEL_ERR_NOMEM, "{0} rows of {1} bytes are above the page limit of {2} bytes", m_PromisedHeight, rowBytes,
             KELM_MAX_PAGE_BYTES);
    m_Store.Start(rowBytes, m_PromisedHeight);
    // Set last, so that after a refusal or a failed allocation the tags can still be changed and
    // the start tried again.
    m_Started = true;
}

// A row being filled is already in the store but does not count until its last byte arrives.
int32_t Page::CompleteRows() const noexcept { return m_Store.Rows() - (m_PartialBytes > 0 ? 1 : 0); }

void Page::CheckRoomFor(int64_t rowsAfter) const {
    const int32_t limit = m_PromisedHeight > 0 ? m_PromisedHeight : int32_t{KELM_MAX_DIMENSION};
    if (rowsAfter > limit)
        Fail(KEL_ERR_IMAGETOOLONG, "the data reaches row {0}: the page {1} {2} rows", rowsAfter,
             m_PromisedHeight > 0 ? "was declared" : "may have at most", limit);
    if (rowsAfter * m_Store.RowBytes() > KELM_MAX_PAGE_BYTES)
        Fail(KEL_ERR_NOMEM, "{0} rows of {1} bytes are above the page limit of {2} bytes", rowsAfter,
             m_Store.RowBytes(), KELM_MAX_PAGE_BYTES);
}

// Takes a byte stream that may be cut anywhere, not just at row ends. A call with a count of 0
// still runs StartData and so fixes width and format.
void Page::Append(const uint8_t* data, uint64_t count) {
    StartData();
    if (count == 0) return;
    if (data == nullptr) Fail(KEL_ERR_PARAM, "the data is null");
    const auto rowBytes = static_cast<uint64_t>(m_Store.RowBytes());
    // Rows in use once the call is done, a trailing part of a row included.
    const uint64_t bytesAfter =
        static_cast<uint64_t>(CompleteRows()) * rowBytes + static_cast<uint64_t>(m_PartialBytes) + count;
    // Rounds up, as a begun row takes a place too. With rows of 100 bytes, 2 of them complete, 30
    // bytes waiting and 250 arriving, 480 bytes need 5 rows; the loop then copies 70, 100 and 80
    // bytes and leaves 80 waiting.
    CheckRoomFor(static_cast<int64_t>((bytesAfter + rowBytes - 1) / rowBytes));
    while (count > 0) {
        uint8_t* row = m_PartialBytes > 0 ? m_Store.Row(m_Store.Rows() - 1) : m_Store.AddRow();
        const uint64_t taken = std::min<uint64_t>(count, rowBytes - static_cast<uint64_t>(m_PartialBytes));
        std::memcpy(row + m_PartialBytes, data, taken);
        data += taken;
        count -= taken;
        // A filled row gives 0, which makes the next turn ask for a new row.
        m_PartialBytes = static_cast<int64_t>((static_cast<uint64_t>(m_PartialBytes) + taken) % rowBytes);
    }
}

void Page::AppendRows(const uint8_t* firstRow, intptr_t stride, int32_t rows) {
    StartData();
    if (rows < 0) Fail(KEL_ERR_PARAM, "{0} rows", rows);
    if (rows == 0) return;
    if (firstRow == nullptr) Fail(KEL_ERR_PARAM, "the first row is null");
    // Each row below goes into a fresh store row, so a half-filled one would be left behind in the
    // middle of the page.
    if (m_PartialBytes > 0)
        Fail(KEL_ERR_PARAM, "{0} bytes of a row are waiting: rows with a stride start at a row boundary",
             m_PartialBytes);
    CheckRows(firstRow, stride, rows, m_Store.RowBytes());
    CheckRoomFor(int64_t{CompleteRows()} + rows);
    const auto rowBytes = static_cast<size_t>(m_Store.RowBytes());
    for (int32_t i = 0; i < rows; ++i) std::memcpy(m_Store.AddRow(), RowAt(firstRow, stride, i), rowBytes);
}

void Page::End() {
    if (m_Ended) return;
    if (!m_Started || m_Store.Rows() == 0)
        Fail(KEL_ERR_NOTDONE, "the page has no rows: store its rows before ending it");
    if (m_PartialBytes > 0)
        Fail(KEL_ERR_NOTDONE, "the data ends {0} bytes into a row of {1} bytes", m_PartialBytes, m_Store.RowBytes());
    if (m_PromisedHeight > m_Store.Rows())
        Fail(KEL_ERR_NOTDONE, "the page was declared {0} rows high and got {1}", m_PromisedHeight, m_Store.Rows());
    // Runs before the flag is set: Trim moves rows, and those of an ended page must stay put. If
    // its allocation fails, the page is still open and End can be called again.
    m_Store.Trim();
    m_Ended = true;
}

void Page::ReadRows(int32_t first, int32_t rows, uint8_t* dest, intptr_t stride) const {
    const int32_t complete = CompleteRows();
    // Written as a subtraction because first + rows could overflow. A `first` equal to the
    // complete count is accepted with 0 rows.
    if (first < 0 || rows < 0 || first > complete || rows > complete - first)
        Fail(KEL_ERR_PARAM, "rows {0} to {1} are not among the {2} complete rows", first, int64_t{first} + rows - 1,
             complete);
    if (rows == 0) return;
    if (dest == nullptr) Fail(KEL_ERR_PARAM, "the destination is null");
    const int64_t rowBytes = m_Store.RowBytes();
    if (stride == 0) stride = static_cast<intptr_t>(rowBytes);
    CheckRows(dest, stride, rows, rowBytes);
    for (int32_t i = 0; i < rows; ++i)
        std::memcpy(RowAt(dest, stride, i), m_Store.Row(first + i), static_cast<size_t>(rowBytes));
}

}  // namespace kelmdln
