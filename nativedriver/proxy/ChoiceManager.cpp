/*
 * Reads the allowed values of a driver's tags and turns them into choice objects, along two
 * separate paths. GetTagChoice asks the library for one tag's count, type and flags, then lets
 * ReadList or ReadRange fetch the values call by call; nothing is stored.
 * GetTagChoiceConfiguration walks the node table in the driver's own memory: it follows the
 * top-level chain, lets BuildItems descend through branches to the leaves, and gathers the items
 * per tag in m_Choices. The byte-level helpers serve this second path and rely on Tree::At having
 * checked a node first.
 */
#include "proxy/ChoiceManager.h"

#include "binding/KelDflt.h"
#include "binding/KelDriverHandle.h"
#include "binding/NativeTracer.h"
#include "binding/RetVal.h"
#include "binding/strings.h"
#include "core/ChoiceItem.h"
#include "core/Exceptions.h"
#include "core/RangeChoiceItem.h"
#include "core/Tag.h"
#include "native/KelDfltNative.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace Kelvane::Drivers {

using Native::keldflt;

namespace {

// Text choices arrive with their terminator; trailing zero characters are not part of the text.
std::string WithoutTrailingNuls(std::string text) {
    // For an empty or all-zero text find_last_not_of gives npos, and npos + 1 wraps to 0, so
    // everything is erased. "A4" followed by two zeros gives position 1, so the erase starts at 2
    // and "A4" remains.
    text.erase(text.find_last_not_of('\0') + 1);
    return text;
}

// ValueSize and ValueAt treat a type they do not name as 32-bit, so callers must pass this test
// before using them.
bool IsIntegerType(int32_t type) { return type == KELTAG_BYTE || type == KELTAG_SHORT || type == KELTAG_LONG; }

[[noreturn]] void ThrowUnknownValueType() { throw KelException(strings::GetString("UnknownValueType")); }

// Bytes per value of an integer node type.
size_t ValueSize(int32_t type) {
    switch (type) {
        case KELTAG_BYTE: return sizeof(uint8_t);
        case KELTAG_SHORT: return sizeof(int16_t);
        default: return sizeof(int32_t);
    }
}

// Value `index` of an integer node's data, widened to 32 bits: 8-bit values unsigned, 16-bit and
// 32-bit values signed. Read byte-wise: 8-bit data puts what follows at odd addresses.
int32_t ValueAt(const void* data, int32_t type, int32_t index) {
    // The index is not checked here; callers stay below the node's count. With KELTAG_SHORT, index
    // 2 starts at byte 4, where the bytes FF FF give -1, while a single FF under KELTAG_BYTE gives
    // 255.
    const auto* bytes = static_cast<const unsigned char*>(data) + ValueSize(type) * static_cast<size_t>(index);
    switch (type) {
        case KELTAG_BYTE: return *bytes;
        case KELTAG_SHORT: {
            int16_t value;
            std::memcpy(&value, bytes, sizeof value);
            return value;
        }
        default: {
            int32_t value;
            std::memcpy(&value, bytes, sizeof value);
            return value;
        }
    }
}

// Child number `index` of a branch node: the children follow the node's `count` values.
int32_t ChildAt(const KelChoiceNode& node, int32_t index) {
    // Child numbers are 16-bit whatever the value type is. A KELTAG_BYTE node with 3 values has
    // its children from byte 3 on, so child 1 lies at offset 5, which memcpy can read without
    // alignment.
    const auto* children =
        static_cast<const unsigned char*>(node.data) + ValueSize(node.type) * static_cast<size_t>(node.count);
    int16_t child;
    std::memcpy(&child, children + sizeof(int16_t) * static_cast<size_t>(index), sizeof child);
    return child;
}

[[noreturn]] void ThrowDamagedTree(const std::string& what) {
    throw KelException(fmt::format("The driver's choice tree is damaged: {0}.", what));
}

}  // namespace

// ---- Flat choices -----------------------------------------------------------------------------

std::unique_ptr<IChoiceItem> ChoiceManager::GetTagChoice(TagId tagId) {
    const int32_t tag = tagId.Value();
    int32_t count = 0;
    RetVal{m_Driver, keldflt().KelChoiceGetCount(m_Driver.Use(), tag, &count)};
    int32_t type = 0;
    RetVal{m_Driver, keldflt().KelTagGetType(m_Driver.Use(), tag, &type)};
    int32_t flags = 0;
    RetVal{m_Driver, keldflt().KelChoiceGetFlags(m_Driver.Use(), tag, &flags)};

    if ((flags & KELCHOICEFLAG_LIST) != 0) return ReadList(tag, type, count);
    if ((flags & KELCHOICEFLAG_RANGE) != 0) return ReadRange(tag, type);
    return nullptr;
}

