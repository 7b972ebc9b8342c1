// Conversion between the 8-bit native text of this platform (UTF-8) and UTF-16.
// The one place where text changes encoding.
#pragma once

#include <string>
#include <string_view>

namespace kelplatform {

// UTF-8 to UTF-16. Malformed sequences become U+FFFD; never throws for bad input.
std::u16string ToUtf16(std::string_view utf8);

// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD; never throws for bad input.
std::string ToUtf8(std::u16string_view utf16);

// Copies `text` into a buffer of `size` units (terminator included), cutting it at a character
// boundary when it is too long; nothing is written when size <= 0. Returns the units written
// without the terminator.
int CopyToBuffer(std::u16string_view text, char16_t* buffer, int size);
int CopyToBuffer(std::string_view text, char* buffer, int size);

}  // namespace kelplatform
