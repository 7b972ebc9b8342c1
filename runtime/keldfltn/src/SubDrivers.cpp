#include "SubDrivers.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace keldflt {
namespace {

// The sub-driver that the next driver opened into `sub`'s downstream block while the start message
// was passed on: a sub-driver created after `sub` (ids only grow), never an older driver whose
// record a module copied there.
std::shared_ptr<Instance> OpenedDownstream(Instance& sub) {
    const auto downstream = Find(sub.DownstreamBlock());
    if (!downstream || !downstream->IsSubDriver() || downstream->Id() <= sub.Id()) return nullptr;
    return downstream;
}

}  // namespace

int32_t OpenSubDriver(Instance& parent, int32_t msg, intptr_t param1, intptr_t callerBlock) {
    if (callerBlock == 0) return KEL_PACKED(KEL_ERR_PARAM);
    const auto sub = Instance::CreateSubDriver(parent);
    Register(sub);
    const int32_t opening = sub->Send(KEL_DRV_OPEN, 1, 0);
    if (opening < 0) {
        // Refused: destroyed without KEL_DRV_CLOSE, as a root driver that refuses to open.
        Unregister(sub->Id());
        return opening;
    }
    if (!parent.AddChild(sub->Id())) {  // the parent is being ended meanwhile
        EndDriver(*sub);
        return KEL_ERR_HANDLE;
    }

    const int32_t passed = parent.SendToNext(msg, param1, reinterpret_cast<intptr_t>(sub->DownstreamBlock()));
    const auto downstream = OpenedDownstream(*sub);
    if (downstream) sub->SetDownstreamId(downstream->Id());
    if (passed < 0) {
        EndDriver(*sub);  // ends the downstream sub-driver with it
        return passed;
    }
    sub->SetNextId(downstream ? downstream->Id() : parent.NextId());
    std::memcpy(reinterpret_cast<KelDrvHandle*>(callerBlock), &sub->Self(), sizeof(KelDrvHandle));
    return passed;
}

int32_t EndSubDriver(Instance& sub, int32_t msg, intptr_t param1, intptr_t param2) {
    const int32_t passed = sub.SendToNext(msg, param1, param2);
    EndDriver(sub);
    return passed;
}

bool EndDriver(Instance& driver) {
    if (!driver.BeginClose()) return false;
    // A driver ends after everything it opened, so the ending walks a tree that may be as deep as
    // a caller nested start messages: it keeps its path in a list of its own, not on the stack.
    struct Ending {
        Instance* driver;
        std::shared_ptr<Instance> hold;  // null for the caller's driver, which the caller holds
        std::vector<uint64_t> children;  // still to end, newest last
        bool downstreamDone = false;
    };
    std::vector<Ending> path;
    path.push_back({&driver, nullptr, driver.Children()});
    while (!path.empty()) {
        Ending& ending = path.back();
        std::shared_ptr<Instance> first;
        // Newest first: a later sub-driver sits below the earlier ones.
        while (!first && !ending.children.empty()) {
            first = FindById(ending.children.back());
            ending.children.pop_back();
        }
        // Normally the end message has ended the downstream sub-driver already; one whose module
        // kept it open, or one opened for a start that failed, would never be ended by anybody else.
        if (!first && !std::exchange(ending.downstreamDone, true)) first = FindById(ending.driver->DownstreamId());
        if (first) {
            if (first->BeginClose()) {
                Instance* opened = first.get();
                path.push_back({opened, std::move(first), opened->Children()});
            }
            continue;
        }
        Instance& closing = *ending.driver;
        static_cast<void>(closing.Send(KEL_DRV_CLOSE, 0, 0));  // the driver ends in any case
        Unregister(closing.Id());
        if (const auto parent = FindById(closing.ParentId())) parent->RemoveChild(closing.Id());
        path.pop_back();
    }
    return true;
}

}  // namespace keldflt
