/*
 * Keeps a stack of bindings per thread, linked through m_Outer, and routes the native callback to
 * the innermost. Bindings must end in reverse order, on the thread that made them.
 */
#include "proxy/AreaDialogBinding.h"

namespace Kelvane::Drivers {

namespace {

thread_local const AreaDialogBinding* t_Innermost = nullptr;

}  // namespace

AreaDialogBinding::AreaDialogBinding(Receiver receiver, void* context) noexcept
    : m_Receiver(receiver), m_Context(context), m_Outer(t_Innermost) {
    t_Innermost = this;
}

AreaDialogBinding::~AreaDialogBinding() { t_Innermost = m_Outer; }

KelAreaDialogCallback AreaDialogBinding::Callback() noexcept {
    // Without captures, the lambda converts to a plain function pointer.
    return [](int32_t message, intptr_t paintInfo, intptr_t) noexcept -> int32_t {
        const AreaDialogBinding* binding = t_Innermost;
        return binding != nullptr ? binding->m_Receiver(binding->m_Context, message, paintInfo) : 0;
    };
}

}  // namespace Kelvane::Drivers
