// The configuration-store reader on hostile files: the input is the store file. Every read must
// answer without crashing, and a write must read back as written, whatever the file held before.
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

const std::string& StorePath() {
    static const std::string path = [] {
        std::string p = "/tmp/kelvane-fuzz-store-" + std::to_string(getpid()) + ".ini";
        setenv("KELVANE_CONFIG", p.c_str(), 1);
        return p;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = StorePath();
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        if (size > 0) (void)std::fwrite(data, 1, size, file);
        (void)std::fclose(file);
    }
    char value[256];
    (void)KelEnvGet(0, "Scanner", "Driver", value, sizeof value);
    (void)KelEnvGet(0, "virtualscanner", "Model", value, 1);

    // The first line of the input names a section to read and to write.
    kelfuzz::InputReader input(data, size);
    const std::string section = input.TakeLine();
    (void)KelEnvGet(0, section.c_str(), "Setup", value, sizeof value);
    if (KelEnvPut(0, "Fuzz", "Entry", "written value") == 0) {
        const int16_t length = KelEnvGet(0, "Fuzz", "Entry", value, sizeof value);
        if (length != 13 || std::string(value) != "written value") __builtin_trap();
    }
    return 0;
}
