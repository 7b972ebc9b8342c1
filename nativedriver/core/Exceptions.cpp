#include "core/Exceptions.h"

namespace Kelvane {

// Out of line so that the type information of the family lives in this library alone.
KelException::~KelException() = default;

}  // namespace Kelvane
