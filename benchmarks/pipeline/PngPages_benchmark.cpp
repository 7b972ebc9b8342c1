// Writing scanned pages as PNG: the encoder choice, and the main job against a peer program.
//
// EncodeADocumentPage: one A4 page of the virtual scanner at 300 dpi, 8-bit grey (8.7 million
// pixels, a document with text, lines and a photo area), encoded into memory with the candidate
// settings: libpng's defaults (the adaptive search over all five filters per row, zlib level 6: what
// pages were written with before), one fixed filter with zlib levels and strategies, and libdeflate's
// whole-buffer compressor over up-filtered rows; and PageImage::SavePng as it stands, into a file.
// Counters: million pixels per second and bytes, and the size against libpng's defaults.
//
// MainJobAgainstScanimage: whole processes, as a user runs them: kelvane-run scanning ten A4 sheets,
// 8-bit grey at 300 dpi, into PNG files, and scanimage of the Debian package sane-utils with its
// "test" backend writing ten 200 x 200 mm pages of its grid picture, 8-bit grey at 300 dpi, into PNG
// files. Each runs three times; the fastest run counts. Counters: million pixels per second of each
// and their ratio (goal: at least 3). Without scanimage the comparison is skipped with a message.
#include <virtualscanner/virtualscanner_tags.h>
#include "core/PageCollector.h"
#include "core/ScanJob.h"
#include "core/Tag.h"
#include "proxy/NativeDriver.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Kelvane;

// ---- The page -----------------------------------------------------------------------------------

std::shared_ptr<PageImage> ScanOnePage() {
    setenv("KELVANE_DRIVER_DIR", KELVANE_BENCHMARK_DRIVER_DIR, 1);
    auto scanner = std::make_shared<Drivers::NativeDriver>("virtualscanner");
    auto collector = std::make_shared<PageCollector>();
    scanner->Link(collector);
    scanner->Initialize(KelObject{});
    const std::pair<int32_t, int32_t> settings[] = {{VS_TAG_COLOR_MODE, VS_COLOR_GRAY8},
                                                    {VS_TAG_X_RESOLUTION, 300},
                                                    {VS_TAG_Y_RESOLUTION, 300},
                                                    {VS_TAG_SHEET_COUNT, 1}};
    for (const auto& [tag, value] : settings) scanner->SetTag(std::make_shared<Tag<int32_t>>(TagId(tag), value));
    ScanJob(scanner, collector, FeederType::Any).Run();
    scanner->Unlink(collector);
    return collector->Pages().front();
}

const PageImage& Page() {
    static const std::shared_ptr<PageImage> page = ScanOnePage();
    return *page;
}

// The page's rows as PNG stores them (black is zero).
const std::vector<uint8_t>& PngRows() {
    static const std::vector<uint8_t> rows = [] {
        std::vector<uint8_t> inverted(Page().Pixels().begin(), Page().Pixels().end());
        for (uint8_t& byte : inverted) byte = static_cast<uint8_t>(~byte);
        return inverted;
    }();
    return rows;
}

// ---- The candidates -----------------------------------------------------------------------------

struct LibpngSettings {
    int filters;  // -1: libpng's adaptive default
    int level;
    int strategy;
};

void AppendToBuffer(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void NoFlush(png_structp) {}

size_t EncodeWithLibpng(const LibpngSettings& settings, std::vector<uint8_t>& out) {
    const PageImage& page = Page();
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &out, AppendToBuffer, NoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(page.Width()), static_cast<png_uint_32>(page.Height()), 8,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (settings.filters >= 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, settings.filters);
    png_set_compression_level(png, settings.level);
    png_set_compression_strategy(png, settings.strategy);
    png_write_info(png, info);
    const auto width = static_cast<size_t>(page.Width());
    for (int32_t y = 0; y < page.Height(); ++y) png_write_row(png, PngRows().data() + static_cast<size_t>(y) * width);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

// Up-filtered rows compressed in one piece with libdeflate (the image data only, without the few
// bytes of the PNG chunks around it).
size_t EncodeWithLibdeflate(int level, std::vector<uint8_t>& filtered, std::vector<uint8_t>& out) {
    const PageImage& page = Page();
    const auto width = static_cast<size_t>(page.Width());
    const auto height = static_cast<size_t>(page.Height());
    const uint8_t* rows = PngRows().data();
    filtered.resize((width + 1) * height);
    for (size_t y = 0; y < height; ++y) {
        uint8_t* target = filtered.data() + y * (width + 1);
        const uint8_t* row = rows + y * width;
        target[0] = 2;  // up
        if (y == 0) {
            std::copy(row, row + width, target + 1);
        } else {
            const uint8_t* above = row - width;
            for (size_t x = 0; x < width; ++x) target[1 + x] = static_cast<uint8_t>(row[x] - above[x]);
        }
    }
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    out.resize(libdeflate_zlib_compress_bound(compressor, filtered.size()));
    const size_t size = libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), out.data(), out.size());
    libdeflate_free_compressor(compressor);
    return size;
}

size_t AdaptiveDefaultSize() {
    static const size_t size = [] {
        std::vector<uint8_t> out;
        return EncodeWithLibpng({-1, Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY}, out);
    }();
    return size;
}

