// How a driver's whole tag set is restored: a caller's function that supplies the stored text of
// one setting at a time, and a parameter object of the caller's that it receives with every call.
#pragma once

#include "core/CoreApi.h"

#include "core/KelObject.h"

#include <functional>
#include <optional>
#include <string>

namespace Kelvane {

// Supplies the stored text of the setting `tag` of `section`. On entry `value` holds the driver's
// current text; the function sets it to the text to load, or leaves it to keep the current value
// (none counts as empty text). `defaultValue` is the driver's default. Called on the restoring
// thread, during the restore; a KelException it raises ends the restore with that failure.
using LoadTagFunc =
    std::function<void(const std::string& section, const std::string& tag, const std::string& defaultValue,
                       std::optional<std::string>& value, const KelObject& params)>;

class KELCORE_API LoadTagParameters {
public:
    explicit LoadTagParameters(LoadTagFunc loadFunc, KelObject loadParams = {})
        : m_LoadFunc(std::move(loadFunc)), m_LoadParams(std::move(loadParams)) {}

    const LoadTagFunc& LoadFunc() const noexcept { return m_LoadFunc; }
    const KelObject& LoadParams() const noexcept { return m_LoadParams; }

private:
    LoadTagFunc m_LoadFunc;
    KelObject m_LoadParams;
};

}  // namespace Kelvane
