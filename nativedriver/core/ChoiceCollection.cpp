/*
 * Selects the items whose conditions the given tags meet, and renders the whole list as text.
 */
#include "core/ChoiceCollection.h"

#include <fmt/format.h>

namespace Kelvane {

std::vector<std::shared_ptr<IChoiceItem>> ChoiceCollection::ChoicesFor(
    const std::vector<std::shared_ptr<ITag>>& currentTags) const {
    std::vector<std::shared_ptr<IChoiceItem>> applying;
    // Null entries are skipped; the result shares its items with the collection.
    for (const auto& item : m_Choices)
        if (item && item->ConditionsMetBy(currentTags)) applying.push_back(item);
    return applying;
}

std::string ChoiceCollection::ToString() const {
    std::string text =
        fmt::format("ChoiceCollection ({0} {1})", m_Choices.size(), m_Choices.size() == 1 ? "item" : "items");
    for (const auto& item : m_Choices) {
        text += "\n  ";
        // A null entry still gets a line and counts in the header.
        text += item ? item->ToString() : std::string("(none)");
    }
    return text;
}

}  // namespace Kelvane
