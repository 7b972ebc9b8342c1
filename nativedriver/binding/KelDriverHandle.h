// The owner of one native driver handle block.
//
// A root driver's block is filled by loading a driver (by name or entry point); a sub-driver's block
// is filled by its parent driver in answer to a start message. The wrapper hands the block's address
// to native calls through Use(), which holds a use count for the duration of the call: a Release()
// from another thread while a call runs is deferred until the last use ends. The block is released
// exactly once: a root driver is unloaded and its block freed; a sub-driver's block is only freed
// (its driver is ended by the end message of its level).
#pragma once

#include <keldfltn/keldfltn.h>

#include <memory>
#include <mutex>
#include <string>

namespace Kelvane::Drivers {

class KelDriverHandle {
public:
    // Loads the driver `name` from the driver directory. Throws the mapped KelException; on failure
    // no block stays allocated.
    static std::unique_ptr<KelDriverHandle> Create(const std::string& name);
    // Loads a driver from the address of its native entry. Same failure rules.
    static std::unique_ptr<KelDriverHandle> Create(KelDrvEntry entry);
    // Opens a sub-driver for the next level by sending `command` to `parent`; error texts come from
    // `root`. Throws the mapped KelException; on failure no block stays allocated.
    static std::unique_ptr<KelDriverHandle> CreateSubdriver(KelDriverHandle& root, KelDriverHandle& parent,
                                                            int32_t command);

    ~KelDriverHandle();
    KelDriverHandle(const KelDriverHandle&) = delete;
    KelDriverHandle& operator=(const KelDriverHandle&) = delete;

    // A copy of the record in the block now (all zero once released).
    KelDrvHandle GetNativeHandle() const;
    bool IsSubDriver() const noexcept { return m_IsSubDriver; }
    bool IsValid() const;

    // Releases the handle; runs once, later calls do nothing. Deferred while a Use is alive.
    void Release() noexcept;

    // The block's address for one native call; converts to the `const KelDrvHandle*` argument and
    // keeps the handle from being released until it goes out of scope (the end of the full
    // expression when used as a temporary argument). Null once released.
    class CallUse {
    public:
        explicit CallUse(const KelDriverHandle& owner);
        ~CallUse();
        CallUse(const CallUse&) = delete;
        CallUse& operator=(const CallUse&) = delete;
        operator const KelDrvHandle*() const noexcept { return m_Block; }

    private:
        const KelDriverHandle& m_Owner;
        const KelDrvHandle* m_Block;
    };
    CallUse Use() const { return CallUse(*this); }

private:
    KelDriverHandle(void* block, bool isSubDriver) : m_Block(block), m_IsSubDriver(isSubDriver) {}
    static std::unique_ptr<KelDriverHandle> Load(void* block, int32_t code);
    static void* AllocateBlock();
    void ReleaseLocked() const noexcept;

    // The use count and a deferred release change while the handle is used through a const
    // reference: they are synchronisation state, guarded by m_Mutex.
    mutable std::mutex m_Mutex;
    mutable void* m_Block;
    mutable int m_Uses = 0;
    mutable bool m_ReleaseRequested = false;
    const bool m_IsSubDriver;
};

}  // namespace Kelvane::Drivers
