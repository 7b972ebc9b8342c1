// A fixed pool of native area-dialog callbacks, each bound to its own receiver.
//
// The driver-chain library's area-dialog callback carries no context: its third argument is unused
// and the library is given 0 for it. So every callback of this pool is a distinct native function
// tied to one slot, and the slot names the receiver. A proxy leases a slot for as long as its driver
// may call the callback; the callback the driver keeps then reaches that very proxy, however many
// other proxies show dialogs at the same time or one inside another. There is no shared "current
// proxy" to go wrong.
//
// Thread-safe: slots are leased, returned and looked up under one lock; the receiver is called
// outside it (so a receiver may open another dialog that leases a slot). The owner of a lease
// makes sure that its driver stops calling (the driver is unloaded) before the lease ends.
#pragma once

#include <keldfltn/keldfltn.h>

#include <cstddef>
#include <cstdint>

namespace Kelvane::Drivers {

class AreaDialogCallbackPool {
public:
    // At most this many leases exist at once.
    static constexpr size_t kSize = 32;

    // What a leased callback calls, with the context given at lease time; its result is the
    // callback's result. Must not throw.
    using Receiver = int32_t (*)(void* context, int32_t message, intptr_t paintInfo) noexcept;

    // The lease of one slot; move-only; returns the slot when it ends.
    class Lease {
    public:
        Lease() noexcept = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        ~Lease();

        // The slot's native callback; null for an empty lease.
        KelAreaDialogCallback Callback() const noexcept;
        explicit operator bool() const noexcept { return m_Slot != kNoSlot; }
        void Reset() noexcept;

    private:
        friend class AreaDialogCallbackPool;
        static constexpr size_t kNoSlot = static_cast<size_t>(-1);
        explicit Lease(size_t slot) noexcept : m_Slot(slot) {}
        size_t m_Slot = kNoSlot;
    };

    AreaDialogCallbackPool() = delete;

    // Leases a free slot whose callback calls `receiver(context, message, paintInfo)`. Throws
    // InvalidOperationError when all kSize slots are leased.
    static Lease Acquire(Receiver receiver, void* context);
};

}  // namespace Kelvane::Drivers
