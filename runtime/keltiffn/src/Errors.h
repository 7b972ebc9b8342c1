// Failures inside the library: thrown as KelError with the code and the text that explains it,
// caught once at the entry and recorded as the object's last error.
#pragma once

#include <kelbase/kel_result.h>

#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

namespace keltiff {

class KelError : public std::exception {
public:
    KelError(int32_t code, std::string text) : m_Code(code), m_Text(std::move(text)) {}
    int32_t Code() const noexcept { return m_Code; }
    const std::string& Text() const noexcept { return m_Text; }
    const char* what() const noexcept override { return m_Text.c_str(); }

private:
    int32_t m_Code;
    std::string m_Text;
};

template <class... Args>
[[noreturn]] void Fail(int32_t code, fmt::format_string<Args...> text, Args&&... args) {
    throw KelError(code, fmt::format(text, std::forward<Args>(args)...));
}

// Refuses `value` above `limit` with `code` and a text naming both.
inline void CheckLimit(uint64_t value, uint64_t limit, int32_t code, const char* what) {
    if (value > limit) Fail(code, "The {0} {1} exceeds the limit {2}.", what, value, limit);
}

// The outcome of the last call on an environment or a document.
class LastError {
public:
    void Set(int32_t code, std::string text) {
        std::lock_guard lock(m_Mutex);
        m_Code = code;
        m_Text = std::move(text);
    }
    int32_t Code() const {
        std::lock_guard lock(m_Mutex);
        return m_Code;
    }
    std::string Text() const {
        std::lock_guard lock(m_Mutex);
        return m_Text;
    }

private:
    mutable std::mutex m_Mutex;
    int32_t m_Code = KEL_SUCCESS;
    std::string m_Text;
};

}  // namespace keltiff
