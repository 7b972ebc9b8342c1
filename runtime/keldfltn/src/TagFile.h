// Saving and restoring the whole tag set of a driver through the caller's callbacks
// (KEL_TAG_SAVE_FILE, KEL_TAG_RESTORE_FILE).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Instance.h"

namespace keldflt {

// The smallest buffer that a restore offers its load callback.
constexpr size_t kRestoreBufferSize = 1024;

// Hands every tag of the set (TagStore::Settings) to `save` as section (the family's name), tag name
// and value text, in declaration order. The first negative answer of `save` stops the save and is
// its result; else 0. Packed KEL_ERR_PARAM for a null callback.
int32_t SaveTagFile(Instance& driver, KelTagSaveCallback save, intptr_t params);

// Asks `load` for the text of every tag of the set, in a buffer of at least
// kRestoreBufferSize bytes that holds the current value text, and sets a changed value
// through the driver's own entry (KEL_TAG_SET_LENGTH with KEL_TAG_SET_LONG / _RATIONAL, or
// KEL_TAG_SET_ASCII), so that its checks apply. A text that does not parse or a value the driver
// refuses leaves that tag as it was and the restore goes on; the result is then a packed
// KEL_ERR_BADSETUP. The first negative answer of `load` stops the restore and is its result.
// Packed KEL_ERR_PARAM for a null callback.
int32_t RestoreTagFile(Instance& driver, KelTagLoadCallback load, intptr_t params);

}  // namespace keldflt
