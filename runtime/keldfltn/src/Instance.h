// Driver instances and the process-wide registry that the handle records of keldfltn.h name.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ChoiceTree.h"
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

// What a root driver shares with the sub-drivers it opens. Thread-safe.
struct DriverFamily {
    explicit DriverFamily(std::string familyName) : name(std::move(familyName)) {}

    // The name the root was loaded by ("MiniDriver" for an entry point): the section of its saved
    // tag set.
    const std::string name;
    DetailTable details;
    ChoiceTree choiceTree;
};

// How many messages may run inside one another on one thread: a message passed along a chain
// counts once per driver it reaches. Real chains are a few drivers long.
constexpr int kMaxNestedSends = 256;

// One loaded driver: a root driver, or a sub-driver opened for a stack, page or zone. Created by
// Instance::Create or CreateSubDriver, owned by the registry while it is loaded and by every call
// that is using it (each call holds a shared_ptr for its duration), so an unload from another
// thread never frees an instance under a running call. The members that can change after creation
// are atomic or locked; the messages of one chain are serialised by its users.
class Instance {
public:
    // A root driver; `module` is null for a driver loaded by entry point.
    static std::shared_ptr<Instance> Create(std::shared_ptr<ModuleHandle> module, KelDrvEntry entry, int32_t level,
                                            std::shared_ptr<DriverFamily> family);
    // A sub-driver of `parent`: the same module and entry, one level deeper, its tag store a copy
    // of the parent's current values.
    static std::shared_ptr<Instance> CreateSubDriver(Instance& parent);
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    uint64_t Id() const noexcept { return m_Id; }
    int32_t Level() const noexcept { return m_Level; }
    // The record handed out to callers; its address is the `drv` argument of the entry.
    const KelDrvHandle& Self() const noexcept { return m_Self; }
    intptr_t Address() const noexcept { return reinterpret_cast<intptr_t>(&m_Self); }

    // 0 for a root driver, the parent's depth + 1 for a sub-driver.
    int32_t Depth() const noexcept { return m_Depth; }
    bool IsSubDriver() const noexcept { return m_Depth > 0; }
    uint64_t ParentId() const noexcept { return m_ParentId; }  // 0 for a root driver
    uint64_t RootId() const noexcept { return m_RootId; }      // its own id for a root driver

    TagStore& Tags() noexcept { return m_Tags; }
    DriverFamily& Family() noexcept { return *m_Family; }
    DetailTable& Details() noexcept { return m_Family->details; }

    // The sub-drivers this driver opened and that are still open, oldest first. AddChild refuses
    // once the driver is closing, so that no sub-driver outlives it.
    bool AddChild(uint64_t id);
    void RemoveChild(uint64_t id);
    std::vector<uint64_t> Children() const;

    // The block that the next driver fills when it opens a sub-driver of its own in answer to the
    // start message that opened this sub-driver, and the id of that downstream sub-driver (0: none).
    KelDrvHandle* DownstreamBlock() noexcept { return &m_DownstreamBlock; }
    uint64_t DownstreamId() const noexcept { return m_Downstream.load(); }
    void SetDownstreamId(uint64_t id) noexcept { m_Downstream.store(id); }

    // Calls the driver's entry with its own record. A message sent from inside kMaxNestedSends
    // messages that are still running on this thread is refused with KEL_ERR_TOOMANY, unless it is
    // KEL_DRV_CLOSE.
    int32_t Send(int32_t msg, intptr_t param1, intptr_t param2);
    // Sends to the next driver: 0 without one, KEL_ERR_HANDLE when it has been unloaded.
    int32_t SendToNext(int32_t msg, intptr_t param1, intptr_t param2);

    uint64_t NextId() const noexcept { return m_Next.load(); }
    void SetNextId(uint64_t id) noexcept { m_Next.store(id); }

    void* Private() const noexcept { return m_Private.load(); }
    void SetPrivate(void* data) noexcept { m_Private.store(data); }

    // True for the first caller only: the one that sends KEL_DRV_CLOSE.
    bool BeginClose();

    struct AreaCallback {
        KelAreaDialogCallback callback = nullptr;
        intptr_t param = 0;
    };
    AreaCallback GetAreaCallback() const;
    // A null callback removes the callback and its parameter.
    void SetAreaCallback(KelAreaDialogCallback callback, intptr_t param);

private:
    struct Lineage {
        uint64_t parentId;
        uint64_t rootId;  // the instance itself for a root
        int32_t depth;
    };
    Instance(uint64_t id, std::shared_ptr<ModuleHandle> module, KelDrvEntry entry, int32_t level,
             std::shared_ptr<DriverFamily> family, Lineage lineage);

    // First member: destroyed last, after everything else of the instance, so that the module
    // stays mapped while any of its data could still be reached.
    const std::shared_ptr<ModuleHandle> m_Module;
    const uint64_t m_Id;
    const KelDrvEntry m_Entry;
    const int32_t m_Level;
    const KelDrvHandle m_Self;
    const std::shared_ptr<DriverFamily> m_Family;
    const uint64_t m_ParentId;
    const uint64_t m_RootId;
    const int32_t m_Depth;
    TagStore m_Tags;
    std::atomic<uint64_t> m_Next{0};
    std::atomic<void*> m_Private{nullptr};
    mutable std::mutex m_ChildrenLock;  // also orders closing against AddChild
    bool m_Closing = false;
    std::vector<uint64_t> m_Children;
    KelDrvHandle m_DownstreamBlock{};
    std::atomic<uint64_t> m_Downstream{0};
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
