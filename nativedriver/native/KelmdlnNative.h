// The native seam of the image-page library: every entry of libkelmdln that the bridge calls goes
// through this table. It is filled from the linked library when the process starts; tests replace
// single entries with ScopedNative (ScopedNative.h) or route all of them to FakeKelmdln. Production
// code never calls a libkelmdln symbol around the table. The entries are listed once, in
// KelmdlnEntries.def.
#pragma once

#include <kelmdln/kelmdln.h>

#include "native/NativeTable.h"

namespace Kelvane::Native {

struct KelmdlnNative {
#define KEL_NATIVE_ENTRY KEL_NATIVE_TABLE_MEMBER
#include "native/KelmdlnEntries.def"
#undef KEL_NATIVE_ENTRY
};

// The live table.
KelmdlnNative& kelmdln() noexcept;

}  // namespace Kelvane::Native
