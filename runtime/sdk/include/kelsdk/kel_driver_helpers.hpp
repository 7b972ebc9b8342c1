// Small helpers for driver modules written in C++: the instance data, owned by the instance from
// the KEL_DRV_OPEN that hands it over to the KEL_DRV_CLOSE that takes it back, and the answer of a
// driver string.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include <kelsdk/kel_driver_sdk.h>

namespace kelsdk {

// Gives `data` to the instance `drv`. On failure the code is the answer and `data` is freed here.
template <class T>
int32_t AdoptPrivate(intptr_t drv, std::unique_ptr<T> data) noexcept {
    const int32_t code = KelDrvSetPrivate(drv, data.get());
    if (code >= 0) static_cast<void>(data.release());  // the instance owns it now
    return code;
}

// Takes the instance's data back (null when it has none), in its KEL_DRV_CLOSE.
template <class T>
std::unique_ptr<T> TakePrivate(intptr_t drv) noexcept {
    std::unique_ptr<T> owned(static_cast<T*>(KelDrvGetPrivate(drv)));
    static_cast<void>(KelDrvSetPrivate(drv, nullptr));  // the driver ends: nobody reads it again
    return owned;
}

// Answers KEL_DRV_GETSTRING with `answer` into the caller's block of KEL_DRV_STRING_SIZE bytes (cut
// to fit, always terminated); KEL_ERR_PARAM (packed) without a block.
inline int32_t AnswerDriverString(intptr_t text, std::string_view answer) noexcept {
    if (text == 0) return KEL_PACKED(KEL_ERR_PARAM);
    const size_t length = std::min(answer.size(), static_cast<size_t>(KEL_DRV_STRING_SIZE - 1));
    std::memcpy(reinterpret_cast<char*>(text), answer.data(), length);
    reinterpret_cast<char*>(text)[length] = '\0';
    return 0;
}

}  // namespace kelsdk
