// The TIFF format driver on libtiff: multi-page read and write. Each file gets its own error and
// warning handlers (TIFFOpenOptions), so one file's messages never land on another's. Pages are
// decoded strip by strip or tile by tile with libtiff's plain reading, never its RGBA interface.
#include "Errors.h"
#include "Formats.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_set>

namespace keltiff {

namespace {

constexpr int32_t kBilevel[] = {KEL_IF_COMPRESSION_NONE,    KEL_IF_COMPRESSION_PACKBITS, KEL_IF_COMPRESSION_LZW,
                                KEL_IF_COMPRESSION_DEFLATE, KEL_IF_COMPRESSION_CCITT_G3, KEL_IF_COMPRESSION_CCITT_G4};

// ---- libtiff's callbacks ---------------------------------------------------------------------

// The messages of one open file; the first error since the last Clear explains a failure best.
struct TiffMessages {
    std::string error;
    std::string warning;
    void Clear() noexcept {
        error.clear();
        warning.clear();
    }
};

void Keep(std::string& into, const char* module, const char* format, va_list args) noexcept {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    try {
        into = module != nullptr && *module != '\0' ? fmt::format("{0}: {1}", module, text) : std::string(text);
    } catch (...) {
        into.clear();
    }
}

int OnTiffError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* messages = static_cast<TiffMessages*>(user);
    if (messages->error.empty()) Keep(messages->error, module, format, args);
    return 1;
}

int OnTiffWarning(TIFF*, void* user, const char* module, const char* format, va_list args) {
    Keep(static_cast<TiffMessages*>(user)->warning, module, format, args);
    return 1;
}

Stream& StreamOf(thandle_t handle) noexcept { return *static_cast<Stream*>(handle); }

// A failed read answers 0 bytes, never -1: libtiff 4.5 adds the answer to the bytes it has and
// clears the rest of its buffer from there, one byte past its end for -1. The stream keeps the
// failure, and it is what the operation reports.
tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    const int64_t n = StreamOf(handle).Read(buffer, static_cast<int64_t>(size));
    return n < 0 ? 0 : static_cast<tmsize_t>(n);
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
    return StreamOf(handle).Write(buffer, static_cast<int64_t>(size)) ? size : -1;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    const int64_t at = StreamOf(handle).Seek(static_cast<int64_t>(offset), whence);
    return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}

// The stream belongs to the document, which closes it after libtiff is done.
int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) {
    const int64_t size = StreamOf(handle).Size();
    return size < 0 ? 0 : static_cast<toff_t>(size);
}

int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// One open TIFF with its handlers; closes it exactly once.
class TiffFile {
public:
    TiffFile(Stream& stream, const char* mode) : m_Stream(stream) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (options == nullptr) throw std::bad_alloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffError, &m_Messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffWarning, &m_Messages);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(KEL_IF_MAX_PAGE_BYTES));
        m_Tiff = TIFFClientOpenExt("document", mode, &stream, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                   MapProc, UnmapProc, options);
        TIFFOpenOptionsFree(options);
        if (m_Tiff == nullptr)
            Failed(mode[0] == 'r' ? KEL_ERR_FBADFMT : KEL_ERR_CREAT, "The file cannot be opened as TIFF");
        if (m_Stream.ErrorCode() < 0) {
            // The destructor does not run for a constructor that throws.
            TIFFClose(std::exchange(m_Tiff, nullptr));
            CheckStream("The file cannot be opened as TIFF");
        }
    }
    ~TiffFile() {
        if (m_Tiff != nullptr) TIFFClose(m_Tiff);
    }
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* Get() const noexcept { return m_Tiff; }
    bool HasError() const noexcept { return !m_Messages.error.empty(); }

    // A decoder that had to complain (fax data that does not decode, a JPEG strip that ends early)
    // delivered patched-up rows: the band fails with libtiff's words instead.
    void CheckNoWarning(const char* what) const {
        if (!m_Messages.warning.empty()) Fail(KEL_ERR_FRDERR, "{0}: {1}", what, m_Messages.warning);
    }

    // Before each operation: its failure is explained by what happens from now on.
    void Clear() noexcept {
        m_Messages.Clear();
        m_Stream.ClearError();
    }

    // Reports a failed libtiff call: the caller's I/O code when the stream failed, the end of the
    // file when a read ran past it, else `code`; with libtiff's own text.
    [[noreturn]] void Failed(int32_t code, const char* what) const {
        if (m_Stream.ErrorCode() < 0) Fail(m_Stream.ErrorCode(), "{0}: {1}", what, m_Stream.ErrorText());
        const char* reason = m_Messages.error.empty() ? "libtiff gave no reason" : m_Messages.error.c_str();
        Fail(m_Stream.ReachedEnd() ? KEL_ERR_FEOF : code, "{0}: {1}", what, reason);
    }

    // libtiff ignores some failing I/O calls (a seek whose answer it does not look at): a call that
    // libtiff reports as done still fails when the stream failed meanwhile.
    void CheckStream(const char* what) const {
        if (m_Stream.ErrorCode() < 0) Fail(m_Stream.ErrorCode(), "{0}: {1}", what, m_Stream.ErrorText());
    }

    void Close() {
        if (m_Tiff == nullptr) return;
        Clear();
        const bool flushed = TIFFFlush(m_Tiff) != 0;
        TIFFClose(std::exchange(m_Tiff, nullptr));
        if (!flushed || !m_Messages.error.empty()) Failed(KEL_ERR_WRITE, "The TIFF file cannot be finished");
        CheckStream("The TIFF file cannot be finished");
    }

