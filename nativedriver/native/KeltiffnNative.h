// The native seam of the image-file library: every entry of libkeltiffn that the bridge calls goes
// through this table. It is filled from the linked library when the process starts; tests replace
// single entries with ScopedNative (ScopedNative.h). Production code never calls a libkeltiffn
// symbol around the table. The entries are listed once, in KeltiffnEntries.def.
#pragma once

#include <keltiffn/keltiffn.h>

#include "native/NativeTable.h"

namespace Kelvane::Native {

struct KeltiffnNative {
#define KEL_NATIVE_ENTRY KEL_NATIVE_TABLE_MEMBER
#include "native/KeltiffnEntries.def"
#undef KEL_NATIVE_ENTRY
};

// The live table.
KeltiffnNative& keltiffn() noexcept;

}  // namespace Kelvane::Native
