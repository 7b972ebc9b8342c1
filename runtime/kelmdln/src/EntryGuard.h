// The one boundary between the library's C++ and its C callers, and the failure that the library's
// code throws to reach it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include <kelbase/kel_result.h>

namespace kelmdln {

// A refusal with its result code and a text that says what was wrong.
class Failure : public std::runtime_error {
public:
    Failure(int32_t code, const std::string& text) : std::runtime_error(text), m_Code(code) {}
    int32_t Code() const noexcept { return m_Code; }

private:
    int32_t m_Code;
};

template <class... Args>
[[noreturn]] void Fail(int32_t code, fmt::format_string<Args...> format, Args&&... args) {
    throw Failure(code, fmt::format(format, std::forward<Args>(args)...));
}

// Remembers the text of this thread's last failure for KelmGetErrorText.
void RecordFailure(int32_t code, const std::string& text) noexcept;
// The remembered text when `code` is this thread's last failure, else the code's own message.
std::string ErrorTextOf(int32_t code);

// Runs the body of an exported entry: no exception leaves the library. A Failure becomes its code,
// out of memory KEL_ERR_NOMEM, anything else KEL_ERR_UNKNOWN; each is remembered with its text.
template <class Body>
int32_t Guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const Failure& failure) {
        RecordFailure(failure.Code(), failure.what());
        return failure.Code();
    } catch (const std::bad_alloc&) {
        RecordFailure(KEL_ERR_NOMEM, "not enough memory");
        return KEL_ERR_NOMEM;
    } catch (const std::exception& error) {
        RecordFailure(KEL_ERR_UNKNOWN, error.what());
        return KEL_ERR_UNKNOWN;
    } catch (...) {
        RecordFailure(KEL_ERR_UNKNOWN, "unknown failure");
        return KEL_ERR_UNKNOWN;
    }
}

// Refuses a null out- or in-pointer.
template <class T>
T& Required(T* pointer, const char* name) {
    if (pointer == nullptr) Fail(KEL_ERR_PARAM, "{0} is null", name);
    return *pointer;
}

}  // namespace kelmdln
