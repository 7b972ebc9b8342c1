// The automatic pipe: the capability rules that processing driver modules declare in their
// resource records, and the search for the shortest chain of such drivers that turns what a source
// delivers into what is asked for (docs/automatic-pipe.md). The exported entries
// KelAutoPipeInitEx, KelAutoPipeVarn and KelAutoPipeDone (keldfltn.h) are built on these pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keldflt {

// One tag of a rule with its values; no values stands for "*".
struct TagValues {
    int32_t tag = 0;
    std::vector<int32_t> values;

    bool IsAny() const noexcept { return values.empty(); }
};

// One conversion that a driver can perform.
struct Capability {
    int32_t rank = 0;            // its cost; lower is preferred
    std::vector<TagValues> in;   // the input must have one of the values of each tag ("*": any)
    std::vector<TagValues> out;  // the output's value of each tag ("*": the requested value)
    std::vector<TagValues> set;  // the driver's settings ("*": the value chosen for that output tag)
};

// Parses one capability rule; none when it does not follow the grammar or breaks a rule of it
// (each field once, rank and out given, tags unique in a list, a "*" setting has a "*" output).
std::optional<Capability> ParseCapability(std::string_view text);

// A processing driver module and its rules in declaration order.
struct ProcessingDriver {
    std::string name;
    std::vector<Capability> rules;
};

// Known tag values of a page format; a tag that is not in the map is unknown.
using TagState = std::map<int32_t, int32_t>;

// One step of a pipe: the driver and the settings it must be given, in the order of its rule.
struct PipeStep {
    std::string name;
    std::vector<std::pair<int32_t, int32_t>> settings;
};

// Every tag that a rule of `drivers` reads or changes.
std::vector<int32_t> TagsOfRules(const std::vector<ProcessingDriver>& drivers);

// The shortest chain of `drivers` (sorted by name) that leads from `start` to a state with every
// value of `request`; among chains of equal length the lowest total rank, then the driver names in
// lexicographic order, then the rules in declaration order. An empty chain when `start` already
// has every value; none when no chain of at most kMaxChainLength drivers leads there.
inline constexpr size_t kMaxChainLength = 8;
std::optional<std::vector<PipeStep>> FindPipe(const std::vector<ProcessingDriver>& drivers, const TagState& start,
                                              const std::vector<std::pair<int32_t, int32_t>>& request);

// The pipe text of `steps`: name(0xTAG=value,...) joined by '|'; empty for no steps.
std::string FormatPipe(const std::vector<PipeStep>& steps);

}  // namespace keldflt
