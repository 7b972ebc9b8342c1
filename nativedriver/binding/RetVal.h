// The one check of native result codes.
//
// Constructing a RetVal runs the check: a success code (zero or positive) returns normally, a
// negative one raises the mapped KelException carrying the normalised error number, the library's
// message text and, for a packed code of a driver, the driver's own description. Write it with
// braces, `RetVal{code};`, so that it is never read as a declaration. No state; any thread.
#pragma once

#include "core/Exceptions.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Kelvane::Drivers {

class KelDriverHandle;

class RetVal {
public:
    // A code not tied to a driver (library-level calls, driver loading, other native libraries).
    explicit RetVal(int32_t val) { Check(nullptr, val); }
    // A code returned for `driver`, whose texts explain it.
    RetVal(const KelDriverHandle& driver, int32_t val) { Check(&driver, val); }

    static void Check(const KelDriverHandle* driver, int32_t val);
};

// The specific exception for a normalised error number, or null when the number has none.
std::unique_ptr<KelException> GetExistingException(int32_t errNumber, const std::string& message);

}  // namespace Kelvane::Drivers
