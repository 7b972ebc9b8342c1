// Decoding and encoding a 50-page A4 300 dpi G4 document through the image-file library and with
// plain libtiff calls doing the same (goal: within 1.1×), and opening the last page of a
// 1000-page document against opening the first (goal: within 2×).
#include <benchmark/benchmark.h>
#include <keltiffn/keltiffn.h>
#include <tiffio.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Draws four synthetic text pages in memory and sends them through two G4 writers and two G4
// readers. WriteWithRuntime also prepares, before timing starts, the files that both decoders and
// the page-opening benchmark read, so the two decoders get identical input. An Environment must
// exist before a document is opened and outlive it; a document takes its tags before it is opened,
// and a page takes its tags before its rows. The "min" figure that Fastest supplies appears when
// the benchmarks run with repetitions.
constexpr uint32_t kWidth = 2480;  // A4 at 300 dpi
constexpr uint32_t kLength = 3508;
// Eight pixels to a byte, rounded up: 2480 pixels give 310 bytes, so a full page is 310 * 3508 =
// 1087480 bytes.
constexpr size_t kRowBytes = (kWidth + 7) / 8;
constexpr int kPages = 50;

// The fastest repetition: on a machine shared with other work it is the figure least disturbed.
double Fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

// A negative code becomes an exception that names the call; zero and positive codes pass.
void Check(int32_t code, const char* what) {
    if (code < 0) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(code));
}

// A page that compresses like a typed letter: lines of words made of letter strokes on white
// (0 is white), with margins.
std::vector<uint8_t> LetterPage(uint32_t seed) {
    std::vector<uint8_t> page(kRowBytes * kLength, 0);
    // Unsigned arithmetic wraps modulo 2^32, so a seed draws the same page on every run; the + 1
    // gives seed 0 a start state of 1.
    uint32_t state = seed * 2654435761u + 1;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    // Text lines start at rows 300, 360 and so on up to 3120: 48 lines, each 36 rows high with 24
    // white rows below.
    for (uint32_t line = 300; line + 40 < kLength - 300; line += 60) {
        for (uint32_t x = 240; x < kWidth - 240;) {
            const uint32_t word = 40 + next() % 200;
            // Strokes are 9 black columns in 14 and 10 black rows in 12. A word that would cross
            // the right margin at column 2240 is clipped there. The highest bit is the leftmost
            // pixel: px 10 sets 0x20 in byte 1 of its row.
            for (uint32_t y = line; y < line + 36; ++y)
                for (uint32_t px = x; px < std::min(x + word, kWidth - 240); ++px)
                    if ((px - x) % 14 < 9 && (y - line) % 12 > 1)
                        page[y * kRowBytes + px / 8] |= uint8_t(0x80 >> (px % 8));
            x += word + 30;
        }
    }
    return page;
}

const std::vector<std::vector<uint8_t>>& Pages() {
    // Built at the first call and kept until the process ends, so references into it stay valid.
    static const std::vector<std::vector<uint8_t>> pages = [] {
        std::vector<std::vector<uint8_t>> all;
        for (int i = 0; i < 4; ++i) all.push_back(LetterPage(uint32_t(i)));
        return all;
    }();
    return pages;
}

std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    // The process id keeps simultaneous runs apart, and the name keeps the benchmarks of one run
    // apart.
    return std::string(dir != nullptr ? dir : "/tmp") + "/kelvane_bench_" + std::to_string(::getpid()) + "_" + name;
}

// Declared first in each benchmark that needs it, so it is released last, after the documents
// opened from it have been freed.
class Environment {
public:
    Environment() {
        Check(KelIFEnvNew(&m_Env), "KelIFEnvNew");
        Check(KelIFEnvAdd(m_Env, "*"), "KelIFEnvAdd");
    }
    ~Environment() { KelIFEnvFree(m_Env); }
    KelIFEnvRef Get() const { return m_Env; }

private:
    KelIFEnvRef m_Env = 0;
};

