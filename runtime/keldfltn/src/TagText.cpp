/*
 * Turns vectors of tag values into comma-separated text and reads such text back. The two list
 * formatters hand a per-value lambda to one join loop, and the two parsers hand a per-value
 * function to one list loop, so separators, surrounding spaces and the value limit are handled in
 * one place. A parser gives back either the whole list or no result.
 */
#include "TagText.h"

#include <charconv>
#include <cstring>

namespace keldflt {
namespace {

constexpr char kSeparator = ',';

template <class T, class Format>
std::string Join(const std::vector<T>& values, Format&& format) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) text += kSeparator;
        text += format(values[i]);
    }
    return text;
}

std::string_view Trimmed(std::string_view text) {
    // Strips spaces but not tabs or line breaks. In "  7 " the first and last other character are
    // both at 2, so one character is kept.
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A whole decimal number of type T, nothing before or after it.
template <class T>
std::optional<T> ParseNumber(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Overflow and empty text set `error`; a rest such as the x of "12x" leaves `stop` short of
    // `end`.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Splits `text` at the separators and parses each piece with `parse`.
template <class T, class Parse>
std::optional<std::vector<T>> ParseList(std::string_view text, Parse&& parse) {
    std::vector<T> values;
    if (Trimmed(text).empty()) return values;
    while (true) {
        // Tested before each piece is parsed, so exactly KEL_TAG_MAX_VALUES values pass and one
        // more fails.
        if (values.size() == KEL_TAG_MAX_VALUES) return std::nullopt;
        const auto separator = text.find(kSeparator);
        const auto value = parse(Trimmed(text.substr(0, separator)));
        if (!value) return std::nullopt;
        values.push_back(*value);
        if (separator == std::string_view::npos) return values;
        // After "1," this leaves empty text, which the next round hands to `parse`: a trailing
        // separator is refused, not ignored.
        text.remove_prefix(separator + 1);
    }
}

std::optional<RAT> ParseRational(std::string_view text) {
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // The cut is at the first slash, so "1/2/3" leaves "2/3" as denominator, which is no whole
    // number.
    const auto numerator = ParseNumber<int32_t>(Trimmed(text.substr(0, slash)));
    const auto denominator = ParseNumber<int32_t>(Trimmed(text.substr(slash + 1)));
    if (!numerator || !denominator) return std::nullopt;
    return RAT{*numerator, *denominator};
}

}  // namespace

std::string FormatIntegers(const std::vector<intptr_t>& values) {
    return Join(values, [](intptr_t value) { return std::to_string(value); });
}

std::string FormatRationals(const std::vector<RAT>& values) {
    return Join(values, [](const RAT& value) {
        return std::to_string(value.numerator) + "/" + std::to_string(value.denominator);
    });
}

std::string FormatText(const std::string& bytes) {
    return std::string(bytes.data(), strnlen(bytes.data(), bytes.size()));
}

std::optional<std::vector<intptr_t>> ParseIntegers(std::string_view text) {
    return ParseList<intptr_t>(text, [](std::string_view value) { return ParseNumber<intptr_t>(value); });
}

std::optional<std::vector<RAT>> ParseRationals(std::string_view text) { return ParseList<RAT>(text, ParseRational); }

}  // namespace keldflt
