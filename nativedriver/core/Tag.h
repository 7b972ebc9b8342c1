// Tag<T>: a tag whose values are of type T.
//
// The framework's tags are Tag<uint8_t>, Tag<int16_t>, Tag<int32_t> (TagInt), Tag<intptr_t>,
// Tag<std::string> (TagString), Tag<Rational> and tags of 32-bit enumerations; any copyable T
// works. A class derived from Tag<T> (for example a tag that is written as one array) stays a
// Tag<T> for every reader, is told apart with dynamic_cast, and overrides Clone() to keep its type.
// Not synchronised, like every tag.
#pragma once

#include "core/CoreApi.h"

#include "core/ITag.h"
#include "core/Rational.h"
#include "core/ValueText.h"

#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace Kelvane {

namespace TagDetail {

// True for the integer and enumeration types whose whole range fits in int32_t.
template <class T>
constexpr bool FitsInt32() {
    if constexpr (std::is_enum_v<T>) {
        return FitsInt32<std::underlying_type_t<T>>();
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        return std::cmp_greater_equal(std::numeric_limits<T>::min(), std::numeric_limits<int32_t>::min()) &&
               std::cmp_less_equal(std::numeric_limits<T>::max(), std::numeric_limits<int32_t>::max());
    } else {
        return false;
    }
}

}  // namespace TagDetail

template <class T>
class KELCORE_API Tag : public ITag {
public:
    // A tag without values.
    explicit Tag(Kelvane::TagId id) : m_TagId(id) {}
    Tag(Kelvane::TagId id, T value) : m_TagId(id) { m_Values.push_back(std::move(value)); }
    Tag(Kelvane::TagId id, std::vector<T> values) : m_TagId(id), m_Values(std::move(values)) {}

    Kelvane::TagId TagId() const override { return m_TagId; }

    KelObject Value() const override { return m_Values.empty() ? KelObject{} : KelObject{m_Values.front()}; }

    std::vector<KelObject> Values() const override {
        std::vector<KelObject> values;
        values.reserve(m_Values.size());
        for (const T& value : m_Values) values.emplace_back(value);
        return values;
    }

    std::type_index ValueType() const override { return typeid(T); }
    size_t Length() const override { return m_Values.size(); }

    std::optional<int32_t> ValueAsInt32(size_t index) const override {
        if constexpr (TagDetail::FitsInt32<T>()) {
            if (index >= m_Values.size()) return std::nullopt;
            if constexpr (std::is_enum_v<T>)
                return static_cast<int32_t>(static_cast<std::underlying_type_t<T>>(m_Values[index]));
            else
                return static_cast<int32_t>(m_Values[index]);
        } else {
            return std::nullopt;
        }
    }

    bool Equals(const ITag& other) const override {
        if constexpr (std::equality_comparable<T>) {
            const auto* typed = dynamic_cast<const Tag<T>*>(&other);
            return typed != nullptr && typed->m_TagId == m_TagId && typed->m_Values == m_Values;
        } else {
            return false;
        }
    }

    std::unique_ptr<ITag> Clone() const override { return std::make_unique<Tag<T>>(*this); }

    std::string ToString() const override {
        return fmt::format("Tag {0}: {1}", m_TagId,
                           m_Values.empty() ? std::string("(none)") : ValueText::DisplayList(m_Values));
    }

    std::string ValuesToText() const override {
        std::vector<std::string> items;
        items.reserve(m_Values.size());
        for (const T& value : m_Values) items.push_back(ValueText::Format(value));
        return ValueText::JoinList(items);
    }

    void SetValuesFromText(std::string_view text) override {
        std::vector<T> values;
        for (const std::string& item : ValueText::SplitList(text)) values.push_back(ValueText::Parse<T>(item));
        m_Values = std::move(values);
    }

    // The first value, or none.
    std::optional<T> TypedValue() const { return m_Values.empty() ? std::nullopt : std::optional<T>(m_Values.front()); }
    const std::vector<T>& TypedValues() const noexcept { return m_Values; }

    void AddValue(T value) { m_Values.push_back(std::move(value)); }
    void SetTypedValues(std::vector<T> values) { m_Values = std::move(values); }

private:
    Kelvane::TagId m_TagId;
    std::vector<T> m_Values;
};

using TagInt = Tag<int32_t>;
using TagString = Tag<std::string>;

// Built once, in this library.
extern template class Tag<uint8_t>;
extern template class Tag<int16_t>;
extern template class Tag<int32_t>;
extern template class Tag<intptr_t>;
extern template class Tag<std::string>;
extern template class Tag<Rational>;

}  // namespace Kelvane