private:
    Stream& m_Stream;
    TiffMessages m_Messages;
    TIFF* m_Tiff = nullptr;
};

// The document's bookmarks live in the first directory, in a private tag of type UNDEFINED that
// holds EncodeOutline's bytes. Other readers skip it as an unknown tag.
constexpr ttag_t kOutlineTag = 65390;

// Makes the outline tag known to one open file, for writing it; a reader finds it as a tag
// that libtiff did not know, with its count and bytes.
void DefineOutlineTag(TIFF* tif) {
    static const TIFFFieldInfo info{kOutlineTag,
                                    TIFF_VARIABLE2,
                                    TIFF_VARIABLE2,
                                    TIFF_UNDEFINED,
                                    FIELD_CUSTOM,
                                    1,
                                    1,
                                    const_cast<char*>("KelvaneBookmarks")};
    if (TIFFFindField(tif, kOutlineTag, TIFF_ANY) == nullptr && TIFFMergeFieldInfo(tif, &info, 1) != 0)
        Fail(KEL_ERR_NOMEM, "The bookmark tag cannot be made known to libtiff.");
}

bool RecognisesTiff(const uint8_t* head, size_t size) noexcept {
    if (size < 4) return false;
    const bool little = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return little || big;
}

std::pair<int32_t, int32_t> RationalOf(float value) noexcept {
    if (!(value > 0.0f) || value > 1e6f) return {0, 1};
    const double rounded = std::round(double(value));
    if (std::fabs(double(value) - rounded) < 1e-4) return {static_cast<int32_t>(rounded), 1};
    return {static_cast<int32_t>(std::lround(double(value) * 1000.0)), 1000};
}

