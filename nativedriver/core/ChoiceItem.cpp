/*
 * Compiles the ChoiceItem members once for each listed value type.
 */
#include "core/ChoiceItem.h"

namespace Kelvane {

template class ChoiceItem<int32_t>;
template class ChoiceItem<std::string>;
template class ChoiceItem<Rational>;

}  // namespace Kelvane
