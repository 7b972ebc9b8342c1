// TagMany<T>: a tag whose values are written to a native driver as one array message instead of
// value by value.
//
// It is a Tag<T> in every other respect (readers see a Tag<T>); only the proxy's writer looks at
// the exact class. Used with T = uint8_t, int16_t, int32_t and intptr_t. Not synchronised, like
// every tag.
#pragma once

#include "core/Tag.h"

#include <memory>

namespace Kelvane::Drivers {

template <class T>
class TagMany : public Tag<T> {
public:
    // The three constructors of Tag<T>: no values, one value, a list of values.
    using Tag<T>::Tag;

    std::unique_ptr<ITag> Clone() const override { return std::make_unique<TagMany<T>>(*this); }
};

}  // namespace Kelvane::Drivers