// Overwrites the value if the list already has the tag and inserts a new tag otherwise.
void SetLong(KeltListRef list, int32_t id, int32_t value) {
    KeltTagRef tag = KeltListFind(list, id);
    if (tag == 0) {
        tag = KeltTagNew(id, KELT_LONG, KELT_FLAG_WRITE);
        Check(KeltListInsert(list, tag), "KeltListInsert");
    }
    Check(KeltTagSetData(tag, 0, KELT_LONG, 1, &value), "KeltTagSetData");
}

// Inserts without looking first, so it is meant for a tag the list does not hold yet.
void SetText(KeltListRef list, int32_t id, const std::string& text) {
    const KeltTagRef tag = KeltTagNew(id, KELT_ASCII, KELT_FLAG_WRITE);
    Check(KeltListInsert(list, tag), "KeltListInsert");
    Check(KeltTagSetData(tag, 0, KELT_ASCII, 0, text.c_str()), "KeltTagSetData");
}

// The attributes and the file name go into the tag list first, because KelIFDocOpen gets nothing
// but the handle. The caller releases the document with KelIFFree.
KelIFDocRef OpenDocument(KelIFEnvRef env, const std::string& path, int32_t attributes) {
    KelIFDocRef doc = 0;
    Check(KelIFNew(&doc, env), "KelIFNew");
    SetLong(KelIFDocTags(doc), KEL_IF_TAG_OPEN_ATTRIBS, attributes);
    SetText(KelIFDocTags(doc), KEL_IF_TAG_FILE_NAME, path);
    Check(KelIFDocOpen(doc), "KelIFDocOpen");
    return doc;
}

// The length may be shorter than a page but not longer than kLength, since the rows come from a
// full-size page buffer. With 64 rows the text of LetterPage, which starts at row 300, is not
// reached, so such pages are entirely white.
void WriteWithRuntime(KelIFEnvRef env, const std::string& path, int pages, uint32_t length = kLength) {
    const KelIFDocRef doc = OpenDocument(env, path, KEL_IF_OPEN_CREATE);
    for (int p = 0; p < pages; ++p) {
        KelIFPageRef page = 0;
        Check(KelIFPageOpen(doc, &page, 0, KEL_IF_MODE_APPEND), "KelIFPageOpen");
        const KeltListRef tags = KelIFPageTags(page);
        SetLong(tags, KEL_IF_TAG_IMAGE_WIDTH, kWidth);
        SetLong(tags, KEL_IF_TAG_IMAGE_LENGTH, static_cast<int32_t>(length));
        SetLong(tags, KEL_IF_TAG_PHOTOMETRIC, 0);
        SetLong(tags, KEL_IF_TAG_COMPRESSION, KEL_IF_COMPRESSION_CCITT_G4);
        // The four pictures repeat in turn: p = 0, 4 and 8 write the same pixels.
        const auto& pixels = Pages()[size_t(p) % Pages().size()];
        Check(KelIFPageWriteRows(page, static_cast<int32_t>(length), pixels.data(), pixels.size()), "WriteRows");
        Check(KelIFPageClose(page), "KelIFPageClose");
    }
    Check(KelIFDocClose(doc), "KelIFDocClose");
    Check(KelIFFree(doc), "KelIFFree");
}

void BM_EncodeG4_Runtime(benchmark::State& state) {
    Environment env;
    const std::string path = TempPath("encode_runtime.tif");
    for (auto _ : state) WriteWithRuntime(env.Get(), path, kPages);
    // An item is a page, so the reported rate is pages per second.
    state.SetItemsProcessed(state.iterations() * kPages);
    ::unlink(path.c_str());
}
BENCHMARK(BM_EncodeG4_Runtime)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

void BM_EncodeG4_Libtiff(benchmark::State& state) {
    const std::string path = TempPath("encode_libtiff.tif");
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        for (int p = 0; p < kPages; ++p) {
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kLength);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            // A strip as long as the page makes strip 0 the whole image, so one write call encodes
            // it.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kLength);
            // TIFFWriteEncodedStrip takes a non-const pointer, hence the cast on the shared page.
            auto& pixels = const_cast<std::vector<uint8_t>&>(Pages()[size_t(p) % Pages().size()]);
            TIFFWriteEncodedStrip(tif, 0, pixels.data(), static_cast<tmsize_t>(pixels.size()));
            // Finishes this page and starts an empty directory, which is why the fields are set
            // again for each page.
            TIFFWriteDirectory(tif);
        }
        TIFFClose(tif);
    }
    state.SetItemsProcessed(state.iterations() * kPages);
    ::unlink(path.c_str());
}
BENCHMARK(BM_EncodeG4_Libtiff)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

