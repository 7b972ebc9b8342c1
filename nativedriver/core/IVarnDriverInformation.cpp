/*
 * Defines the description interface's virtual destructor out of line, in one place.
 */
#include "core/IVarnDriverInformation.h"

namespace Kelvane {

IVarnDriverInformation::~IVarnDriverInformation() = default;

}  // namespace Kelvane
