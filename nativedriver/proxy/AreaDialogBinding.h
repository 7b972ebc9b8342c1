// The one native area-dialog callback, and the receiver it reaches.
//
// The driver-chain library's area-dialog callback carries no context: its third argument is unused
// and the library is given 0 for it. A driver calls it only while it shows its area dialog, and the
// dialog runs inside the dialog message, on the thread that sent that message. So the callback
// finds its receiver in a binding of the current thread that the sender makes for the duration of
// the dialog message: dialogs on other threads have their own bindings, and a dialog opened inside
// another (from a paint callback) binds its own receiver and gives the outer one back when it ends.
// A call outside any dialog of this thread reaches nobody and answers 0. Any number of receivers
// may hold the callback at once.
#pragma once

#include <keldfltn/keldfltn.h>

#include <cstdint>

namespace Kelvane::Drivers {

class AreaDialogBinding {
public:
    // What the callback calls, with the context of the innermost binding of the thread; its result
    // is the callback's result. Must not throw.
    using Receiver = int32_t (*)(void* context, int32_t message, intptr_t paintInfo) noexcept;

    // Binds `receiver` and `context` to the current thread until destruction, which restores the
    // binding that was there before.
    AreaDialogBinding(Receiver receiver, void* context) noexcept;
    ~AreaDialogBinding();
    AreaDialogBinding(const AreaDialogBinding&) = delete;
    AreaDialogBinding& operator=(const AreaDialogBinding&) = delete;

    // The native callback that every driver is given.
    static KelAreaDialogCallback Callback() noexcept;

private:
    Receiver m_Receiver;
    void* m_Context;
    const AreaDialogBinding* m_Outer;
};

}  // namespace Kelvane::Drivers
