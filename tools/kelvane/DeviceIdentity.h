// A connected device as a driver names it: "vendor model serial". The vendor is the first word and
// the serial the last; the model is what stands between (it may hold spaces).
#pragma once

#include <string>

namespace Kelvane::Tools {

struct DeviceIdentity {
    std::string vendor;
    std::string model;
    std::string serial;
};

// The parts of an identity; one of fewer than three words is all model.
inline DeviceIdentity SplitIdentity(const std::string& identity) {
    const auto first = identity.find(' ');
    const auto last = identity.rfind(' ');
    if (first == std::string::npos || first == last) return {{}, identity, {}};
    return {identity.substr(0, first), identity.substr(first + 1, last - first - 1), identity.substr(last + 1)};
}

}  // namespace Kelvane::Tools
