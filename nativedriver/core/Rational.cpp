/*
 * Converts rationals to and from text and a packed 32-bit form, and to double, without reducing
 * the fraction.
 */
#include "core/Rational.h"

#include "core/Exceptions.h"

#include <fmt/format.h>

#include <charconv>

namespace Kelvane {

namespace {

// The whole of `text` as one decimal int32, or throws.
int32_t ParseInt32(std::string_view text, std::string_view whole) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars takes no leading space or '+' and reports overflow as an error, but it accepts a
    // valid prefix, so "12x" is caught only by the end check.
    if (text.empty() || error != std::errc() || stop != end)
        throw ConversionError(fmt::format("\"{0}\" is not a rational of the form n/d", whole));
    return value;
}

}  // namespace

double Rational::ToDouble() const noexcept {
    return static_cast<double>(m_Numerator) / static_cast<double>(m_Denominator);
}

std::string Rational::ToString() const { return fmt::format("{0}/{1}", m_Numerator, m_Denominator); }

Rational Rational::Parse(std::string_view text) {
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        throw ConversionError(fmt::format("\"{0}\" is not a rational of the form n/d", text));
    // The split is at the first slash, so "1/2/3" leaves "2/3" as denominator, which ParseInt32
    // rejects.
    return Rational(ParseInt32(text.substr(0, slash), text), ParseInt32(text.substr(slash + 1), text));
}

int32_t Rational::RationalToPackInt(Rational value) noexcept {
    const uint32_t low = static_cast<uint32_t>(value.m_Numerator) & 0xFFFFu;
    const uint32_t high = static_cast<uint32_t>(value.m_Denominator) & 0xFFFFu;
    // For 3/2 this gives (2 << 16) | 3 = 131075.
    return static_cast<int32_t>((high << 16) | low);
}

Rational Rational::PackIntToRational(int32_t packed) noexcept {
    // Unsigned, so the shift brings in zeros: -1 unpacks as 65535/65535.
    const uint32_t bits = static_cast<uint32_t>(packed);
    return Rational(static_cast<int32_t>(bits & 0xFFFFu), static_cast<int32_t>(bits >> 16));
}

}  // namespace Kelvane
