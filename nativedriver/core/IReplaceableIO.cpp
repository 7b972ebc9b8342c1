#include "core/IReplaceableIO.h"

namespace Kelvane {

IReplaceableIO::~IReplaceableIO() = default;

}  // namespace Kelvane
