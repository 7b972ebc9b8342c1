// The choice tree of a driver: set by its module, read back through its data handle, and refused
// whenever a reader could leave the table or walk in a circle.
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include <kelsdk/kel_driver_sdk.h>

namespace {

using keldflt::LoadedDriver;

// The tests lay out node tables in memory with TreeBuilder, hand them to KelDrvSetChoiceTree and
// read the count and table pointer back through the driver's hData. The driver under test adds no
// behaviour of its own: its entry passes each message to the default handler. The runtime keeps
// the caller's table pointer rather than a copy, so a TreeBuilder has to live as long as its table
// is installed and read. A refused table must leave the installed one untouched, which the large
// case table checks after each attempt.
int32_t PlainEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

// Add and SetChild both compute offsets from this width, so they must use the same function. Types
// other than byte and short, including the invalid types 0 and 6, get 4 bytes per value here.
size_t ValueSize(int16_t type) {
    switch (type) {
        case KELTAG_BYTE: return 1;
        case KELTAG_SHORT: return 2;
        default: return 4;
    }
}

// Builds a table of nodes in the module's layout; node numbers start at 1 in the order of adding.
class TreeBuilder {
public:
    // A next of 0 ends the chain of siblings. The result is the new node's number, which can be
    // stored as the next of another node.
    int16_t Values(int16_t tag, int16_t type, const std::vector<int32_t>& values, int16_t next = 0) {
        return Add(0, tag, type, values, {}, next);
    }
    // Child j belongs to value j, so both lists need the same length. Children may be named before
    // they are added: only their numbers are stored, and nothing is checked until the table is
    // set.
    int16_t Branch(int16_t tag, int16_t type, const std::vector<int32_t>& values, const std::vector<int16_t>& children,
                   int16_t next = 0) {
        return Add(KELCHOICEFLAG_BRANCH, tag, type, values, children, next);
    }

    // The number must lie in 1 to Count(). 0 would wrap around to a huge index, and the deque does
    // not check it.
    KelChoiceNode& Node(int16_t number) { return m_Nodes[static_cast<size_t>(number) - 1]; }
    // Overwrites child j, counted from 0, in a finished branch. The children start right after the
    // values: in GoodTree's node 1, with two byte values, child 1 lies at offset 2 * 1 + 2 * 1 =
    // 4. The offset uses node.count, so call this before changing the count.
    void SetChild(int16_t number, size_t j, int16_t child) {
        KelChoiceNode& node = Node(number);
        auto* bytes = static_cast<unsigned char*>(const_cast<void*>(node.data));
        // Copied bytewise because a child number can be unaligned: after a single byte value it
        // starts at offset 1.
        std::memcpy(bytes + static_cast<size_t>(node.count) * ValueSize(node.type) + 2 * j, &child, sizeof child);
    }
    // Forgets node `number`: its table entry becomes null.
    void Remove(int16_t number) { m_Removed.push_back(number); }

    // Removed nodes still count, so the numbers of the nodes after them do not shift.
    int16_t Count() const { return static_cast<int16_t>(m_Nodes.size()); }
    // Entry 0 is a null placeholder, so node n sits at index n. Each call refills the same vector,
    // so a pointer from an earlier call should not be used after the next one. Changes made
    // through Node() show in a table already handed out, as its entries point at the nodes
    // themselves.
    const KelChoiceNode* const* Table() {
        m_Table.assign(1, nullptr);
        for (auto& node : m_Nodes) m_Table.push_back(&node);
        for (const int16_t removed : m_Removed) m_Table[static_cast<size_t>(removed)] = nullptr;
        return m_Table.data();
    }

private:
    // Packs the values and then the 16-bit child numbers into one block without padding.
    // GoodTree's node 1 becomes the bytes 1, 2, then 2, 0 and 3, 0: six bytes in all.
    int16_t Add(int32_t flags, int16_t tag, int16_t type, const std::vector<int32_t>& values,
                const std::vector<int16_t>& children, int16_t next) {
        std::vector<unsigned char> bytes(values.size() * ValueSize(type) + children.size() * 2);
        for (size_t i = 0; i < values.size(); ++i) {
            // The low bytes of each value (little-endian), in the width of the type.
            std::memcpy(bytes.data() + i * ValueSize(type), &values[i], ValueSize(type));
        }
        // An empty vector may give a null data pointer, which memcpy must not receive even for
        // zero bytes.
        if (!children.empty())
            std::memcpy(bytes.data() + values.size() * ValueSize(type), children.data(), children.size() * 2);
        m_Data.push_back(std::move(bytes));
        // For a branch this is the number of children, for a value node the number of values.
        const auto count = static_cast<int16_t>(flags != 0 ? children.size() : values.size());
        // A node without values gets null data, which is accepted as long as its count is 0.
        const void* data = m_Data.back().empty() ? nullptr : m_Data.back().data();
        m_Nodes.push_back(KelChoiceNode{flags, tag, type, count, 0, data, next});
        return Count();
    }

