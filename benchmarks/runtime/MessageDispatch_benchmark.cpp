// The cost of one message through the driver-chain library: handle lookup, the module's entry and,
// for the stub driver, its callback. Every tag access and every data block of a pipeline pays it.
#include <keldfltn/keldfltn.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

int32_t CountingCallback(intptr_t, int32_t, intptr_t bytes, intptr_t) { return static_cast<int32_t>(bytes & 1); }

struct StubDriver {
    StubDriver() {
        setenv("KELVANE_DRIVER_DIR", KELVANE_BENCHMARK_DRIVER_DIR, 1);
        if (KeldfltInit() < 0 || KelDrvLoad(0, "stubdrv", &record, 0) < 0)
            throw std::runtime_error("cannot load stubdrv");
    }
    ~StubDriver() { KelDrvUnload(&record); }
    KelDrvHandle record{};
};

void TagWriteAndRead(benchmark::State& state) {
    StubDriver stub;
    intptr_t value = 0;
    for (auto _ : state) {
        KelTagSetLong(&stub.record, TAG_EDRIVER_CALLBACK, 0, 0);
        KelTagGetLong(&stub.record, TAG_EDRIVER_CALLBACK, 0, &value);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(2 * state.iterations());
}
BENCHMARK(TagWriteAndRead);

void DataMessageThroughTheStub(benchmark::State& state) {
    StubDriver stub;
    KelTagSetLong(&stub.record, TAG_EDRIVER_CALLBACK, 0, reinterpret_cast<intptr_t>(&CountingCallback));
    std::vector<uint8_t> block(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(KelDrvSend(&stub.record, KEL_DRV_DATA, static_cast<intptr_t>(block.size()),
                                            reinterpret_cast<intptr_t>(block.data())));
    }
    state.SetItemsProcessed(state.iterations());
    KelTagSetLong(&stub.record, TAG_EDRIVER_CALLBACK, 0, 0);
}
BENCHMARK(DataMessageThroughTheStub)->Arg(64 * 1024);

}  // namespace
