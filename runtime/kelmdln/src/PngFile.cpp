/*
 * Loads a PNG file into a new Page and saves a complete Page as one. LoadPng sets the tags from
 * the header, then passes each row through ToPageRow to Page::Append. SavePng does the reverse
 * through ToPngRow, writing a temporary file that takes the target's name only after it has been
 * written, synced and closed. The libpng structures and row buffers belong to ReadState and
 * WriteState, whose destructors release them on success and failure alike. SavePng reads the page
 * without taking its lock.
 */
#include "PngFile.h"

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <png.h>

#include "EntryGuard.h"
#include "Palette.h"
#include <kelmdln/kelmdln.h>

// libpng reports its failures by longjmp back into the function that called it. Every function
// below that calls libpng keeps the state it changes after setjmp in a heap object owned by a
// pointer set before setjmp, and calls libpng only from its own frame, so a jump skips no
// destructor and leaves no local value undefined.

namespace kelmdln {

namespace {

// PNG counts pixels per metre: 300 per inch is 11811 per metre, which rounds back to 300.
constexpr double kMetresPerInch = 0.0254;
// An interlaced file is read whole before its rows are stored; this bounds that buffer.
constexpr uint64_t kMaxInterlacedBytes = uint64_t{1} << 30;

struct Closer {
    void operator()(std::FILE* file) const noexcept { static_cast<void>(std::fclose(file)); }
};
using File = std::unique_ptr<std::FILE, Closer>;

// libpng requires that this handler does not return, so it ends in the jump. The text is copied
// into the state's string first, because LoadPng and SavePng report it after the jump.
extern "C" void OnPngError(png_structp png, png_const_charp message) {
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    try {
        *text = message;
    } catch (...) {
        // An exception must not travel through libpng's C frames, so a failed copy just leaves the
        // text empty.
        text->clear();
    }
    png_longjmp(png, 1);
}

extern "C" void OnPngWarning(png_structp, png_const_charp) {}  // a warning changes no result

uint16_t BigEndian16(const uint8_t* bytes) noexcept { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

void PutBigEndian16(uint8_t* bytes, uint16_t value) noexcept {
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}

// Pages hold 16-bit samples in the machine's byte order, unlike PNG; memcpy allows any alignment
// of the byte pointer.
uint16_t Load16(const uint8_t* bytes) noexcept {
    uint16_t value;
    std::memcpy(&value, bytes, 2);
    return value;
}

void Store16(uint8_t* bytes, uint16_t value) noexcept { std::memcpy(bytes, &value, 2); }

// ---- Reading ----------------------------------------------------------------------------------

struct ReadState {
    // libpng keeps a pointer to this string for OnPngError, so it has to live as long as `png`.
    std::string message;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> image;  // the file's rows as libpng gives them
    std::vector<uint8_t> row;    // one row in the page's format
    ~ReadState() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

// The page format of a PNG colour type and bit depth.
PixelFormat PageFormatOf(int colorType, int depth) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY:
        // Pages have no 2-bit grey, so it is widened to 4 bits; ToPageRow converts the samples to
        // match.
        case PNG_COLOR_TYPE_GRAY_ALPHA: return {1, depth == 2 ? 4 : depth, KELM_PHOTOMETRIC_BLACK_IS_ZERO};
        // Indexes of 1 and 2 bits become 8-bit ones, since pages take palettes of 4 or 8 bits
        // only.
        case PNG_COLOR_TYPE_PALETTE: return {1, depth < 4 ? 8 : depth, KELM_PHOTOMETRIC_PALETTE};
        case PNG_COLOR_TYPE_RGB: return {3, depth, KELM_PHOTOMETRIC_RGB};
        case PNG_COLOR_TYPE_RGB_ALPHA: return {4, depth, KELM_PHOTOMETRIC_RGB};
        default: Fail(KEL_ERR_FBADFMT, "PNG colour type {0} is unknown", colorType);
    }
}

// One PNG row (`depth` bits per sample, `channels` samples) in the page's layout.
void ToPageRow(const uint8_t* png, int colorType, int depth, int channels, int64_t width, uint8_t* page) {
    const bool alphaFirst = colorType == PNG_COLOR_TYPE_RGB_ALPHA;  // R,G,B,A becomes A,R,G,B
    const bool dropAlpha = colorType == PNG_COLOR_TYPE_GRAY_ALPHA;  // grey, alpha becomes grey
    if (depth < 8) {
        const int perByte = 8 / depth;
        const int mask = (1 << depth) - 1;
        const bool greyTwoBits = colorType != PNG_COLOR_TYPE_PALETTE && depth == 2;
        if (colorType != PNG_COLOR_TYPE_PALETTE && !greyTwoBits) {  // 1 and 4 bits are the same in pages
            std::memcpy(page, png, static_cast<size_t>((width * depth + 7) / 8));
            return;
        }
        if (colorType == PNG_COLOR_TYPE_PALETTE && depth == 4) {
            std::memcpy(page, png, static_cast<size_t>((width + 1) / 2));
            return;
        }
        for (int64_t x = 0; x < width; ++x) {
            // The leftmost pixel has the highest bits: at depth 2, pixel 1 has shift 8 - 2 * 2 =
            // 4.
            const int shift = 8 - depth * (1 + static_cast<int>(x % perByte));
            const int value = (png[x / perByte] >> shift) & mask;
            if (greyTwoBits) {  // 2-bit grey becomes 4-bit: 0, 5, 10, 15
                uint8_t& target = page[x / 2];
                // The even pixel writes the whole byte, which also wipes what the previous row
                // left in the reused buffer; the odd one adds the low half. Values 1 and 3 give
                // 0x50, then 0x5F.
                target = static_cast<uint8_t>(x % 2 == 0 ? (value * 5) << 4 : target | value * 5);
            } else {  // palette indexes of 1 and 2 bits become bytes
                page[x] = static_cast<uint8_t>(value);
            }
        }
        return;
    }
    const int bytes = depth / 8;
    const int outChannels = dropAlpha ? 1 : channels;
    for (int64_t x = 0; x < width; ++x) {
        // Input and output step differently when alpha is dropped: 8-bit grey with alpha advances
        // 2 bytes in and 1 byte out.
        const uint8_t* in = png + x * channels * bytes;
        uint8_t* out = page + x * outChannels * bytes;
        for (int c = 0; c < outChannels; ++c) {
            // Page sample 0 comes from PNG sample 3, the alpha, and page samples 1 to 3 from PNG
            // samples 0 to 2.
            const int source = alphaFirst ? (c + 3) % 4 : c;
            if (bytes == 1)
                out[c] = in[source];
            else
                Store16(out + 2 * c, BigEndian16(in + 2 * source));
        }
    }
}

int32_t DotsPerInch(png_uint_32 perUnit, int unit) noexcept {
    if (unit != PNG_RESOLUTION_METER || perUnit == 0) return 0;
    const double dpi = std::round(perUnit * kMetresPerInch);
    // 11811 per metre gives 300, packed as 0x1012C with 1 in the high half. A result above 65535
    // does not fit the low half and, like one below 1, becomes 0 for unknown.
    return dpi >= 1 && dpi <= 0xFFFF ? (static_cast<int32_t>(dpi) | 0x10000) : 0;  // dpi/1, packed
}

// ---- Writing ----------------------------------------------------------------------------------

struct WriteState {
    std::string message;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string temporary;
    std::FILE* file = nullptr;
    bool renamed = false;
    std::vector<uint8_t> row;
    std::vector<png_color> palette;
    // The libpng structure goes first, as it refers to the open file; then the file is closed, and
    // the temporary is removed unless it was renamed. A null `file` or an empty `temporary` marks
    // a step that was not reached or is already done.
    ~WriteState() {
        png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        if (file != nullptr) static_cast<void>(std::fclose(file));
        if (!temporary.empty() && !renamed) static_cast<void>(::unlink(temporary.c_str()));
    }
};

struct PngLayout {
    int colorType;
    int depth;
    int64_t rowBytes;
};

PngLayout PngLayoutOf(const PixelFormat& format, int64_t width) {
    const int bits = format.bitsPerSample;
    switch (format.samplesPerPixel) {
        case 1:
            return {format.IsPalette() ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY, bits, (width * bits + 7) / 8};
        case 3: return {PNG_COLOR_TYPE_RGB, bits == 4 ? 8 : bits, width * 3 * (bits == 16 ? 2 : 1)};
        default: return {PNG_COLOR_TYPE_RGB_ALPHA, bits, width * 4 * (bits / 8)};
    }
}

// One page row as a PNG row of PngLayoutOf(format).
void ToPngRow(const uint8_t* page, const PixelFormat& format, int64_t width, int64_t pngBytes, uint8_t* png) {
    const int spp = format.samplesPerPixel;
    const int bits = format.bitsPerSample;
    if (spp == 1) {
        if (bits == 16) {
            for (int64_t x = 0; x < width; ++x) PutBigEndian16(png + 2 * x, Load16(page + 2 * x));
        } else {
            std::memcpy(png, page, static_cast<size_t>(pngBytes));
        }
        // Flipping all bits inverts samples of any width: a 4-bit 3 becomes 12, which is 15 - 3.
        // Unused bits at the end of the row flip too, and PNG gives them no meaning.
        if (format.photometric == KELM_PHOTOMETRIC_WHITE_IS_ZERO)  // PNG grey is black-is-zero
            for (int64_t i = 0; i < pngBytes; ++i) png[i] = static_cast<uint8_t>(~png[i]);
        return;
    }
    // Besides RGB, the page formats with 3 or 4 samples have photometric 120 and 65, and both are
    // read as blue first.
    const bool blueFirst = format.photometric != KELM_PHOTOMETRIC_RGB;
    for (int64_t x = 0; x < width; ++x) {
        if (bits == 4) {  // 12-bit colour: three half-bytes in two bytes
            const uint8_t* in = page + 2 * x;
            const int samples[3] = {in[0] >> 4, in[0] & 0xF, in[1] >> 4};
            // The factor 17 spreads 0..15 evenly over 0..255: bytes 0x12 0x30 hold 1, 2, 3 and
            // give 17, 34, 51, or the reverse for blue-first pages.
            for (int c = 0; c < 3; ++c) png[3 * x + c] = static_cast<uint8_t>(samples[blueFirst ? 2 - c : c] * 17);
            continue;
        }
        for (int c = 0; c < spp; ++c) {
            // PNG order R, G, B (, A); pages hold R, G, B / B, G, R and A, R, G, B / B, G, R, A
            int source = c;
            if (spp == 3 && blueFirst) source = 2 - c;
            // For pages in A, R, G, B order the sources are 1, 2, 3, 0; for B, G, R, A they are 2,
            // 1, 0, 3.
            if (spp == 4) source = blueFirst ? (c == 3 ? 3 : 2 - c) : (c + 1) % 4;
            if (bits == 8)
                png[x * spp + c] = page[x * spp + source];
            else
                PutBigEndian16(png + 2 * (x * spp + c), Load16(page + 2 * (x * spp + source)));
        }
    }
}

png_uint_32 PixelsPerMetre(int32_t packed, int32_t unit) noexcept {
    const uint32_t numerator = static_cast<uint32_t>(packed) & 0xFFFFu;
    const uint32_t denominator = static_cast<uint32_t>(packed) >> 16;
    // A 0 tells SavePng to leave the resolution out: unit 1 has no absolute size, and a fraction
    // with a zero half gives no usable value.
    if (numerator == 0 || denominator == 0 || unit == 1) return 0;
    const double perUnit = static_cast<double>(numerator) / denominator;
    return static_cast<png_uint_32>(std::lround(unit == 3 ? perUnit * 100 : perUnit / kMetresPerInch));
}

}  // namespace

std::shared_ptr<Page> LoadPng(const char* path) {
    File file(std::fopen(path, "rb"));
    if (!file) Fail(KEL_ERR_FIFOPEN, "{0}: {1}", path, std::strerror(errno));
    png_byte signature[8] = {};
    if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0)
        Fail(KEL_ERR_BADMAGIC, "{0} is not a PNG file", path);

