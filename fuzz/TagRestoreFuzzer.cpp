// The tag-set restore and the tag-text reader: a real driver restores its whole tag set from texts
// that the input supplies, one line for each setting the driver asks for.
#include "FuzzSupport.h"

#include <algorithm>
#include <cstring>

namespace {

int32_t KELAPI LoadFromInput(const char*, const char*, const char* defaultValue, char* value, int32_t valueSize,
                             intptr_t params) {
    auto& input = *reinterpret_cast<kelfuzz::InputReader*>(params);
    const std::string text = input.AtEnd() ? std::string(defaultValue ? defaultValue : "") : input.TakeLine();
    if (valueSize <= 0) return 0;
    const size_t count = std::min(text.size(), static_cast<size_t>(valueSize - 1));
    std::memcpy(value, text.data(), count);
    value[count] = '\0';
    return static_cast<int32_t>(count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::UseBuiltDrivers();
    for (const char* name : {"sampledrv", "virtualscanner"}) {
        kelfuzz::LoadedDriver driver(name);
        if (!driver.Loaded()) continue;
        kelfuzz::InputReader input(data, size);
        (void)KelTagRestoreFileEx(driver.Record(), &LoadFromInput, reinterpret_cast<intptr_t>(&input));
        // Whatever was restored reads back within bounds.
        char text[64];
        int32_t count = 0;
        if (KelTagGetLength(driver.Record(), 0, &count) < 0) continue;
        for (int32_t index = 0; index < count; ++index) {
            intptr_t tag = 0;
            if (KelTagGetLong(driver.Record(), 0, index, &tag) < 0) continue;
            (void)KelTagGetAscii(driver.Record(), static_cast<int32_t>(tag), sizeof text, text);
        }
    }
    return 0;
}