bool Lists(const std::vector<int32_t>& values, int32_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// ---- Reading ---------------------------------------------------------------------------------

class TiffReader;

// Decodes one page band by band: a band is a strip, or a row of tiles. A band buffer is sized from
// the checked directory and reused; reading from top to bottom decodes each band once.
class TiffPageDecoder final : public PageDecoder {
public:
    TiffPageDecoder(TiffReader& reader, int32_t page, const PageLayout& layout, bool tiled, uint32_t tileWidth,
                    uint32_t bandRows)
        : m_Reader(reader),
          m_Page(page),
          m_Layout(layout),
          m_Tiled(tiled),
          m_TileWidth(tileWidth),
          m_BandRows(bandRows) {}

    void ReadRows(uint32_t first, uint32_t count, uint8_t* out) override;
    std::vector<uint8_t> ReadIccProfile() override;

private:
    void LoadBand(uint32_t band);
    void DecodeStrip(uint32_t strip, uint8_t* into);

    TiffReader& m_Reader;
    int32_t m_Page;
    PageLayout m_Layout;
    bool m_Tiled;
    uint32_t m_TileWidth;
    uint32_t m_BandRows;
    std::vector<uint8_t> m_Band;
    std::vector<uint8_t> m_Tile;
    int64_t m_LoadedBand = -1;
};

class TiffReader final : public FormatReader {
public:
    explicit TiffReader(Stream& stream) : m_Stream(stream), m_File(stream, "rm") {
        // Every directory is read once, in order, and its offset kept: opening page k later jumps
        // straight to it instead of walking k directories again.
        TIFF* tif = m_File.Get();
        std::unordered_set<uint64_t> seen;
        for (;;) {
            const uint64_t offset = TIFFCurrentDirOffset(tif);
            if (!seen.insert(offset).second)
                Fail(KEL_ERR_FBADFMT, "The directory at offset {0} is reached twice: the file's directories loop.",
                     offset);
            m_Offsets.push_back(offset);
            if (TIFFLastDirectory(tif)) {
                CheckChainEnd(tif, offset);
                break;
            }
            CheckLimit(m_Offsets.size() + 1, KEL_IF_MAX_PAGES, KEL_ERR_PAGES, "page count");
            m_File.Clear();
            if (!TIFFReadDirectory(tif)) m_File.Failed(KEL_ERR_FBADFMT, "A directory of the TIFF file cannot be read");
            m_File.CheckStream("A directory of the TIFF file cannot be read");
        }
        m_Current = static_cast<int32_t>(m_Offsets.size()) - 1;
    }

    int32_t PageCount() const override { return static_cast<int32_t>(m_Offsets.size()); }

    std::unique_ptr<PageDecoder> OpenPage(int32_t index, PageDescription& page) override;

    TIFF* Select(int32_t page) {
        TIFF* tif = m_File.Get();
        if (m_Current != page) {
            m_File.Clear();
            m_Current = -1;
            if (!TIFFSetSubDirectory(tif, m_Offsets[static_cast<size_t>(page)]))
                m_File.Failed(KEL_ERR_FBADFMT, "The page's directory cannot be read");
            m_File.CheckStream("The page's directory cannot be read");
            m_Current = page;
            ConfigureDecoding(tif);
        }
        m_File.Clear();
        return tif;
    }

    TiffFile& File() noexcept { return m_File; }

    std::vector<OutlineItem> Outline() override {
        TIFF* tif = Select(0);
        uint32_t bytes = 0;
        void* data = nullptr;
        if (TIFFFindField(tif, kOutlineTag, TIFF_ANY) == nullptr || !TIFFGetField(tif, kOutlineTag, &bytes, &data) ||
            data == nullptr)
            return {};
        return DecodeOutline(static_cast<const uint8_t*>(data), bytes);
    }

private:
    // libtiff takes a pointer to the next directory that it cannot read for the end of the chain
    // (a file cut within the pointer, a caller's read that ends early there), and the document
    // would open with its later pages gone and no error. So the pointer of the directory that
    // libtiff calls the last is read once more here: it must be there, and be 0.
    void CheckChainEnd(TIFF* tif, uint64_t directory) {
        const bool big = TIFFIsBigTIFF(tif) != 0;
        const int64_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12, pointerSize = big ? 8 : 4;
        uint8_t bytes[8] = {};
        const auto read = [&](uint64_t at, int64_t size) {
            if (at > uint64_t{INT64_MAX} || m_Stream.Seek(static_cast<int64_t>(at), 0) != static_cast<int64_t>(at) ||
                m_Stream.Read(bytes, size) != size) {
                m_File.CheckStream("The directory chain of the TIFF file cannot be read");
                Fail(KEL_ERR_FEOF,
                     "The file ends within the directory at offset {0}: its pointer to the next "
                     "directory is cut off.",
                     directory);
            }
            uint64_t value = 0;
            for (int64_t i = 0; i < size; ++i)
                value |= uint64_t{bytes[TIFFIsBigEndian(tif) ? size - 1 - i : i]} << (8 * i);
            return value;
        };
        m_File.Clear();
        const uint64_t entries = read(directory, countSize);
        if (entries > 0xFFFF)
            Fail(KEL_ERR_FBADFMT, "The directory at offset {0} changed while it was read.", directory);
        const uint64_t next = read(directory + uint64_t(countSize) + entries * uint64_t(entrySize), pointerSize);
        if (next != 0)
            Fail(KEL_ERR_FEOF, "The directory at offset {0} leads on to offset {1}, which could not be read.",
                 directory, next);
    }

    // Decoded JPEG data comes as RGB, whatever colour space the codec stores.
    static void ConfigureDecoding(TIFF* tif) {
        uint16_t compression = COMPRESSION_NONE, photometric = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        if (compression == COMPRESSION_JPEG && TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) &&
            photometric == PHOTOMETRIC_YCBCR)
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }

    Stream& m_Stream;
    TiffFile m_File;
    std::vector<uint64_t> m_Offsets;
    int32_t m_Current = 0;
};

