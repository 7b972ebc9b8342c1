/*
 * Turns option texts into driver tag values and back into readable messages. The constructor
 * indexes the driver's tags by name once, and the other methods go through that index to reach the
 * driver, asking it afresh for values and choices at each call. Setting a value runs in a fixed
 * order: find the tag, parse the text into a clone, compare it with the driver's choice, then hand
 * it to the driver. A failure at any of these steps becomes a UsageError that starts with the
 * option's name.
 */
#include "ScanSettings.h"

#include "Tool.h"
#include "core/ChoiceItem.h"
#include "core/Exceptions.h"
#include "core/ITag.h"
#include "core/Tag.h"
#include "core/Rational.h"
#include "core/RangeChoiceItem.h"
#include "core/ValueText.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>

namespace Kelvane::Tools {

namespace {

std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char may hold for non-ASCII bytes.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// True when `choice` allows the one value of `tag`; a choice the tool cannot read allows it, and
// the driver has the last word when the tag is set.
bool ChoiceAllows(const IChoiceItem& choice, const ITag& tag) {
    // Only single values are compared; an empty or multi-valued tag goes on to the driver
    // unchecked.
    if (tag.Length() != 1) return true;
    if (const auto* range = dynamic_cast<const RangeChoiceItem<int32_t>*>(&choice)) {
        const std::optional<int32_t> value = tag.ValueAsInt32(0);
        if (!value) return true;
        // Steps count from the minimum, not from zero: with minimum 5 and step 10, 25 gives offset
        // 20 and passes, while 20 gives 15 and fails. The 64-bit subtraction keeps a wide range,
        // such as -2000000000 to 2000000000, from overflowing.
        const int64_t offset = int64_t{*value} - range->Minimum();
        return *value >= range->Minimum() && *value <= range->Maximum() &&
               (range->Step() <= 1 || offset % range->Step() == 0);
    }
    if (dynamic_cast<const RangeChoiceItem<Rational>*>(&choice) != nullptr) return true;
    // Comparing texts lets a tag and its choice hold different integer types: an int32_t 300
    // matches a uint16_t 300.
    const std::string text = ValueTextOf(tag.Value());
    const std::vector<KelObject> values = choice.Values();
    return std::any_of(values.begin(), values.end(),
                       [&](const KelObject& allowed) { return ValueTextOf(allowed) == text; });
}

}  // namespace

std::string ValueTextOf(const KelObject& value) {
    // The pointer form of any_cast gives null unless the stored type matches exactly, with no
    // conversion between integer widths, so each type needs its own line.
    if (const auto* text = std::any_cast<std::string>(&value)) return *text;
    if (const auto* number = std::any_cast<int32_t>(&value)) return ValueText::Format(*number);
    if (const auto* rational = std::any_cast<Rational>(&value)) return ValueText::Format(*rational);
    if (const auto* byte = std::any_cast<uint8_t>(&value)) return ValueText::Format(*byte);
    if (const auto* word = std::any_cast<uint16_t>(&value)) return ValueText::Format(*word);
    if (const auto* shortNumber = std::any_cast<int16_t>(&value)) return ValueText::Format(*shortNumber);
    if (const auto* longNumber = std::any_cast<uint32_t>(&value)) return ValueText::Format(*longNumber);
    return "?";
}

std::string AllowedText(const IChoiceItem& choice) {
    if (const auto* range = dynamic_cast<const RangeChoiceItem<int32_t>*>(&choice)) {
        if (range->Step() <= 1) return fmt::format("{0} to {1}", range->Minimum(), range->Maximum());
        return fmt::format("{0} to {1} step {2}", range->Minimum(), range->Maximum(), range->Step());
    }
    if (const auto* range = dynamic_cast<const RangeChoiceItem<Rational>*>(&choice))
        return fmt::format("{0} to {1} step {2}", range->Minimum().ToString(), range->Maximum().ToString(),
                           range->Step().ToString());
    std::vector<std::string> texts;
    for (const KelObject& value : choice.Values()) texts.push_back(ValueTextOf(value));
    return texts.empty() ? std::string("none") : fmt::format("{0}", fmt::join(texts, ", "));
}

// Keeps a reference, so the driver must outlive this object. Tags without a name are left out and
// cannot be found here.
DriverTags::DriverTags(Drivers::NativeDriver& driver) : m_Driver(driver) {
    for (const std::shared_ptr<ITag>& tag : driver.GetTagList().value_or(std::vector<std::shared_ptr<ITag>>{})) {
        const std::optional<std::string> name = driver.GetTagName(tag->TagId());
        if (!name || name->empty()) continue;
        m_Names.push_back(*name);
        // emplace keeps the first entry for a key. If "Source" comes before "source", both stay in
        // the exact map, but the lower-case key leads to "Source".
        m_ByName.emplace(*name, tag->TagId());
        m_ByLowerName.emplace(Lower(*name), tag->TagId());
    }
}

std::optional<TagId> DriverTags::Find(const std::string& name) const {
    if (const auto exact = m_ByName.find(name); exact != m_ByName.end()) return exact->second;
    const auto found = m_ByLowerName.find(Lower(name));
    if (found == m_ByLowerName.end()) return std::nullopt;
    return found->second;
}

TagId DriverTags::Require(const std::string& name, const std::string& option) const {
    if (const auto id = Find(name)) return *id;
    throw UsageError(
        fmt::format("{0}: the driver {1} has no {2} tag", option, m_Driver.DriverInformation()->Name(), name));
}

void DriverTags::Set(const std::string& name, const std::string& text, const std::string& option) {
    const TagId id = Require(name, option);
    const std::shared_ptr<ITag> current = m_Driver.GetTag(id);
    if (!current) throw UsageError(fmt::format("{0}: the driver cannot read its {1} tag", option, name));
    // Parsing into a clone keeps the tag's type and leaves the object from GetTag unchanged when
    // the text is rejected.
    std::shared_ptr<ITag> wanted = current->Clone();
    try {
        wanted->SetValuesFromText(text);
    } catch (const ConversionError& e) {
        throw UsageError(fmt::format("{0}: {1} is no value of {2}: {3}", option, text, name, e.what()));
    }
    if (const std::unique_ptr<IChoiceItem> choice = m_Driver.GetTagChoice(id);
        choice && !ChoiceAllows(*choice, *wanted))
        throw UsageError(fmt::format("{0}: allowed {1}", option, AllowedText(*choice)));
    // The driver can still refuse a value that passed above, for instance one in a rational range,
    // which ChoiceAllows does not examine.
    try {
        m_Driver.SetTag(wanted);
    } catch (const KelException& e) {
        throw UsageError(fmt::format("{0}: refused by the driver: {1} (error {2})", option,
                                     e.DriverDescription().value_or(e.Message()), e.ErrCode()));
    }
}

std::optional<int32_t> DriverTags::IntValue(const std::string& name) const {
    const auto id = Find(name);
    if (!id) return std::nullopt;
    const std::shared_ptr<ITag> tag = m_Driver.GetTag(*id);
    // Reads the first value only.
    return tag ? tag->ValueAsInt32(0) : std::nullopt;
}

std::unique_ptr<IChoiceItem> DriverTags::Choice(const std::string& name) const {
    const auto id = Find(name);
    return id ? m_Driver.GetTagChoice(*id) : nullptr;
}

bool DriverTags::Allows(const std::string& name, int32_t value) const {
    const std::unique_ptr<IChoiceItem> choice = Choice(name);
    const auto id = Find(name);
    // Without a choice the answer depends on the tag alone: true when it exists, false for an
    // unknown name.
    if (!choice || !id) return id.has_value();
    // The probe is only compared, never sent to the driver, so asking changes no setting.
    Tag<int32_t> probe(*id, value);
    return ChoiceAllows(*choice, probe);
}

}  // namespace Kelvane::Tools
