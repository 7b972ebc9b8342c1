// The JPEG format driver on libjpeg(-turbo): one page per file, 8-bit grey or RGB. libjpeg reports
// errors by longjmp, so every call that may fail runs in a small function that holds no C++ object
// across the jump. A warning (corrupt data, a file that ends early) fails the decoding: a file from
// outside that libjpeg has to patch up is not handed on as if it were whole.
#include "Errors.h"
#include "Formats.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace keltiff {

namespace {

constexpr size_t kBufferBytes = 65536;
constexpr int kQuality = 90;

// The libjpeg error manager must stay the first member, because ErrorOf casts the manager's
// address back to the whole struct. The one buffer serves as input when reading and as output when
// writing, and its size is why the struct is allocated on the heap.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
    Stream* stream;
    JOCTET buffer[kBufferBytes];
};

JpegError& ErrorOf(j_common_ptr info) noexcept { return *reinterpret_cast<JpegError*>(info->err); }

// libjpeg expects its error handler not to return. The text is formatted before the jump, so the
// function that called setjmp finds it in the struct. That function must still be running when the
// jump happens.
[[noreturn]] void OnJpegError(j_common_ptr info) {
    JpegError& error = ErrorOf(info);
    (*info->err->format_message)(info, error.text);
    std::longjmp(error.jump, 1);
}

// Fails the running libjpeg call with our own text, as libjpeg's own errors do.
[[noreturn]] void FailJpeg(j_common_ptr info, const char* text) {
    JpegError& error = ErrorOf(info);
    std::snprintf(error.text, sizeof error.text, "%s", text);
    std::longjmp(error.jump, 1);
}

// Negative levels are warnings, and they take the same way out as errors. Levels from 0 up are
// trace messages and are dropped. The writer does not install this handler.
void OnJpegMessage(j_common_ptr info, int level) {
    if (level < 0) OnJpegError(info);  // a warning: corrupt data
}

// There is nothing to prepare: the source manager starts zeroed, so its empty buffer makes libjpeg
// call FillInput for the first byte.
void InitSource(j_decompress_ptr) {}

// Refills the whole buffer and resets libjpeg's pointers to its start. It either delivers at least
// one byte or jumps out, so it never returns FALSE, which would ask libjpeg to suspend.
boolean FillInput(j_decompress_ptr info) {
    JpegError& error = ErrorOf(reinterpret_cast<j_common_ptr>(info));
    const int64_t n = error.stream->Read(error.buffer, kBufferBytes);
    if (n <= 0)
        FailJpeg(reinterpret_cast<j_common_ptr>(info), n < 0 ? "The file cannot be read" : "The file ends early");
    info->src->next_input_byte = error.buffer;
    info->src->bytes_in_buffer = static_cast<size_t>(n);
    return TRUE;
}

// Skips by reading on, since a skip may go past the buffer. With 100 bytes left and 70000 to skip,
// it drops 100, then a full buffer of 65536, then 4364 of the next. A file that ends during the
// skip fails in FillInput.
void SkipInput(j_decompress_ptr info, long count) {
    while (count > 0) {
        if (info->src->bytes_in_buffer == 0) FillInput(info);
        const size_t skip = std::min(info->src->bytes_in_buffer, static_cast<size_t>(count));
        info->src->next_input_byte += skip;
        info->src->bytes_in_buffer -= skip;
        count -= static_cast<long>(skip);
    }
}

void TermSource(j_decompress_ptr) {}

