/*
 * Holds the interface language behind a mutex and derives its first value from the locale
 * environment.
 */
#include "core/KelLocalizer.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace Kelvane {

namespace {

std::string LanguageOfEnvironment() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // The first variable with a value ends the search even if it yields "": with LC_ALL=C,
        // LANG is not consulted.
        if (value != nullptr && *value != '\0') return KelLocalizer::CultureNameFromLocale(value);
    }
    return {};
}

struct LanguageState {
    std::mutex mutex;
    std::string language = LanguageOfEnvironment();
};

// The environment is read when this first runs, so later changes to the variables have no effect.
LanguageState& State() {
    static LanguageState state;
    return state;
}

}  // namespace

std::string KelLocalizer::Language() {
    LanguageState& state = State();
    std::lock_guard lock(state.mutex);
    return state.language;
}

void KelLocalizer::SetLanguage(std::string language) {
    LanguageState& state = State();
    std::lock_guard lock(state.mutex);
    state.language = std::move(language);
}

std::string KelLocalizer::CultureNameFromLocale(std::string_view locale) {
    // Cuts at the first '.' or '@', whichever comes first; without either, the whole name is kept.
    std::string name(locale.substr(0, locale.find_first_of(".@")));
    if (name == "C" || name == "POSIX") return {};
    std::replace(name.begin(), name.end(), '_', '-');
    // Explicit ASCII ranges keep the test independent of the C locale, unlike std::isalnum.
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
    return plain ? name : std::string();
}

}  // namespace Kelvane
