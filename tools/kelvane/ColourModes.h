// The words of the colour modes, one vocabulary for scan --mode and render --mode: each mode in its
// British and its American spelling, and bilevel also as the scanners' "lineart".
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace Kelvane::Tools {

enum class ColourMode { Bilevel, Grey4, Grey, Colour };

// The mode that `word` names; none for a word that names no mode.
inline std::optional<ColourMode> ColourModeNamed(std::string_view word) {
    struct Spelling {
        std::string_view word;
        ColourMode mode;
    };
    static constexpr std::array<Spelling, 8> kSpellings = {{
        {"lineart", ColourMode::Bilevel},
        {"bilevel", ColourMode::Bilevel},
        {"gray4", ColourMode::Grey4},
        {"grey4", ColourMode::Grey4},
        {"gray", ColourMode::Grey},
        {"grey", ColourMode::Grey},
        {"color", ColourMode::Colour},
        {"colour", ColourMode::Colour},
    }};
    for (const Spelling& spelling : kSpellings)
        if (spelling.word == word) return spelling.mode;
    return std::nullopt;
}

}  // namespace Kelvane::Tools