void BM_DecodeG4_Runtime(benchmark::State& state) {
    Environment env;
    const std::string path = TempPath("decode_runtime.tif");
    WriteWithRuntime(env.Get(), path, kPages);
    std::vector<uint8_t> rows(kRowBytes * kLength);
    for (auto _ : state) {
        // Opening and freeing the document are part of the timed work, as TIFFOpen and TIFFClose
        // are in the libtiff counterpart.
        const KelIFDocRef doc = OpenDocument(env.Get(), path, KEL_IF_OPEN_READ);
        const int32_t pages = KelIFDocPageCount(doc);
        for (int32_t p = 0; p < pages; ++p) {
            KelIFPageRef page = 0;
            Check(KelIFPageOpen(doc, &page, p, KEL_IF_MODE_READ), "KelIFPageOpen");
            Check(KelIFPageReadRows(page, 0, kLength, rows.data(), rows.size()), "KelIFPageReadRows");
            Check(KelIFPageClose(page), "KelIFPageClose");
        }
        benchmark::DoNotOptimize(rows.data());
        Check(KelIFFree(doc), "KelIFFree");
    }
    state.SetItemsProcessed(state.iterations() * kPages);
    ::unlink(path.c_str());
}
BENCHMARK(BM_DecodeG4_Runtime)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

void BM_DecodeG4_Libtiff(benchmark::State& state) {
    Environment env;
    const std::string path = TempPath("decode_libtiff.tif");
    WriteWithRuntime(env.Get(), path, kPages);
    std::vector<uint8_t> rows(kRowBytes * kLength);
    for (auto _ : state) {
        // The m turns off memory mapping. TIFFOpen has already loaded the first directory, so the
        // loop reads a page before it advances.
        TIFF* tif = TIFFOpen(path.c_str(), "rm");
        do {
            // Strip 0 covers the page when the page is stored as a single strip; the buffer has
            // room for all its rows.
            TIFFReadEncodedStrip(tif, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
            benchmark::DoNotOptimize(rows.data());
        } while (TIFFReadDirectory(tif));
        TIFFClose(tif);
    }
    state.SetItemsProcessed(state.iterations() * kPages);
    ::unlink(path.c_str());
}
BENCHMARK(BM_DecodeG4_Libtiff)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

// A 1000-page document of short pages, open once; one page opened and closed per iteration.
void BM_OpenPageOf1000(benchmark::State& state) {
    Environment env;
    const std::string path = TempPath("thousand.tif");
    WriteWithRuntime(env.Get(), path, 1000, 64);
    const KelIFDocRef doc = OpenDocument(env.Get(), path, KEL_IF_OPEN_READ);
    const auto number = static_cast<int32_t>(state.range(0));
    // The time of an iteration covers two opens and two closes: pages 1 and 0 for argument 0,
    // pages 998 and 999 for argument 999. Opening the document itself is not timed.
    for (auto _ : state) {
        KelIFPageRef page = 0;
        // Alternate with another page so that every open really selects its directory.
        Check(KelIFPageOpen(doc, &page, number == 0 ? 1 : number - 1, KEL_IF_MODE_READ), "KelIFPageOpen");
        Check(KelIFPageClose(page), "KelIFPageClose");
        Check(KelIFPageOpen(doc, &page, number, KEL_IF_MODE_READ), "KelIFPageOpen");
        Check(KelIFPageClose(page), "KelIFPageClose");
    }
    Check(KelIFFree(doc), "KelIFFree");
    ::unlink(path.c_str());
}
BENCHMARK(BM_OpenPageOf1000)->Arg(0)->Arg(999)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);

}  // namespace
