// The tables that hand out the int32_t handles of pages, settings and palettes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "EntryGuard.h"

namespace kelmdln {

// How a kind of object turns its sequence numbers 1 .. Capacity - 1 into handle values. Each
// kind sets a marker bit that the others leave clear, so that no handle names two kinds.
struct PageHandles {
    static constexpr uint32_t Capacity = 1u << 28;
    static constexpr int32_t Encode(uint32_t n) noexcept { return static_cast<int32_t>(0x10000000u | n); }
};
struct SettingsHandles {
    static constexpr uint32_t Capacity = 1u << 28;
    static constexpr int32_t Encode(uint32_t n) noexcept { return static_cast<int32_t>(0x20000000u | n); }
};
// Palette handles are ORed into format arguments together with a format code: they spread their
// 22 number bits over bits 0-6, 8-19 and 27-29, leaving bit 7 and bits 20-26 to the format,
// and carry bit 30 as their marker.
struct PaletteHandles {
    static constexpr uint32_t Capacity = 1u << 22;
    static constexpr int32_t Encode(uint32_t n) noexcept {
        return static_cast<int32_t>(0x40000000u | (n & 0x7Fu) | (((n >> 7) & 0xFFFu) << 8) |
                                    (((n >> 19) & 0x7u) << 27));
    }
};

// Live objects by handle. A handle value comes back only after every other value of the kind was
// handed out, and then only when it is free, so a stale handle finds nothing for a long time and
// a forged one finds nothing at all. Lookups return a shared owner: an object freed while another
// thread uses it lives until that use ends. Thread-safe.
template <class T, class Layout>
class HandleTable {
public:
    // Registers `object` and answers its new handle.
    int32_t Add(std::shared_ptr<T> object) {
        std::lock_guard lock(m_Lock);
        if (m_Objects.size() >= Layout::Capacity - 1)
            Fail(KEL_ERR_TOOMANY, "{0} objects of this kind are alive: the limit", m_Objects.size());
        int32_t handle = 0;
        do {
            m_Next = m_Next + 1 >= Layout::Capacity ? 1 : m_Next + 1;
            handle = Layout::Encode(m_Next);
        } while (m_Objects.count(handle) != 0);
        m_Objects.emplace(handle, std::move(object));
        return handle;
    }

    // The object of `handle`; KEL_ERR_HANDLE for any handle that names none.
    std::shared_ptr<T> Find(int32_t handle) const {
        std::lock_guard lock(m_Lock);
        const auto found = m_Objects.find(handle);
        if (found == m_Objects.end()) Fail(KEL_ERR_HANDLE, "handle {0:#x} names no live object of this kind", handle);
        return found->second;
    }

    // Forgets `handle`; KEL_ERR_HANDLE when it names nothing (a second free included).
    void Remove(int32_t handle) {
        std::shared_ptr<T> released;  // destroyed after the lock is let go
        std::lock_guard lock(m_Lock);
        const auto found = m_Objects.find(handle);
        if (found == m_Objects.end()) Fail(KEL_ERR_HANDLE, "handle {0:#x} names no live object of this kind", handle);
        released = std::move(found->second);
        m_Objects.erase(found);
    }

private:
    mutable std::mutex m_Lock;
    std::unordered_map<int32_t, std::shared_ptr<T>> m_Objects;
    uint32_t m_Next = 0;
};

}  // namespace kelmdln
