// Pages per second through a whole scan pipeline: the virtual scanner (its page rendered once and
// delivered again, so that the transport is measured, not the renderer) -> NativeDriver -> the stub
// -> a framework sink that only counts the bytes. The same run measures a plain memory copy of the
// page in blocks of the same size, the physical limit, and reports the pipeline's bandwidth as a
// share of it ("of_memcpy").
#include <virtualscanner/virtualscanner_tags.h>
#include "core/Tag.h"
#include "core/VarnDriver.h"
#include "proxy/NativeDriver.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace Kelvane;

class CountingSink : public VarnDriver {
public:
    size_t bytes = 0;

protected:
    bool OnPutData(const std::shared_ptr<IData>& data) override {
        bytes += data->PassedDataSize();
        return true;
    }
};

constexpr size_t kBlock = 64 * 1024;

// Bytes per second of copying `size` bytes block by block into fresh blocks, as the stub does.
double CopyBandwidth(size_t size) {
    std::vector<uint8_t> source(size, 0x5A);
    size_t copied = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 20; ++round) {
        for (size_t offset = 0; offset < size; offset += kBlock) {
            const size_t length = std::min(kBlock, size - offset);
            std::vector<uint8_t> block(source.data() + offset, source.data() + offset + length);
            benchmark::DoNotOptimize(block.data());
            copied += length;
        }
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return static_cast<double>(copied) / seconds.count();
}

void Set(Drivers::NativeDriver& scanner, int32_t tag, int32_t value) {
    scanner.SetTag(std::make_shared<Tag<int32_t>>(TagId(tag), value));
}

void A4GreyPagesThroughTheBridge(benchmark::State& state) {
    setenv("KELVANE_DRIVER_DIR", KELVANE_BENCHMARK_DRIVER_DIR, 1);
    auto scanner = std::make_shared<Drivers::NativeDriver>("virtualscanner");
    auto sink = std::make_shared<CountingSink>();
    scanner->Link(sink);
    scanner->Initialize(KelObject{});
    Set(*scanner, VS_TAG_MODEL_NUMBER, 2);  // the production model: the largest feeder
    Set(*scanner, VS_TAG_COLOR_MODE, VS_COLOR_GRAY8);
    Set(*scanner, VS_TAG_X_RESOLUTION, 300);
    Set(*scanner, VS_TAG_Y_RESOLUTION, 300);
    Set(*scanner, VS_TAG_REPEAT_CONTENT, 1);

    scanner->KelMain(CommandId::StartStack, KelObject{});
    std::chrono::duration<double> scanning{0};
    for (auto _ : state) {
        if (scanner->CheckPage(FeederType::Any) != StackPage::PageLoaded) {
            state.PauseTiming();
            scanner->KelMain(CommandId::EndStack, KelObject{});
            Set(*scanner, VS_TAG_SHEET_COUNT, 500);
            scanner->KelMain(CommandId::StartStack, KelObject{});
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        scanner->KelMain(CommandId::StartPage, KelObject{});
        scanner->KelMain(CommandId::StartZone, KelObject{});
        scanner->KelMain(CommandId::StartData, KelObject{});
        scanner->KelMain(CommandId::EndZone, KelObject{});
        scanner->KelMain(CommandId::EndPage, KelObject{});
        scanning += std::chrono::steady_clock::now() - start;
    }
    scanner->KelMain(CommandId::EndStack, KelObject{});

    const double pageBytes = static_cast<double>(sink->bytes) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(sink->bytes));
    const double copy = CopyBandwidth(static_cast<size_t>(pageBytes));
    state.counters["page_MB"] = pageBytes / 1e6;
    state.counters["memcpy_GBps"] = copy / 1e9;
    state.counters["of_memcpy"] = static_cast<double>(sink->bytes) / scanning.count() / copy;
}
BENCHMARK(A4GreyPagesThroughTheBridge)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
