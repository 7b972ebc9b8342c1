// Peak memory of a whole batch through the scan pipeline, as the main job runs it: the virtual
// scanner's production model (duplex, 300 dpi, 24-bit colour, about 26 MB a side) -> NativeDriver ->
// the stub -> a PageCollector, with ScanJob handing each page on and forgetting it. The sink looks at
// each page and lets it go, as a writer would once the file is written. Each batch runs in a child
// process of its own, so that its peak resident size (ru_maxrss) is its own; memory must not grow
// with the batch ("growth" close to 1). The page is rendered once and delivered again for every side
// (VS_TAG_REPEAT_CONTENT), so that a long batch takes seconds.
#include <virtualscanner/virtualscanner_tags.h>
#include "core/PageCollector.h"
#include "core/ScanJob.h"
#include "core/Tag.h"
#include "proxy/NativeDriver.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

using namespace Kelvane;

void Set(Drivers::NativeDriver& scanner, int32_t tag, int32_t value) {
    scanner.SetTag(std::make_shared<Tag<int32_t>>(TagId(tag), value));
}

// Scans `sheets` sheets; returns the number of pages seen.
int32_t ScanBatch(int32_t sheets, bool keepPages) {
    auto scanner = std::make_shared<Drivers::NativeDriver>("virtualscanner");
    auto collector = std::make_shared<PageCollector>();
    scanner->Link(collector);
    scanner->Initialize(KelObject{});
    scanner->SetTag(std::make_shared<Tag<std::string>>(TagId(VS_TAG_MODEL), "VS-1200 Duplex Production"));
    Set(*scanner, VS_TAG_DUPLEX, 1);
    Set(*scanner, VS_TAG_COLOR_MODE, VS_COLOR_RGB24);
    Set(*scanner, VS_TAG_X_RESOLUTION, 300);
    Set(*scanner, VS_TAG_Y_RESOLUTION, 300);
    Set(*scanner, VS_TAG_REPEAT_CONTENT, 1);
    Set(*scanner, VS_TAG_SHEET_COUNT, sheets);
    uint64_t looked = 0;
    collector->SetPageCompleted([&](const std::shared_ptr<PageImage>& page) { looked += page->Pixels().back(); });
    ScanJob job(scanner, collector, FeederType::Any);
    job.SetKeepPages(keepPages);
    const int32_t pages = job.Run().pagesCompleted;
    benchmark::DoNotOptimize(looked);
    scanner->Unlink(collector);
    return pages;
}

// The peak resident size in MB of a child process that scans `sheets` sheets; 0 on failure.
double PeakMegabytesOfBatch(int32_t sheets, bool keepPages) {
    const pid_t child = fork();
    if (child < 0) return 0;
    if (child == 0) {
        int code = 1;
        try {
            code = ScanBatch(sheets, keepPages) == 2 * sheets ? 0 : 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "batch of %d sheets: %s\n", sheets, e.what());
        }
        _exit(code);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void PeakMemoryOfABatch(benchmark::State& state) {
    setenv("KELVANE_DRIVER_DIR", KELVANE_BENCHMARK_DRIVER_DIR, 1);
    double small = 0;
    double large = 0;
    double keptSmall = 0;
    for (auto _ : state) {
        small = PeakMegabytesOfBatch(10, false);
        large = PeakMegabytesOfBatch(200, false);
        keptSmall = PeakMegabytesOfBatch(10, true);
    }
    if (small == 0 || large == 0 || keptSmall == 0) state.SkipWithError("a batch failed");
    state.counters["peak_MB_10_sheets"] = small;
    state.counters["peak_MB_200_sheets"] = large;
    state.counters["growth"] = small > 0 ? large / small : 0;  // goal: at most 1.1
    state.counters["peak_MB_10_sheets_kept"] = keptSmall;      // every page kept, for comparison
}
BENCHMARK(PeakMemoryOfABatch)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