// The size is tested first, so a shorter head is never read past its end.
bool RecognisesJpeg(const uint8_t* head, size_t size) noexcept {
    return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

bool ReadJpegHeader(jpeg_decompress_struct& info) {
    // Sets the jump target for this call; an earlier one belongs to a function that has returned.
    // After a jump execution resumes here with a nonzero value, and the caller finds the reason in
    // the error text.
    if (setjmp(ErrorOf(reinterpret_cast<j_common_ptr>(&info)).jump)) return false;
    jpeg_read_header(&info, TRUE);
    // Has to stand between the two libjpeg steps: reading the header sets a default output colour
    // space, and starting the decompression uses the chosen one. Component counts other than 1 and
    // 3 are refused later by the JpegReader constructor.
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    return true;
}

// Decodes the whole image from top to bottom, one row per call. The pixel buffer must hold
// output_height rows of rowBytes each.
bool DecodeJpeg(jpeg_decompress_struct& info, uint8_t* pixels, size_t rowBytes) {
    if (setjmp(ErrorOf(reinterpret_cast<j_common_ptr>(&info)).jump)) return false;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + size_t(info.output_scanline) * rowBytes;
        jpeg_read_scanlines(&info, &row, 1);
    }
    // Finishing reads on to the end marker, so a file cut off after its last row can still fail
    // here.
    jpeg_finish_decompress(&info);
    return true;
}

// Decodes the complete image on the first ReadRows and serves later calls from memory, because
// libjpeg delivers rows in sequence while callers may ask for any range. It refers to the reader's
// libjpeg state, so the reader must outlive it.
class JpegDecoder final : public PageDecoder {
public:
    JpegDecoder(jpeg_decompress_struct& info, const PageLayout& layout) : m_Info(info), m_Layout(layout) {}
    void ReadRows(uint32_t first, uint32_t count, uint8_t* out) override {
        if (m_Pixels.empty()) {
            // A failed decompression has used up the header and part of the stream, so later calls
            // are refused instead of starting again from a broken state.
            if (m_Failed) Fail(KEL_ERR_FRDERR, "The JPEG image could not be decoded before.");
            // A local buffer keeps m_Pixels empty on failure; half-decoded rows would otherwise be
            // taken for a finished image.
            std::vector<uint8_t> pixels(m_Layout.rowBytes * m_Layout.length);
            if (!DecodeJpeg(m_Info, pixels.data(), m_Layout.rowBytes)) {
                m_Failed = true;
                const JpegError& error = ErrorOf(reinterpret_cast<j_common_ptr>(&m_Info));
                // A negative stream code is the more exact cause and goes before the general read
                // error.
                Fail(error.stream->ErrorCode() < 0 ? error.stream->ErrorCode() : KEL_ERR_FRDERR,
                     "The JPEG image cannot be decoded: {0}", error.text);
            }
            m_Pixels = std::move(pixels);
        }
        // The range is not checked here: first + count must stay within the page length, and out
        // must have room for count rows.
        std::memcpy(out, m_Pixels.data() + size_t(first) * m_Layout.rowBytes, size_t(count) * m_Layout.rowBytes);
    }
    std::vector<uint8_t> ReadIccProfile() override { return {}; }

private:
    jpeg_decompress_struct& m_Info;
    PageLayout m_Layout;
    std::vector<uint8_t> m_Pixels;
    bool m_Failed = false;
};