// Serves lists and ranges alike: the index is a list position or one of the KELCHOICE_RANGE_
// constants. The library returns a pointer-sized integer, so where that has 64 bits a value such
// as 3000000000 is refused instead of being cut by the cast.
int32_t ChoiceManager::ReadLong(int32_t tag, int32_t index) const {
    intptr_t value = 0;
    RetVal{m_Driver, keldflt().KelChoiceGetLong(m_Driver.Use(), tag, index, &value)};
    if (!std::in_range<int32_t>(value))
        throw ConversionError(fmt::format("choice {0} of tag {1} does not fit 32 bits: {2}", index, tag, value));
    return static_cast<int32_t>(value);
}

std::unique_ptr<IChoiceItem> ChoiceManager::ReadList(int32_t tag, int32_t type, int32_t count) const {
    if (count <= 0) return nullptr;
    if (IsIntegerType(type)) {
        auto item = std::make_unique<ChoiceItem<int32_t>>();
        for (int32_t i = 0; i < count; ++i) item->AddValue(ReadLong(tag, i));
        return item;
    }
    if (type == KELTAG_ASCII) {
        auto item = std::make_unique<ChoiceItem<std::string>>();
        for (int32_t i = 0; i < count; ++i) {
            int32_t length = 0;
            RetVal{m_Driver, keldflt().KelChoiceGetAsciiLen(m_Driver.Use(), tag, i, &length)};
            std::string text(static_cast<size_t>(std::max(length, 0)), '\0');
            // An empty text needs no second call, yet its empty string is still added, so item
            // positions keep matching the driver's choice indexes.
            if (length > 0) {
                RetVal{m_Driver, keldflt().KelChoiceGetAscii(m_Driver.Use(), tag, i, text.data(), length)};
            }
            item->AddValue(WithoutTrailingNuls(std::move(text)));
        }
        return item;
    }
    if (type == KELTAG_RATIONAL) {
        auto item = std::make_unique<ChoiceItem<Rational>>();
        for (int32_t i = 0; i < count; ++i) {
            RAT value{};
            RetVal{m_Driver, keldflt().KelChoiceGetRational(m_Driver.Use(), tag, i, &value)};
            item->AddValue(Rational(value.numerator, value.denominator));
        }
        return item;
    }
    return nullptr;
}

std::unique_ptr<IChoiceItem> ChoiceManager::ReadRange(int32_t tag, int32_t type) const {
    // The bounds are read minimum, maximum, step; the items take minimum, step, maximum.
    if (IsIntegerType(type)) {
        const int32_t minimum = ReadLong(tag, KELCHOICE_RANGE_MIN);
        const int32_t maximum = ReadLong(tag, KELCHOICE_RANGE_MAX);
        const int32_t step = ReadLong(tag, KELCHOICE_RANGE_STEP);
        return std::make_unique<IntRangeChoiceItem>(minimum, step, maximum);
    }
    if (type == KELTAG_RATIONAL) {
        const auto read = [&](int32_t index) {
            RAT value{};
            RetVal{m_Driver, keldflt().KelChoiceGetRational(m_Driver.Use(), tag, index, &value)};
            return Rational(value.numerator, value.denominator);
        };
        const Rational minimum = read(KELCHOICE_RANGE_MIN);
        const Rational maximum = read(KELCHOICE_RANGE_MAX);
        const Rational step = read(KELCHOICE_RANGE_STEP);
        return std::make_unique<RationalRangeChoiceItem>(minimum, step, maximum);
    }
    return nullptr;
}

// ---- The choice tree --------------------------------------------------------------------------

// The tree is the driver's; its numbers are checked only as far as reading it needs: a number
// outside the table would read foreign memory.
const KelChoiceNode* ChoiceManager::Tree::At(int32_t number) const {
    // Numbers start at 1 and count itself is valid, so the table is read up to table[count]. Both
    // callers take 0 to mean "no node" and do not pass it here.
    if (number < 1 || number > count) ThrowDamagedTree(fmt::format("it refers to node {0} of {1}", number, count));
    const KelChoiceNode* node = table[number];
    // A node without values may lack data, because no value or child is read from it.
    if (node != nullptr && node->count > 0 && node->data == nullptr)
        ThrowDamagedTree(fmt::format("node {0} has no data", number));
    return node;
}

