// What the fuzz targets share: the driver directory of this build and a loaded driver that is
// unloaded again when the input is done.
#pragma once

#include <keldfltn/keldfltn.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace kelfuzz {

// Points the runtime at this build's driver modules, once per process, and keeps one driver of
// each module the targets use loaded for the whole run: an instrumented module must never be
// unloaded, or the fuzzer would read the coverage counters of unmapped memory.
inline void UseBuiltDrivers() {
    static const bool done = [] {
        setenv("KELVANE_DRIVER_DIR", KELVANE_FUZZ_DRIVER_DIR, 1);
        if (KeldfltInit() < 0) return false;
        static KelDrvHandle pinned[2]{};
        (void)KelDrvLoad(0, "sampledrv", &pinned[0], 0);
        (void)KelDrvLoad(0, "virtualscanner", &pinned[1], 0);
        return true;
    }();
    (void)done;
}

// A root driver loaded by name for the life of the object.
class LoadedDriver {
public:
    explicit LoadedDriver(const char* name) {
        if (KelDrvLoad(0, name, &m_Record, 0) >= 0) m_Loaded = KelDrvInitialize(&m_Record, name, 0) >= 0;
    }
    ~LoadedDriver() { KelDrvUnload(&m_Record); }
    LoadedDriver(const LoadedDriver&) = delete;
    LoadedDriver& operator=(const LoadedDriver&) = delete;

    bool Loaded() const { return m_Loaded; }
    const KelDrvHandle* Record() const { return &m_Record; }

private:
    KelDrvHandle m_Record{};
    bool m_Loaded = false;
};

// Reads the input front to back; past the end every read gives zeros.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}

    bool AtEnd() const { return m_Offset >= m_Size; }
    template <class T>
    T Take() {
        T value{};
        const size_t count = std::min(sizeof value, m_Size - std::min(m_Offset, m_Size));
        if (count > 0) std::memcpy(&value, m_Data + m_Offset, count);
        m_Offset += sizeof value;
        return value;
    }
    // The rest of the input up to the next newline (or the end), without the newline.
    std::string TakeLine() {
        std::string line;
        while (m_Offset < m_Size && m_Data[m_Offset] != '\n') line.push_back(static_cast<char>(m_Data[m_Offset++]));
        ++m_Offset;
        return line;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Offset = 0;
};

}  // namespace kelfuzz
