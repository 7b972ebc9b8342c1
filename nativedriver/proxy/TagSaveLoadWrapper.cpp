/*
 * Passes the native library's callbacks during a tag save or restore on to the caller's C++
 * function. Each constructor fills one of the two parameter pointers, and that pointer decides
 * which getter returns a callback and which static callback accepts the wrapper. A callback turns
 * its params value back into the wrapper, converts the native texts to strings and runs the
 * caller's function inside GuardedCallback, which can leave an exception in m_KeptFailure for
 * RethrowKeptFailure.
 */
#include "proxy/TagSaveLoadWrapper.h"

#include "binding/GuardedCallback.h"

#include "binding/KelDflt.h"
#include "core/Exceptions.h"
#include <kelplatform/TextConversion.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>

namespace Kelvane::Drivers {

namespace {

// Native texts may be null; they read as empty text.
std::string TextOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

TagSaveLoadWrapper* WrapperOf(intptr_t params) noexcept { return reinterpret_cast<TagSaveLoadWrapper*>(params); }

}  // namespace

TagSaveLoadWrapper::TagSaveLoadWrapper(const SaveTagParameters& saveParams) : m_SaveParams(&saveParams) {
    // Checked here so that the callback can call the function without testing it again.
    if (!saveParams.SaveFunc()) throw ArgumentNullError("saveFunc");
}

TagSaveLoadWrapper::TagSaveLoadWrapper(const LoadTagParameters& loadParams) : m_LoadParams(&loadParams) {
    if (!loadParams.LoadFunc()) throw ArgumentNullError("loadFunc");
}

KelTagSaveCallback TagSaveLoadWrapper::SaveCallback() const noexcept {
    return m_SaveParams != nullptr ? &NativeSaveTag : nullptr;
}

KelTagLoadCallback TagSaveLoadWrapper::LoadCallback() const noexcept {
    return m_LoadParams != nullptr ? &NativeLoadTag : nullptr;
}

intptr_t TagSaveLoadWrapper::CallbackParams() const noexcept { return reinterpret_cast<intptr_t>(this); }

void TagSaveLoadWrapper::RethrowKeptFailure() const {
    if (m_KeptFailure) std::rethrow_exception(m_KeptFailure);
}

int32_t TagSaveLoadWrapper::NativeSaveTag(const char* section, const char* tag, const char* tagValue,
                                          intptr_t params) noexcept {
    TagSaveLoadWrapper* self = WrapperOf(params);
    // A wrapper built for a restore is refused here too, since its m_SaveParams is null.
    if (self == nullptr || self->m_SaveParams == nullptr) return KEL_ERR_PARAM;
    return GuardedCallback(self->m_KeptFailure, KeptFailure::FirstAlien, [&] {
        const SaveTagParameters& save = *self->m_SaveParams;
        save.SaveFunc()(TextOf(section), TextOf(tag), TextOf(tagValue), save.SaveParams());
        return int32_t{0};
    });
}

int32_t TagSaveLoadWrapper::NativeLoadTag(const char* section, const char* tag, const char* defaultValue,
                                          char* tagValue, int32_t valueSize, intptr_t params) noexcept {
    TagSaveLoadWrapper* self = WrapperOf(params);
    if (self == nullptr || self->m_LoadParams == nullptr || tagValue == nullptr) return KEL_ERR_PARAM;
    return GuardedCallback(self->m_KeptFailure, KeptFailure::FirstAlien, [&] {
        const LoadTagParameters& load = *self->m_LoadParams;
        // The buffer's text from entry is the initial value; it is read no further than the buffer.
        const size_t entryLength = valueSize > 0 ? strnlen(tagValue, static_cast<size_t>(valueSize)) : 0;
        // With valueSize 64 and "A4" in the buffer the initial value has length 2; with no NUL in
        // those 64 bytes it has length 64. A size of zero or less gives an empty string, not an
        // empty optional.
        std::optional<std::string> value(std::in_place, tagValue, entryLength);
        load.LoadFunc()(TextOf(section), TextOf(tag), TextOf(defaultValue), value, load.LoadParams());
        // If the caller's function resets the optional, empty text is copied back.
        return static_cast<int32_t>(kelplatform::CopyToBuffer(value.value_or(std::string()), tagValue, valueSize));
    });
}

}  // namespace Kelvane::Drivers
