// Counts the live objects of chosen classes, by type, for leak reports. A class counts itself by
// holding an InstanceCounter::Registration (or by calling Increase and Decrease itself).
// Thread-safe.
#pragma once

#include "core/CoreApi.h"

#include <cstdint>
#include <map>
#include <typeindex>

namespace Kelvane {

class KELCORE_API InstanceCounter {
public:
    InstanceCounter() = delete;

    static void Increase(std::type_index type);
    // Never below 0.
    static void Decrease(std::type_index type) noexcept;
    static int64_t Count(std::type_index type);
    // The counts of every type counted so far.
    static std::map<std::type_index, int64_t> Counts();

    // Counts one object of `type` for its lifetime; a copy counts one more.
    class Registration {
    public:
        explicit Registration(std::type_index type) : m_Type(type) { Increase(m_Type); }
        Registration(const Registration& other) : Registration(other.m_Type) {}
        Registration& operator=(const Registration&) noexcept { return *this; }
        ~Registration() { Decrease(m_Type); }

    private:
        std::type_index m_Type;
    };
};

}  // namespace Kelvane
