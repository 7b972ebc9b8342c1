// Filling and reading a large page in bands of at most 32767 bytes, the way extraction and its
// page sink move pixels, for each kind of row. Counters: bytes moved per second, and the memory
// the page holds against its packed size (the goal: a 20000 x 20000 bilevel page costs its 50 MB).
#include <benchmark/benchmark.h>
#include <kelmdln/kelmdln.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Builds a square page from one repeated band of bytes and times either the filling, with a new
// page per iteration, or the reading back of a page filled beforehand. Bands derives the band
// height and its buffer from a Shape. NewFilledPage then sets the page's properties, stores from
// top to bottom and ends the page before it is measured or read.
constexpr int32_t kBandBytes = 32767;

struct Shape {
    int32_t samplesPerPixel;
    int32_t bitsPerSample;
    int32_t photometric;
    int32_t side;
};

// The benchmark argument is an index into this table, so the DenseRange bounds of both
// registrations must follow its length.
const Shape kShapes[] = {{1, 1, 0, 20000}, {1, 8, 1, 8000}, {3, 8, 2, 5000}};

// Returns 0 on failure, otherwise a finished page that the caller must free.
int32_t NewFilledPage(const Shape& shape, const std::vector<uint8_t>& band, int32_t rowsPerBand, int64_t rowBytes) {
    int32_t page = 0;
    if (KelmPageNew(&page) < 0) return 0;
    KelmPageSet(page, KELM_PAGE_WIDTH, shape.side);
    KelmPageSet(page, KELM_PAGE_HEIGHT, shape.side);
    KelmPageSet(page, KELM_PAGE_SAMPLES_PER_PIXEL, shape.samplesPerPixel);
    KelmPageSet(page, KELM_PAGE_BITS_PER_SAMPLE, shape.bitsPerSample);
    KelmPageSet(page, KELM_PAGE_PHOTOMETRIC, shape.photometric);
    for (int32_t top = 0; top < shape.side; top += rowsPerBand) {
        // The last band may be shorter: 20000 rows in bands of 13 leave 6 rows for the 1539th.
        const int32_t rows = std::min(rowsPerBand, shape.side - top);
        if (KelmPageStore(page, band.data(), static_cast<uint32_t>(rows * rowBytes)) < 0) return 0;
    }
    return KelmPageEnd(page) < 0 ? 0 : page;
}

struct Bands {
    int64_t rowBytes = 0;
    int32_t rowsPerBand = 0;
    std::vector<uint8_t> band;

    explicit Bands(const Shape& shape) {
        KelmFormatBytesPerLine(shape.samplesPerPixel, shape.bitsPerSample, shape.side, &rowBytes);
        // At least one row, so that the loops still advance when a row is longer than the limit. A
        // bilevel row of 2500 bytes gives 32767 / 2500 = 13 rows, a band of 32500 bytes.
        rowsPerBand = static_cast<int32_t>(std::max<int64_t>(1, kBandBytes / rowBytes));
        band.assign(static_cast<size_t>(rowsPerBand * rowBytes), 0xA5);
    }
};

void StorePageInBands(benchmark::State& state) {
    const Shape& shape = kShapes[state.range(0)];
    const Bands bands(shape);
    int32_t storageKib = 0;
    for (auto _ : state) {
        const int32_t page = NewFilledPage(shape, bands.band, bands.rowsPerBand, bands.rowBytes);
        if (page == 0) {
            state.SkipWithError("the page could not be filled");
            return;
        }
        // Has to be asked before the page is freed; the counter shows the value from the last
        // iteration.
        KelmPageGet(page, TAG_KELM_STORAGE_KIB, &storageKib);
        KelmPageFree(page);
    }
    const double packedBytes = static_cast<double>(bands.rowBytes) * shape.side;
    state.SetBytesProcessed(state.iterations() * bands.rowBytes * shape.side);
    state.counters["packed_MiB"] = packedBytes / (1 << 20);
    state.counters["held_MiB"] = storageKib / 1024.0;
}

void ReadPageInBands(benchmark::State& state) {
    const Shape& shape = kShapes[state.range(0)];
    // Not const, because the reads below overwrite the band that filled the page.
    Bands bands(shape);
    const int32_t page = NewFilledPage(shape, bands.band, bands.rowsPerBand, bands.rowBytes);
    if (page == 0) {
        state.SkipWithError("the page could not be filled");
        return;
    }
    for (auto _ : state) {
        for (int32_t top = 0; top < shape.side; top += bands.rowsPerBand) {
            const int32_t rows = std::min(bands.rowsPerBand, shape.side - top);
            KelmPageReadRows(page, top, rows, bands.band.data(), 0);
        }
        benchmark::DoNotOptimize(bands.band.data());
    }
    state.SetBytesProcessed(state.iterations() * bands.rowBytes * shape.side);
    KelmPageFree(page);
}

BENCHMARK(StorePageInBands)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadPageInBands)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