class JpegReader final : public FormatReader {
public:
    explicit JpegReader(Stream& stream) : m_Error(std::make_unique<JpegError>()) {
        // The error manager comes first, because creating the decompressor already uses it.
        m_Info.err = jpeg_std_error(&m_Error->manager);
        m_Error->manager.error_exit = OnJpegError;
        m_Error->manager.emit_message = OnJpegMessage;
        m_Error->stream = &stream;
        jpeg_create_decompress(&m_Info);
        m_Info.mem->max_memory_to_use = KEL_IF_MAX_PAGE_BYTES;
        m_Source.init_source = InitSource;
        m_Source.fill_input_buffer = FillInput;
        m_Source.skip_input_data = SkipInput;
        m_Source.resync_to_restart = jpeg_resync_to_restart;
        m_Source.term_source = TermSource;
        // Set after jpeg_create_decompress, which clears the struct apart from a few fields such
        // as err. The struct now points at other members of this reader, which is why copying is
        // deleted.
        m_Info.src = &m_Source;
        if (!ReadJpegHeader(m_Info)) {
            // The destructor does not run when a constructor throws, so the libjpeg state is
            // released by hand here and in the catch block below. The error text lives in m_Error
            // and survives this call.
            jpeg_destroy_decompress(&m_Info);
            Fail(stream.ErrorCode() < 0 ? stream.ErrorCode() : KEL_ERR_FBADFMT, "The JPEG file cannot be read: {0}",
                 m_Error->text);
        }
        PageLayout& layout = m_Description.layout;
        layout.width = m_Info.image_width;
        layout.length = m_Info.image_height;
        layout.samples = m_Info.num_components == 1 ? 1 : 3;
        layout.bits = 8;
        // These photometric values have to match those in the driver's colour table, or
        // MatchColorFormat would not find the page.
        layout.photometric = m_Info.num_components == 1 ? 1 : 2;
        layout.compression = KEL_IF_COMPRESSION_JPEG;
        // JFIF density unit 0 gives just an aspect ratio, so the resolution then stays empty.
        if (m_Info.saw_JFIF_marker && (m_Info.density_unit == 1 || m_Info.density_unit == 2)) {
            m_Description.xResolution = std::pair{int32_t{m_Info.X_density}, 1};
            m_Description.yResolution = std::pair{int32_t{m_Info.Y_density}, 1};
            // JFIF counts 1 for inch and 2 for centimetre, the page description 2 and 3. WritePage
            // maps them back.
            m_Description.resolutionUnit = m_Info.density_unit == 1 ? 2 : 3;
        }
        try {
            if (m_Info.num_components != 1 && m_Info.num_components != 3)
                Fail(KEL_ERR_COLOR, "The JPEG image has {0} colour components.", m_Info.num_components);
            CheckAndCompleteLayout(layout);
        } catch (...) {
            jpeg_destroy_decompress(&m_Info);
            throw;
        }
    }
    ~JpegReader() override { jpeg_destroy_decompress(&m_Info); }
    JpegReader(const JpegReader&) = delete;
    JpegReader& operator=(const JpegReader&) = delete;

    int32_t PageCount() const override { return 1; }
    std::unique_ptr<PageDecoder> OpenPage(int32_t, PageDescription& page) override {
        page = m_Description;
        return std::make_unique<JpegDecoder>(m_Info, m_Description.layout);
    }

private:
    std::unique_ptr<JpegError> m_Error;
    jpeg_decompress_struct m_Info{};
    jpeg_source_mgr m_Source{};
    PageDescription m_Description;
};

// Runs at the start of compression and again after each full buffer is written.
void InitDestination(j_compress_ptr info) {
    JpegError& error = ErrorOf(reinterpret_cast<j_common_ptr>(info));
    info->dest->next_output_byte = error.buffer;
    info->dest->free_in_buffer = kBufferBytes;
}

boolean EmptyOutput(j_compress_ptr info) {
    JpegError& error = ErrorOf(reinterpret_cast<j_common_ptr>(info));
    // Writes the full buffer whatever free_in_buffer says, as libjpeg requires of this callback.
    if (!error.stream->Write(error.buffer, kBufferBytes))
        FailJpeg(reinterpret_cast<j_common_ptr>(info), "The file cannot be written");
    InitDestination(info);
    return TRUE;
}

// Writes what is left at the end: with 65000 bytes still free, the last 536. Without it the end of
// the image would be lost.
void TermDestination(j_compress_ptr info) {
    JpegError& error = ErrorOf(reinterpret_cast<j_common_ptr>(info));
    const size_t used = kBufferBytes - info->dest->free_in_buffer;
    if (used > 0 && !error.stream->Write(error.buffer, static_cast<int64_t>(used)))
        FailJpeg(reinterpret_cast<j_common_ptr>(info), "The file cannot be written");
}

// Holds plain values alone, so EncodeJpeg has nothing to destroy when an error jumps out of it.
struct JpegImage {
    uint32_t width, height;
    int components;
    bool hasDensity;
    uint16_t xDensity, yDensity;
    uint8_t densityUnit;
    const uint8_t* pixels;
    size_t rowBytes;
};

