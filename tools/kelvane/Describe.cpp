/*
 * Loads one native driver by name and describes it, either as a text report or as one JSON object.
 * DescribeDriver runs the steps in a fixed order: load the module, initialize it, choose a device
 * if one was asked for, then read and write. The device comes before the output because both forms
 * read the tags from the same driver object. The JSON form is built here, tag by tag, while the
 * text form leaves most of its work to WriteDriverReport and adds the driver's kind.
 */
#include "Describe.h"

#include "DriverReport.h"
#include "Json.h"
#include "Scan.h"
#include "ScanSettings.h"
#include "core/ChoiceItem.h"
#include "core/Exceptions.h"
#include "core/ITag.h"
#include "core/RangeChoiceItem.h"
#include "proxy/NativeDriver.h"

#include <fmt/format.h>

namespace Kelvane::Tools {

namespace {

// With no default label, a compiler can warn when a new enumerator has no case; None and values
// outside the enum reach the final return.
const char* KindName(DriverType type) {
    switch (type) {
        case DriverType::Standard: return "standard";
        case DriverType::Extended: return "extended";
        case DriverType::None: break;
    }
    return "none";
}

// How the kind shown above comes from the driver's record: the names are shown without their mark.
constexpr const char* kModelMarkers =
    "The kind comes from the mark before each model name in the driver's record (the names above are\n"
    "shown without it): '+' or '|' marks an extended model, '~' or no mark a standard one, any other\n"
    "sign a model of no kind.\n";

// The concrete type of the choice decides the form: whole numbers stay JSON numbers, anything else
// becomes text.
void WriteChoice(JsonWriter& json, const IChoiceItem& choice) {
    json.BeginObject();
    if (const auto* range = dynamic_cast<const RangeChoiceItem<int32_t>*>(&choice)) {
        json.Key("kind").Text("range");
        json.Key("minimum").Number(range->Minimum());
        json.Key("maximum").Number(range->Maximum());
        json.Key("step").Number(range->Step());
    } else if (const auto* numbers = dynamic_cast<const ChoiceItem<int32_t>*>(&choice)) {
        json.Key("kind").Text("list");
        json.Key("values").BeginArray();
        for (const int32_t value : numbers->TypedValues()) json.Number(value);
        json.EndArray();
    } else {
        // A Rational range is called "range" too, but carries "values" instead of minimum, maximum
        // and step, so a reader of the JSON must look at the keys and not at the kind alone.
        json.Key("kind").Text(dynamic_cast<const RangeChoiceItem<Rational>*>(&choice) != nullptr ? "range" : "list");
        json.Key("values").BeginArray();
        for (const KelObject& value : choice.Values()) json.Text(ValueTextOf(value));
        json.EndArray();
    }
    json.Key("text").Text(AllowedText(choice));
    json.EndObject();
}

// No tag gives no text, which OptionalText turns into null; that is how a tag without a default is
// shown.
std::optional<std::string> ValuesOf(const std::shared_ptr<ITag>& tag) {
    if (!tag) return std::nullopt;
    return tag->ValuesToText();
}

void WriteJson(std::FILE* out, Drivers::NativeDriver& driver, const DescribeOptions& options) {
    const auto information = driver.DriverInformation();
    JsonWriter json(out);
    json.BeginObject();
    json.Key("name").Text(information->Name());
    json.Key("file").Text(information->FullPath());
    if (const auto version = information->DriverVersion())
        json.Key("version").Text(version->ToString());
    else
        json.Key("version").Null();
    json.Key("level").Number(information->DriverLevel());
    json.Key("kind").Text(KindName(information->DriverType()));
    json.Key("models").Texts(information->SupportedModels());
    json.Key("tags").BeginArray();
    // A driver without a tag list gives an empty array, so the "tags" key is there in either case.
    for (const std::shared_ptr<ITag>& tag : driver.GetTagList().value_or(std::vector<std::shared_ptr<ITag>>{})) {
        const TagId id = tag->TagId();
        json.BeginObject();
        json.Key("id").Number(id.Value());
        json.Key("name").OptionalText(driver.GetTagName(id));
        json.Key("value").OptionalText(ValuesOf(tag));
        json.Key("default").OptionalText(ValuesOf(driver.GetDefaultTag(id)));
        // Unlike the default, an empty unit leaves its key out altogether.
        if (const std::string unit = TagUnit(driver, id); !unit.empty()) json.Key("unit").Text(unit);
        if (options.showChoices) {
            // The key is written before the lookup, so null means that the tag has no choice,
            // while an absent key means that choices were not asked for.
            json.Key("choice");
            if (const auto choice = driver.GetTagChoice(id))
                WriteChoice(json, *choice);
            else
                json.Null();
        }
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}

}  // namespace

void DescribeDriver(std::FILE* out, const std::string& driverName, const DescribeOptions& options) {
    std::shared_ptr<Drivers::NativeDriver> driver;
    try {
        driver = std::make_shared<Drivers::NativeDriver>(driverName);
    } catch (const KelException& e) {
        // Any module of the driver directory can be described; a name that none has is the user's
        // slip, answered as scan --driver answers it.
        if (e.ErrCode() != KEL_ERR_NOTFOUND) throw;
        throw NoSuchDriver("DRIVER", driverName);
    }
    driver->Initialize(KelObject());
    if (options.device) {
        DriverTags tags(*driver);
        ChooseDevice(tags, *options.device);
    }
    if (options.json) {
        WriteJson(out, *driver, options);
        return;
    }
    WriteDriverReport(out, *driver, {.showChoices = options.showChoices});
    fmt::print(out, "  kind    {0}\n\n{1}", KindName(driver->DriverInformation()->DriverType()), kModelMarkers);
}

}  // namespace Kelvane::Tools
