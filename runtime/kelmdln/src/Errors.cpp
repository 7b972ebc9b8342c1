// The texts of failures: this thread's last one, and the general message of each code.
#include <string>

#include "EntryGuard.h"

namespace kelmdln {

namespace {

struct LastFailure {
    int32_t code = 0;
    std::string text;
};

thread_local LastFailure t_LastFailure;

const char* MessageOf(int32_t code) noexcept {
    switch (code) {
#define KEL_ERROR(name, number, message) \
    case number:                         \
        return message;
#include <kelbase/kel_errors.def>
#undef KEL_ERROR
        default: return nullptr;
    }
}

}  // namespace

void RecordFailure(int32_t code, const std::string& text) noexcept {
    try {
        t_LastFailure.code = code;
        t_LastFailure.text = text;
    } catch (...) {
        t_LastFailure.text.clear();  // the code alone is still told
    }
}

std::string ErrorTextOf(int32_t code) {
    const char* message = MessageOf(code);
    std::string text = message != nullptr ? message : fmt::format("Unknown error {0}.", code);
    if (code < 0 && code == t_LastFailure.code && !t_LastFailure.text.empty()) text += " " + t_LastFailure.text + ".";
    return text;
}

}  // namespace kelmdln
