// The one boundary between the library's C++ and its C callers.
#pragma once

#include <cstdint>
#include <utility>

#include "Instance.h"
#include <keldfltn/keldfltn.h>
#include <kelsdk/kel_driver_entry.hpp>

namespace keldflt {

// The library's entries answer plain codes: out of memory is KEL_ERR_NOMEM, any other exception
// KEL_ERR_UNKNOWN.
inline constexpr kelsdk::EntryFailureCodes kLibraryEntryFailures{KEL_ERR_NOMEM, KEL_ERR_UNKNOWN};

// Runs the body of an exported entry: no exception leaves the library, whatever the body (or a
// driver module it calls) throws.
template <class Body>
int32_t Guarded(Body&& body) noexcept {
    return kelsdk::GuardedEntry(std::forward<Body>(body), kLibraryEntryFailures);
}

// Runs `action` on the instance that `record` names, holding it for the whole call, or answers
// KEL_ERR_HANDLE for a null, zeroed, forged or stale record.
template <class Action>
int32_t WithInstance(const KelDrvHandle* record, Action&& action) noexcept {
    return Guarded([&]() -> int32_t {
        const auto instance = Find(record);
        return instance ? action(*instance) : KEL_ERR_HANDLE;
    });
}

// The record that the `drv` argument of an entry or SDK function points to.
inline const KelDrvHandle* RecordAt(intptr_t drv) noexcept { return reinterpret_cast<const KelDrvHandle*>(drv); }

}  // namespace keldflt
