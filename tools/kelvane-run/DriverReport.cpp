/*
 * Prints what a loaded driver says about itself: its module file, version, level and models, then
 * its tags with current and default values and, if asked, the choices for each. Everything is
 * asked of the driver through the native function table, except the models, which are queried by
 * module path, and the version, which is read from the module's resources. Tag 0 leads the second
 * half: its values are the ids of the tags to list. The type of each tag then decides which native
 * getter reads its values and choices.
 */
#include "DriverReport.h"

#include "binding/KelDflt.h"
#include "binding/RetVal.h"
#include "native/KelDfltNative.h"
#include <kelplatform/ModuleFileName.h>
#include <kelplatform/ModuleResources.h>

#include <fmt/format.h>

#include <array>
#include <vector>

namespace Kelvane::Tools {

using Drivers::KelDflt;
using Drivers::KelDriverHandle;
using Drivers::RetVal;
using Native::keldflt;

namespace {

// The names fit the eight-character type column of the report; a type not listed here shows as
// "unknown" and its values are read as integers.
const char* TypeName(int32_t type) {
    switch (type) {
        case KELTAG_BYTE: return "byte";
        case KELTAG_ASCII: return "text";
        case KELTAG_SHORT: return "short";
        case KELTAG_LONG: return "long";
        case KELTAG_RATIONAL: return "rational";
        default: return "unknown";
    }
}

// The values of one tag, current or default, as text.
std::string TagValues(const KelDriverHandle& driver, int32_t tag, int32_t type, bool defaults) {
    // The length means different things by type: for text it is the size of the character buffer,
    // for other types the number of values, each read by index. Current and default values have
    // separate lengths, so `defaults` selects the length call as well as the getter.
    int32_t length = 0;
    RetVal{driver, (defaults ? keldflt().KelTagGetLengthDefault : keldflt().KelTagGetLength)(driver.Use(), tag, &length)};
    if (type == KELTAG_ASCII) {
        if (length == 0) return "(none)";
        std::vector<char> text(static_cast<size_t>(length));
        RetVal{driver, (defaults ? keldflt().KelTagGetAsciiDefault : keldflt().KelTagGetAscii)(driver.Use(), tag, length,
                                                                                        text.data())};
        // Going through data() ends the text at its first NUL, so padding after it is not printed.
        return fmt::format("\"{0}\"", std::string(text.data()));
    }
    std::vector<std::string> values;
    for (int32_t index = 0; index < length; ++index) {
        if (type == KELTAG_RATIONAL) {
            RAT value{};
            RetVal{driver, (defaults ? keldflt().KelTagGetRationalDefault : keldflt().KelTagGetRational)(
                               driver.Use(), tag, index, &value)};
            values.push_back(fmt::format("{0}/{1}", value.numerator, value.denominator));
        } else {
            intptr_t value = 0;
            RetVal{driver, (defaults ? keldflt().KelTagGetLongDefault : keldflt().KelTagGetLong)(driver.Use(), tag,
                                                                                          index, &value)};
            values.push_back(fmt::format("{0}", value));
        }
    }
    return values.empty() ? "(none)" : fmt::format("{0}", fmt::join(values, ", "));
}

// Describes the values a tag accepts, as a list or a range. An empty result means there is nothing
// to show, and the caller then prints no line.
std::string Choices(const KelDriverHandle& driver, int32_t tag, int32_t type) {
    int32_t count = 0;
    int32_t flags = 0;
    // A negative result counts as having no choices and does not go through RetVal, so a tag that
    // cannot answer this still gets its line in the report.
    if (keldflt().KelChoiceGetCount(driver.Use(), tag, &count) < 0 || count == 0) return {};
    RetVal{driver, keldflt().KelChoiceGetFlags(driver.Use(), tag, &flags)};
    // Reads one choice in the tag's own type. The index is either a position in a list or one of
    // the range constants below.
    auto valueAt = [&](int32_t index) -> std::string {
        if (type == KELTAG_RATIONAL) {
            RAT value{};
            RetVal{driver, keldflt().KelChoiceGetRational(driver.Use(), tag, index, &value)};
            return fmt::format("{0}/{1}", value.numerator, value.denominator);
        }
        if (type == KELTAG_ASCII) {
            int32_t size = 0;
            RetVal{driver, keldflt().KelChoiceGetAsciiLen(driver.Use(), tag, index, &size)};
            // Unlike the length of a text tag, the size of a text choice gets one byte added for
            // the terminator: a size of 5 makes a buffer of 6, and 6 is what the getter is told.
            std::vector<char> text(static_cast<size_t>(size) + 1);
            RetVal{driver, keldflt().KelChoiceGetAscii(driver.Use(), tag, index, text.data(), size + 1)};
            return fmt::format("\"{0}\"", text.data());
        }
        intptr_t value = 0;
        RetVal{driver, keldflt().KelChoiceGetLong(driver.Use(), tag, index, &value)};
        return fmt::format("{0}", value);
    };
    // The list flag is tested first, so it wins if both flags are set. `count` bounds the list
    // only; a range is read at its three fixed indexes.
    if (flags & KELCHOICEFLAG_LIST) {
        std::vector<std::string> values;
        for (int32_t index = 0; index < count; ++index) values.push_back(valueAt(index));
        return fmt::format("one of {0}", fmt::join(values, ", "));
    }
    if (flags & KELCHOICEFLAG_RANGE) {
        return fmt::format("{0} to {1} in steps of {2}", valueAt(KELCHOICE_RANGE_MIN), valueAt(KELCHOICE_RANGE_MAX),
                           valueAt(KELCHOICE_RANGE_STEP));
    }
    return {};
}

// Asks by message, passing the address of a buffer descriptor as the integer parameter; `name` and
// `buffer` must outlive the call. A tag whose name cannot be had shows as "?" and the report goes
// on.
std::string TagName(const KelDriverHandle& driver, int32_t tag) {
    std::array<char, 128> name{};
    KelTextBuffer buffer{name.data(), static_cast<int32_t>(name.size())};
    if (keldflt().KelDrvSend(driver.Use(), KEL_TAG_GET_NAME, tag, reinterpret_cast<intptr_t>(&buffer)) < 0) return "?";
    return name.data();
}

}  // namespace

void WriteDriverReport(std::FILE* out, const std::string& name, const KelDriverHandle& driver,
                       const DriverReportOptions& options) {
    const KelDrvHandle record = driver.GetNativeHandle();
    // The path is used again below for the resources and the models, so the placeholder text
    // reaches those lookups too when the module has no file name.
    const std::string path = kelplatform::ModuleFileName(record.hModule).value_or("(not a module file)");
    fmt::print(out, "Driver {0}\n  file    {1}\n", name, path);

    auto resources = kelplatform::ReadModuleResources(path);
    // When the resources cannot be read, the version line is left out and the report continues.
    if (auto* found = std::get_if<kelplatform::ModuleResources>(&resources)) {
        fmt::print(out, "  version {0}\n", fmt::join(found->version, "."));
    }
    int32_t level = 0;
    RetVal{keldflt().KelDrvGetLevel(driver.Use(), &level)};
    fmt::print(out, "  level   {0}\n", level);

    // The number of models is not known beforehand: indexes are tried from 0 until a query returns
    // something other than 0. A driver whose first query does so gets no model line.
    for (int32_t index = 0;; ++index) {
        std::array<char, 255> description{};
        if (KelDflt::KelDrvGetInfo(path, 0, 0, description.data(), static_cast<int32_t>(description.size()), index,
                                   nullptr, nullptr, nullptr, nullptr, 0) != 0) {
            break;
        }
        fmt::print(out, "  model   {0}\n", description.data());
    }

    int32_t tagCount = 0;
    // Tag 0 is read like any other tag of integers: its length is the number of tags and each
    // value is a tag id.
    RetVal{driver, keldflt().KelTagGetLength(driver.Use(), 0, &tagCount)};
    fmt::print(out, "  {0} tags\n", tagCount);
    for (int32_t index = 0; index < tagCount; ++index) {
        intptr_t tag = 0;
        RetVal{driver, keldflt().KelTagGetLong(driver.Use(), 0, index, &tag)};
        int32_t type = 0;
        const auto tagId = static_cast<int32_t>(tag);
        RetVal{driver, keldflt().KelTagGetType(driver.Use(), tagId, &type)};
        // Ids are padded to four hexadecimal digits, so id 256 prints as 0x0100. The name and type
        // columns are padded as well, which keeps the values aligned.
        fmt::print(out, "  0x{0:04X} {1:<20} {2:<8} = {3}  (default {4})\n", tagId, TagName(driver, tagId),
                   TypeName(type), TagValues(driver, tagId, type, false), TagValues(driver, tagId, type, true));
        if (options.showChoices) {
            const std::string choices = Choices(driver, tagId, type);
            // The empty first argument is padded to the width of the name column, which sets the
            // choices under the tag they belong to.
            if (!choices.empty()) fmt::print(out, "         {0:<20} {1}\n", "", choices);
        }
    }
}

}  // namespace Kelvane::Tools
