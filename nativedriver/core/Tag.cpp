/*
 * Instantiates the tag template for the six types declared extern.
 */
#include "core/Tag.h"

namespace Kelvane {

template class Tag<uint8_t>;
template class Tag<int16_t>;
template class Tag<int32_t>;
template class Tag<intptr_t>;
template class Tag<std::string>;
template class Tag<Rational>;

}  // namespace Kelvane
