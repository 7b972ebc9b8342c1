// The owner of one handle of the image-page library (a page, a settings block or a palette).
//
// The handle is owned from the moment the native call that creates it writes it (Out()), so a
// constructor that fails after that point still frees it. Reset() frees it once and answers the
// native result of the free entry, for the owners whose release reports it; the destructor frees
// and ignores the result. Move-only. Internal to the image-page classes.
#pragma once

#include "native/KelmdlnNative.h"

#include <cstdint>
#include <utility>

namespace Kelvane {

template <int32_t (*Native::KelmdlnNative::*Free)(int32_t)>
class KelmHandle {
public:
    KelmHandle() noexcept = default;
    explicit KelmHandle(int32_t handle) noexcept : m_Handle(handle) {}
    KelmHandle(KelmHandle&& other) noexcept : m_Handle(std::exchange(other.m_Handle, 0)) {}
    KelmHandle& operator=(KelmHandle&& other) noexcept {
        if (this != &other) {
            (void)Reset();  // an assignment has no one to report to
            m_Handle = std::exchange(other.m_Handle, 0);
        }
        return *this;
    }
    ~KelmHandle() { (void)Reset(); }

    int32_t Get() const noexcept { return m_Handle; }
    // The address a creating entry writes the new handle to; frees a handle held before.
    int32_t* Out() noexcept {
        (void)Reset();
        return &m_Handle;
    }
    // Gives up ownership without freeing.
    int32_t Detach() noexcept { return std::exchange(m_Handle, 0); }
    // Frees the handle if there is one; 0 when there was none, else the free entry's result.
    int32_t Reset() noexcept {
        const int32_t handle = std::exchange(m_Handle, 0);
        return handle == 0 ? 0 : (Native::kelmdln().*Free)(handle);
    }

private:
    int32_t m_Handle = 0;
};

}  // namespace Kelvane
