// The one boundary between a native callback and the framework code it runs.
//
// A callback that the native libraries call (the stub's entry, the tag save and load callbacks, the
// area-dialog paint callback, and the I/O and notification callbacks to come) runs its body through
// GuardedCallback: no exception crosses the native frames. A failure becomes the callback's result
// code and the exception object is kept for the callback's owner, which raises it once the native
// call has returned.
#pragma once

#include "core/Exceptions.h"

#include <kelbase/kel_result.h>

#include <exception>
#include <new>

namespace Kelvane::Drivers {

// Which failures a callback keeps besides answering their code.
enum class KeptFailure {
    Latest,     // every failure; a later one replaces an earlier one
    First,      // every failure; the first one stays until the owner takes it
    FirstAlien  // the first failure outside the KelException family (a KelException travels as its
                // code and the native side's answer raises it)
};

namespace Detail {
inline void KeepCurrent(std::exception_ptr& kept, KeptFailure keep, bool alien) noexcept {
    if (keep == KeptFailure::Latest || (!kept && (keep == KeptFailure::First || alien)))
        kept = std::current_exception();
}
}  // namespace Detail

// Runs `body` (returning the callback's int32_t result). A failure answers a KelException's
// ErrCode (KEL_ERR_UNKNOWN when it carries no negative number, so that a failure never reads as
// success), KEL_ERR_NOMEM for an allocation failure, KEL_ERR_UNKNOWN for anything else.
template <class Body>
int32_t GuardedCallback(std::exception_ptr& kept, KeptFailure keep, Body&& body) noexcept {
    try {
        return body();
    } catch (const KelException& e) {
        Detail::KeepCurrent(kept, keep, false);
        return e.ErrCode() < 0 ? e.ErrCode() : KEL_ERR_UNKNOWN;
    } catch (const std::bad_alloc&) {
        Detail::KeepCurrent(kept, keep, true);
        return KEL_ERR_NOMEM;
    } catch (...) {
        Detail::KeepCurrent(kept, keep, true);
        return KEL_ERR_UNKNOWN;
    }
}

}  // namespace Kelvane::Drivers