    const auto state = std::make_unique<ReadState>();
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state->message, OnPngError, OnPngWarning);
    if (state->png == nullptr) Fail(KEL_ERR_NOMEM, "libpng cannot start reading {0}", path);
    state->info = png_create_info_struct(state->png);
    if (state->info == nullptr) Fail(KEL_ERR_NOMEM, "libpng cannot start reading {0}", path);
    const auto page = std::make_shared<Page>();
    // Answers 0 when set and nonzero when OnPngError jumps back, so a libpng failure below leaves
    // through this line.
    if (setjmp(png_jmpbuf(state->png))) Fail(KEL_ERR_FRDERR, "{0}: {1}", path, state->message);

    png_init_io(state->png, file.get());
    // The signature has already been read from the file, so libpng must not look for those 8 bytes
    // again.
    png_set_sig_bytes(state->png, sizeof signature);
    // Makes png_read_info reject larger images, so that both sizes fit int32_t in the casts below.
    png_set_user_limits(state->png, KELM_MAX_DIMENSION, KELM_MAX_DIMENSION);
    png_read_info(state->png, state->info);
    const auto width = static_cast<int32_t>(png_get_image_width(state->png, state->info));
    const auto height = static_cast<int32_t>(png_get_image_height(state->png, state->info));
    const int depth = png_get_bit_depth(state->png, state->info);
    const int colorType = png_get_color_type(state->png, state->info);
    const int channels = png_get_channels(state->png, state->info);
    const PixelFormat format = PageFormatOf(colorType, depth);
    page->Set(KELM_PAGE_WIDTH, width);
    page->Set(KELM_PAGE_HEIGHT, height);
    page->Set(KELM_PAGE_SAMPLES_PER_PIXEL, format.samplesPerPixel);
    page->Set(KELM_PAGE_BITS_PER_SAMPLE, format.bitsPerSample);
    page->Set(KELM_PAGE_PHOTOMETRIC, format.photometric);

    png_uint_32 xPerUnit = 0, yPerUnit = 0;
    int unit = 0;
    if (png_get_pHYs(state->png, state->info, &xPerUnit, &yPerUnit, &unit) != 0) {
        page->Set(KELM_PAGE_X_RESOLUTION, DotsPerInch(xPerUnit, unit));
        page->Set(KELM_PAGE_Y_RESOLUTION, DotsPerInch(yPerUnit, unit));
    }
    png_colorp colors = nullptr;
    int colorCount = 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(state->png, state->info, &colors, &colorCount) != 0) {
        // TIFF colour maps have an entry for every index; the indexes the file has no colour for are black
        const int n = 1 << format.bitsPerSample;
        // Indexes of 1 or 2 bits became bytes, so even a 2-colour file gets a map of 256 colours,
        // 768 entries. No libpng call is made while this local vector lives, as a jump would skip
        // its destructor.
        std::vector<uint16_t> map(static_cast<size_t>(3 * n), 0);
        for (int i = 0; i < std::min(n, colorCount); ++i) {
            map[static_cast<size_t>(i)] = To16Bits(colors[i].red);
            map[static_cast<size_t>(n + i)] = To16Bits(colors[i].green);
            map[static_cast<size_t>(2 * n + i)] = To16Bits(colors[i].blue);
        }
        page->SetMany(TAG_COLORMAP, 3 * n, map.data());
    }

    // Answers 7 for an interlaced file and 1 otherwise. It has to come before
    // png_read_update_info, which settles the row layout that png_get_rowbytes reports.
    const int passes = png_set_interlace_handling(state->png);
    png_read_update_info(state->png, state->info);
    const size_t pngRowBytes = png_get_rowbytes(state->png, state->info);
    // An interlaced file fills every row several times: it is read whole, then stored.
    const int32_t bufferedRows = passes > 1 ? height : 1;
    const uint64_t bufferBytes = uint64_t{pngRowBytes} * static_cast<uint64_t>(bufferedRows);
    if (bufferBytes > kMaxInterlacedBytes)
        Fail(KEL_ERR_NOMEM, "{0}: an interlaced image of {1} bytes is above the limit of {2} bytes", path, bufferBytes,
             kMaxInterlacedBytes);
    page->StartData();  // format and size against the page limits, before any row is read
    state->image.resize(static_cast<size_t>(bufferBytes));
    state->row.resize(static_cast<size_t>(*PackedRowBytes(format, width)));
    for (int pass = 0; pass < passes; ++pass) {
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* pngRow = state->image.data() + pngRowBytes * static_cast<size_t>(passes > 1 ? y : 0);
            png_read_row(state->png, pngRow, nullptr);
            // Each pass of an interlaced image adds its pixels to what earlier passes left in the
            // buffer, so a row is ready to convert only in the last pass.
            if (pass + 1 < passes) continue;
            ToPageRow(pngRow, colorType, depth, channels, width, state->row.data());
            page->Append(state->row.data(), state->row.size());
        }
    }
    // Reads on to the end chunk, so a file broken off after its last row is refused as well.
    png_read_end(state->png, nullptr);
    page->End();
    return page;
}

