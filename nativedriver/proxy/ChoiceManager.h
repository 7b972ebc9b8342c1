// ChoiceManager: the allowed values of a native driver's tags as the framework's choice objects.
//
// Two sources: the flat choice of one tag (a list or a range, read through the driver-chain
// library's choice functions) becomes one choice item (GetTagChoice); the driver's choice tree (a
// table of nodes in the driver's data, whose lists may depend on the values of other tags) becomes,
// per constrained tag, a ChoiceCollection of items that carry their conditions
// (GetTagChoiceConfiguration).
//
// The manager refers to its driver's handle without owning it (the proxy owns both). Native
// failures raise the exception mapped by RetVal with the driver's texts. Not synchronised: one
// thread at a time, like the proxy that owns it.
#pragma once

#include "core/ChoiceCollection.h"
#include "core/IChoice.h"
#include "core/IChoiceItem.h"
#include "core/TagId.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct KelChoiceNode;

namespace Kelvane::Drivers {

class KelDriverHandle;

class ChoiceManager {
public:
    // Flag bits of a flat choice and of a tree node's flag word.
    static constexpr int32_t KELCHOICEFLAG_BRANCH = 0x10000;
    static constexpr int32_t KELCHOICEFLAG_RANGE = 0x20000;
    static constexpr int32_t KELCHOICEFLAG_LIST = 0x40000;

    explicit ChoiceManager(const KelDriverHandle& drv) : m_Driver(drv) {}

    ChoiceManager(const ChoiceManager&) = delete;
    ChoiceManager& operator=(const ChoiceManager&) = delete;

    // The collection of `tagId` from the driver's choice tree, or null when the driver has no tree
    // or the tree does not constrain the tag. Every call that finds a tree rebuilds all collections
    // (a driver without a tree keeps those of the last walk). Throws KelException "Unknown value
    // type." for a node of an unknown type (the collections built before it are kept),
    // KelNotImplementedException for a branch on a text or rational tag, and KelException when the
    // tree refers to a node outside its table or runs in a circle.
    std::shared_ptr<IChoice> GetTagChoiceConfiguration(TagId tagId);

    // The flat choice of `tagId`: a ChoiceItem<int32_t>, ChoiceItem<std::string> or
    // ChoiceItem<Rational> for a list (the list flag wins over the range flag), an IntRangeChoiceItem
    // or RationalRangeChoiceItem for a range, or null (no flag, an empty list, a range of text, an
    // unknown type). Throws ConversionError for an integer choice that does not fit 32 bits.
    std::unique_ptr<IChoiceItem> GetTagChoice(TagId tagId);

private:
    using ItemList = std::vector<std::shared_ptr<IChoiceItem>>;

    std::unique_ptr<IChoiceItem> ReadList(int32_t tag, int32_t type, int32_t count) const;
    std::unique_ptr<IChoiceItem> ReadRange(int32_t tag, int32_t type) const;
    int32_t ReadLong(int32_t tag, int32_t index) const;

    // The table of one tree walk. At() checks the number against the table's size and gives null
    // for a node whose address is 0.
    struct Tree {
        const KelChoiceNode* const* table;
        int16_t count;
        const KelChoiceNode* At(int32_t number) const;
    };
    void BuildItems(const Tree& tree, const KelChoiceNode& node, int32_t depth, int32_t& tagId, ItemList& items) const;

    const KelDriverHandle& m_Driver;
    std::map<TagId, std::shared_ptr<ChoiceCollection>> m_Choices;
};

}  // namespace Kelvane::Drivers
