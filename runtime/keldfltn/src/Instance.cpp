#include "Instance.h"

#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace keldflt {
namespace {

struct Registry {
    std::shared_mutex lock;
    std::unordered_map<uint64_t, std::shared_ptr<Instance>> instances;
};

// Never destroyed: drivers that are still loaded when the process exits are not closed behind
// their users' backs while the other static objects of the process are being destroyed.
Registry& TheRegistry() {
    static auto* registry = new Registry;
    return *registry;
}

std::atomic<uint64_t> g_LastId{0};

// Messages that are running inside one another on this thread: each driver that passes a message
// on calls the next one's entry from inside its own.
thread_local int t_NestedSends = 0;

}  // namespace

void DetailTable::Set(uint16_t detail, std::string text) {
    std::lock_guard lock(m_Lock);
    m_Texts[detail] = std::move(text);
}

std::optional<std::string> DetailTable::Get(uint16_t detail) const {
    std::lock_guard lock(m_Lock);
    const auto found = m_Texts.find(detail);
    if (found == m_Texts.end()) return std::nullopt;
    return found->second;
}

std::shared_ptr<Instance> Instance::Create(std::shared_ptr<ModuleHandle> module, KelDrvEntry entry, int32_t level,
                                           std::shared_ptr<DriverFamily> family) {
    const uint64_t id = g_LastId.fetch_add(1) + 1;
    return std::shared_ptr<Instance>(
        new Instance(id, std::move(module), entry, level, std::move(family), Lineage{0, id, 0}));
}

std::shared_ptr<Instance> Instance::CreateSubDriver(Instance& parent) {
    const uint64_t id = g_LastId.fetch_add(1) + 1;
    std::shared_ptr<Instance> sub(new Instance(id, parent.m_Module, parent.m_Entry, parent.m_Level, parent.m_Family,
                                               Lineage{parent.m_Id, parent.m_RootId, parent.m_Depth + 1}));
    sub->m_Tags.InheritFrom(parent.m_Tags);
    return sub;
}

Instance::Instance(uint64_t id, std::shared_ptr<ModuleHandle> module, KelDrvEntry entry, int32_t level,
                   std::shared_ptr<DriverFamily> family, Lineage lineage)
    : m_Module(std::move(module)),
      m_Id(id),
      m_Entry(entry),
      m_Level(level),
      // hData carries the id, never an address: a forged or stale record can only name an id.
      m_Self{entry, m_Module ? m_Module->Get() : nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>(id)), nullptr},
      m_Family(std::move(family)),
      m_ParentId(lineage.parentId),
      m_RootId(lineage.rootId),
      m_Depth(lineage.depth) {}

int32_t Instance::Send(int32_t msg, intptr_t param1, intptr_t param2) {
    // A chain far longer than any real one, or a module that sends to itself, would otherwise run
    // until the thread's stack is exhausted. KEL_DRV_CLOSE always arrives: it travels no further.
    if (t_NestedSends >= kMaxNestedSends && msg != KEL_DRV_CLOSE) return KEL_ERR_TOOMANY;
    ++t_NestedSends;
    struct Leave {
        ~Leave() { --t_NestedSends; }
    } leave;
    return m_Entry(Address(), msg, param1, param2);
}

int32_t Instance::SendToNext(int32_t msg, intptr_t param1, intptr_t param2) {
    const uint64_t next = NextId();
    if (next == 0) return 0;
    const auto target = FindById(next);
    return target ? target->Send(msg, param1, param2) : KEL_ERR_HANDLE;
}

bool Instance::BeginClose() {
    std::lock_guard lock(m_ChildrenLock);
    return !std::exchange(m_Closing, true);
}

bool Instance::AddChild(uint64_t id) {
    std::lock_guard lock(m_ChildrenLock);
    if (m_Closing) return false;
    m_Children.push_back(id);
    return true;
}

void Instance::RemoveChild(uint64_t id) {
    std::lock_guard lock(m_ChildrenLock);
    std::erase(m_Children, id);
}

std::vector<uint64_t> Instance::Children() const {
    std::lock_guard lock(m_ChildrenLock);
    return m_Children;
}

Instance::AreaCallback Instance::GetAreaCallback() const {
    std::lock_guard lock(m_AreaLock);
    return m_Area;
}

void Instance::SetAreaCallback(KelAreaDialogCallback callback, intptr_t param) {
    std::lock_guard lock(m_AreaLock);
    m_Area = callback != nullptr ? AreaCallback{callback, param} : AreaCallback{};
}

void Register(std::shared_ptr<Instance> instance) {
    Registry& registry = TheRegistry();
    std::unique_lock lock(registry.lock);
    const uint64_t id = instance->Id();
    registry.instances.emplace(id, std::move(instance));
}

void Unregister(uint64_t id) {
    Registry& registry = TheRegistry();
    std::shared_ptr<Instance> leaving;  // destroyed after the lock is released
    std::unique_lock lock(registry.lock);
    const auto found = registry.instances.find(id);
    if (found == registry.instances.end()) return;
    leaving = std::move(found->second);
    registry.instances.erase(found);
}

size_t RegisteredCount() {
    Registry& registry = TheRegistry();
    std::shared_lock lock(registry.lock);
    return registry.instances.size();
}

std::shared_ptr<Instance> FindById(uint64_t id) {
    Registry& registry = TheRegistry();
    std::shared_lock lock(registry.lock);
    const auto found = registry.instances.find(id);
    return found == registry.instances.end() ? nullptr : found->second;
}

std::shared_ptr<Instance> Find(const KelDrvHandle* record) {
    if (record == nullptr) return nullptr;
    const auto id = reinterpret_cast<uintptr_t>(record->hData);
    return id == 0 ? nullptr : FindById(id);
}

}  // namespace keldflt