void Report(benchmark::State& state, size_t bytes) {
    const auto pixels = static_cast<double>(Page().Width()) * Page().Height();
    state.counters["Mpx_per_s"] =
        benchmark::Counter(pixels / 1e6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["size_vs_adaptive"] = static_cast<double>(bytes) / static_cast<double>(AdaptiveDefaultSize());
}

void EncodeWithLibpngSettings(benchmark::State& state, LibpngSettings settings) {
    std::vector<uint8_t> out;
    out.reserve(Page().Pixels().size());
    size_t bytes = 0;
    for (auto _ : state) bytes = EncodeWithLibpng(settings, out);
    Report(state, bytes);
}

void EncodeWithLibdeflateLevel(benchmark::State& state, int level) {
    std::vector<uint8_t> filtered;
    std::vector<uint8_t> out;
    size_t bytes = 0;
    for (auto _ : state) bytes = EncodeWithLibdeflate(level, filtered, out);
    Report(state, bytes);
}

void SavePngAsItStands(benchmark::State& state) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "kelvane-benchmark-page.png";
    for (auto _ : state) Page().SavePng(file);
    const size_t bytes = std::filesystem::file_size(file);
    std::filesystem::remove(file);
    Report(state, bytes);
}

BENCHMARK_CAPTURE(EncodeWithLibpngSettings, adaptive_level6_before, LibpngSettings{-1, 6, Z_DEFAULT_STRATEGY})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeWithLibpngSettings, up_level6, LibpngSettings{PNG_FILTER_UP, 6, Z_DEFAULT_STRATEGY})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeWithLibpngSettings, up_level5, LibpngSettings{PNG_FILTER_UP, 5, Z_DEFAULT_STRATEGY})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeWithLibpngSettings, up_level1, LibpngSettings{PNG_FILTER_UP, 1, Z_DEFAULT_STRATEGY})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeWithLibpngSettings, up_rle, LibpngSettings{PNG_FILTER_UP, 6, Z_RLE})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeWithLibpngSettings, sub_level6, LibpngSettings{PNG_FILTER_SUB, 6, Z_DEFAULT_STRATEGY})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeWithLibpngSettings, paeth_level6, LibpngSettings{PNG_FILTER_PAETH, 6, Z_DEFAULT_STRATEGY})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeWithLibpngSettings, none_level1, LibpngSettings{PNG_FILTER_NONE, 1, Z_DEFAULT_STRATEGY})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeWithLibdeflateLevel, libdeflate_up_level1, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(EncodeWithLibdeflateLevel, libdeflate_up_level6, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(SavePngAsItStands)->Unit(benchmark::kMillisecond);

// ---- The main job against scanimage ---------------------------------------------------------------

// Runs `arguments` in `folder` with its standard output and error discarded; the wall-clock seconds,
// or a negative number when the program could not run or failed.
double RunSeconds(const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0 || dup2(devNull, STDERR_FILENO) < 0 ||
            chdir(folder.c_str()) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Written {
    double pixels = 0;
    uintmax_t bytes = 0;
};

// The pixels (from each PNG's header) and bytes of the PNG files in `folder`.
Written PngFilesIn(const std::filesystem::path& folder) {
    Written written;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".png") continue;
        std::ifstream file(entry.path(), std::ios::binary);
        unsigned char header[24] = {};
        if (!file.read(reinterpret_cast<char*>(header), sizeof header)) continue;
        const auto field = [&](int at) {
            return (uint32_t{header[at]} << 24) | (uint32_t{header[at + 1]} << 16) | (uint32_t{header[at + 2]} << 8) |
                   uint32_t{header[at + 3]};
        };
        written.pixels += static_cast<double>(field(16)) * field(20);  // IHDR width and height
        written.bytes += entry.file_size();
    }
    return written;
}

// The fastest of three runs in a fresh folder each, and what the last one wrote.
struct Measured {
    double seconds = -1;
    Written written;
};

Measured Fastest(const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
    Measured measured;
    for (int run = 0; run < 3; ++run) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const double seconds = RunSeconds(arguments, folder);
        if (seconds < 0) return Measured{};
        if (measured.seconds < 0 || seconds < measured.seconds) measured.seconds = seconds;
    }
    measured.written = PngFilesIn(folder);
    return measured;
}

std::string FindScanimage() {
    for (const char* candidate : {"/usr/bin/scanimage", "/usr/local/bin/scanimage"})
        if (access(candidate, X_OK) == 0) return candidate;
    return {};
}

void MainJobAgainstScanimage(benchmark::State& state) {
    const std::string scanimage = FindScanimage();
    if (scanimage.empty()) {
        state.SkipWithError("skipped: scanimage is not installed (Debian package sane-utils)");
        for (auto _ : state) {
        }
        return;
    }
    const std::filesystem::path work = std::filesystem::temp_directory_path() / "kelvane-benchmark-png-pages";
    setenv("KELVANE_CONFIG", (work / "none.ini").c_str(), 1);  // no configured model: the first one
    Measured ours;
    Measured theirs;
    for (auto _ : state) {
        ours =
            Fastest({KELVANE_MAIN_JOB, "--sheets", "10", "--resolution", "300", "--color-mode", "2", "--output", "."},
                    work / "ours");
        theirs = Fastest(
            {scanimage, "--device-name=test", "--mode", "Gray", "--depth", "8", "--resolution", "300", "-x", "200",
             "-y", "200", "--test-picture", "Grid", "--format=png", "--batch=page%d.png", "--batch-count=10"},
            work / "scanimage");
    }
    std::filesystem::remove_all(work);
    if (ours.seconds < 0 || theirs.seconds < 0) {
        state.SkipWithError(ours.seconds < 0 ? "kelvane-run failed" : "scanimage failed");
        return;
    }
    const double oursRate = ours.written.pixels / ours.seconds / 1e6;
    const double theirsRate = theirs.written.pixels / theirs.seconds / 1e6;
    state.counters["ours_Mpx_per_s"] = oursRate;
    state.counters["scanimage_Mpx_per_s"] = theirsRate;
    state.counters["ratio"] = oursRate / theirsRate;  // goal: at least 3
    state.counters["ours_bytes_per_page"] = static_cast<double>(ours.written.bytes) / 10;
}
BENCHMARK(MainJobAgainstScanimage)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
