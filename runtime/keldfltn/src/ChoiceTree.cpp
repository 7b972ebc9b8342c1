#include "ChoiceTree.h"

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace keldflt {
namespace {

using Successors = std::vector<std::vector<int16_t>>;  // by node number, entry 0 unused

// The bytes of one value of a branch node's tested tag; none for the types whose branches have no
// fixed layout.
std::optional<size_t> BranchValueSize(int16_t type)
{
    switch (type) {
    case KELTAG_BYTE: return 1;
    case KELTAG_SHORT: return 2;
    case KELTAG_LONG: return 4;  // the tree stores 32-bit values
    default: return std::nullopt;
    }
}

bool IsNodeNumber(int16_t number, int16_t count)
{
    return number >= 1 && number <= count;
}

// The child numbers of a branch node, which follow its values and may sit at an odd address.
std::vector<int16_t> ChildNumbers(const KelChoiceNode& node, size_t valueSize)
{
    const auto* bytes = static_cast<const unsigned char*>(node.data);
    std::vector<int16_t> children(static_cast<size_t>(node.count));
    for (size_t j = 0; j < children.size(); ++j)
        std::memcpy(&children[j], bytes + children.size() * valueSize + j * sizeof(int16_t), sizeof(int16_t));
    return children;
}

// Checks one node on its own and gives its children; none for a bad node.
std::optional<std::vector<int16_t>> CheckNode(const KelChoiceNode* node, int16_t count)
{
    if (node == nullptr || node->type < KELTAG_BYTE || node->type > KELTAG_RATIONAL || node->count < 0)
        return std::nullopt;
    if (node->count > 0 && node->data == nullptr) return std::nullopt;
    if (node->next != 0 && !IsNodeNumber(node->next, count)) return std::nullopt;
    if ((node->flags & KELCHOICEFLAG_BRANCH) == 0) return std::vector<int16_t>{};

    const auto valueSize = BranchValueSize(node->type);
    if (!valueSize) return std::nullopt;
    auto children = ChildNumbers(*node, *valueSize);
    for (const int16_t child : children) {
        if (!IsNodeNumber(child, count)) return std::nullopt;
    }
    return children;
}

// True when some node can be reached again from itself by following `successors`: a depth-first
// walk that meets a node that is still on its path. Iterative, so that a long chain cannot exhaust
// the stack.
bool HasCycle(const Successors& successors)
{
    enum class Mark { Unseen, OnPath, Done };
    std::vector<Mark> marks(successors.size(), Mark::Unseen);
    std::vector<std::pair<size_t, size_t>> path;  // node, index of its next successor to follow
    for (size_t start = 1; start < successors.size(); ++start) {
        if (marks[start] != Mark::Unseen) continue;
        marks[start] = Mark::OnPath;
        path.emplace_back(start, 0);
        while (!path.empty()) {
            auto& [node, nextIndex] = path.back();
            if (nextIndex == successors[node].size()) {
                marks[node] = Mark::Done;
                path.pop_back();
                continue;
            }
            const auto successor = static_cast<size_t>(successors[node][nextIndex++]);
            if (marks[successor] == Mark::OnPath) return true;
            if (marks[successor] == Mark::Unseen) {
                marks[successor] = Mark::OnPath;
                path.emplace_back(successor, 0);
            }
        }
    }
    return false;
}

}  // namespace

int32_t CheckChoiceTree(const KelChoiceNode* const* table, int16_t count)
{
    if (count < 0 || (count > 0 && table == nullptr)) return KEL_ERR_PARAM;
    const auto nodes = static_cast<size_t>(count) + 1;
    Successors children(nodes), next(nodes);
    for (int16_t number = 1; number <= count; ++number) {
        const KelChoiceNode* node = table[number];
        auto nodeChildren = CheckNode(node, count);
        if (!nodeChildren) return KEL_ERR_PARAM;
        children[static_cast<size_t>(number)] = std::move(*nodeChildren);
        if (node->next != 0) next[static_cast<size_t>(number)].push_back(node->next);
    }
    // Readers follow next numbers along the top level and child numbers into branches: a circle
    // in either would never end.
    return HasCycle(children) || HasCycle(next) ? KEL_ERR_PARAM : 0;
}

int32_t ChoiceTree::Set(const KelChoiceNode* const* table, int16_t count)
{
    if (const int32_t refused = CheckChoiceTree(table, count); refused < 0) return refused;
    std::lock_guard lock(m_Lock);
    m_Table = count > 0 ? table : nullptr;
    m_Count = count;
    return 0;
}

}  // namespace keldflt
