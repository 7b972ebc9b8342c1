// UTF-8 and UTF-16 text: the library keeps text as UTF-8 and converts at the entries that take or
// give UTF-16. Malformed input becomes U+FFFD, never a failure.
#pragma once

#include <string>
#include <string_view>

namespace keltiff {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
bool IsPlainAscii(std::string_view text) noexcept;

}  // namespace keltiff
