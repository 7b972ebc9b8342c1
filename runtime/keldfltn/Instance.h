// Driver instances and the process-wide registry that the handle records of keldfltn.h name.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Loader.h"
#include "TagStore.h"

namespace keldflt {

// Descriptions of a driver's detail numbers, shared by a root driver and its sub-drivers.
// Thread-safe.
class DetailTable {
public:
    void Set(uint16_t detail, std::string text);
    std::optional<std::string> Get(uint16_t detail) const;

private:
    mutable std::mutex m_Lock;
    std::map<uint16_t, std::string> m_Texts;
};

// One loaded driver. Created by Instance::Create, owned by the registry while it is loaded and by
// every call that is using it (each call holds a shared_ptr for its duration), so an unload from
// another thread never frees an instance under a running call. The members that can change after
// creation are atomic or locked; the messages of one chain are serialised by its users.
class Instance {
public:
    // `module` is null for a driver loaded by entry point.
    static std::shared_ptr<Instance> Create(std::shared_ptr<ModuleHandle> module, KelDrvEntry entry,
                                            int32_t level, std::shared_ptr<DetailTable> details);
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    uint64_t Id() const noexcept { return m_Id; }
    int32_t Level() const noexcept { return m_Level; }
    // The record handed out to callers; its address is the `drv` argument of the entry.
    const KelDrvHandle& Self() const noexcept { return m_Self; }
    intptr_t Address() const noexcept { return reinterpret_cast<intptr_t>(&m_Self); }

    TagStore& Tags() noexcept { return m_Tags; }
    DetailTable& Details() noexcept { return *m_Details; }

    // Calls the driver's entry with its own record.
    int32_t Send(int32_t msg, intptr_t param1, intptr_t param2);
    // Sends to the next driver: 0 without one, KEL_ERR_HANDLE when it has been unloaded.
    int32_t SendToNext(int32_t msg, intptr_t param1, intptr_t param2);

    uint64_t NextId() const noexcept { return m_Next.load(); }
    void SetNextId(uint64_t id) noexcept { m_Next.store(id); }

    void* Private() const noexcept { return m_Private.load(); }
    void SetPrivate(void* data) noexcept { m_Private.store(data); }

    // True for the first caller only: the one that sends KEL_DRV_CLOSE.
    bool BeginClose() noexcept { return !m_Closing.exchange(true); }

    struct AreaCallback {
        KelAreaDialogCallback callback = nullptr;
        intptr_t param = 0;
    };
    AreaCallback GetAreaCallback() const;
    void SetAreaCallback(AreaCallback area);

private:
    Instance(uint64_t id, std::shared_ptr<ModuleHandle> module, KelDrvEntry entry, int32_t level,
             std::shared_ptr<DetailTable> details);

    // First member: destroyed last, after everything else of the instance, so that the module
    // stays mapped while any of its data could still be reached.
    const std::shared_ptr<ModuleHandle> m_Module;
    const uint64_t m_Id;
    const KelDrvEntry m_Entry;
    const int32_t m_Level;
    const KelDrvHandle m_Self;
    const std::shared_ptr<DetailTable> m_Details;
    TagStore m_Tags;
    std::atomic<uint64_t> m_Next{0};
    std::atomic<void*> m_Private{nullptr};
    std::atomic<bool> m_Closing{false};
    mutable std::mutex m_AreaLock;
    AreaCallback m_Area;
};

// The registry: instance id -> instance, under a shared mutex. Ids are never reused, so a record
// of an unloaded instance stays unknown for good.
void Register(std::shared_ptr<Instance> instance);
void Unregister(uint64_t id);
size_t RegisteredCount();
std::shared_ptr<Instance> FindById(uint64_t id);
// The instance a handle record names; null for a null, zeroed, forged or stale record.
std::shared_ptr<Instance> Find(const KelDrvHandle* record);

}  // namespace keldflt