std::unique_ptr<PageDecoder> TiffReader::OpenPage(int32_t index, PageDescription& page) {
    m_Current = -1;  // read the directory afresh: a failed read before must not leave it half set
    TIFF* tif = Select(index);
    PageLayout& layout = page.layout;
    uint32_t width = 0, length = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length))
        Fail(KEL_ERR_FBADFMT, "Page {0} has no image width or length.", index);
    uint16_t samples = 1, bits = 1, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE, photometric = 0,
             sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        Fail(KEL_ERR_FBADFMT, "Page {0} has no photometric interpretation.", index);
    layout.width = width;
    layout.length = length;
    layout.samples = samples;
    layout.bits = bits;
    layout.compression = compression;
    CheckAndCompleteLayout(layout);

    std::vector<int32_t> readable;
    for (const ColorFormatInfo& color : kTiffDriver.colorFormats)
        for (const int32_t c : color.compressions)
            if (!Lists(readable, c)) readable.push_back(c);
    if (!Lists(readable, compression) || !TIFFIsCODECConfigured(compression))
        Fail(KEL_ERR_BADCOMP, "Page {0} has compression {1}, which this library does not read in TIFF files.", index,
             compression);
    if (samples > 1 && planar != PLANARCONFIG_CONTIG)
        Fail(KEL_ERR_FUNSUPP, "Page {0} keeps its samples in separate planes, which this library does not read.",
             index);
    if (sampleFormat != SAMPLEFORMAT_UINT)
        Fail(KEL_ERR_FUNSUPP, "Page {0} has sample format {1}; this library reads unsigned integers.", index,
             sampleFormat);
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) photometric = PHOTOMETRIC_RGB;
    layout.photometric = photometric;
    const ColorFormatInfo* color = kTiffDriver.MatchColorFormat(samples, bits, photometric);
    if (color == nullptr)
        Fail(KEL_ERR_COLOR, "Page {0} has {1} samples of {2} bits, photometric {3}: no colour format of this library.",
             index, samples, bits, photometric);
    if (!Lists(color->compressions, compression))
        Fail(KEL_ERR_BADCOMP, "Page {0} has compression {1}, which does not go with its colour format.", index,
             compression);

    bool tiled = TIFFIsTiled(tif) != 0;
    uint32_t tileWidth = 0, bandRows = 0;
    if (tiled) {
        uint32_t tileLength = 0;
        if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileLength) ||
            tileWidth == 0 || tileLength == 0 || tileWidth % 16 != 0 || tileLength % 16 != 0)
            Fail(KEL_ERR_FBADFMT, "Page {0} has an invalid tile size.", index);
        CheckLimit(tileWidth, KEL_IF_MAX_IMAGE_WIDTH, KEL_ERR_IMAGETOOWIDE, "tile width");
        CheckLimit(tileLength, KEL_IF_MAX_IMAGE_LENGTH, KEL_ERR_IMAGETOOLONG, "tile length");
        const uint64_t tileBytes = (uint64_t{tileWidth} * samples * bits + 7) / 8 * tileLength;
        CheckLimit(tileBytes, KEL_IF_MAX_PAGE_BYTES, KEL_ERR_VALUE_AT_MOST, "decoded tile size in bytes");
        if (uint64_t(TIFFTileSize64(tif)) != tileBytes)
            Fail(KEL_ERR_FBADFMT, "Page {0}: libtiff sizes a tile at {1} bytes, not {2}.", index, TIFFTileSize64(tif),
                 tileBytes);
        bandRows = std::min(tileLength, length);
    } else {
        uint32_t rowsPerStrip = length;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        bandRows = rowsPerStrip == 0 ? length : std::min(rowsPerStrip, length);
        const uint64_t strips = (uint64_t{length} + bandRows - 1) / bandRows;
        if (TIFFNumberOfStrips(tif) < strips)
            Fail(KEL_ERR_NOSTRIPOFFSET, "Page {0} has {1} strips; its size needs {2}.", index, TIFFNumberOfStrips(tif),
                 strips);
        if (uint64_t(TIFFScanlineSize64(tif)) != layout.rowBytes)
            Fail(KEL_ERR_FBADFMT, "Page {0}: libtiff sizes a row at {1} bytes, not {2}.", index,
                 TIFFScanlineSize64(tif), layout.rowBytes);
    }

    float resolution = 0;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &resolution)) page.xResolution = RationalOf(resolution);
    if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &resolution)) page.yResolution = RationalOf(resolution);
    uint16_t value = 0;
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &value)) page.resolutionUnit = value;
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &value)) page.fillOrder = value;
    if (TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &value)) page.orientation = value;
    const std::pair<ttag_t, std::optional<std::string>*> texts[] = {{TIFFTAG_SOFTWARE, &page.software},
                                                                    {TIFFTAG_DATETIME, &page.dateTime},
                                                                    {TIFFTAG_DOCUMENTNAME, &page.documentName},
                                                                    {TIFFTAG_PAGENAME, &page.pageName}};
    for (const auto& [tag, into] : texts) {
        char* text = nullptr;
        if (TIFFGetField(tif, tag, &text) && text != nullptr) *into = text;
    }
    uint32_t iccBytes = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccBytes, &icc) && icc != nullptr) page.iccProfileBytes = iccBytes;
    return std::make_unique<TiffPageDecoder>(*this, index, layout, tiled, tileWidth, bandRows);
}

