/*
 * Builds the table from the same list as its struct, so initialisers follow member order.
 */
#include "native/KelmdlnNative.h"

namespace Kelvane::Native {

KelmdlnNative& kelmdln() noexcept {
    static KelmdlnNative table{
#define KEL_NATIVE_ENTRY KEL_NATIVE_TABLE_REAL
#include "native/KelmdlnEntries.def"
#undef KEL_NATIVE_ENTRY
    };
    return table;
}

}  // namespace Kelvane::Native
