// One choice of a tag: a list or a range of allowed values, with the conditions under which it
// applies (none: it always applies). Not synchronised.
#pragma once

#include "core/CoreApi.h"

#include "core/ChoiceCondition.h"
#include "core/IChoice.h"
#include "core/KelObject.h"

#include <memory>
#include <typeindex>
#include <vector>

namespace Kelvane {

class KELCORE_API IChoiceItem : public IChoice {
public:
    // The values of the item: the allowed values of a list, or the three bounds of a range.
    virtual std::vector<KelObject> Values() const = 0;
    virtual std::type_index ValueType() const = 0;

    std::vector<ChoiceCondition>& Conditions() noexcept { return m_Conditions; }
    const std::vector<ChoiceCondition>& Conditions() const noexcept { return m_Conditions; }

    // True when each condition is met by the tag of its id in `currentTags`; a condition whose tag
    // is not in the list is not met.
    bool ConditionsMetBy(const std::vector<std::shared_ptr<ITag>>& currentTags) const;

protected:
    // `valuesText` followed by the conditions: "List: 1, 2 when Tag 20: 1 and Tag 30: 4".
    std::string TextWithConditions(std::string valuesText) const;

private:
    std::vector<ChoiceCondition> m_Conditions;
};

}  // namespace Kelvane