void TiffPageDecoder::LoadBand(uint32_t band) {
    TIFF* tif = m_Reader.Select(m_Page);
    const uint32_t firstRow = band * m_BandRows;
    const uint32_t rows = std::min(m_BandRows, m_Layout.length - firstRow);
    m_LoadedBand = -1;
    m_Band.resize(size_t(m_BandRows) * m_Layout.rowBytes);
    if (!m_Tiled) {
        DecodeStrip(band, m_Band.data());
    } else {
        const size_t tileBytes = static_cast<size_t>(TIFFTileSize64(tif));
        const size_t tileRowBytes = static_cast<size_t>(TIFFTileRowSize64(tif));
        m_Tile.resize(tileBytes);
        for (uint32_t x = 0; x < m_Layout.width; x += m_TileWidth) {
            const ttile_t tile = TIFFComputeTile(tif, x, firstRow, 0, 0);
            if (TIFFReadEncodedTile(tif, tile, m_Tile.data(), static_cast<tmsize_t>(tileBytes)) < 0)
                m_Reader.File().Failed(KEL_ERR_FRDERR, "A tile of the page cannot be decoded");
            m_Reader.File().CheckStream("A tile of the page cannot be decoded");
            m_Reader.File().CheckNoWarning("A tile of the page cannot be decoded");
            // Tile widths are multiples of 16 pixels, so every tile starts on a byte.
            const size_t offset = size_t(x) * m_Layout.samples * m_Layout.bits / 8;
            const size_t span = std::min(tileRowBytes, m_Layout.rowBytes - offset);
            for (uint32_t r = 0; r < rows; ++r)
                std::memcpy(m_Band.data() + size_t(r) * m_Layout.rowBytes + offset, m_Tile.data() + r * tileRowBytes,
                            span);
        }
        ClearRowPadding(m_Layout, m_Band.data(), rows);
    }
    m_LoadedBand = band;
}

void TiffPageDecoder::DecodeStrip(uint32_t strip, uint8_t* into) {
    TIFF* tif = m_Reader.Select(m_Page);
    const uint32_t rows = std::min(m_BandRows, m_Layout.length - strip * m_BandRows);
    const size_t bytes = size_t(rows) * m_Layout.rowBytes;
    const tmsize_t n = TIFFReadEncodedStrip(tif, strip, into, static_cast<tmsize_t>(bytes));
    if (n < 0) m_Reader.File().Failed(KEL_ERR_FRDERR, "A strip of the page cannot be decoded");
    m_Reader.File().CheckStream("A strip of the page cannot be decoded");
    m_Reader.File().CheckNoWarning("A strip of the page cannot be decoded");
    if (size_t(n) < bytes) Fail(KEL_ERR_FRDERR, "Strip {0} decodes to {1} of its {2} bytes.", strip, n, bytes);
    ClearRowPadding(m_Layout, into, rows);
}

