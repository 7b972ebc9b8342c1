// The native seam of the driver-chain library: every entry of libkeldfltn that the bridge calls
// goes through this table. It is filled from the linked library when the process starts; tests
// replace single entries with ScopedNative (ScopedNative.h). Production code never calls a libkeldfltn
// symbol around the table. The entries are listed once, in KelDfltEntries.def.
#pragma once

#include <keldfltn/keldfltn.h>

#include "native/NativeTable.h"

namespace Kelvane::Native {

struct KelDfltNative {
#define KEL_NATIVE_ENTRY KEL_NATIVE_TABLE_MEMBER
#include "native/KelDfltEntries.def"
#undef KEL_NATIVE_ENTRY
};

// The live table.
KelDfltNative& keldflt() noexcept;

}  // namespace Kelvane::Native
