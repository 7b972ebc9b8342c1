#include "TagFile.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TagText.h"

namespace keldflt {
namespace {

// Writes `values` the way callers write a many-valued tag: the length first, then value by value,
// each through the driver's entry. `send` turns one value into its message.
template <class T, class Send>
int32_t SendValues(Instance& driver, uint16_t tag, const std::vector<T>& values, Send&& send) {
    if (const int32_t code = driver.Send(KEL_TAG_SET_LENGTH, tag, static_cast<intptr_t>(values.size())); code < 0)
        return code;
    for (size_t i = 0; i < values.size(); ++i) {
        if (const int32_t code = send(KEL_TAG_PARAM(tag, i), values[i]); code < 0) return code;
    }
    return 0;
}

// Sets one tag of the set from its value text and gives the driver's answer; none, with nothing
// sent, when the text does not parse.
std::optional<int32_t> SetFromText(Instance& driver, const TagStore::Setting& setting, std::string_view text) {
    switch (setting.type) {
        case KELTAG_ASCII: {
            const std::string terminated(text);
            return driver.Send(KEL_TAG_SET_ASCII, setting.number, reinterpret_cast<intptr_t>(terminated.c_str()));
        }
        case KELTAG_RATIONAL: {
            const auto values = ParseRationals(text);
            if (!values) return std::nullopt;
            return SendValues(driver, setting.number, *values, [&](intptr_t param1, const RAT& value) {
                return driver.Send(KEL_TAG_SET_RATIONAL, param1, reinterpret_cast<intptr_t>(&value));
            });
        }
        default: {
            const auto values = ParseIntegers(text);
            if (!values) return std::nullopt;
            return SendValues(driver, setting.number, *values, [&](intptr_t param1, intptr_t value) {
                return driver.Send(KEL_TAG_SET_LONG, param1, value);
            });
        }
    }
}

}  // namespace

int32_t SaveTagFile(Instance& driver, KelTagSaveCallback save, intptr_t params) {
    if (save == nullptr) return KEL_PACKED(KEL_ERR_PARAM);
    const std::string& section = driver.Family().name;
    for (const auto& setting : driver.Tags().Settings()) {
        const int32_t code = save(section.c_str(), setting.name.c_str(), setting.current.c_str(), params);
        if (code < 0) return code;
    }
    return 0;
}

int32_t RestoreTagFile(Instance& driver, KelTagLoadCallback load, intptr_t params) {
    if (load == nullptr) return KEL_PACKED(KEL_ERR_PARAM);
    const std::string& section = driver.Family().name;
    bool skipped = false;
    for (const auto& setting : driver.Tags().Settings()) {
        // Pre-filled with the current text, so that a loader that writes nothing keeps the value.
        // (The store keeps texts below 2 GiB, so the size fits the callback's argument.)
        std::vector<char> buffer(std::max(kRestoreBufferSize, setting.current.size() + 1), '\0');
        std::memcpy(buffer.data(), setting.current.data(), setting.current.size());
        const int32_t code = load(section.c_str(), setting.name.c_str(), setting.defaults.c_str(), buffer.data(),
                                  static_cast<int32_t>(buffer.size()), params);
        if (code < 0) return code;

        // The loader's text ends at its terminator, or at the end of the buffer without one.
        const std::string_view text(buffer.data(), strnlen(buffer.data(), buffer.size()));
        if (text == setting.current) continue;  // unchanged: also keeps text after an inner NUL
        const auto answer = SetFromText(driver, setting, text);
        if (!answer || *answer < 0) {
            skipped = true;
            // A value-by-value write that the driver refused half-way is put back as it was.
            if (answer && setting.type != KELTAG_ASCII)
                static_cast<void>(SetFromText(driver, setting, setting.current));
        }
    }
    return skipped ? KEL_PACKED(KEL_ERR_BADSETUP) : 0;
}

}  // namespace keldflt
