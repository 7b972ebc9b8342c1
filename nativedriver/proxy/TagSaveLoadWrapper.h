// TagSaveLoadWrapper: serves the native callbacks of one whole-tag-set save or restore with the
// caller's save or load function.
//
// The proxy builds one wrapper per save (from SaveTagParameters) or restore (from
// LoadTagParameters), passes SaveCallback() or LoadCallback() and CallbackParams() to the native
// call, and drops the wrapper right after that call returns. The wrapper refers to the caller's
// parameters without owning them: they must outlive it. CallbackParams() is the wrapper's own
// address, so the wrapper is neither copied nor moved.
//
// Failures never cross a callback:
// - a KelException raised by the caller's function becomes the callback's result, its ErrCode (the
//   native library then answers the save or restore with it, and the proxy raises that answer);
// - any other failure is answered with KEL_ERR_UNKNOWN (std::bad_alloc with KEL_ERR_NOMEM), and the
//   wrapper keeps the exception object: after the native call returns, the proxy calls
//   RethrowKeptFailure(), which raises that very object, so the caller sees its own failure and not
//   a code that stands for it. Only the first such failure is kept.
//
// Threads: the callbacks run on the thread of the save or restore, inside the native call; the
// wrapper is used by that thread only.
#pragma once

#include "core/LoadTagParameters.h"
#include "core/SaveTagParameters.h"
#include <keldfltn/keldfltn.h>

#include <cstdint>
#include <exception>

namespace Kelvane::Drivers {

class TagSaveLoadWrapper {
public:
    // Throws ArgumentNullError("saveFunc" / "loadFunc") when the parameters carry no function.
    explicit TagSaveLoadWrapper(const SaveTagParameters& saveParams);
    explicit TagSaveLoadWrapper(const LoadTagParameters& loadParams);

    TagSaveLoadWrapper(const TagSaveLoadWrapper&) = delete;
    TagSaveLoadWrapper& operator=(const TagSaveLoadWrapper&) = delete;

    // The native callback of a save wrapper (null for a restore wrapper), and the other way round.
    KelTagSaveCallback SaveCallback() const noexcept;
    KelTagLoadCallback LoadCallback() const noexcept;
    // The value the native library hands back to the callback: it leads to this wrapper.
    intptr_t CallbackParams() const noexcept;

    // Raises the failure outside the KelException family that a callback kept; nothing when none.
    void RethrowKeptFailure() const;

    // The native callbacks. `params` is CallbackParams() of a live wrapper. The save callback answers
    // 0; the load callback copies the loaded text into `tagValue` (at most valueSize - 1 bytes, cut at
    // a character boundary, then a terminator) and answers the number of bytes copied. On entry
    // `tagValue` holds the driver's current text, which the caller's function receives as the
    // initial in-out value. Failures: see the class comment; a null `tagValue` is KEL_ERR_PARAM.
    static int32_t NativeSaveTag(const char* section, const char* tag, const char* tagValue, intptr_t params) noexcept;
    static int32_t NativeLoadTag(const char* section, const char* tag, const char* defaultValue, char* tagValue,
                                 int32_t valueSize, intptr_t params) noexcept;

private:
    const SaveTagParameters* m_SaveParams = nullptr;
    const LoadTagParameters* m_LoadParams = nullptr;
    std::exception_ptr m_KeptFailure;
};

}  // namespace Kelvane::Drivers
