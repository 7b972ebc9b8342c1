/*
 * Builds the named information object and copies it for holders of the interface.
 */
#include "core/BaseDriverInformation.h"

namespace Kelvane {

BaseDriverInformation::BaseDriverInformation(std::string name) : m_Name(std::move(name)) {}

// Copies as BaseDriverInformation, so a derived class needs its own override to keep its added
// members.
std::unique_ptr<IVarnDriverInformation> BaseDriverInformation::Clone() const {
    return std::make_unique<BaseDriverInformation>(*this);
}

}  // namespace Kelvane
