/*
 * Holds the one live table; returning a reference lets a replaced entry reach every caller.
 */
#include "native/KelDfltNative.h"

namespace Kelvane::Native {

KelDfltNative& keldflt() noexcept {
    static KelDfltNative table{
#define KEL_NATIVE_ENTRY KEL_NATIVE_TABLE_REAL
#include "native/KelDfltEntries.def"
#undef KEL_NATIVE_ENTRY
    };
    return table;
}

}  // namespace Kelvane::Native
