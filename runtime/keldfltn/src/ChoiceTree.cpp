#include "ChoiceTree.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace keldflt {
namespace {

using Successors = std::vector<std::vector<int16_t>>;  // by node number, entry 0 unused

// The bytes of one value of a branch node's tested tag; none for the types whose branches have no
// fixed layout.
std::optional<size_t> BranchValueSize(int16_t type) {
    switch (type) {
        case KELTAG_BYTE: return 1;
        case KELTAG_SHORT: return 2;
        case KELTAG_LONG: return 4;  // the tree stores 32-bit values
        default: return std::nullopt;
    }
}

bool IsNodeNumber(int16_t number, int16_t count) { return number >= 1 && number <= count; }

// The child numbers of a branch node, which follow its values and may sit at an odd address.
std::vector<int16_t> ChildNumbers(const KelChoiceNode& node, size_t valueSize) {
    const auto* bytes = static_cast<const unsigned char*>(node.data);
    std::vector<int16_t> children(static_cast<size_t>(node.count));
    for (size_t j = 0; j < children.size(); ++j)
        std::memcpy(&children[j], bytes + children.size() * valueSize + j * sizeof(int16_t), sizeof(int16_t));
    return children;
}

// Checks one node on its own and gives its children; none for a bad node.
std::optional<std::vector<int16_t>> CheckNode(const KelChoiceNode* node, int16_t count) {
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
bool HasCycle(const Successors& successors) {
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

// What a reader pays for a node when it follows every path below it to its end, visiting a node
// that several branches share once per path that leads to it.
struct Expansion {
    uint64_t visits = 0;  // nodes visited, at most kMaxChoiceTreeVisits + 1
    int32_t depth = 0;    // nodes on the longest path down, the node itself included
};

// The expansion of every node of a tree without circles, found bottom-up without recursion.
std::vector<Expansion> Expansions(const Successors& children) {
    std::vector<std::optional<Expansion>> known(children.size());
    std::vector<size_t> pending;
    for (size_t start = 1; start < children.size(); ++start) {
        pending.push_back(start);
        while (!pending.empty()) {
            const size_t node = pending.back();
            if (known[node]) {
                pending.pop_back();
                continue;
            }
            bool ready = true;
            for (const int16_t child : children[node]) {
                if (!known[static_cast<size_t>(child)]) {
                    pending.push_back(static_cast<size_t>(child));
                    ready = false;
                }
            }
            if (!ready) continue;  // back here once its children are known
            Expansion expansion{1, 1};
            for (const int16_t child : children[node]) {
                const Expansion& below = *known[static_cast<size_t>(child)];
                expansion.visits = std::min(expansion.visits + below.visits, kMaxChoiceTreeVisits + 1);
                expansion.depth = std::max(expansion.depth, below.depth + 1);
            }
            known[node] = expansion;
            pending.pop_back();
        }
    }
    std::vector<Expansion> expansions(children.size());
    for (size_t node = 1; node < children.size(); ++node) expansions[node] = *known[node];
    return expansions;
}

// True when reading the tree the way readers do, every path of every top-level node from node 1
// on, stays within the bounds. Shared nodes multiply the paths: a handful of them, each shared by
// two branches, would make a reader build millions of choices.
bool ExpandsWithinBounds(const KelChoiceNode* const* table, int16_t count, const Successors& children) {
    const std::vector<Expansion> expansions = Expansions(children);
    uint64_t visits = 0;
    for (int16_t number = count > 0 ? 1 : 0; number != 0; number = table[number]->next) {
        const Expansion& expansion = expansions[static_cast<size_t>(number)];
        visits += expansion.visits;
        if (visits > kMaxChoiceTreeVisits || expansion.depth > kMaxChoiceTreeDepth) return false;
    }
    return true;
}

}  // namespace

int32_t CheckChoiceTree(const KelChoiceNode* const* table, int16_t count) {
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
    if (HasCycle(children) || HasCycle(next)) return KEL_ERR_PARAM;
    return ExpandsWithinBounds(table, count, children) ? 0 : KEL_ERR_PARAM;
}

int32_t ChoiceTree::Set(const KelChoiceNode* const* table, int16_t count) {
    if (const int32_t refused = CheckChoiceTree(table, count); refused < 0) return refused;
    std::lock_guard lock(m_Lock);
    m_Table = count > 0 ? table : nullptr;
    m_Count = count;
    return 0;
}

}  // namespace keldflt
