/*
 * Allocates a native handle block, has a driver or a parent driver fill it, and wraps it once the
 * result code is a success. Native calls borrow the block through CallUse, which counts uses;
 * Release either frees the block at once or leaves that to the last CallUse destructor. The block
 * pointer, the use count and the release request are guarded by m_Mutex.
 */
#include "binding/KelDriverHandle.h"

#include "binding/KelDflt.h"
#include "binding/RetVal.h"
#include "native/KelDfltNative.h"

#include <cstring>
#include <new>
#include <utility>

namespace Kelvane::Drivers {

using Native::keldflt;

namespace {

bool IsValidBlockAddress(const void* block) {
    const auto address = reinterpret_cast<intptr_t>(block);
    return address != 0 && address != -1;
}

}  // namespace

void* KelDriverHandle::AllocateBlock() {
    void* block = keldflt().KelMemAllocPtr(KELDRV_HADLE_SIZE, 1);
    if (!IsValidBlockAddress(block)) throw std::bad_alloc();
    return block;
}

// Takes ownership of the block whatever the code: a failure frees it before the exception leaves,
// since no wrapper exists yet to do so.
std::unique_ptr<KelDriverHandle> KelDriverHandle::Load(void* block, int32_t code) {
    try {
        RetVal{code};
    } catch (...) {
        keldflt().KelMemFreePtr(block);
        throw;
    }
    return std::unique_ptr<KelDriverHandle>(new KelDriverHandle(block, false));
}

std::unique_ptr<KelDriverHandle> KelDriverHandle::Create(const std::string& name) {
    void* block = AllocateBlock();
    return Load(block, KelDflt::KelDrvLoad(0, name, block));
}

std::unique_ptr<KelDriverHandle> KelDriverHandle::Create(KelDrvEntry entry) {
    void* block = AllocateBlock();
    return Load(block, KelDflt::KelDrvLoad(0, entry, block));
}

std::unique_ptr<KelDriverHandle> KelDriverHandle::CreateSubdriver(KelDriverHandle& root, KelDriverHandle& parent,
                                                                  int32_t command) {
    void* block = AllocateBlock();
    // The temporary CallUse keeps the parent's block from being released until this send returns.
    const int32_t code = keldflt().KelDrvSend(parent.Use(), command, 0, reinterpret_cast<intptr_t>(block));
    // Freed before the check, because RetVal throws on the same negative codes.
    if (code < 0) keldflt().KelMemFreePtr(block);
    RetVal{root, code};
    return std::unique_ptr<KelDriverHandle>(new KelDriverHandle(block, true));
}

KelDriverHandle::~KelDriverHandle() { Release(); }

KelDrvHandle KelDriverHandle::GetNativeHandle() const {
    KelDrvHandle record{};
    std::lock_guard lock(m_Mutex);
    if (IsValidBlockAddress(m_Block)) std::memcpy(&record, m_Block, sizeof record);
    return record;
}

bool KelDriverHandle::IsValid() const {
    std::lock_guard lock(m_Mutex);
    return IsValidBlockAddress(m_Block);
}

void KelDriverHandle::Release() noexcept {
    std::lock_guard lock(m_Mutex);
    m_ReleaseRequested = true;
    if (m_Uses == 0) ReleaseLocked();
}

// Needs m_Mutex held. Swapping the pointer to null first makes a repeated call return without a
// second unload or free.
void KelDriverHandle::ReleaseLocked() const noexcept {
    void* block = std::exchange(m_Block, nullptr);
    if (!IsValidBlockAddress(block)) return;
    // Results are ignored: release always completes.
    if (!m_IsSubDriver) keldflt().KelDrvUnload(block);
    keldflt().KelMemFreePtr(block);
}

KelDriverHandle::CallUse::CallUse(const KelDriverHandle& owner) : m_Owner(owner) {
    std::lock_guard lock(owner.m_Mutex);
    // Counted even when the block is gone, so that the destructor can decrement unconditionally.
    ++owner.m_Uses;
    m_Block = IsValidBlockAddress(owner.m_Block) ? static_cast<const KelDrvHandle*>(owner.m_Block) : nullptr;
}

KelDriverHandle::CallUse::~CallUse() {
    std::lock_guard lock(m_Owner.m_Mutex);
    if (--m_Owner.m_Uses == 0 && m_Owner.m_ReleaseRequested) {
        m_Owner.ReleaseLocked();
    }
}

}  // namespace Kelvane::Drivers
