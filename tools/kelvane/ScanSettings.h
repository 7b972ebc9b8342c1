// A driver's tags by the names the driver gives them, each value checked against the driver's own
// choices before it is set, so that a refused value is reported with the option that asked for it
// and the values the driver allows ("--resolution 123: allowed 75, 100, 150, 200, 300").
#pragma once

#include "core/IChoiceItem.h"
#include "core/KelObject.h"
#include "core/TagId.h"
#include "proxy/NativeDriver.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Kelvane::Tools {

// The plain text of a tag or choice value (a number, a text, a rational).
std::string ValueTextOf(const KelObject& value);
// The allowed values of a choice as one line: "75, 100, 150", "0 to 50" or "0 to 50 step 2".
std::string AllowedText(const IChoiceItem& choice);

class DriverTags {
public:
    // Reads the names of the initialised `driver`'s tags.
    explicit DriverTags(Drivers::NativeDriver& driver);

    // The tag of this name: the one of exactly this name, else one whose name differs in letter case
    // only (a SANE device's "source" beside the scanner tag "Source").
    std::optional<TagId> Find(const std::string& name) const;
    // The tag of this name; a UsageError naming `option` when the driver has none.
    TagId Require(const std::string& name, const std::string& option) const;
    // The names, in the driver's order.
    const std::vector<std::string>& Names() const noexcept { return m_Names; }

    // Sets the tag `name` to the value `text`, read as the tag's type. A text that is no value of
    // that type, one outside the driver's choice, or one the driver refuses is a UsageError that
    // begins with `option`.
    void Set(const std::string& name, const std::string& text, const std::string& option);
    // The current integer value of the tag; none when it has none.
    std::optional<int32_t> IntValue(const std::string& name) const;
    // The current choice of the tag; null when it has none.
    std::unique_ptr<IChoiceItem> Choice(const std::string& name) const;
    // True when the tag's choice allows the integer `value` (a tag without a choice allows it).
    bool Allows(const std::string& name, int32_t value) const;

    Drivers::NativeDriver& Driver() noexcept { return m_Driver; }

private:
    Drivers::NativeDriver& m_Driver;
    std::vector<std::string> m_Names;
    std::map<std::string, TagId> m_ByName;
    std::map<std::string, TagId> m_ByLowerName;
};

}  // namespace Kelvane::Tools