void TiffPageDecoder::ReadRows(uint32_t first, uint32_t count, uint8_t* out) {
    for (uint32_t row = first; row < first + count;) {
        const uint32_t band = row / m_BandRows;
        const uint32_t inBand = row - band * m_BandRows;
        const uint32_t take = std::min(first + count - row, std::min(m_BandRows - inBand, m_Layout.length - row));
        const bool wholeStrip = !m_Tiled && inBand == 0 && take == std::min(m_BandRows, m_Layout.length - row);
        if (wholeStrip && m_LoadedBand != int64_t{band}) {
            // A whole strip is decoded straight into the caller's rows: no copy.
            DecodeStrip(band, out);
            out += size_t(take) * m_Layout.rowBytes;
            row += take;
            continue;
        }
        if (m_LoadedBand != int64_t{band}) LoadBand(band);
        std::memcpy(out, m_Band.data() + size_t(inBand) * m_Layout.rowBytes, size_t(take) * m_Layout.rowBytes);
        out += size_t(take) * m_Layout.rowBytes;
        row += take;
    }
}

std::vector<uint8_t> TiffPageDecoder::ReadIccProfile() {
    TIFF* tif = m_Reader.Select(m_Page);
    uint32_t bytes = 0;
    void* data = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_ICCPROFILE, &bytes, &data) || data == nullptr) return {};
    const auto* begin = static_cast<const uint8_t*>(data);
    return {begin, begin + bytes};
}

// ---- Writing ---------------------------------------------------------------------------------

class TiffWriter final : public FormatWriter {
public:
    TiffWriter(Stream& stream, bool append) : m_Stream(stream), m_File(stream, append ? "a" : "w"), m_Pages(append) {}

    void WritePage(const PageDescription& page, const uint8_t* pixels) override {
        TIFF* tif = m_File.Get();
        m_File.Clear();
        const PageLayout& layout = page.layout;
        const auto compression = static_cast<uint16_t>(layout.compression);
        const bool jpeg = compression == COMPRESSION_JPEG;
        const bool fax = compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.length);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        const bool ycbcr = jpeg && layout.samples == 3;
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, ycbcr ? uint16_t{PHOTOMETRIC_YCBCR} : layout.photometric);
        if (jpeg) {
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
            if (ycbcr) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        // Fax pages go in one strip, as fax readers expect; others in strips of about 64 KiB
        // (JPEG strips in whole MCU rows of 16).
        uint32_t rowsPerStrip = layout.length;
        if (!fax) {
            rowsPerStrip = static_cast<uint32_t>(std::max<size_t>(1, 65536 / layout.rowBytes));
            if (jpeg) rowsPerStrip = (rowsPerStrip + 15) / 16 * 16;
            rowsPerStrip = std::min(rowsPerStrip, layout.length);
        }
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        if (page.xResolution && page.xResolution->second != 0)
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(page.xResolution->first) / page.xResolution->second);
        if (page.yResolution && page.yResolution->second != 0)
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(page.yResolution->first) / page.yResolution->second);
        if (page.resolutionUnit) TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, static_cast<uint16_t>(*page.resolutionUnit));
        if (page.fillOrder) TIFFSetField(tif, TIFFTAG_FILLORDER, static_cast<uint16_t>(*page.fillOrder));
        if (page.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<uint16_t>(*page.orientation));
        const std::pair<ttag_t, const std::optional<std::string>*> texts[] = {
            {TIFFTAG_SOFTWARE, &page.software},
            {TIFFTAG_DATETIME, &page.dateTime},
            {TIFFTAG_DOCUMENTNAME, &page.documentName},
            {TIFFTAG_PAGENAME, &page.pageName}};
        for (const auto& [tag, text] : texts)
            if (*text) TIFFSetField(tif, tag, (*text)->c_str());
        if (m_File.HasError()) m_File.Failed(KEL_ERR_PARAM, "The page's tags cannot be set");
        const uint32_t strips = (layout.length + rowsPerStrip - 1) / rowsPerStrip;
        for (uint32_t strip = 0; strip < strips; ++strip) {
            const uint32_t rows = std::min(rowsPerStrip, layout.length - strip * rowsPerStrip);
            const size_t offset = size_t(strip) * rowsPerStrip * layout.rowBytes;
            // libtiff takes the buffer as writable but leaves it as it is.
            if (TIFFWriteEncodedStrip(tif, strip, const_cast<uint8_t*>(pixels) + offset,
                                      static_cast<tmsize_t>(size_t(rows) * layout.rowBytes)) < 0)
                m_File.Failed(KEL_ERR_WRITE, "A strip of the page cannot be written");
        }
        if (!TIFFWriteDirectory(tif)) m_File.Failed(KEL_ERR_WRITE, "The page's directory cannot be written");
        m_File.CheckStream("The page cannot be written");
        m_Pages = true;
    }

    // The pages are finished first; the bookmarks then go into the first directory, which libtiff
    // writes anew at the end of the file (the old one, a few tags without pixels, is left unlinked).
    void Finish(const std::vector<OutlineItem>& outline) override {
        m_File.Close();
        if (!m_Pages) return;
        if (m_Stream.Seek(0, SEEK_SET) != 0) Fail(KEL_ERR_SEEK, "{0}", m_Stream.ErrorText());
        TiffFile file(m_Stream, "r+");
        TIFF* tif = file.Get();
        uint32_t oldBytes = 0;
        void* oldData = nullptr;
        const bool had = TIFFFindField(tif, kOutlineTag, TIFF_ANY) != nullptr &&
                         TIFFGetField(tif, kOutlineTag, &oldBytes, &oldData) != 0;
        if (outline.empty() && !had) return;
        file.Clear();
        DefineOutlineTag(tif);
        if (outline.empty()) {
            TIFFUnsetField(tif, kOutlineTag);
        } else {
            const std::vector<uint8_t> bytes = EncodeOutline(outline);
            if (!TIFFSetField(tif, kOutlineTag, static_cast<uint32_t>(bytes.size()), bytes.data()))
                file.Failed(KEL_ERR_WRITE, "The bookmarks cannot be set");
        }
        if (!TIFFRewriteDirectory(tif)) file.Failed(KEL_ERR_WRITE, "The bookmarks cannot be written");
        file.Close();
    }

