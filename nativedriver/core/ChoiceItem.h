// ChoiceItem<T>: a list of allowed values of type T, in the driver's order.
#pragma once

#include "core/CoreApi.h"

#include "core/IChoiceItem.h"
#include "core/Rational.h"
#include "core/ValueText.h"

#include <cstdint>
#include <string>
#include <typeinfo>

namespace Kelvane {

// Keeps the values as T and converts them only when they are read through the untyped IChoiceItem
// interface.
template <class T>
class KELCORE_API ChoiceItem : public IChoiceItem {
public:
    ChoiceItem() = default;
    explicit ChoiceItem(std::vector<T> values) : m_Values(std::move(values)) {}

    std::vector<KelObject> Values() const override {
        // Builds a new list on each call, so changing the result leaves m_Values as it was.
        std::vector<KelObject> values;
        values.reserve(m_Values.size());
        for (const T& value : m_Values) values.emplace_back(value);
        return values;
    }
    std::type_index ValueType() const override { return typeid(T); }

    const std::vector<T>& TypedValues() const noexcept { return m_Values; }
    void AddValue(T value) { m_Values.push_back(std::move(value)); }

    // "List: -1, 300", then the conditions.
    std::string ToString() const override {
        // An empty list prints "List: (none)" ahead of the conditions.
        return TextWithConditions("List: " +
                                  (m_Values.empty() ? std::string("(none)") : ValueText::DisplayList(m_Values)));
    }

private:
    std::vector<T> m_Values;
};

// These declarations stop including files from instantiating the class themselves; each needs its
// matching definition in ChoiceItem.cpp, or linking fails.
extern template class ChoiceItem<int32_t>;
extern template class ChoiceItem<std::string>;
extern template class ChoiceItem<Rational>;

}  // namespace Kelvane
