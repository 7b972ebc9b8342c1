// The two forms of a failing result code, built the way the native libraries build them.
#pragma once

#include <keldfltn/keldfltn.h>

#include <cstdint>

namespace Kelvane::Testing {

// Error number in the upper half, a driver's detail number in the lower half.
inline int32_t Packed(int32_t errNumber, int32_t detail = 0) { return KEL_PACK_ERROR(errNumber, detail); }

// Upper half all ones, the error number in the lower half.
inline int32_t Plain(int32_t errNumber) {
    return static_cast<int32_t>(0xFFFF0000u | (static_cast<uint32_t>(errNumber) & 0xFFFFu));
}

}  // namespace Kelvane::Testing
