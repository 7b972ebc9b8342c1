// The text form of tag values in a saved tag set: integers in decimal and rationals as "n/d",
// several values separated by ",", text as it is up to its first NUL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <keldfltn/keldfltn.h>

namespace keldflt {

std::string FormatIntegers(const std::vector<intptr_t>& values);
std::string FormatRationals(const std::vector<RAT>& values);
// Stored text bytes (terminator included) as the text they hold.
std::string FormatText(const std::string& bytes);

// The values of a text made by the formatters; spaces around a value are allowed. The empty text
// holds no value. None for anything else: a value that is not a number or does not fit, an empty
// value between separators, or more than KEL_TAG_MAX_VALUES values. Whether a value is acceptable
// (a zero denominator, for one) is the driver's decision.
std::optional<std::vector<intptr_t>> ParseIntegers(std::string_view text);
std::optional<std::vector<RAT>> ParseRationals(std::string_view text);

}  // namespace keldflt
