/*
 * Defines the driver interface's virtual destructor out of line, in one place.
 */
#include "core/IVarnDriver.h"

namespace Kelvane {

IVarnDriver::~IVarnDriver() = default;

}  // namespace Kelvane
