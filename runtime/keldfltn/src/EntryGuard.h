// The one boundary between the library's C++ and its C callers.
#pragma once

#include <cstdint>
#include <new>

#include "Instance.h"
#include <keldfltn/keldfltn.h>

namespace keldflt {

// Runs the body of an exported entry: no exception leaves the library, whatever the body (or a
// driver module it calls) throws. Out of memory becomes KEL_ERR_NOMEM, anything else
// KEL_ERR_UNKNOWN.
template <class Body>
int32_t Guarded(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return KEL_ERR_NOMEM;
    } catch (...) {
        return KEL_ERR_UNKNOWN;
    }
}

// Runs `action` on the instance that `record` names, holding it for the whole call, or answers
// KEL_ERR_HANDLE for a null, zeroed, forged or stale record.
template <class Action>
int32_t WithInstance(const KelDrvHandle* record, Action&& action) noexcept
{
    return Guarded([&]() -> int32_t {
        const auto instance = Find(record);
        return instance ? action(*instance) : KEL_ERR_HANDLE;
    });
}

// The record that the `drv` argument of an entry or SDK function points to.
inline const KelDrvHandle* RecordAt(intptr_t drv) noexcept
{
    return reinterpret_cast<const KelDrvHandle*>(drv);
}

}  // namespace keldflt
