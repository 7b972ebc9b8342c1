/*
 * Checks an item's conditions against the current tags and appends them to its trace text.
 */
#include "core/IChoiceItem.h"

#include <algorithm>

namespace Kelvane {

bool IChoiceItem::ConditionsMetBy(const std::vector<std::shared_ptr<ITag>>& currentTags) const {
    return std::all_of(m_Conditions.begin(), m_Conditions.end(), [&](const ChoiceCondition& condition) {
        // Null entries are skipped, and the first tag with the id decides: a later duplicate is
        // not looked at, even if it would meet the condition.
        const auto current = std::find_if(currentTags.begin(), currentTags.end(), [&](const auto& tag) {
            return tag && tag->TagId() == condition.Tag()->TagId();
        });
        return current != currentTags.end() && condition.IsMetBy(**current);
    });
}

std::string IChoiceItem::TextWithConditions(std::string valuesText) const {
    for (size_t i = 0; i < m_Conditions.size(); ++i) {
        valuesText += i == 0 ? " when " : " and ";
        valuesText += m_Conditions[i].ToString();
    }
    return valuesText;
}

}  // namespace Kelvane
