/*
 * Hands out a reference to one static table, so later calls see replaced entries.
 */
#include "native/KeltiffnNative.h"

namespace Kelvane::Native {

KeltiffnNative& keltiffn() noexcept {
    static KeltiffnNative table{
#define KEL_NATIVE_ENTRY KEL_NATIVE_TABLE_REAL
#include "native/KeltiffnEntries.def"
#undef KEL_NATIVE_ENTRY
    };
    return table;
}

}  // namespace Kelvane::Native
