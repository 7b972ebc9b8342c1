// The renderer against the field's fastest libraries, on an A4 page at 300 dpi (2480 x 3508),
// one thread, the peer timed in the same run on the same pixels. Ours is pulled in bands of at
// most 32767 bytes, the way the page classes pull it. The Python rows (Pillow, numpy) are in
// render_peers.py; docs/performance.md has the figures and ratios.
#include <benchmark/benchmark.h>
#include <kelmdln/kelmdln.h>

#include <leptonica/allheaders.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Synthesises one page as bilevel, grey and colour, each built at first use and shared, and times
// extractions from it beside leptonica and OpenCV calls on the same pixels. RunOurs loads an Image
// into a page, and an Extraction turns a Job into settings and an output buffer, both before
// timing, so the loop just pulls bands. The peers' input is converted or wrapped before their
// loops too. Throughput counts source bytes on both sides, so the rates compare whatever the
// output format. The last benchmark builds its own larger page and also reports peak memory.
constexpr int32_t kWidth = 2480;
constexpr int32_t kHeight = 3508;
constexpr int32_t kBandBytes = 32767;

// Pixels with the statistics of a scanned letter: lines of dark strokes on a light, slightly
// uneven background.
uint8_t DocumentGrey(int32_t x, int32_t y, uint32_t& noise) {
    // The state passes from pixel to pixel through the reference, so the picture depends on the
    // order of the calls.
    noise = noise * 1664525u + 1013904223u;
    const bool textLine = (y / 12) % 4 != 3 && y > 200 && y < kHeight - 200 && x > 150 && x < kWidth - 150;
    const bool stroke = textLine && ((x * 7 + y * 3) / 5) % 9 < 2;
    // Falls from 235 at the top left to 206 at the bottom right, where (2479 + 3507) / 200 is 29.
    const int background = 235 - (x + y) / 200;
    // The top four bits give 0 to 15, so the jitter is -8 to 7. Strokes land at 22 to 37 and
    // background at 198 to 242, well to either side of the level 128 that separates black from
    // white.
    const int value = (stroke ? 30 : background) + static_cast<int>(noise >> 28) - 8;
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

struct Image {
    int32_t samples, bits, photometric;
    std::vector<uint8_t> rows;  // packed
    int64_t rowBytes;
};

Image MakeImage(int32_t samples, int32_t bits, int32_t photometric) {
    Image image{samples, bits, photometric, {}, 0};
    KelmFormatBytesPerLine(samples, bits, kWidth, &image.rowBytes);
    image.rows.assign(static_cast<size_t>(image.rowBytes * kHeight), 0);
    // The same start value for each format gives the three images the same underlying grey.
    uint32_t noise = 7;
    for (int32_t y = 0; y < kHeight; ++y) {
        uint8_t* row = image.rows.data() + y * image.rowBytes;
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint8_t grey = DocumentGrey(x, y, noise);
            if (bits == 1) {
                // Bits are set and never cleared here, which relies on the buffer starting at
                // zero.
                if (grey < 128) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));  // 1 black
            } else if (samples == 1) {
                row[x] = grey;
            } else {
                // Three differing channels from one grey: grey 200 at x = 5 gives 200, 205 and
                // 155.
                row[3 * x] = grey;
                row[3 * x + 1] = static_cast<uint8_t>(grey ^ (x & 31));
                row[3 * x + 2] = static_cast<uint8_t>(255 - grey / 2);
            }
        }
    }
    return image;
}

// The callers first fetch the image before their timed loop, so the cost of building it is not
// measured.
const Image& Bilevel() {
    static const Image image = MakeImage(1, 1, 0);
    return image;
}
const Image& Grey() {
    static const Image image = MakeImage(1, 8, 1);
    return image;
}
const Image& Colour() {
    static const Image image = MakeImage(3, 8, 2);
    return image;
}

// The properties go in before the pixels, and KelmPageEnd comes after them. The byte count fits an
// int32_t: the colour image, the largest, has 7440 * 3508 = 26099520. The caller frees the page.
int32_t PageOf(const Image& image) {
    int32_t page = 0;
    KelmPageNew(&page);
    KelmPageSet(page, KELM_PAGE_WIDTH, kWidth);
    KelmPageSet(page, KELM_PAGE_HEIGHT, kHeight);
    KelmPageSet(page, KELM_PAGE_SAMPLES_PER_PIXEL, image.samples);
    KelmPageSet(page, KELM_PAGE_BITS_PER_SAMPLE, image.bits);
    KelmPageSet(page, KELM_PAGE_PHOTOMETRIC, image.photometric);
    KelmPageStoreHuge(page, image.rows.data(), static_cast<int32_t>(image.rows.size()));
    KelmPageEnd(page);
    return page;
}

