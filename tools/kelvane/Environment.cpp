/*
 * Checks two environment variables and prints a warning for each setting that would have no
 * effect; the program goes on either way. It also sets the trace variable and supplies the channel
 * names for display. The checks and the names shown share one table, so a channel added there is
 * both accepted and listed.
 */
#include "Environment.h"

#include <virtualscanner/virtualscanner_tags.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace Kelvane::Tools {

namespace {

// The library's trace channels. The library does not list them, so the tool keeps their names.
constexpr std::array<std::string_view, 4> kTraceChannels = {"Kelvane.KelScan", "Kelvane.NativeDriver", "NativeDriver",
                                                            "NativeChoice"};

// Strips spaces only, not tabs. The result is a view into the caller's text and lives no longer
// than that text.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

std::string TraceChannelNames() { return fmt::format("{0}", fmt::join(kTraceChannels, ", ")); }

void WarnAboutEnvironment(std::FILE* err) {
    if (const char* trace = std::getenv("KELVANE_TRACE")) {
        std::string_view list = trace;
        while (!list.empty()) {
            const auto comma = list.find(',');
            const std::string_view name = Trim(list.substr(0, comma));
            // The last name needs its own case: npos + 1 wraps to 0, so substr would return the
            // whole list again and the loop would never end.
            list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
            // Empty entries, as in "a,,b", pass without a warning.
            if (name.empty() || name == "all") continue;
            // The comparison is exact, so a name in different letter case is reported as unknown.
            if (std::find(kTraceChannels.begin(), kTraceChannels.end(), name) == kTraceChannels.end())
                fmt::print(
                    err, "kelvane: warning: KELVANE_TRACE names no trace channel \"{0}\"; the channels: {1}, or all\n",
                    name, TraceChannelNames());
        }
    }
    if (const char* devices = std::getenv(VS_DEVICES_ENVIRONMENT)) {
        std::error_code error;
        // A folder is reported too, as only a regular file passes.
        if (!std::filesystem::is_regular_file(devices, error))
            fmt::print(err,
                       "kelvane: warning: {0} names \"{1}\", which is no file: the virtual scanner has no devices\n",
                       VS_DEVICES_ENVIRONMENT, devices);
    }
}

void SetTraceChannels(const std::string& channels) {
    // The last argument makes setenv replace a value that is already set.
    if (::setenv("KELVANE_TRACE", channels.c_str(), 1) != 0) throw std::runtime_error("cannot set the trace channels");
}

}  // namespace Kelvane::Tools
