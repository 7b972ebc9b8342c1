// Objects of the library that callers name by a number: selections, iterations, monitors and
// installations. Numbers are never reused, so a released or forged number finds nothing.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

namespace keldflt {

template <class Object>
class HandleTable {
public:
    // The new object's number (1, 2, ...); 0 when the numbers that `Handle` can hold ran out.
    template <class Handle>
    Handle Add(std::shared_ptr<Object> object)
    {
        const std::lock_guard lock(m_Lock);
        if (m_Last >= static_cast<uint64_t>(std::numeric_limits<Handle>::max())) return 0;
        const auto handle = static_cast<Handle>(++m_Last);
        m_Objects.emplace(static_cast<int64_t>(handle), std::move(object));
        return handle;
    }

    // The object of `handle`, or null.
    std::shared_ptr<Object> Find(int64_t handle) const
    {
        const std::lock_guard lock(m_Lock);
        const auto found = m_Objects.find(handle);
        return found == m_Objects.end() ? nullptr : found->second;
    }

    // Takes the object of `handle` out of the table: null when there is none (a second release).
    std::shared_ptr<Object> Remove(int64_t handle)
    {
        const std::lock_guard lock(m_Lock);
        const auto found = m_Objects.find(handle);
        if (found == m_Objects.end()) return nullptr;
        auto object = std::move(found->second);
        m_Objects.erase(found);
        return object;
    }

private:
    mutable std::mutex m_Lock;
    uint64_t m_Last = 0;
    std::map<int64_t, std::shared_ptr<Object>> m_Objects;
};

}  // namespace keldflt
