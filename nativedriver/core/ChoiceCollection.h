// The choices of one tag that depend on other tags: a list of choice items, each with the
// conditions under which it applies. Not synchronised.
#pragma once

#include "core/CoreApi.h"

#include "core/IChoiceItem.h"
#include "core/ITag.h"

#include <memory>
#include <string>
#include <vector>

namespace Kelvane {

class KELCORE_API ChoiceCollection : public IChoice {
public:
    ChoiceCollection() = default;

    std::vector<std::shared_ptr<IChoiceItem>>& Choices() noexcept { return m_Choices; }
    const std::vector<std::shared_ptr<IChoiceItem>>& Choices() const noexcept { return m_Choices; }

    // The items whose conditions `currentTags` meet, in order.
    std::vector<std::shared_ptr<IChoiceItem>> ChoicesFor(const std::vector<std::shared_ptr<ITag>>& currentTags) const;

    // A header line with the number of items, then one indented line per item:
    //     ChoiceCollection (2 items)
    //       List: 1, 2 when Tag 20: 1
    //       List: 3 when Tag 20: 2
    std::string ToString() const override;

private:
    std::vector<std::shared_ptr<IChoiceItem>> m_Choices;
};

}  // namespace Kelvane
