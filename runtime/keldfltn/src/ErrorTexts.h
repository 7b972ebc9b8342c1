// The library's message for each result code.
#pragma once

#include <cstdint>
#include <string>

namespace keldflt {

// The message of a result code, plain or packed (its KelErrorNumber decides). A model error without
// a name of its own (-150 - n for model n, up to model 49) names its model; any other number
// without a name gives "Unknown error <number>.". Every success code (zero or positive) gives a
// success text. Thread-safe: the table is constant.
std::string ErrorText(int32_t code);

}  // namespace keldflt