void SavePng(const Page& page, const char* path) {
    if (!page.Ended()) Fail(KEL_ERR_NOTDONE, "the page is not complete: end it before saving it");
    const PixelFormat format = page.Format();
    const int64_t width = page.Width();
    const int32_t height = page.Height();
    const PngLayout layout = PngLayoutOf(format, width);

    const auto state = std::make_unique<WriteState>();
    if (format.IsPalette()) {
        if (page.ColorMap().empty()) Fail(KEL_ERR_NOTFOUND, "the palette page has no colour map (tag 320)");
        auto colors = ColorsOfColorMap(page.ColorMap());
        // A PNG palette may have at most 2^bits colours, while the page's map may be longer.
        colors.resize(std::min(colors.size(), size_t{1} << format.bitsPerSample));
        for (const auto& color : colors)
            state->palette.push_back({To8Bits(color[0]), To8Bits(color[1]), To8Bits(color[2])});
    }
    // The name lies in the directory of the target, so the rename stays within one file system and
    // replaces an existing file in one step.
    state->temporary = std::string(path) + ".XXXXXX";
    const int descriptor = ::mkstemp(state->temporary.data());
    if (descriptor < 0) {
        // Nothing was created, so the destructor must find no name to remove.
        state->temporary.clear();
        Fail(KEL_ERR_CREAT, "{0}: a file beside it cannot be created: {1}", path, std::strerror(errno));
    }
    state->file = ::fdopen(descriptor, "wb");
    if (state->file == nullptr) {
        // fdopen takes over the descriptor only on success; here it still has to be closed by
        // hand.
        static_cast<void>(::close(descriptor));
        Fail(KEL_ERR_CREAT, "{0}: {1}", path, std::strerror(errno));
    }
    state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state->message, OnPngError, OnPngWarning);
    if (state->png == nullptr) Fail(KEL_ERR_NOMEM, "libpng cannot start writing {0}", path);
    state->info = png_create_info_struct(state->png);
    if (state->info == nullptr) Fail(KEL_ERR_NOMEM, "libpng cannot start writing {0}", path);
    state->row.resize(static_cast<size_t>(layout.rowBytes));
    if (setjmp(png_jmpbuf(state->png))) Fail(KEL_ERR_WRITE, "{0}: {1}", path, state->message);

    png_init_io(state->png, state->file);
    png_set_IHDR(state->png, state->info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 layout.depth, layout.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!state->palette.empty())
        png_set_PLTE(state->png, state->info, state->palette.data(), static_cast<int>(state->palette.size()));
    const int32_t unit = page.Get(KELM_PAGE_RESOLUTION_UNIT);
    const png_uint_32 xPerMetre = PixelsPerMetre(page.Get(KELM_PAGE_X_RESOLUTION), unit);
    const png_uint_32 yPerMetre = PixelsPerMetre(page.Get(KELM_PAGE_Y_RESOLUTION), unit);
    if (xPerMetre != 0 && yPerMetre != 0)
        png_set_pHYs(state->png, state->info, xPerMetre, yPerMetre, PNG_RESOLUTION_METER);
    png_write_info(state->png, state->info);
    for (int32_t y = 0; y < height; ++y) {
        ToPngRow(page.Store().Row(y), format, width, layout.rowBytes, state->row.data());
        png_write_row(state->png, state->row.data());
    }
    png_write_end(state->png, state->info);

    const int flushed = std::fflush(state->file);
    // fflush hands the stream's buffer to the kernel and fsync sends it on to the disk, which
    // needs the descriptor still open and so comes before fclose.
    const int synced = flushed == 0 ? ::fsync(::fileno(state->file)) : -1;
    const int closed = std::fclose(state->file);
    // fclose has released the stream whatever it answered; null keeps the destructor from closing
    // it twice.
    state->file = nullptr;
    if (flushed != 0 || synced != 0 || closed != 0) Fail(KEL_ERR_WRITE, "{0}: {1}", path, std::strerror(errno));
    if (std::rename(state->temporary.c_str(), path) != 0)
        Fail(KEL_ERR_WRITE, "{0}: the written file cannot take its name: {1}", path, std::strerror(errno));
    state->renamed = true;
}

}  // namespace kelmdln
