// The framework's user-interface language, as a culture name such as "en-US" ("" is the neutral
// culture). Until it is set, it is the language of the process's locale environment (LC_ALL,
// LC_MESSAGES or LANG, the first that is set and not empty), read once. Thread-safe.
#pragma once

#include "core/CoreApi.h"

#include <string>
#include <string_view>

namespace Kelvane {

class KELCORE_API KelLocalizer {
public:
    KelLocalizer() = delete;

    static std::string Language();
    static void SetLanguage(std::string language);

    // The culture name of a POSIX locale name: "de_AT.UTF-8@euro" gives "de-AT"; "C", "POSIX", ""
    // and names that are no culture name give "".
    static std::string CultureNameFromLocale(std::string_view locale);
};

}  // namespace Kelvane