bool EncodeJpeg(jpeg_compress_struct& info, const JpegImage& image) {
    if (setjmp(ErrorOf(reinterpret_cast<j_common_ptr>(&info)).jump)) return false;
    info.image_width = image.width;
    info.image_height = image.height;
    info.input_components = image.components;
    info.in_color_space = image.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on the input colour space set above and overwrite quality and density,
    // so those two follow afterwards.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kQuality, TRUE);
    if (image.hasDensity) {
        info.density_unit = image.densityUnit;
        info.X_density = image.xDensity;
        info.Y_density = image.yDensity;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(image.pixels) + size_t(info.next_scanline) * image.rowBytes;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

// Returns whole units, with 0 for no usable density: 3000/10 gives 300, while an absent,
// non-positive or below-one resolution gives 0. The cap at 65535 keeps the cast from wrapping.
uint16_t Density(const std::optional<std::pair<int32_t, int32_t>>& resolution) noexcept {
    if (!resolution || resolution->first <= 0 || resolution->second <= 0) return 0;
    return static_cast<uint16_t>(std::min(65535, resolution->first / resolution->second));
}

class JpegWriter final : public FormatWriter {
public:
    explicit JpegWriter(Stream& stream) : m_Stream(stream) {}

    void WritePage(const PageDescription& page, const uint8_t* pixels) override {
        auto error = std::make_unique<JpegError>();
        jpeg_compress_struct info{};
        info.err = jpeg_std_error(&error->manager);
        error->manager.error_exit = OnJpegError;
        error->stream = &m_Stream;
        jpeg_create_compress(&info);
        jpeg_destination_mgr destination{};
        destination.init_destination = InitDestination;
        destination.empty_output_buffer = EmptyOutput;
        destination.term_destination = TermDestination;
        info.dest = &destination;
        const PageLayout& layout = page.layout;
        const uint16_t x = Density(page.xResolution), y = Density(page.yResolution);
        const int32_t unit = page.resolutionUnit.value_or(2);
        // Density is stored only when both directions have one and the unit is not 1, which in
        // TIFF numbering means no absolute unit. A missing unit counts as inches.
        const JpegImage image{layout.width,
                              layout.length,
                              layout.samples,
                              x > 0 && y > 0 && unit != 1,
                              x,
                              y,
                              static_cast<uint8_t>(unit == 3 ? 2 : 1),
                              pixels,
                              layout.rowBytes};
        const bool written = EncodeJpeg(info, image);
        // Released before Fail throws, on success and failure alike; the error struct is a
        // separate object, so its text can still be read below.
        jpeg_destroy_compress(&info);
        if (!written)
            Fail(m_Stream.ErrorCode() < 0 ? m_Stream.ErrorCode() : KEL_ERR_WRITE,
                 "The JPEG image cannot be written: {0}", error->text);
    }
    // The format has no place for bookmarks.
    void Finish(const std::vector<OutlineItem>&) override {}

private:
    Stream& m_Stream;
};

std::unique_ptr<FormatReader> OpenJpegReader(Stream& stream, const ReadSettings&) {
    return std::make_unique<JpegReader>(stream);
}
std::unique_ptr<FormatWriter> OpenJpegWriter(Stream& stream, bool) { return std::make_unique<JpegWriter>(stream); }

}  // namespace

// Both colour formats list JPEG as their sole compression. Samples, bits and photometric, 1, 8, 1
// for grey and 3, 8, 2 for RGB, are what JpegReader reports for its pages.
const FormatDriver kJpegDriver{
    "jpeg",
    KEL_IF_FILETYPE_JPEG,
    TextId::JpegName,
    "jpg",
    "jpeg",
    KEL_IF_FEATURE_READ | KEL_IF_FEATURE_WRITE,
    {
        {KEL_IF_CF_GRAY8, 1, 8, 1, TextId::Gray8, {KEL_IF_COMPRESSION_JPEG}, KEL_IF_COMPRESSION_JPEG},
        {KEL_IF_CF_RGB, 3, 8, 2, TextId::Rgb, {KEL_IF_COMPRESSION_JPEG}, KEL_IF_COMPRESSION_JPEG},
    },
    RecognisesJpeg,
    OpenJpegReader,
    OpenJpegWriter,
};

}  // namespace keltiff