    std::deque<KelChoiceNode> m_Nodes;  // stable addresses
    // Nodes hold raw pointers into these buffers. Appending to a deque leaves its elements in
    // place, so the pointers stay valid. A copied builder's nodes would still point into the
    // original's buffers.
    std::deque<std::vector<unsigned char>> m_Data;
    std::vector<const KelChoiceNode*> m_Table;
    std::vector<int16_t> m_Removed;
};

// A branch on tag 20 (bytes 1, 2) to the values of tag 10 in nodes 2 and 3, and a second top-level
// node 4 for tag 11.
void GoodTree(TreeBuilder& tree) {
    // The order of these calls fixes the numbers. Node 1 continues at node 4, so nodes 2 and 3 are
    // reached only as its children.
    tree.Branch(20, KELTAG_BYTE, {1, 2}, {2, 3}, 4);
    tree.Values(10, KELTAG_SHORT, {-1, 300});
    tree.Values(10, KELTAG_SHORT, {5});
    tree.Values(11, KELTAG_LONG, {100000});
}

// `levels` branches, each sending both of its values to the next one, then a value node: every
// branch doubles the paths below it, so a reader that follows each path visits 2^(levels+1) - 1
// nodes.
void SharedLevels(TreeBuilder& tree, int16_t levels) {
    // Level n becomes node n and points at n + 1, so the closing value node gets number levels +
    // 1. With 2 levels the visits are 1 + 2 + 4 = 7, though the table has only 3 nodes.
    for (int16_t level = 1; level <= levels; ++level) {
        const auto below = static_cast<int16_t>(level + 1);
        tree.Branch(20, KELTAG_BYTE, {1, 2}, {below, below});
    }
    tree.Values(10, KELTAG_LONG, {1});
}

// A path of `depth` nodes: branches with one child each, then a value node.
void NestedLevels(TreeBuilder& tree, int16_t depth) {
    // The last node is the value node, so a depth of 64 means 63 branches, and a depth of 1 adds
    // no branch.
    for (int16_t level = 1; level < depth; ++level)
        tree.Branch(20, KELTAG_BYTE, {1}, {static_cast<int16_t>(level + 1)});
    tree.Values(10, KELTAG_LONG, {1});
}

class ChoiceTreeTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test works on a driver that
    // did not load.
    void SetUp() override { ASSERT_EQ(m_Driver.Code(), 0); }

    // Both readers dereference the returned address without a check. This works without a tree
    // too, since the addresses exist for a driver that has none.
    int16_t ReadCount() const { return *KelDrvDnChoiceSize(m_Driver.Get()->hData); }
    const KelChoiceNode* const* ReadTable() const { return *KelDrvDhChoiceList(m_Driver.Get()->hData); }

    LoadedDriver m_Driver{&PlainEntry};
};

TEST_F(ChoiceTreeTest, ADriverHasNoTreeUntilItsModuleSetsOne) {
    // The two addresses must be there even without a tree; only what they point at is 0 and null.
    ASSERT_NE(KelDrvDnChoiceSize(m_Driver.Get()->hData), nullptr);
    ASSERT_NE(KelDrvDhChoiceList(m_Driver.Get()->hData), nullptr);
    EXPECT_EQ(ReadCount(), 0);
    EXPECT_EQ(ReadTable(), nullptr);
}

TEST_F(ChoiceTreeTest, ASetTreeIsReadBackAsTheModulesOwnTable) {
    TreeBuilder tree;
    GoodTree(tree);
    const KelChoiceNode* const* table = tree.Table();
    ASSERT_EQ(KelDrvSetChoiceTree(m_Driver.Drv(), table, tree.Count()), 0);
    EXPECT_EQ(ReadCount(), 4);
    // Comparing pointers, not contents, shows that the module's own table is handed out.
    EXPECT_EQ(ReadTable(), table);
    EXPECT_EQ(ReadTable()[2]->tagId, 10);

    ASSERT_EQ(KelDrvSetChoiceTree(m_Driver.Drv(), nullptr, 0), 0);  // removes it
    EXPECT_EQ(ReadCount(), 0);
}

