/*
 * Instantiates the range template for the two types declared extern.
 */
#include "core/RangeChoiceItem.h"

namespace Kelvane {

template class RangeChoiceItem<int32_t>;
template class RangeChoiceItem<Rational>;

}  // namespace Kelvane
