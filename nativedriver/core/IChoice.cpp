#include "core/IChoice.h"

namespace Kelvane {

IChoice::~IChoice() = default;

}  // namespace Kelvane