private:
    Stream& m_Stream;
    TiffFile m_File;
    bool m_Pages;  // a directory is in the file
};

std::unique_ptr<FormatReader> OpenTiffReader(Stream& stream, const ReadSettings&) {
    return std::make_unique<TiffReader>(stream);
}
std::unique_ptr<FormatWriter> OpenTiffWriter(Stream& stream, bool append) {
    return std::make_unique<TiffWriter>(stream, append);
}

std::vector<int32_t> WithJpeg(std::initializer_list<int32_t> compressions) {
    std::vector<int32_t> all(compressions);
    all.push_back(KEL_IF_COMPRESSION_JPEG);
    return all;
}

}  // namespace

const FormatDriver kTiffDriver{
    "tiff",
    KEL_IF_FILETYPE_TIFF,
    TextId::TiffName,
    "tif",
    "tiff",
    KEL_IF_FEATURE_MULTIPAGE | KEL_IF_FEATURE_APPEND | KEL_IF_FEATURE_READ | KEL_IF_FEATURE_WRITE,
    {
        {KEL_IF_CF_BILEVEL_WHITE0,
         1,
         1,
         PHOTOMETRIC_MINISWHITE,
         TextId::BilevelWhite0,
         {std::begin(kBilevel), std::end(kBilevel)},
         KEL_IF_COMPRESSION_CCITT_G4},
        {KEL_IF_CF_BILEVEL_BLACK0,
         1,
         1,
         PHOTOMETRIC_MINISBLACK,
         TextId::BilevelBlack0,
         {std::begin(kBilevel), std::end(kBilevel)},
         KEL_IF_COMPRESSION_CCITT_G4},
        {KEL_IF_CF_GRAY4,
         1,
         4,
         PHOTOMETRIC_MINISBLACK,
         TextId::Gray4,
         {KEL_IF_COMPRESSION_NONE, KEL_IF_COMPRESSION_PACKBITS, KEL_IF_COMPRESSION_LZW, KEL_IF_COMPRESSION_DEFLATE},
         KEL_IF_COMPRESSION_LZW},
        {KEL_IF_CF_GRAY8, 1, 8, PHOTOMETRIC_MINISBLACK, TextId::Gray8,
         WithJpeg({KEL_IF_COMPRESSION_NONE, KEL_IF_COMPRESSION_PACKBITS, KEL_IF_COMPRESSION_LZW,
                   KEL_IF_COMPRESSION_DEFLATE}),
         KEL_IF_COMPRESSION_LZW},
        {KEL_IF_CF_RGB, 3, 8, PHOTOMETRIC_RGB, TextId::Rgb,
         WithJpeg({KEL_IF_COMPRESSION_NONE, KEL_IF_COMPRESSION_PACKBITS, KEL_IF_COMPRESSION_LZW,
                   KEL_IF_COMPRESSION_DEFLATE}),
         KEL_IF_COMPRESSION_LZW},
    },
    RecognisesTiff,
    OpenTiffReader,
    OpenTiffWriter,
};

}  // namespace keltiff
