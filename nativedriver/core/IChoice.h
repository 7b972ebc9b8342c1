// The allowed values of a tag, as a driver describes them: one choice item (IChoiceItem) or a
// collection of items that apply under different conditions (ChoiceCollection).
#pragma once

#include "core/CoreApi.h"

#include <string>

namespace Kelvane {

class KELCORE_API IChoice {
public:
    virtual ~IChoice();

    // The text for traces.
    virtual std::string ToString() const = 0;

protected:
    IChoice() = default;
    IChoice(const IChoice&) = default;
    IChoice& operator=(const IChoice&) = default;
};

}  // namespace Kelvane
