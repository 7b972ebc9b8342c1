// The choice tree of a root driver: the node table that its module set, and the two variables whose
// addresses callers read it through (KelDrvDnChoiceSize, KelDrvDhChoiceList).
#pragma once

#include <cstdint>
#include <mutex>

#include <keldfltn/keldfltn.h>

namespace keldflt {

// The table and its nodes are the module's memory; the tree only points at them. Set is locked
// against other setters; callers read the two variables without a lock, which is why a module sets
// its tree before anybody reads it (in KEL_DRV_OPEN).
class ChoiceTree {
public:
    // Checks the whole tree first (CheckChoiceTree) and installs it; a bad tree changes nothing.
    int32_t Set(const KelChoiceNode* const* table, int16_t count);

    int16_t* CountAddress() noexcept { return &m_Count; }
    const KelChoiceNode* const* const* TableAddress() const noexcept { return &m_Table; }

private:
    std::mutex m_Lock;
    int16_t m_Count = 0;
    const KelChoiceNode* const* m_Table = nullptr;
};

// The most nodes a reader visits when it follows every path of every top-level node (a node that
// several branches share counts once per path), and the most nodes on one path down.
constexpr uint64_t kMaxChoiceTreeVisits = 65536;
constexpr int32_t kMaxChoiceTreeDepth = 64;

// 0 when a reader can walk the tree without leaving it, running in a circle or expanding it beyond
// the bounds above, else KEL_ERR_PARAM (the rules are those of KelDrvSetChoiceTree in
// kel_driver_sdk.h).
int32_t CheckChoiceTree(const KelChoiceNode* const* table, int16_t count);

}  // namespace keldflt
