// The handle tables. Page, tag-list, tag and bookmark handles are int32 values from one counter
// shared by every table, so a handle of one kind is never found in the table of another. They are
// never reused, and the counter stops at INT32_MAX instead of wrapping. Environment and document
// handles are pointer-sized values from a counter of their own, also never addresses.
#pragma once

#include "Errors.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace keltiff {

// The next int32 handle; KEL_ERR_TOOMANY once INT32_MAX handles were issued.
int32_t IssueHandle();
// For tests: the value the next IssueHandle returns.
void SetNextHandleForTesting(int64_t next) noexcept;
// The next environment or document handle.
intptr_t IssueObjectHandle() noexcept;

// Objects of one kind by handle; thread-safe. Objects are shared so that a call that found one
// keeps it alive while another thread removes it.
template <class Key, class T>
class Registry {
public:
    void Add(Key key, std::shared_ptr<T> object) {
        std::lock_guard lock(m_Mutex);
        m_Objects.emplace(key, std::move(object));
    }
    std::shared_ptr<T> Find(Key key) const {
        if (key == 0) return nullptr;
        std::lock_guard lock(m_Mutex);
        const auto it = m_Objects.find(key);
        return it == m_Objects.end() ? nullptr : it->second;
    }
    std::shared_ptr<T> Remove(Key key) {
        std::lock_guard lock(m_Mutex);
        const auto it = m_Objects.find(key);
        if (it == m_Objects.end()) return nullptr;
        auto object = std::move(it->second);
        m_Objects.erase(it);
        return object;
    }

private:
    mutable std::mutex m_Mutex;
    std::unordered_map<Key, std::shared_ptr<T>> m_Objects;
};

}  // namespace keltiff
