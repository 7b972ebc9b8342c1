// RangeChoiceItem<T>: the allowed values of a tag as a range, minimum to maximum in steps.
//
// IntRangeChoiceItem and RationalRangeChoiceItem are its two forms. The constructor takes the
// bounds in the order in which the driver-chain library reads a range: the values at its range
// indexes 0xFFFF (minimum), 0xFFFE (step) and 0xFFFD (maximum).
#pragma once

#include "core/CoreApi.h"

#include "core/IChoiceItem.h"
#include "core/Rational.h"
#include "core/ValueText.h"

#include <cstdint>
#include <typeinfo>

namespace Kelvane {

template <class T>
class KELCORE_API RangeChoiceItem : public IChoiceItem {
public:
    RangeChoiceItem(T minimum, T step, T maximum)
        : m_Minimum(std::move(minimum)), m_Step(std::move(step)), m_Maximum(std::move(maximum)) {}

    const T& Minimum() const noexcept { return m_Minimum; }
    const T& Step() const noexcept { return m_Step; }
    const T& Maximum() const noexcept { return m_Maximum; }

    // Minimum, step and maximum, in the constructor's order.
    std::vector<KelObject> Values() const override { return {m_Minimum, m_Step, m_Maximum}; }
    std::type_index ValueType() const override { return typeid(T); }

    // "Range: 100 to 600 step 50", then the conditions.
    std::string ToString() const override {
        return TextWithConditions(fmt::format("Range: {0} to {1} step {2}", ValueText::Display(m_Minimum),
                                              ValueText::Display(m_Maximum), ValueText::Display(m_Step)));
    }

private:
    T m_Minimum;
    T m_Step;
    T m_Maximum;
};

using IntRangeChoiceItem = RangeChoiceItem<int32_t>;
using RationalRangeChoiceItem = RangeChoiceItem<Rational>;

extern template class RangeChoiceItem<int32_t>;
extern template class RangeChoiceItem<Rational>;

}  // namespace Kelvane
