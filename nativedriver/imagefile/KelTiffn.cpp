/*
 * Wraps the native calls that must not overlap in one process-wide lock, turns native error codes
 * into exceptions, and owns the native environment and document. A document holds a shared
 * reference to its environment, so the environment's owner outlives every document created from
 * it. Both Create functions build the owner first and fill it step by step, and both Release
 * functions empty it so that a repeated call frees nothing twice.
 */
#include "imagefile/KelTiffn.h"

#include "binding/RetVal.h"
#include "core/Exceptions.h"
#include "native/KeltiffnNative.h"

#include <array>
#include <string>
#include <utility>

namespace Kelvane::Drivers {

using Native::keltiffn;

namespace {
constexpr int32_t kErrorTextBytes = 1024;
}  // namespace

std::mutex& KelTiffn::Lock() noexcept {
    static std::mutex lock;
    return lock;
}

// The mutex behind this and the wrappers below is not recursive: none of them may call another, or
// be called by a thread that already holds Lock().
int32_t KelTiffn::KelIFEnvNew(KelIFEnvRef* env) {
    const std::lock_guard lock(Lock());
    return keltiffn().KelIFEnvNew(env);
}

int32_t KelTiffn::KelIFEnvFree(KelIFEnvRef env) {
    const std::lock_guard lock(Lock());
    return keltiffn().KelIFEnvFree(env);
}

int32_t KelTiffn::KelIFEnvAdd(KelIFEnvRef env, const std::string& section) {
    const std::lock_guard lock(Lock());
    return keltiffn().KelIFEnvAdd(env, section.c_str());
}

int32_t KelTiffn::KelIFEnvGetCount(KelIFEnvRef env, int32_t* count) {
    const std::lock_guard lock(Lock());
    return keltiffn().KelIFEnvGetCount(env, count);
}

int32_t KelTiffn::KelIFEnvGetFormatCount(KelIFFormat* format, int32_t tag, int16_t* count) {
    const std::lock_guard lock(Lock());
    return keltiffn().KelIFEnvGetFormatCount(format, tag, count);
}

int32_t KelTiffn::KelIFEnvGetFormat(KelIFFormat* format, int32_t tag, int16_t index, char16_t* name, int32_t* value) {
    const std::lock_guard lock(Lock());
    return keltiffn().KelIFEnvGetFormatW(format, tag, index, name, value);
}

void KelIFErrCode::CheckErrCode(intptr_t handle, int32_t code) {
    // A code of -1 only says that the call failed, so the actual error is fetched from the handle.
    // Other codes are used as they are, and zero or above raises nothing.
    const int32_t effective = code == -1 ? keltiffn().KelIFError(handle) : code;
    if (effective >= 0) return;
    std::array<char, kErrorTextBytes> text{};
    // A failed query leaves the text empty, and the mapped exception goes without it.
    const bool hasText = keltiffn().KelIFErrorText(handle, text.data(), kErrorTextBytes) > 0;
    // The exception is caught by reference and rethrown with a bare throw, so it keeps the exact
    // type RetVal chose while gaining the library's text.
    try {
        RetVal{effective};
    } catch (KelException& e) {
        if (hasText) e.SetDriverDescription(std::string(text.data()));
        throw;
    }
}

// Holder and counter are written only after the mutex is taken, so no two threads change them at
// once.
void KelIFCountedLock::Lock() {
    m_Mutex.lock();
    m_Holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++m_LockCounter;
}

void KelIFCountedLock::Unlock() noexcept {
    // A thread can find its own id here only if it stored it itself, so relaxed order is enough,
    // and the counter is read by the holder alone. A call from any other thread does nothing.
    if (m_Holder.load(std::memory_order_relaxed) != std::this_thread::get_id() || m_LockCounter == 0) return;
    // The holder is cleared before the mutex is given up, or it could wipe the id of the next
    // owner. After two Lock calls the first Unlock leaves the counter at 1 and the holder in
    // place.
    if (--m_LockCounter == 0) m_Holder.store(std::thread::id{}, std::memory_order_relaxed);
    m_Mutex.unlock();
}

int32_t KelIFCountedLock::HeldLevels() const noexcept {
    return m_Holder.load(std::memory_order_relaxed) == std::this_thread::get_id() ? m_LockCounter : 0;
}

std::shared_ptr<KelIFEnvHandle> KelIFEnvHandle::Create() {
    // The owner exists before the native environment, so a failing KelIFEnvAdd frees it.
    std::shared_ptr<KelIFEnvHandle> env(new KelIFEnvHandle());
    KelIFEnvRef handle = 0;
    RetVal{KelTiffn::KelIFEnvNew(&handle)};
    env->m_Handle = handle;
    RetVal{KelTiffn::KelIFEnvAdd(handle, "*")};
    return env;
}

KelIFEnvHandle::~KelIFEnvHandle() { Release(); }

bool KelIFEnvHandle::Release() noexcept {
    // The exchange hands the handle to one caller only, so of two simultaneous calls just one
    // frees it.
    const KelIFEnvRef handle = m_Handle.exchange(0);
    if (handle == 0 || handle == -1) return true;
    try {
        return KelTiffn::KelIFEnvFree(handle) == 0;
    } catch (...) {  // only the lock can throw (std::system_error)
        return false;
    }
}

std::unique_ptr<KelIFDocHandle> KelIFDocHandle::Create(std::shared_ptr<KelIFEnvHandle> parent) {
    if (!parent || !parent->IsValid()) throw ArgumentNullError("parentHandle");
    // The owner comes first: a failing later step releases what exists through it.
    std::unique_ptr<KelIFDocHandle> doc(new KelIFDocHandle(parent));
    KelIFDocRef handle = 0;
    RetVal{keltiffn().KelIFNew(&handle, parent->Get())};
    doc->m_Handle = handle;
    KelBookmarkRef root = 0;
    RetVal{keltiffn().KelBookmarkNew(&root)};
    // Must be set before the tag below is written, which is given the address of this member.
    doc->m_Bookmarks = root;
    const KeltTagRef tag = keltiffn().KeltListFind(keltiffn().KelIFDocTags(handle), KEL_IF_TAG_BOOKMARKS);
    // Ignored: the document works without the tag; only its bookmarks cannot be found then.
    (void)keltiffn().KeltTagSetData(tag, 0, KELT_LONG, 1, &doc->m_Bookmarks);
    return doc;
}

KelIFDocHandle::~KelIFDocHandle() { Release(); }

bool KelIFDocHandle::Release() noexcept {
    if (std::exchange(m_Released, true)) return true;
    bool freed = true;
    // The document goes before the bookmark root its tag was given, and before the environment
    // reference, whose release may free the environment. Only the document's own result decides
    // the answer.
    if (const KelIFDocRef handle = std::exchange(m_Handle, 0); handle != 0 && handle != -1)
        freed = keltiffn().KelIFFree(handle) == 0;
    if (const KelBookmarkRef root = std::exchange(m_Bookmarks, 0); root != 0)
        (void)keltiffn().KelBookmarkFree(root);  // ignored: the root goes either way
    m_EnvironmentHandle.reset();
    return freed;
}

}  // namespace Kelvane::Drivers