// The jobs below are brace lists filled by position, so reordering members changes their meaning.
// outBits must agree with format (1 for bilevel, 8 for grey, 24 for RGB), because it sizes the
// output rows.
struct Job {
    int32_t orientation = 1;
    int32_t scaleDenominator = 1;
    int32_t scaling = 0;
    int32_t thresholdType = 0;
    int32_t format = KELM_FORMAT_GRAY8;
    int32_t outBits = 8;
};

// One extraction of the whole displayed page in bands of at most `bandBytes` (0: in one call);
// false on a failure.
class Extraction {
public:
    // Prepares everything Run needs, so Run can be repeated without further setup. The page is
    // borrowed; the destructor frees the settings alone.
    Extraction(int32_t page, const Job& job, int64_t bandBytes = kBandBytes)
        : m_Page(page), m_Job(job), m_BandBytes(bandBytes) {
        KelmSettingsNew(&m_Settings, 1);
        int32_t scale = 0;
        KelmPackRational(1, job.scaleDenominator, &scale);
        KelmSettingsSet(m_Settings, TAG_SCALE_X, 0, 0, scale);
        KelmSettingsSet(m_Settings, TAG_SCALE_Y, 0, 0, scale);
        KelmSettingsSet(m_Settings, TAG_ORIENTATION, 0, 0, job.orientation);
        KelmSettingsSet(m_Settings, TAG_SCALING_EX, 0, 0, job.scaling);
        KelmSettingsSet(m_Settings, TAG_KELM_THRESHOLDTYPE, 0, 0, job.thresholdType);
        int32_t width = 0, height = 0;
        KelmPageGet(page, KELM_PAGE_WIDTH, &width);
        KelmPageGet(page, KELM_PAGE_HEIGHT, &height);
        // Orientations 5 to 8 lay the page on its side: with 6, a stored 2480 x 3508 is displayed
        // as 3508 x 2480.
        if (job.orientation >= 5) std::swap(width, height);
        m_Width = width / job.scaleDenominator;
        m_Height = height / job.scaleDenominator;
        // Rounded up to whole bytes: a turned bilevel row of 3508 pixels takes 439.
        m_RowBytes = (int64_t{m_Width} * job.outBits + 7) / 8;
        m_Output.resize(static_cast<size_t>(m_RowBytes * m_Height));
    }
    ~Extraction() { KelmSettingsFree(m_Settings); }

    bool Run() {
        // Grey at 1/4 has rows of 620 bytes, so a band holds 52 rows and the 877 rows take 17
        // calls, the last for 45. The minimum of 1 keeps the loop moving when a row exceeds the
        // band size.
        const int32_t rowsPerBand =
            m_BandBytes == 0 ? m_Height : static_cast<int32_t>(std::max<int64_t>(1, m_BandBytes / m_RowBytes));
        for (int32_t top = 0; top < m_Height; top += rowsPerBand) {
            // The bottom edge is exclusive, so bands meet without overlapping, and each is written
            // at its own offset in the full-page buffer.
            const RECT band{0, top, m_Width, std::min(m_Height, top + rowsPerBand)};
            if (KelmRectGetEx(m_Page, m_Settings, 0, &band, m_Output.data() + top * m_RowBytes, 0, 0, m_Job.format) < 0)
                return false;
        }
        return true;
    }
    int64_t OutputBytes() const { return static_cast<int64_t>(m_Output.size()); }

private:
    int32_t m_Page;
    Job m_Job;
    int64_t m_BandBytes;
    int32_t m_Settings = 0;
    int32_t m_Width = 0, m_Height = 0;
    int64_t m_RowBytes = 0;
    std::vector<uint8_t> m_Output;
};

