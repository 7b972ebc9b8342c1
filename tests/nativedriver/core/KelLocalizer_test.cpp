/*
 * Checks how a POSIX locale name becomes a culture name, and that the language setting can be
 * changed and read back.
 */
#include "core/KelLocalizer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace Kelvane {
namespace {

class CultureOfLocale : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(CultureOfLocale, IsTheLanguageAndRegionJoinedByADash) {
    EXPECT_EQ(KelLocalizer::CultureNameFromLocale(GetParam().first), GetParam().second);
}

// Encoding and modifier are cut off, so "de_AT.UTF-8@euro" gives "de-AT". The neutral locales "C"
// and "POSIX" give empty text, and so do malformed names such as "en US".
INSTANTIATE_TEST_SUITE_P(Locales, CultureOfLocale,
                         ::testing::Values(std::pair{"de_AT.UTF-8@euro", "de-AT"}, std::pair{"en_US", "en-US"},
                                           std::pair{"fr", "fr"}, std::pair{"sr_RS@latin", "sr-RS"}, std::pair{"C", ""},
                                           std::pair{"C.UTF-8", ""}, std::pair{"POSIX", ""}, std::pair{"", ""},
                                           std::pair{"/etc/evil", ""}, std::pair{"en US", ""}));

TEST(KelLocalizer, TheLanguageCanBeSetAndReadBack) {
    const std::string original = KelLocalizer::Language();
    KelLocalizer::SetLanguage("fr-CA");
    EXPECT_EQ(KelLocalizer::Language(), "fr-CA");
    // The setting outlives this test, so the earlier language is put back for the tests that
    // follow.
    KelLocalizer::SetLanguage(original);
    EXPECT_EQ(KelLocalizer::Language(), original);
}

}  // namespace
}  // namespace Kelvane
