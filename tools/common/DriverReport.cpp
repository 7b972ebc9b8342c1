/*
 * Prints one driver's identity, supported models and tags as text, querying the driver as it goes.
 * Each tag's line joins its current value, unit and default, with its choices below on request.
 * Output is written piece by piece, so an exception from a later query leaves the earlier lines in
 * place.
 */
#include "DriverReport.h"

#include "core/IChoiceItem.h"
#include "core/Exceptions.h"
#include "core/ITag.h"

#include <keldfltn/keldfltn.h>

#include <fmt/format.h>

namespace Kelvane::Tools {

namespace {

// A null tag and one whose values give empty text both read "(none)".
std::string ValuesText(const std::shared_ptr<ITag>& tag) {
    const std::string text = tag ? tag->ValuesToText() : std::string();
    return text.empty() ? "(none)" : text;
}

}  // namespace

std::string TagUnit(Drivers::NativeDriver& driver, TagId id) {
    try {
        // Unit strings are numbered by tag: the base constant plus the tag's id.
        return driver.GetDriverString(KEL_DRV_STRING_TAG_UNIT + id.Value());
    } catch (const KelException&) {
        return {};  // the driver names no unit for it
    }
}

void WriteDriverReport(std::FILE* out, Drivers::NativeDriver& driver, const DriverReportOptions& options) {
    const auto information = driver.DriverInformation();
    fmt::print(out, "Driver {0}\n  file    {1}\n", information->Name(), information->FullPath());
    if (const auto version = information->DriverVersion()) fmt::print(out, "  version {0}\n", version->ToString());
    fmt::print(out, "  level   {0}\n", information->DriverLevel());
    for (const std::string& model : information->SupportedModels()) fmt::print(out, "  model   {0}\n", model);

    // An absent list is reported as 0 tags.
    const auto tags = driver.GetTagList().value_or(std::vector<std::shared_ptr<ITag>>{});
    fmt::print(out, "  {0} tags\n", tags.size());
    for (const std::shared_ptr<ITag>& tag : tags) {
        const TagId id = tag->TagId();
        const std::string unit = TagUnit(driver, id);
        // The unit follows only the current value: 300 with unit "dpi" and default 200 gives "=
        // 300 dpi  (default 200)".
        fmt::print(out, "  0x{0:04X} {1:<20} = {2}{3}  (default {4})\n", id, driver.GetTagName(id).value_or("?"),
                   ValuesText(tag), unit.empty() ? std::string() : " " + unit, ValuesText(driver.GetDefaultTag(id)));
        if (!options.showChoices) continue;
        if (const auto choice = driver.GetTagChoice(id)) fmt::print(out, "         {0}\n", choice->ToString());
    }
}

}  // namespace Kelvane::Tools
