// How a driver's whole tag set is saved: a caller's function that keeps one setting at a time,
// and a parameter object of the caller's that the function receives with every setting.
#pragma once

#include "core/CoreApi.h"

#include "core/KelObject.h"

#include <functional>
#include <string>

namespace Kelvane {

// Keeps the setting `tag` of `section` with the text `value`. Called on the saving thread, during
// the save; a KelException it raises ends the save with that failure.
using SaveTagFunc = std::function<void(const std::string& section, const std::string& tag, const std::string& value,
                                       const KelObject& params)>;

class KELCORE_API SaveTagParameters {
public:
    explicit SaveTagParameters(SaveTagFunc saveFunc, KelObject saveParams = {})
        : m_SaveFunc(std::move(saveFunc)), m_SaveParams(std::move(saveParams)) {}

    const SaveTagFunc& SaveFunc() const noexcept { return m_SaveFunc; }
    const KelObject& SaveParams() const noexcept { return m_SaveParams; }

private:
    SaveTagFunc m_SaveFunc;
    KelObject m_SaveParams;
};

}  // namespace Kelvane
