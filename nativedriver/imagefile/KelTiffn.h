// The binding of the image-file library: the process-wide lock around its environment and
// catalogue calls, the error check of its results, and the owners of its environment and documents.
//
// Every call into libkeltiffn goes through the native seam (native/KeltiffnNative.h). The six
// environment and catalogue entries below are called only through KelTiffn, which holds Lock() for
// exactly the native call. Lock order: an environment's or a document's own lock (Lock()) may be
// held while KelTiffn::Lock() is taken, never the other way round.
#pragma once

#include "binding/KelvaneApi.h"

#include <keltiffn/keltiffn.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Kelvane::Drivers {

class KELVANE_API KelTiffn {
public:
    KelTiffn() = delete;

    // The process-wide lock of the six entries below; no other lock is taken while it is held.
    static std::mutex& Lock() noexcept;

    // Each takes Lock() for the native call and answers its result unchanged.
    static int32_t KelIFEnvNew(KelIFEnvRef* env);
    static int32_t KelIFEnvFree(KelIFEnvRef env);
    static int32_t KelIFEnvAdd(KelIFEnvRef env, const std::string& section);
    static int32_t KelIFEnvGetCount(KelIFEnvRef env, int32_t* count);
    static int32_t KelIFEnvGetFormatCount(KelIFFormat* format, int32_t tag, int16_t* count);
    static int32_t KelIFEnvGetFormat(KelIFFormat* format, int32_t tag, int16_t index, char16_t* name, int32_t* value);
};

// The check of a result of the image-file library. -1 means "the object holds the reason": the
// code is then the object's last error (KelIFError). A negative code raises the mapped
// KelException (binding/RetVal.h), which carries the object's own error text (KelIFErrorText, for a
// damaged file libtiff's words) as its driver description. Zero and positive codes pass. No state.
class KELVANE_API KelIFErrCode {
public:
    KelIFErrCode(intptr_t handle, int32_t code) { CheckErrCode(handle, code); }
    static void CheckErrCode(intptr_t handle, int32_t code);
};

// A re-entrant lock with a count of the levels its holder took. Unlock() releases one level only
// for the thread that holds the lock: on any other thread, or with no level left, it does nothing,
// so a level released early (by a callback) is never released twice, and one thread can never
// release another thread's level. Usable with std::lock_guard (lock()/unlock()).
class KELVANE_API KelIFCountedLock {
public:
    void Lock();
    void Unlock() noexcept;
    // Levels held by the calling thread (0 when another thread or nobody holds the lock).
    int32_t HeldLevels() const noexcept;

    void lock() { Lock(); }
    void unlock() noexcept { Unlock(); }

private:
    std::recursive_mutex m_Mutex;
    std::atomic<std::thread::id> m_Holder{};
    int32_t m_LockCounter = 0;  // changed only by the holder
};

// The owner of the native environment. Shared: each document created in it holds a reference, so
// the native environment is freed (KelIFEnvFree, once) when its owner and every document let go.
class KELVANE_API KelIFEnvHandle : public KelIFCountedLock {
public:
    // A new environment with every format driver ("*"). Throws the mapped KelException; an
    // environment made before a failing step is freed.
    static std::shared_ptr<KelIFEnvHandle> Create();

    ~KelIFEnvHandle();
    KelIFEnvHandle(const KelIFEnvHandle&) = delete;
    KelIFEnvHandle& operator=(const KelIFEnvHandle&) = delete;

    KelIFEnvRef Get() const noexcept { return m_Handle.load(); }
    bool IsValid() const noexcept { return Get() != 0 && Get() != -1; }

    // Ends the native environment handle once (the library keeps the environment for documents
    // still in it); true when KelIFEnvFree answered 0 (or nothing was held). Any thread.
    bool Release() noexcept;

private:
    KelIFEnvHandle() = default;

    std::atomic<KelIFEnvRef> m_Handle{0};
};

// The owner of one native document and its bookmark tree. The document holds a reference on its
// environment; its tag 5845 (a LONG document tag) holds the bookmark root.
class KELVANE_API KelIFDocHandle : public KelIFCountedLock {
public:
    // A new document in `parent` with a new bookmark root stored in its tag 5845. Throws the mapped
    // KelException; whatever was made before the failing step is released.
    static std::unique_ptr<KelIFDocHandle> Create(std::shared_ptr<KelIFEnvHandle> parent);

    ~KelIFDocHandle();
    KelIFDocHandle(const KelIFDocHandle&) = delete;
    KelIFDocHandle& operator=(const KelIFDocHandle&) = delete;

    KelIFDocRef Get() const noexcept { return m_Handle; }
    bool IsValid() const noexcept { return m_Handle != 0 && m_Handle != -1; }
    KelBookmarkRef Bookmarks() const noexcept { return m_Bookmarks; }
    const std::shared_ptr<KelIFEnvHandle>& Environment() const noexcept { return m_EnvironmentHandle; }

    // Frees the document, then its bookmark tree, then drops the environment reference; runs once.
    // True when KelIFFree answered 0.
    bool Release() noexcept;

private:
    explicit KelIFDocHandle(std::shared_ptr<KelIFEnvHandle> parent) : m_EnvironmentHandle(std::move(parent)) {}

    KelIFDocRef m_Handle = 0;
    KelBookmarkRef m_Bookmarks = 0;
    std::shared_ptr<KelIFEnvHandle> m_EnvironmentHandle;
    bool m_Released = false;
};

}  // namespace Kelvane::Drivers