void RunOurs(benchmark::State& state, const Image& image, const Job& job, int64_t bandBytes = kBandBytes) {
    const int32_t page = PageOf(image);
    Extraction extraction(page, job, bandBytes);
    for (auto _ : state) {
        if (!extraction.Run()) {
            state.SkipWithError("extraction failed");
            break;
        }
        // Counts as an access to memory, so the compiler cannot drop the writes to the output.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.rows.size()));
    KelmPageFree(page);
}

// A leptonica image of the same pixels (leptonica keeps 32-bit words, most significant byte first).
PIX* PixOf(const Image& image) {
    // The depth is that of one sample, so this suits the bilevel and grey images, not the colour
    // one.
    PIX* pix = pixCreate(kWidth, kHeight, image.bits);
    l_uint32* data = pixGetData(pix);
    const l_int32 wpl = pixGetWpl(pix);
    for (int32_t y = 0; y < kHeight; ++y) {
        const uint8_t* row = image.rows.data() + y * image.rowBytes;
        // Leptonica lines are whole 32-bit words: a bilevel row of 310 bytes sits in 78 words, or
        // 312 bytes, so the step is wpl and not rowBytes.
        auto* bytes = reinterpret_cast<uint8_t*>(data + y * wpl);
        std::memcpy(bytes, row, static_cast<size_t>(image.rowBytes));
    }
    // On a little-endian machine this reverses the bytes within each word; on a big-endian one it
    // does nothing. It must follow the last row copy.
    pixEndianByteSwap(pix);
    return pix;
}

// ---- bilevel -> 8-bit grey at 1/4 ----

void ScaleToGray4_Ours(benchmark::State& state) {
    RunOurs(state, Bilevel(), {1, 4, TAG_SCALING_BINARY_TO_GRAY4, 0, KELM_FORMAT_GRAY8, 8});
}
void ScaleToGray4_Leptonica(benchmark::State& state) {
    PIX* pix = PixOf(Bilevel());
    for (auto _ : state) {
        // Leptonica returns a new image per call, so its time includes allocation and release,
        // while ours writes into a buffer made beforehand.
        PIX* grey = pixScaleToGray4(pix);
        benchmark::DoNotOptimize(grey);
        pixDestroy(&grey);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Bilevel().rows.size()));
    pixDestroy(&pix);
}

// ---- 8-bit grey -> bilevel, fixed level 128 (numpy's compare and packbits: render_peers.py) ----

constexpr Job kThreshold128{1, 1, 0, 1, KELM_FORMAT_BILEVEL, 1};  // fixed type, mode 0: level 128
void Threshold_Ours(benchmark::State& state) { RunOurs(state, Grey(), kThreshold128); }
// Band size 0 fetches the 3508 rows in one call; the banded variant, with output rows of 310
// bytes, takes 105 rows at a time in 34 calls.
void Threshold_OursWholePage(benchmark::State& state) { RunOurs(state, Grey(), kThreshold128, 0); }

// ---- 8-bit grey -> bilevel, adaptive (Sauvola, window 31 x 31, k 0.34) ----

void Sauvola_Ours(benchmark::State& state) { RunOurs(state, Grey(), {1, 1, 0, 3, KELM_FORMAT_BILEVEL, 1}); }
void Sauvola_Leptonica(benchmark::State& state) {
    PIX* pix = PixOf(Grey());
    for (auto _ : state) {
        PIX* bilevel = nullptr;
        // The window is given as a half size: 2 * 15 + 1 = 31. The null pointers decline the mean,
        // deviation and threshold images.
        pixSauvolaBinarize(pix, 15, 0.34f, 1, nullptr, nullptr, nullptr, &bilevel);
        benchmark::DoNotOptimize(bilevel);
        pixDestroy(&bilevel);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Grey().rows.size()));
    pixDestroy(&pix);
}

// ---- a quarter turn ----

void RotateBilevel_Ours(benchmark::State& state) { RunOurs(state, Bilevel(), {6, 1, 0, 0, KELM_FORMAT_BILEVEL, 1}); }
void RotateBilevel_Leptonica(benchmark::State& state) {
    PIX* pix = PixOf(Bilevel());
    for (auto _ : state) {
        // One clockwise quarter turn, which matches orientation 6 in our job.
        PIX* turned = pixRotateOrth(pix, 1);
        benchmark::DoNotOptimize(turned);
        pixDestroy(&turned);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(Bilevel().rows.size()));
    pixDestroy(&pix);
}