TEST_F(ChoiceTreeTest, SubDriversShareTheTreeOfTheirRoot) {
    TreeBuilder tree;
    GoodTree(tree);
    KelDrvHandle stack{};
    // The call fills `stack` with the handle of a sub-driver, and the address of that handle then
    // serves as the drv value of the next call.
    ASSERT_EQ(KelDrvSend(m_Driver.Get(), KEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack)), 0);
    // Set through the sub-driver, seen through the root, and the other way round.
    ASSERT_EQ(KelDrvSetChoiceTree(reinterpret_cast<intptr_t>(&stack), tree.Table(), tree.Count()), 0);
    EXPECT_EQ(ReadCount(), 4);
    // Equal addresses mean that root and sub-driver share one count and one table pointer, not two
    // copies that happen to match.
    EXPECT_EQ(KelDrvDnChoiceSize(stack.hData), KelDrvDnChoiceSize(m_Driver.Get()->hData));
    EXPECT_EQ(KelDrvDhChoiceList(stack.hData), KelDrvDhChoiceList(m_Driver.Get()->hData));
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);
}

// `what` labels a failure, `build` fills an empty builder, and `accepted` chooses between the
// answers 0 and KEL_ERR_PARAM.
struct TreeCase {
    const char* what;
    std::function<void(TreeBuilder&)> build;
    bool accepted;
};

