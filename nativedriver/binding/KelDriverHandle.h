// The owner of one native driver handle block.
//
// A root driver's block is filled by loading a driver (by name or entry point); a sub-driver's block
// is filled by its parent driver in answer to a start message. The wrapper hands the block's address
// to native calls through Use(), which holds a use count for the duration of the call: a Release()
// from another thread while a call runs is deferred until the last use ends. The block is released
// exactly once: a root driver is unloaded and its block freed; a sub-driver's block is only freed
// (its driver is ended by the end message of its level).
//
// The document slot binds an image-file document to a file-reading or file-writing driver: the
// driver gets the native document handle in its tag 4884 and the wrapper holds a counted reference
// on the document for as long as the driver may use it. The reference is dropped only after the
// driver has been told to let go of the handle (tag 4884 set to 0) or after its block is released.
#pragma once

#include "binding/KelvaneApi.h"

#include <keldfltn/keldfltn.h>

#include <memory>
#include <mutex>
#include <string>

namespace Kelvane::Drivers {

// What the document slot binds: a document of the image-file library (KelIFDocHandle) as seen from
// here, its native handle value.
class KELVANE_API KelDocumentBinding {
public:
    virtual ~KelDocumentBinding() = default;
    virtual intptr_t NativeDocument() const noexcept = 0;
};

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

    // Releases the handle; runs once, later calls do nothing. Deferred while a Use is alive. A bound
    // document is let go once the block is released.
    void Release() noexcept;

    // The driver tag that carries the native document handle of a bound document.
    static constexpr int32_t kDocumentTag = 0x1314;

    // Bind `ifHandle` (not null) for reading, or for writing, by the driver: its native handle goes
    // into the driver's tag 4884, then the wrapper holds a reference on it in place of the document
    // bound before. Binding the document already bound does nothing. A failure raises the mapped
    // KelException and keeps the previous binding.
    void AssignReadHandle(const std::shared_ptr<KelDocumentBinding>& ifHandle);
    void AssignWriteHandle(const std::shared_ptr<KelDocumentBinding>& ifHandle);
    // Unbinds the document: the driver's tag 4884 is set to 0 first, then the reference is dropped.
    // When the driver cannot be told (the call fails), the mapped KelException is raised and the
    // reference is kept, since the driver may still use the handle. Nothing bound: nothing happens.
    void ResetDocHandle();
    // The document bound now, or null.
    std::shared_ptr<KelDocumentBinding> DocHandle() const;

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
    // Hands `value` to the driver in tag 4884 (when its block is still there), then holds `ifHandle`
    // in the slot and answers the document held before. Called with m_DocMutex held.
    std::shared_ptr<KelDocumentBinding> SetIFHandle(const std::shared_ptr<KelDocumentBinding>& ifHandle,
                                                    intptr_t value);

    // The use count and a deferred release change while the handle is used through a const
    // reference: they are synchronisation state, guarded by m_Mutex.
    mutable std::mutex m_Mutex;
    mutable void* m_Block;
    mutable int m_Uses = 0;
    mutable bool m_ReleaseRequested = false;
    const bool m_IsSubDriver;
    // The document slot; m_DocMutex is taken before m_Mutex, never the other way round.
    mutable std::mutex m_DocMutex;
    std::shared_ptr<KelDocumentBinding> m_DocHandle;
};

}  // namespace Kelvane::Drivers
