#include "ErrorTexts.h"

#include <keldfltn/keldfltn.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace keldflt {
namespace {

struct ErrorEntry {
    int32_t number;
    std::string_view message;
};

constexpr std::array kErrors = {
#define KEL_ERROR(name, number, message) ErrorEntry{number, message},
#include <kelbase/kel_errors.def>
#undef KEL_ERROR
};

constexpr bool NumbersAreUnique() {
    for (std::size_t i = 0; i < kErrors.size(); ++i) {
        for (std::size_t j = i + 1; j < kErrors.size(); ++j) {
            if (kErrors[i].number == kErrors[j].number) return false;
        }
    }
    return true;
}
static_assert(NumbersAreUnique(), "kel_errors.def lists a number twice");

// Model n is reported as -150 - n; the list names only some of the models, the others share the
// same wording.
constexpr int32_t kFirstModelError = KEL_ERR_MODEL_0;
constexpr int32_t kLastModelError = KEL_ERR_MODEL_49;

const ErrorEntry* FindError(int32_t number) {
    const auto found = std::find_if(kErrors.begin(), kErrors.end(),
                                    [number](const ErrorEntry& entry) { return entry.number == number; });
    return found != kErrors.end() ? &*found : nullptr;
}

}  // namespace

std::string ErrorText(int32_t code) {
    // Every success code reads as success; only 0 and 1 have texts of their own.
    const int32_t number = code > KEL_SUCCESS_DONE ? KEL_SUCCESS : KelErrorNumber(code);
    if (const ErrorEntry* entry = FindError(number)) return std::string(entry->message);
    if (number <= kFirstModelError && number >= kLastModelError) {
        return "The scanner model " + std::to_string(kFirstModelError - number) + " is not supported by this driver.";
    }
    return "Unknown error " + std::to_string(number) + ".";
}

}  // namespace keldflt
