// A condition of a choice item: the item applies while a tag has a given value.
//
// Without a comparer the condition is met by a tag equal to the condition's tag (same id, value
// type and values, ITag::Equals); a comparer decides instead when one is given.
#pragma once

#include "core/CoreApi.h"

#include "core/ITag.h"

#include <functional>
#include <memory>
#include <string>

namespace Kelvane {

// Decides whether `current`, the tag's value now, meets `required`, the condition's tag.
using ChoiceComparer = std::function<bool(const ITag& required, const ITag& current)>;

class KELCORE_API ChoiceCondition {
public:
    // Throws ArgumentNullError("tag") for a null tag.
    explicit ChoiceCondition(std::shared_ptr<const ITag> tag, ChoiceComparer comparer = {});

    const std::shared_ptr<const ITag>& Tag() const noexcept { return m_Tag; }
    // Empty when the condition compares by equality.
    const ChoiceComparer& Comparer() const noexcept { return m_Comparer; }

    bool IsMetBy(const ITag& current) const;

    // "Tag 20: 1", with " (custom comparer)" when a comparer decides.
    std::string ToString() const;

private:
    std::shared_ptr<const ITag> m_Tag;
    ChoiceComparer m_Comparer;
};

}  // namespace Kelvane
