/*
 * Turns the pixels of a page into the compressed bytes of an image stream. For CCITT Group 4,
 * libtiff writes a TIFF of one strip into a MemoryFile through the callbacks here; the same bytes
 * are then reopened and the strip is taken out still encoded. Deflate goes straight through zlib.
 * MemoryTiff keeps a pointer to its MemoryFile, which must therefore outlive it, and the writer
 * must be closed before the reader opens, as both share the bytes and the position.
 */
#include "PdfImageStreams.h"

#include "Errors.h"

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace keltiff::pdf {
namespace {

// Bytes in memory behind libtiff, for the fax encoder.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

tmsize_t MemoryRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto& file = *static_cast<MemoryFile*>(handle);
    // Cut to what is left: with 100 bytes and the position at 90, a request for 20 reads 10. The
    // short count is how libtiff learns of the end.
    const uint64_t n =
        std::min<uint64_t>(uint64_t(size), file.bytes.size() - std::min(file.position, uint64_t(file.bytes.size())));
    std::memcpy(buffer, file.bytes.data() + file.position, n);
    file.position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t MemoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
    auto& file = *static_cast<MemoryFile*>(handle);
    const uint64_t end = file.position + uint64_t(size);
    // Grows only when the write passes the end, so libtiff can go back and patch earlier bytes. A
    // gap left by a seek is filled with zeros.
    if (end > file.bytes.size()) file.bytes.resize(end);
    std::memcpy(file.bytes.data() + file.position, buffer, size_t(size));
    file.position = end;
    return size;
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
    auto& file = *static_cast<MemoryFile*>(handle);
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.position : file.bytes.size();
    // The offset is unsigned, so a negative one arrives wrapped and the addition wraps it back.
    // The position may pass the end; only a write allocates.
    file.position = base + offset;
    return file.position;
}

// Nothing is released here: the bytes belong to the caller and must survive TIFFClose.
int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Zero tells libtiff that mapping is not available, so it reads through MemoryRead.
int MemoryMap(thandle_t, void**, toff_t*) { return 0; }
void MemoryUnmap(thandle_t, void*, toff_t) {}

// A nonzero result marks the message as handled, which keeps libtiff from passing it on to its
// global handlers.
int OnFaxMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff on the bytes of `file`, with its messages dropped (a failure is reported by the caller).
struct MemoryTiff {
    TIFF* tif = nullptr;
    MemoryTiff(MemoryFile& file, const char* mode) {
        file.position = 0;
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (options == nullptr) throw std::bad_alloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, OnFaxMessage, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, OnFaxMessage, nullptr);
        tif = TIFFClientOpenExt("fax", mode, &file, MemoryRead, MemoryWrite, MemorySeek, MemoryClose, MemorySize,
                                MemoryMap, MemoryUnmap, options);
        // Freed before the check below, so that the throw does not leak it.
        TIFFOpenOptionsFree(options);
        if (tif == nullptr) Fail(KEL_ERR_NOMEM, "The fax encoder cannot be set up.");
    }
    ~MemoryTiff() { Close(); }
    MemoryTiff(const MemoryTiff&) = delete;
    MemoryTiff& operator=(const MemoryTiff&) = delete;
    void Close() noexcept {
        // The pointer is nulled as it is closed, so a second Close does nothing.
        if (tif != nullptr) TIFFClose(std::exchange(tif, nullptr));
    }
};

}  // namespace

std::vector<uint8_t> EncodeG4(const PageLayout& layout, const std::vector<uint8_t>& blackIsOne) {
    MemoryFile file;
    {
        // The inner block ends the writer's life, and so completes the file, before the reader
        // opens it.
        MemoryTiff writer(file, "w");
        TIFF* tif = writer.tif;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.length);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        // All rows go into one strip, so strip 0 is the whole page.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.length);
        if (TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(blackIsOne.data()),
                                  static_cast<tmsize_t>(blackIsOne.size())) < 0 ||
            !TIFFWriteDirectory(tif))
            Fail(KEL_ERR_WRITE, "The page cannot be encoded as CCITT Group 4.");
    }
    MemoryTiff reader(file, "r");
    const tmsize_t size = TIFFRawStripSize(reader.tif, 0);
    if (size <= 0) Fail(KEL_ERR_WRITE, "The encoded fax data cannot be found.");
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (TIFFReadRawStrip(reader.tif, 0, data.data(), size) != size)
        Fail(KEL_ERR_WRITE, "The encoded fax data cannot be read.");
    return data;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
    // compressBound gives the worst case, so incompressible data fits too; compress2 then sets
    // `size` to the bytes really used.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6) != Z_OK)
        Fail(KEL_ERR_WRITE, "The page cannot be compressed.");
    out.resize(size);
    return out;
}

}  // namespace keltiff::pdf
