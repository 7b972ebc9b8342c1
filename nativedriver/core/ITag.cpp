#include "core/ITag.h"

namespace Kelvane {

// Out of line so that the type information of every tag class refers to this library.
ITag::~ITag() = default;

}  // namespace Kelvane