TEST_F(ChoiceTreeTest, TreesThatReadersCouldNotWalkAreRefusedAndTheOldTreeStays) {
    // Declared outside the loop because its table stays installed, or is put back, throughout the
    // test.
    TreeBuilder installed;
    GoodTree(installed);
    const KelChoiceNode* const* installedTable = installed.Table();
    ASSERT_EQ(KelDrvSetChoiceTree(m_Driver.Drv(), installedTable, installed.Count()), 0);

    const TreeCase cases[] = {
        {"the good tree", GoodTree, true},
        {"a child shared by two branches",
         [](TreeBuilder& t) {
             t.Branch(20, KELTAG_SHORT, {1, 2}, {2, 2});
             t.Values(10, KELTAG_LONG, {1});
         },
         true},
        {"value nodes of text and rational tags",
         [](TreeBuilder& t) {
             // Text and rational types are fine for value nodes; the same types are refused
             // further down when a branch uses them.
             t.Values(10, KELTAG_ASCII, {0}, 2);
             t.Values(11, KELTAG_RATIONAL, {0});
         },
         true},
        {"a node without values", [](TreeBuilder& t) { t.Values(10, KELTAG_LONG, {}); }, true},
        {"a child that is also a top-level node",
         [](TreeBuilder& t) {
             // Node 2 is reached twice, as child and as next. That is a repeated visit but no
             // circle, so it is allowed.
             t.Branch(20, KELTAG_LONG, {7}, {2}, 2);
             t.Values(10, KELTAG_BYTE, {1});
         },
         true},
        {"a null node",
         [](TreeBuilder& t) {
             GoodTree(t);
             // Node 3 is the second child of node 1, so a reader would meet the null entry. The
             // count stays 4.
             t.Remove(3);
         },
         false},
        {"type 0", [](TreeBuilder& t) { t.Values(10, 0, {1}); }, false},
        {"type 6", [](TreeBuilder& t) { t.Values(10, 6, {1}); }, false},
        {"a negative node count",
         [](TreeBuilder& t) {
             t.Values(10, KELTAG_LONG, {1});
             t.Node(1).count = -1;
         },
         false},
        {"values without data",
         [](TreeBuilder& t) {
             t.Values(10, KELTAG_LONG, {1});
             t.Node(1).data = nullptr;
         },
         false},
        {"a branch on a text tag",
         [](TreeBuilder& t) {
             t.Branch(20, KELTAG_ASCII, {1}, {2});
             t.Values(10, KELTAG_LONG, {1});
         },
         false},
        {"a branch on a rational tag",
         [](TreeBuilder& t) {
             t.Branch(20, KELTAG_RATIONAL, {1}, {2});
             t.Values(10, KELTAG_LONG, {1});
         },
         false},
        {"child number 0",
         [](TreeBuilder& t) {
             GoodTree(t);
             // 0 is valid as a next, where it ends the chain, but a child has to name a node.
             t.SetChild(1, 1, 0);
         },
         false},
        {"a child past the count",
         [](TreeBuilder& t) {
             GoodTree(t);
             // With 4 nodes the table has the indexes 0 to 4, so 5 is the first number outside it.
             t.SetChild(1, 0, 5);
         },
         false},
        {"a negative child",
         [](TreeBuilder& t) {
             GoodTree(t);
             t.SetChild(1, 0, -2);
         },
         false},
        {"a next past the count",
         [](TreeBuilder& t) {
             GoodTree(t);
             t.Node(4).next = 5;
         },
         false},
        {"a negative next",
         [](TreeBuilder& t) {
             GoodTree(t);
             t.Node(4).next = -1;
         },
         false},
        {"a circle of next numbers",
         [](TreeBuilder& t) {
             GoodTree(t);
             // The top level would run 1, 4, 1, 4 and so on without an end.
             t.Node(4).next = 1;
         },
         false},
        {"a node that is its own next", [](TreeBuilder& t) { t.Values(10, KELTAG_LONG, {1}, 1); }, false},
        {"a branch that is its own child", [](TreeBuilder& t) { t.Branch(20, KELTAG_BYTE, {1}, {1}); }, false},
        {"shared nodes whose paths stay within the bound (65535 visits)", [](TreeBuilder& t) { SharedLevels(t, 15); },
         true},
        {"shared nodes whose paths pass the bound (131071 visits)", [](TreeBuilder& t) { SharedLevels(t, 16); }, false},
        {"shared nodes along 21 levels (two million paths)", [](TreeBuilder& t) { SharedLevels(t, 21); }, false},
        {"top-level nodes that together pass the bound (65537 visits)",
         [](TreeBuilder& t) {
             SharedLevels(t, 15);
             // The shared levels take the numbers 1 to 16, so this node becomes 17 and its next,
             // 16 + 2 = 18, is the node added below. The top level is then 1, 17, 18 and costs
             // 65535 + 1 + 1 = 65537 visits.
             t.Node(1).next = t.Values(11, KELTAG_LONG, {1}, static_cast<int16_t>(t.Count() + 2));
             t.Values(12, KELTAG_LONG, {1});
         },
         false},
        {"a path of 64 nodes", [](TreeBuilder& t) { NestedLevels(t, 64); }, true},
        {"a path of 65 nodes", [](TreeBuilder& t) { NestedLevels(t, 65); }, false},
        {"a path of 30000 nodes", [](TreeBuilder& t) { NestedLevels(t, 30000); }, false},
        {"a circle through two branches",
         [](TreeBuilder& t) {
             t.Branch(20, KELTAG_BYTE, {1}, {2});
             // Node 1 leads to 2 and 2 back to 1, so the circle runs through child numbers alone.
             t.Branch(21, KELTAG_BYTE, {1}, {1});
         },
         false},
    };
    for (const auto& tree : cases) {
        SCOPED_TRACE(tree.what);
        TreeBuilder builder;
        tree.build(builder);
        const int32_t expected = tree.accepted ? 0 : KEL_ERR_PARAM;
        EXPECT_EQ(KelDrvSetChoiceTree(m_Driver.Drv(), builder.Table(), builder.Count()), expected);
        if (tree.accepted) {
            // The case's builder dies at the end of this round, so an accepted table has to be
            // replaced before its nodes are gone.
            ASSERT_EQ(KelDrvSetChoiceTree(m_Driver.Drv(), installedTable, installed.Count()), 0);
        }
        // After a refusal this shows that the old tree stayed; after an accepted case, that it was
        // put back.
        EXPECT_EQ(ReadCount(), 4);
        EXPECT_EQ(ReadTable(), installedTable);
    }
    // A count without a table and a negative count with a good table are refused as well; a null
    // table goes only with a count of 0.
    EXPECT_EQ(KelDrvSetChoiceTree(m_Driver.Drv(), nullptr, 1), KEL_ERR_PARAM);
    EXPECT_EQ(KelDrvSetChoiceTree(m_Driver.Drv(), installedTable, -1), KEL_ERR_PARAM);
    EXPECT_EQ(ReadCount(), 4);
}

}  // namespace
