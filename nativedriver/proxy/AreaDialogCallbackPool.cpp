/*
 * Gives each receiver its own native callback by compiling one function per slot of a fixed table.
 * Acquire claims the first free slot and returns a Lease; a native call enters that slot's
 * trampoline, and Dispatch finds the receiver there. Resetting or destroying the Lease empties the
 * slot for reuse. One mutex guards the slots.
 */
#include "proxy/AreaDialogCallbackPool.h"

#include "core/Exceptions.h"

#include <fmt/format.h>

#include <array>
#include <mutex>
#include <utility>

namespace Kelvane::Drivers {

namespace {

// A null receiver marks the slot as free, so Acquire must be given a non-null one.
struct Slot {
    AreaDialogCallbackPool::Receiver receiver = nullptr;
    void* context = nullptr;
};

std::mutex& PoolMutex() {
    static std::mutex mutex;
    return mutex;
}

std::array<Slot, AreaDialogCallbackPool::kSize>& Slots() {
    static std::array<Slot, AreaDialogCallbackPool::kSize> slots;
    return slots;
}

// The slot is copied under the lock and the receiver called after it is released, so a receiver
// may itself acquire or reset a lease without deadlock.
int32_t Dispatch(size_t slot, int32_t message, intptr_t paintInfo) noexcept {
    Slot target;
    {
        std::lock_guard lock(PoolMutex());
        target = Slots()[slot];
    }
    return target.receiver != nullptr ? target.receiver(target.context, message, paintInfo) : 0;
}

// One native function per slot: the slot number is part of the function, not an argument.
template <size_t N>
int32_t KELAPI Trampoline(int32_t message, intptr_t paintInfo, intptr_t unused) noexcept {
    static_cast<void>(unused);
    return Dispatch(N, message, paintInfo);
}

// For three slots this expands to &Trampoline<0>, &Trampoline<1>, &Trampoline<2>, so the array
// index equals the slot number.
template <size_t... N>
constexpr std::array<KelAreaDialogCallback, sizeof...(N)> MakeTrampolines(std::index_sequence<N...>) {
    return {&Trampoline<N>...};
}

constexpr auto kTrampolines = MakeTrampolines(std::make_index_sequence<AreaDialogCallbackPool::kSize>());

}  // namespace

AreaDialogCallbackPool::Lease AreaDialogCallbackPool::Acquire(Receiver receiver, void* context) {
    std::lock_guard lock(PoolMutex());
    auto& slots = Slots();
    for (size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].receiver == nullptr) {
            slots[i] = Slot{receiver, context};
            return Lease(i);
        }
    }
    throw InvalidOperationError(
        fmt::format("All {0} area-dialog callbacks are in use: release a driver before showing another "
                    "driver's area preview.",
                    kSize));
}

AreaDialogCallbackPool::Lease::Lease(Lease&& other) noexcept : m_Slot(std::exchange(other.m_Slot, kNoSlot)) {}

AreaDialogCallbackPool::Lease& AreaDialogCallbackPool::Lease::operator=(Lease&& other) noexcept {
    // Without this test, a self-move would give up the slot in Reset().
    if (this != &other) {
        Reset();
        m_Slot = std::exchange(other.m_Slot, kNoSlot);
    }
    return *this;
}

AreaDialogCallbackPool::Lease::~Lease() { Reset(); }

void AreaDialogCallbackPool::Lease::Reset() noexcept {
    // Clearing m_Slot first makes a second Reset, or one on a moved-from lease, do nothing.
    const size_t slot = std::exchange(m_Slot, kNoSlot);
    if (slot == kNoSlot) return;
    std::lock_guard lock(PoolMutex());
    Slots()[slot] = Slot{};
}

KelAreaDialogCallback AreaDialogCallbackPool::Lease::Callback() const noexcept {
    return m_Slot != kNoSlot ? kTrampolines[m_Slot] : nullptr;
}

}  // namespace Kelvane::Drivers
