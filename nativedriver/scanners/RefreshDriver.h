// The caller's progress callback of a scanner-list refresh.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Kelvane::Drivers {

// Called for each driver built into a list with its file and the progress in percent (0..100),
// and once more at the end with "" and 100. Answering false cancels the refresh.
using RefreshDriver = std::function<bool(const std::string& driverPath, int32_t progressPercentage)>;

}  // namespace Kelvane::Drivers
