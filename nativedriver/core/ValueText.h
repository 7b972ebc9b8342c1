// Text forms of tag and choice values.
//
// One place that turns the value types of tags and choices into text and back: integers (in
// decimal; 8-bit ones as numbers, never as characters), enumerations (as their number), text,
// Rational ("n/d"), TagId and every other type that fmt can format. Used for the trace texts of
// tags and choices and for the text that a driver's tag set is saved as.
#pragma once

#include "core/CoreApi.h"

#include "core/Exceptions.h"
#include "core/Rational.h"
#include "core/TagId.h"

#include <fmt/format.h>

#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Kelvane::ValueText {

// The plain text of one value. A type without a text form gives "?".
template <class T>
std::string Format(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (std::is_same_v<T, Rational>) {
        return value.ToString();
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_enum_v<T>) {
        return Format(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return fmt::format("{0}", static_cast<long long>(value));
    } else if constexpr (std::is_integral_v<T>) {
        return fmt::format("{0}", static_cast<unsigned long long>(value));
    } else if constexpr (fmt::is_formattable<T>::value) {
        return fmt::format("{0}", value);
    } else {
        return "?";
    }
}

// The text of one value for a trace: as Format, with text in double quotes.
template <class T>
std::string Display(const T& value) {
    if constexpr (std::is_same_v<T, std::string>)
        return fmt::format("\"{0}\"", value);
    else
        return Format(value);
}

// Reads one value from its plain text (the inverse of Format). Throws ConversionError when the
// text is not a value of T or T has no text form.
template <class T>
T Parse(std::string_view text) {
    if constexpr (std::is_same_v<T, std::string>) {
        return std::string(text);
    } else if constexpr (std::is_same_v<T, Rational>) {
        return Rational::Parse(text);
    } else if constexpr (std::is_same_v<T, TagId>) {
        return TagId(Parse<int32_t>(text));
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<T>(Parse<std::underlying_type_t<T>>(text));
    } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        T value{};
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        if (text.empty() || error != std::errc() || stop != end)
            throw ConversionError(fmt::format("\"{0}\" is not a value of the expected integer type", text));
        return value;
    } else {
        throw ConversionError("values of this type have no text form");
    }
}

// A list of value texts as one text: the items separated by ',', with ',' and '\' inside an item
// escaped by '\'. The empty list and a list of one empty item both give "".
KELCORE_API std::string JoinList(const std::vector<std::string>& items);
// The inverse of JoinList; "" gives the empty list. A trailing lone '\' is kept as it stands.
KELCORE_API std::vector<std::string> SplitList(std::string_view text);

// The values of a list in their display text, separated by ", ".
template <class T>
std::string DisplayList(const std::vector<T>& values) {
    std::string text;
    for (const T& value : values) {
        if (!text.empty()) text += ", ";
        text += Display(value);
    }
    return text;
}

}  // namespace Kelvane::ValueText
