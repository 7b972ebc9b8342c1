// The library's own message texts, looked up by key in the table "NativeDriver.strings" that is
// built into the library (nativedriver/resources).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelvane::Drivers {

// One embedded table: its culture ("" for the neutral texts) and its "Key=Text" lines.
struct EmbeddedStringTable {
    std::string_view culture;
    std::string_view text;
};
const std::vector<EmbeddedStringTable>& EmbeddedStringTables();

// The lookup over the embedded tables, parsed once.
class StringResourceManager {
public:
    StringResourceManager();

    // The text of `key` in `culture` ("de-AT"), its parent culture ("de") or the neutral table, in
    // that order; none when no table has the key.
    std::optional<std::string> GetString(std::string_view key, std::string_view culture) const;

private:
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> m_Tables;
};

class strings {
public:
    strings() = delete;

    // The text of `resourceId` in Culture(), or in the current user-interface culture (the
    // framework's KelLocalizer language) when no culture is set; the neutral text when the culture
    // has none; the key itself when no table knows it. Thread-safe.
    static std::string GetString(std::string_view resourceId);

    static std::optional<std::string> Culture();
    static void SetCulture(std::optional<std::string> culture);

    static const StringResourceManager& ResourceManager();

private:
    static std::mutex& CultureMutex();
    static std::optional<std::string>& CultureValue();
};

}  // namespace Kelvane::Drivers
