// A four-part version number: major, minor, build and revision. Ordered part by part.
#pragma once

#include "core/CoreApi.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace Kelvane {

class KELCORE_API Version {
public:
    constexpr Version() noexcept = default;
    constexpr Version(int32_t major, int32_t minor, int32_t build = 0, int32_t revision = 0) noexcept
        : m_Major(major), m_Minor(minor), m_Build(build), m_Revision(revision) {}

    constexpr int32_t Major() const noexcept { return m_Major; }
    constexpr int32_t Minor() const noexcept { return m_Minor; }
    constexpr int32_t Build() const noexcept { return m_Build; }
    constexpr int32_t Revision() const noexcept { return m_Revision; }

    // "1.2.3.4".
    std::string ToString() const;
    // Reads "major.minor", "major.minor.build" or "major.minor.build.revision" with parts of
    // decimal digits (missing parts are 0). Throws ConversionError for any other text.
    static Version Parse(std::string_view text);

    friend constexpr bool operator==(const Version&, const Version&) noexcept = default;
    friend constexpr auto operator<=>(const Version&, const Version&) noexcept = default;

private:
    int32_t m_Major = 0;
    int32_t m_Minor = 0;
    int32_t m_Build = 0;
    int32_t m_Revision = 0;
};

}  // namespace Kelvane