std::shared_ptr<IChoice> ChoiceManager::GetTagChoiceConfiguration(TagId tagId) {
    const KelDrvHandle record = m_Driver.GetNativeHandle();
    const int16_t* count = keldflt().KelDrvDnChoiceSize(record.hData);
    if (count == nullptr || *count == 0) return nullptr;

    // Clearing comes after the size test, so a driver without a tree leaves the earlier
    // collections in place. A caller that holds a collection from an earlier walk keeps it, since
    // the map drops just its own reference.
    m_Choices.clear();
    const KelChoiceNode* const* const* tableAddress = keldflt().KelDrvDhChoiceList(record.hData);
    const Tree tree{tableAddress != nullptr ? *tableAddress : nullptr, *count};
    if (tree.table == nullptr) return nullptr;

    const KelvaneTracer& tracer = NativeTracer::ChoiceTracer();
    int32_t number = 1;
    // With count 3 and a chain 1, 2, 3, 1, steps is 3 when node 1 comes up again, and the walk is
    // stopped.
    for (int32_t steps = 0; number != 0; ++steps) {
        // A chain through `count` nodes visits each at most once.
        if (steps >= tree.count) ThrowDamagedTree("its top-level chain runs in a circle");
        const KelChoiceNode* node = tree.At(number);
        // An empty table entry ends the chain quietly here, whereas BuildItems treats one under a
        // branch as damage.
        if (node == nullptr) break;

        ItemList items;
        int32_t nodeTagId = 0;
        BuildItems(tree, *node, 0, nodeTagId, items);

        // Several top-level nodes may name the same tag; their items are appended to one
        // collection in chain order.
        std::shared_ptr<ChoiceCollection>& collection = m_Choices[TagId(nodeTagId)];
        if (!collection) collection = std::make_shared<ChoiceCollection>();
        for (auto& item : items) collection->Choices().push_back(std::move(item));
        if (tracer.Enabled()) tracer.Info("newChoice:\n{0}", collection->ToString());

        number = node->next;
    }

    const auto found = m_Choices.find(tagId);
    return found != m_Choices.end() ? found->second : nullptr;
}

// Appends the items of a node and of what hangs below it; tagId comes back as the tag of the leaf
// reached last. For a branch on tag 5 with values 1 and 2 and children 7 and 0, value 1 yields the
// items of node 7, each with a TagInt condition of tag 5 and value 1, and value 2 yields none.
void ChoiceManager::BuildItems(const Tree& tree, const KelChoiceNode& node, int32_t depth, int32_t& tagId,
                               ItemList& items) const {
    // A tree of `count` nodes cannot nest deeper than that.
    if (depth > tree.count) ThrowDamagedTree("its branches run in a circle");
    const KelvaneTracer& tracer = NativeTracer::ChoiceTracer();

    if ((node.flags & KELCHOICEFLAG_BRANCH) != 0) {
        tracer.Info("KELCHOICEFLAG_BRANCH TagId={0}", node.tagId);
        if (node.type == KELTAG_ASCII || node.type == KELTAG_RATIONAL)
            throw KelNotImplementedException(
                fmt::format("The choice tree branches on tag {0}, which is not an integer tag.", node.tagId));
        // This test has to come before ChildAt and ValueAt, which would take another type for
        // 32-bit values and read at the wrong offsets.
        if (!IsIntegerType(node.type)) ThrowUnknownValueType();

        for (int32_t j = 0; j < node.count; ++j) {
            const int32_t child = ChildAt(node, j);
            if (child == 0) continue;  // no node applies for this value
            const KelChoiceNode* childNode = tree.At(child);
            if (childNode == nullptr) ThrowDamagedTree(fmt::format("node {0} is missing", child));
            ItemList childItems;
            BuildItems(tree, *childNode, depth + 1, tagId, childItems);
            const auto condition = std::make_shared<const TagInt>(TagId(node.tagId), ValueAt(node.data, node.type, j));
            for (auto& item : childItems) {
                // Inner branches have added theirs already, so an item lists its conditions from
                // the innermost branch outwards.
                item->Conditions().emplace_back(condition);
                items.push_back(std::move(item));
            }
        }
        return;
    }

    tagId = node.tagId;
    auto item = std::make_shared<ChoiceItem<int32_t>>();
    items.push_back(item);
    tracer.Info("List Or Range TagId={0}", node.tagId);
    if (IsIntegerType(node.type)) {
        tracer.Info("Data: ");
        for (int32_t j = 0; j < node.count; ++j) {
            const int32_t value = ValueAt(node.data, node.type, j);
            tracer.Info("{0} ", value);
            item->AddValue(value);
        }
    } else if (node.type != KELTAG_ASCII && node.type != KELTAG_RATIONAL) {
        ThrowUnknownValueType();
    }
}

}  // namespace Kelvane::Drivers
