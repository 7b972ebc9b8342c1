// Peak memory of `kelvane scan` as a user runs it: a colour batch of the virtual scanner's
// production model at 300 dpi (about 26 MB a page), written as PNG page files, one TIFF or one PDF.
// Each batch is a child process of its own, so that its peak resident size (ru_maxrss) is its own;
// a 200-sheet batch must need no more than a 10-sheet one ("growth" at most 1.1). The page is
// rendered once and delivered again for every sheet (RepeatContent), so that a long batch takes
// seconds.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Output {
    const char* format;
    const char* name;  // in the batch's own folder
};
constexpr std::array<Output, 3> kOutputs = {{{"png", "p%03d.png"}, {"tiff", "batch.tif"}, {"pdf", "batch.pdf"}}};

// The peak resident size in MB of kelvane scanning `sheets` sheets into `output`; 0 on failure.
double PeakMegabytesOfScan(const Output& output, int sheets) {
    const fs::path folder = fs::temp_directory_path() / ("kelvane-scan-memory-" + std::to_string(::getpid()));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
    const std::string target = (folder / output.name).string();
    const std::string count = std::to_string(sheets);
    std::vector<std::string> arguments = {
        KELVANE_TOOL, "scan", "--model", "VS-1200 Duplex Production", "--mode",   "color",       "-r", "300",
        "--sheets",   count,  "--set",   "RepeatContent=1",           "--format", output.format, "-q", "-o",
        target};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return 0;
    if (child == 0) {
        // Standard output names every page; the figure only needs the exit status.
        if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
        execv(KELVANE_TOOL, argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    const bool done = wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    fs::remove_all(folder, ignored);
    return done ? static_cast<double>(usage.ru_maxrss) / 1024.0 : 0;  // ru_maxrss is in KiB
}

void PeakMemoryOfAToolBatch(benchmark::State& state) {
    setenv("KELVANE_DRIVER_DIR", KELVANE_BENCHMARK_DRIVER_DIR, 1);
    const Output& output = kOutputs.at(static_cast<size_t>(state.range(0)));
    state.SetLabel(output.format);
    double small = 0;
    double large = 0;
    for (auto _ : state) {
        small = PeakMegabytesOfScan(output, 10);
        large = PeakMegabytesOfScan(output, 200);
    }
    if (small == 0 || large == 0) state.SkipWithError("a batch failed");
    state.counters["peak_MB_10_sheets"] = small;
    state.counters["peak_MB_200_sheets"] = large;
    state.counters["growth"] = small > 0 ? large / small : 0;  // goal: at most 1.1
}
BENCHMARK(PeakMemoryOfAToolBatch)->DenseRange(0, 2)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
