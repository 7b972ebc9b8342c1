/*
 * Converts between a version and its dotted text. Parsing walks the text once with a pointer, and
 * each rejected input breaks out of the loop to the single throw at the end.
 */
#include "core/Version.h"

#include "core/Exceptions.h"

#include <fmt/format.h>

#include <array>
#include <charconv>

namespace Kelvane {

std::string Version::ToString() const { return fmt::format("{0}.{1}.{2}.{3}", m_Major, m_Minor, m_Build, m_Revision); }

Version Version::Parse(std::string_view text) {
    std::array<int32_t, 4> parts{};
    size_t count = 0;
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    while (true) {
        // Digits only: from_chars alone would also take a sign.
        if (count == parts.size() || position == end || *position < '0' || *position > '9') break;
        const auto [stop, error] = std::from_chars(position, end, parts[count]);
        // A part above 2147483647 gives an out-of-range error here, so it is refused instead of
        // wrapped.
        if (error != std::errc()) break;
        ++count;
        position = stop;
        if (position == end) {
            if (count >= 2) return Version(parts[0], parts[1], parts[2], parts[3]);
            break;
        }
        if (*position != '.') break;
        // In "1.2." this step reaches the end, so the next pass breaks and the text is refused.
        ++position;
    }
    throw ConversionError(fmt::format("\"{0}\" is not a version of the form major.minor[.build[.revision]]", text));
}

}  // namespace Kelvane
