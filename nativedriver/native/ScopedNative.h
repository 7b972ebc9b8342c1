// Test support for the native seam: replaces entries of a live table for the life of the object.
//
//     ScopedNative<KelDfltNative> native(keldflt());
//     native->KelDrvSend = &FakeSend;   // restored when `native` goes out of scope
//
// Not thread-safe: replace entries only while no other thread calls through the table.
#pragma once

namespace Kelvane::Native {

template <class Table>
class ScopedNative {
public:
    explicit ScopedNative(Table& live) : m_Live(live), m_Saved(live) {}
    ~ScopedNative() { m_Live = m_Saved; }
    ScopedNative(const ScopedNative&) = delete;
    ScopedNative& operator=(const ScopedNative&) = delete;

    Table* operator->() { return &m_Live; }
    // The entries as they were before any replacement, to forward to from a fake.
    const Table& Original() const { return m_Saved; }

private:
    Table& m_Live;
    const Table m_Saved;
};

}  // namespace Kelvane::Native
