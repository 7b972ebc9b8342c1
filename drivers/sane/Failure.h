// A refusal of the driver with its code, detail number and description, thrown from deep inside an
// answer and reported by the entry (KelDrvSetErrorDescription and the packed code).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <sane/sane.h>

namespace sanedriver {

class Failure : public std::runtime_error {
public:
    Failure(int32_t error, int32_t detail, const std::string& description)
        : std::runtime_error(description), m_Error(error), m_Detail(detail) {}
    int32_t Error() const noexcept { return m_Error; }
    int32_t Detail() const noexcept { return m_Detail; }

private:
    int32_t m_Error;
    int32_t m_Detail;
};

// The library's code for a failing SANE status.
int32_t ErrorOfStatus(SANE_Status status);

// A failure of a SANE call: `what` names what failed ("test:0: sane_start"), the backend's words follow.
[[noreturn]] void ThrowStatus(SANE_Status status, const std::string& what, const std::string& words);

}  // namespace sanedriver
