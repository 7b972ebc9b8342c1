// A tag: a numbered setting of a driver with a list of values of one type.
//
// Tags travel between drivers as std::shared_ptr<ITag>. A tag object is not synchronised: share
// it between threads only while nobody changes it.
#pragma once

#include "core/CoreApi.h"

#include "core/KelObject.h"
#include "core/TagId.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace Kelvane {

class KELCORE_API ITag {
public:
    virtual ~ITag();

    virtual Kelvane::TagId TagId() const = 0;
    // The first value, or an empty KelObject when the tag has none.
    virtual KelObject Value() const = 0;
    virtual std::vector<KelObject> Values() const = 0;
    // The type of the values (also for a tag without values).
    virtual std::type_index ValueType() const = 0;
    // The number of values.
    virtual size_t Length() const = 0;

    // Value `index` as a 32-bit integer when the value type is an integer or enumeration type whose
    // whole range fits in int32_t (int8_t to int32_t, uint8_t, uint16_t, enumerations over those).
    // Wider types (uint32_t, int64_t, intptr_t) and non-integer types give none, whatever the value,
    // and so does an index past the last value.
    virtual std::optional<int32_t> ValueAsInt32(size_t index) const = 0;

    // Same id, same value type and equal values; the class of the tag is not compared.
    virtual bool Equals(const ITag& other) const = 0;

    // A copy of the same dynamic type; classes derived from a tag class override it.
    virtual std::unique_ptr<ITag> Clone() const = 0;

    // The text for traces, e.g. "Tag 257: 300" or "Tag 4104: \"abc\"".
    virtual std::string ToString() const = 0;

    // The values as one text (ValueText::JoinList of their plain texts), as a driver's tag set is
    // saved; and the inverse, which replaces the values. Throws ConversionError for a text that
    // does not hold values of this tag's type; the values are then unchanged.
    virtual std::string ValuesToText() const = 0;
    virtual void SetValuesFromText(std::string_view text) = 0;

protected:
    ITag() = default;
    ITag(const ITag&) = default;
    ITag& operator=(const ITag&) = default;
};

}  // namespace Kelvane