// A turned RGB row is 10524 bytes, so a band holds just 3 rows and the page takes 827 calls.
constexpr Job kTurnRgb{6, 1, 0, 0, KELM_FORMAT_RGB24, 24};
void RotateRgb_Ours(benchmark::State& state) { RunOurs(state, Colour(), kTurnRgb); }
void RotateRgb_OursWholePage(benchmark::State& state) { RunOurs(state, Colour(), kTurnRgb, 0); }
void RotateRgb_OpenCv(benchmark::State& state) {
    // Holds for the whole process, not just for this benchmark.
    cv::setNumThreads(1);
    const Image& image = Colour();
    // Wraps the shared pixels without copying them, which works because the rows have no padding.
    // The constructor takes a non-const pointer, hence the cast.
    const cv::Mat source(kHeight, kWidth, CV_8UC3, const_cast<uint8_t*>(image.rows.data()));
    cv::Mat turned;
    for (auto _ : state) {
        cv::rotate(source, turned, cv::ROTATE_90_CLOCKWISE);
        benchmark::DoNotOptimize(turned.data);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.rows.size()));
}

// ---- the floor: one plain pass over the page's bytes ----

void MemoryPass(benchmark::State& state, const Image& image) {
    std::vector<uint8_t> copy(image.rows.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), image.rows.data(), copy.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(image.rows.size()));
}
void MemoryPass_Grey(benchmark::State& state) { MemoryPass(state, Grey()); }
void MemoryPass_Rgb(benchmark::State& state) { MemoryPass(state, Colour()); }

// ---- a 20000 x 20000 bilevel page to 8-bit grey at 1/8: memory above the page ----

int64_t StatusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // Matches the field at the start of a line; stoll skips the blanks after it and stops at the
    // unit, so a value of "5120 kB" gives 5120. A missing field gives -1.
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stoll(line.substr(std::strlen(field)));
    return -1;
}

void HugePageToGrey8_PeakMemory(benchmark::State& state) {
    constexpr int32_t kSide = 20000;
    int32_t page = 0;
    KelmPageNew(&page);
    KelmPageSet(page, KELM_PAGE_WIDTH, kSide);
    KelmPageSet(page, KELM_PAGE_HEIGHT, kSide);
    KelmPageSet(page, KELM_PAGE_SAMPLES_PER_PIXEL, 1);
    KelmPageSet(page, KELM_PAGE_BITS_PER_SAMPLE, 1);
    KelmPageSet(page, KELM_PAGE_PHOTOMETRIC, 0);
    std::vector<uint8_t> row(kSide / 8);
    for (int32_t y = 0; y < kSide; ++y) {
        // One byte in five holds four black pixels, and the pattern shifts by a byte every 16
        // rows.
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>((y / 16 + i) % 5 == 0 ? 0x3C : 0);
        KelmPageStore(page, row.data(), static_cast<uint32_t>(row.size()));
    }
    KelmPageEnd(page);
    Job job{1, 8, TAG_SCALING_BINARY_TO_GRAY4, 0, KELM_FORMAT_GRAY8, 8};
    // The output is 2500 x 2500 grey, 6.25 MB. Resizing its buffer writes zeros to it, so that
    // memory is already resident when the baseline is read.
    Extraction extraction(page, job);
    // The output buffer and the page are in place: what the extraction adds is its own memory.
    std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak (VmHWM) at the present size
    // The temporary stream above closes at the end of its statement, so the reset is written out
    // before this reading.
    const int64_t before = StatusKib("VmRSS:");
    for (auto _ : state) {
        if (!extraction.Run()) {
            state.SkipWithError("extraction failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    const int64_t peak = StatusKib("VmHWM:");
    state.counters["peak_above_page_KiB"] = static_cast<double>(peak - before);
    state.SetBytesProcessed(state.iterations() * int64_t{kSide} * kSide / 8);
    KelmPageFree(page);
}

}  // namespace

BENCHMARK(ScaleToGray4_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(ScaleToGray4_Leptonica)->Unit(benchmark::kMillisecond);
BENCHMARK(Threshold_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Threshold_OursWholePage)->Unit(benchmark::kMillisecond);
BENCHMARK(Sauvola_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Sauvola_Leptonica)->Unit(benchmark::kMillisecond);
BENCHMARK(RotateBilevel_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(RotateBilevel_Leptonica)->Unit(benchmark::kMillisecond);
BENCHMARK(RotateRgb_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(RotateRgb_OursWholePage)->Unit(benchmark::kMillisecond);
BENCHMARK(RotateRgb_OpenCv)->Unit(benchmark::kMillisecond);
BENCHMARK(MemoryPass_Grey)->Unit(benchmark::kMillisecond);
BENCHMARK(MemoryPass_Rgb)->Unit(benchmark::kMillisecond);
// With a fixed count the library does not call the function again to find one, so the large page
// is not rebuilt for trial runs.
BENCHMARK(HugePageToGrey8_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);
