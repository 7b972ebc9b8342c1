// The automatic pipe: capability rules, the search over them and the exported entries.
#include "AutoPipe.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <variant>

#include <fmt/format.h>

#include "EntryGuard.h"
#include "Loader.h"
#include <kelsdk/keldrv_module.h>
#include <kelplatform/ModuleResources.h>

namespace keldflt {
namespace {

// Bounds that keep a careless or hostile module from making the search expensive.
constexpr size_t kMaxRuleText = 1024;
constexpr size_t kMaxListEntries = 32;
constexpr size_t kMaxAlternatives = 16;
constexpr size_t kMaxRulesPerDriver = 64;
constexpr size_t kMaxStates = 20000;

// Splits `text` at every `separator`.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<int32_t> ParseInteger(std::string_view text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// "0x" and 1 to 4 hexadecimal digits, a tag number 1..0xFFFF.
std::optional<int32_t> ParseTag(std::string_view text) {
    if (text.size() < 3 || text.size() > 6 || text.substr(0, 2) != "0x") return std::nullopt;
    int32_t tag = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data() + 2, end, tag, 16);
    if (error != std::errc() || stop != end || tag == 0) return std::nullopt;
    return tag;
}

// tag ":" ( "*" | integer { "/" integer } ); alternatives only where `alternatives` allows them.
std::optional<TagValues> ParseTagValues(std::string_view text, bool alternatives) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto tag = ParseTag(text.substr(0, colon));
    if (!tag) return std::nullopt;
    TagValues entry{*tag, {}};
    const std::string_view values = text.substr(colon + 1);
    if (values == "*") return entry;
    const auto parts = Split(values, '/');
    if (parts.size() > (alternatives ? kMaxAlternatives : 1)) return std::nullopt;
    for (const auto part : parts) {
        const auto value = ParseInteger(part);
        if (!value) return std::nullopt;
        entry.values.push_back(*value);
    }
    return entry;
}

std::optional<std::vector<TagValues>> ParseList(std::string_view text, bool alternatives) {
    const auto parts = Split(text, ',');
    if (parts.size() > kMaxListEntries) return std::nullopt;
    std::vector<TagValues> list;
    std::set<int32_t> seen;
    for (const auto part : parts) {
        auto entry = ParseTagValues(part, alternatives);
        if (!entry || !seen.insert(entry->tag).second) return std::nullopt;
        list.push_back(std::move(*entry));
    }
    return list;
}

const TagValues* FindTag(const std::vector<TagValues>& list, int32_t tag) {
    const auto at = std::find_if(list.begin(), list.end(), [&](const TagValues& entry) { return entry.tag == tag; });
    return at == list.end() ? nullptr : &*at;
}

std::optional<int32_t> Requested(const std::vector<std::pair<int32_t, int32_t>>& request, int32_t tag) {
    for (const auto& [requestedTag, value] : request) {
        if (requestedTag == tag) return value;
    }
    return std::nullopt;
}

bool Matches(const Capability& rule, const TagState& state) {
    return std::all_of(rule.in.begin(), rule.in.end(), [&](const TagValues& condition) {
        if (condition.IsAny()) return true;
        const auto known = state.find(condition.tag);
        return known != state.end() &&
               std::find(condition.values.begin(), condition.values.end(), known->second) != condition.values.end();
    });
}

// The value that an output tag of a rule takes: its own, or for "*" the requested one (none: the
// input's value stays).
std::optional<int32_t> OutputValue(const TagValues& output, const std::vector<std::pair<int32_t, int32_t>>& request) {
    return output.IsAny() ? Requested(request, output.tag) : std::optional<int32_t>(output.values.front());
}

TagState Apply(const Capability& rule, TagState state, const std::vector<std::pair<int32_t, int32_t>>& request) {
    for (const TagValues& output : rule.out) {
        if (const auto value = OutputValue(output, request)) state[output.tag] = *value;
    }
    return state;
}

bool Satisfies(const TagState& state, const std::vector<std::pair<int32_t, int32_t>>& request) {
    return std::all_of(request.begin(), request.end(), [&](const auto& wanted) {
        const auto known = state.find(wanted.first);
        return known != state.end() && known->second == wanted.second;
    });
}

// A chain under construction: its total rank and its steps as (driver index, rule index). With
// the drivers sorted by name, comparing the steps compares the names, then the rules.
struct Chain {
    int64_t rank = 0;
    std::vector<std::pair<size_t, size_t>> steps;

    bool operator<(const Chain& other) const { return std::tie(rank, steps) < std::tie(other.rank, other.steps); }
};

// The drivers of `chain` with the settings that their rules give them for `request`.
std::vector<PipeStep> StepsOf(const Chain& chain, const std::vector<ProcessingDriver>& drivers,
                              const std::vector<std::pair<int32_t, int32_t>>& request) {
    std::vector<PipeStep> steps;
    for (const auto& [d, r] : chain.steps) {
        const Capability& rule = drivers[d].rules[r];
        PipeStep step{drivers[d].name, {}};
        for (const TagValues& setting : rule.set) {
            // ParseCapability made sure that a "*" setting has its "*" output.
            const auto value = setting.IsAny() ? OutputValue(*FindTag(rule.out, setting.tag), request)
                                               : std::optional<int32_t>(setting.values.front());
            // A "*" setting of a tag that is not asked for is left to the driver: unchanged.
            if (value) step.settings.emplace_back(setting.tag, *value);
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

}  // namespace

std::optional<Capability> ParseCapability(std::string_view text) {
    if (text.empty() || text.size() > kMaxRuleText) return std::nullopt;
    Capability rule;
    bool hasRank = false;
    std::set<std::string_view> fields;
    for (const auto field : Split(text, ';')) {
        const size_t equals = field.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = field.substr(0, equals);
        const std::string_view value = field.substr(equals + 1);
        if (!fields.insert(key).second) return std::nullopt;
        if (key == "rank") {
            const auto rank = ParseInteger(value);
            if (!rank || *rank < 0) return std::nullopt;
            rule.rank = *rank;
            hasRank = true;
        } else if (key == "in" || key == "out" || key == "set") {
            auto list = ParseList(value, key == "in");
            if (!list) return std::nullopt;
            (key == "in" ? rule.in : key == "out" ? rule.out : rule.set) = std::move(*list);
        } else {
            return std::nullopt;
        }
    }
    if (!hasRank || rule.out.empty()) return std::nullopt;
    // A "*" setting takes the value chosen for the output tag of the same number.
    for (const TagValues& setting : rule.set) {
        const TagValues* output = FindTag(rule.out, setting.tag);
        if (setting.IsAny() && (output == nullptr || !output->IsAny())) return std::nullopt;
    }
    return rule;
}

std::vector<int32_t> TagsOfRules(const std::vector<ProcessingDriver>& drivers) {
    std::set<int32_t> tags;
    for (const ProcessingDriver& driver : drivers) {
        for (const Capability& rule : driver.rules) {
            for (const auto* list : {&rule.in, &rule.out}) {
                for (const TagValues& entry : *list) tags.insert(entry.tag);
            }
        }
    }
    return {tags.begin(), tags.end()};
}

std::optional<std::vector<PipeStep>> FindPipe(const std::vector<ProcessingDriver>& drivers, const TagState& start,
                                              const std::vector<std::pair<int32_t, int32_t>>& request) {
    if (Satisfies(start, request)) return std::vector<PipeStep>{};

    // Breadth first, one chain length at a time. Each state keeps only its best chain of the
    // current length: extending two chains by the same steps keeps their order, and a state
    // reached by a shorter chain before is never worth reaching again.
    std::set<TagState> seen{start};
    std::map<TagState, Chain> level{{start, Chain{}}};
    for (size_t length = 1; length <= kMaxChainLength && !level.empty(); ++length) {
        std::map<TagState, Chain> next;
        for (const auto& [state, chain] : level) {
            for (size_t d = 0; d < drivers.size(); ++d) {
                for (size_t r = 0; r < drivers[d].rules.size(); ++r) {
                    const Capability& rule = drivers[d].rules[r];
                    if (!Matches(rule, state)) continue;
                    TagState reached = Apply(rule, state, request);
                    if (seen.count(reached) != 0) continue;
                    Chain longer{chain.rank + rule.rank, chain.steps};
                    longer.steps.emplace_back(d, r);
                    auto [at, inserted] = next.try_emplace(std::move(reached), longer);
                    if (!inserted && longer < at->second) at->second = std::move(longer);
                }
            }
        }
        const Chain* best = nullptr;
        for (const auto& [state, chain] : next) {
            if (Satisfies(state, request) && (best == nullptr || chain < *best)) best = &chain;
        }
        if (best != nullptr) return StepsOf(*best, drivers, request);
        for (const auto& entry : next) seen.insert(entry.first);
        if (seen.size() > kMaxStates) return std::nullopt;
        level = std::move(next);
    }
    return std::nullopt;
}

std::string FormatPipe(const std::vector<PipeStep>& steps) {
    std::string pipe;
    for (const PipeStep& step : steps) {
        if (!pipe.empty()) pipe += '|';
        pipe += step.name;
        pipe += '(';
        for (size_t i = 0; i < step.settings.size(); ++i) {
            if (i > 0) pipe += ',';
            pipe += fmt::format("0x{0:X}={1}", step.settings[i].first, step.settings[i].second);
        }
        pipe += ')';
    }
    return pipe;
}

namespace {

// What KelAutoPipeInitEx keeps: the processing drivers sorted by name, and every tag their rules
// name. Immutable once built, shared by the calls that use it.
struct Catalogue {
    std::vector<ProcessingDriver> drivers;
    std::vector<int32_t> tags;
};

std::mutex g_CatalogueLock;
std::shared_ptr<const Catalogue> g_Catalogue;  // null until KelAutoPipeInitEx succeeds

std::shared_ptr<const Catalogue> CurrentCatalogue() {
    const std::lock_guard lock(g_CatalogueLock);
    return g_Catalogue;
}

void SetCatalogue(std::shared_ptr<const Catalogue> catalogue) {
    const std::lock_guard lock(g_CatalogueLock);
    g_Catalogue = std::move(catalogue);
}

// The driver name in a file name keldrv_<name>.so; none for any other file name.
std::optional<std::string> DriverNameOf(const std::string& fileName) {
    const std::string_view prefix = KEL_DRIVER_FILE_PREFIX;
    const std::string_view suffix = KEL_DRIVER_FILE_SUFFIX;
    if (fileName.size() <= prefix.size() + suffix.size() || fileName.compare(0, prefix.size(), prefix) != 0 ||
        fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    std::string name = fileName.substr(prefix.size(), fileName.size() - prefix.size() - suffix.size());
    if (!IsPlainDriverName(name.c_str())) return std::nullopt;
    return name;
}

// Reads the rules of one module file into `driver`; false when its record or a rule is damaged.
bool ReadRules(const std::string& path, ProcessingDriver& driver) {
    const auto read = kelplatform::ReadModuleResources(path);
    const auto* resources = std::get_if<kelplatform::ModuleResources>(&read);
    if (resources == nullptr) return false;
    bool intact = resources->capabilities.size() <= kMaxRulesPerDriver;
    for (const std::string& text : resources->capabilities) {
        auto rule = ParseCapability(text);
        if (!rule)
            intact = false;
        else if (driver.rules.size() < kMaxRulesPerDriver)
            driver.rules.push_back(std::move(*rule));
    }
    return intact;
}

// Builds the catalogue of the driver search path: 0 and the catalogue, or a negative code. A name in
// several folders counts once, from the first, as the loader takes it.
int32_t ReadCatalogue(bool strict, Catalogue& catalogue) {
    const auto searchPath = DriverDirectory();
    if (!searchPath) return KEL_ERR_NOTFOUND;
    std::vector<std::string> seen;
    std::error_code error;
    bool anyFolder = false;
    for (const std::string& folder : DriverFolders(*searchPath)) {
        std::error_code openError;
        std::filesystem::directory_iterator entry(folder, openError);
        if (openError) continue;  // a folder that is not there holds no processing drivers
        anyFolder = true;
        for (; entry != std::filesystem::directory_iterator(); entry.increment(error)) {
            if (error) break;
            auto name = DriverNameOf(entry->path().filename().string());
            std::error_code typeError;
            // Only regular files (also behind a link, as the loader takes them); never opened as modules.
            if (!name || !entry->is_regular_file(typeError)) continue;
            if (std::find(seen.begin(), seen.end(), *name) != seen.end()) continue;
            seen.push_back(*name);
            ProcessingDriver driver{std::move(*name), {}};
            if (!ReadRules(entry->path().string(), driver) && strict) return KEL_ERR_FBADFMT;
            if (!driver.rules.empty()) catalogue.drivers.push_back(std::move(driver));
        }
        if (error) break;
    }
    if (!anyFolder) return strict ? KEL_ERR_NOTFOUND : 0;  // no directory: no processing drivers
    // A directory that cannot be read to its end keeps what was read, unless every driver counts.
    if (error && strict) return KEL_ERR_READ;
    std::sort(catalogue.drivers.begin(), catalogue.drivers.end(),
              [](const ProcessingDriver& a, const ProcessingDriver& b) { return a.name < b.name; });
    catalogue.tags = TagsOfRules(catalogue.drivers);
    return 0;
}

// The source's current value of `tag`, when it has one that a rule can compare: a whole number of
// a BYTE, SHORT or LONG tag, or a rational with a whole value. KEL_ERR_HANDLE when the source is gone.
int32_t ReadSourceValue(const KelDrvHandle* source, int32_t tag, TagState& state) {
    int32_t type = 0;
    if (const int32_t code = KelTagGetType(source, tag, &type); code < 0) return code == KEL_ERR_HANDLE ? code : 0;
    if (type == KELTAG_RATIONAL) {
        RAT value{};
        if (KelTagGetRational(source, tag, 0, &value) >= 0 && value.denominator > 0 &&
            value.numerator % value.denominator == 0) {
            state[tag] = value.numerator / value.denominator;
        }
        return 0;
    }
    if (type != KELTAG_BYTE && type != KELTAG_SHORT && type != KELTAG_LONG) return 0;
    intptr_t value = 0;
    if (KelTagGetLong(source, tag, 0, &value) >= 0 && value >= INT32_MIN && value <= INT32_MAX)
        state[tag] = static_cast<int32_t>(value);
    return 0;
}

int32_t ComputePipe(const KelDrvHandle* source, const TAGLIST& outTags, char* pipe) {
    const auto catalogue = CurrentCatalogue();
    if (!catalogue) return KEL_ERR_NOTLOADED;
    if (!Find(source)) return KEL_ERR_HANDLE;

    std::vector<std::pair<int32_t, int32_t>> request;
    std::set<int32_t> tags(catalogue->tags.begin(), catalogue->tags.end());
    for (int32_t i = 0; i < outTags.count; ++i) {
        const KelTagPair& pair = outTags.pairs[i];
        request.emplace_back(pair.tag, pair.value);
        tags.insert(pair.tag);
    }
    TagState start;
    for (const int32_t tag : tags) {
        if (const int32_t code = ReadSourceValue(source, tag, start); code < 0) return code;
    }

    const auto steps = FindPipe(catalogue->drivers, start, request);
    if (!steps) return KEL_ERR_DRIVERNOTINPIPE;
    const std::string text = FormatPipe(*steps);
    if (text.size() >= KEL_AUTOPIPE_TEXT_SIZE) return KEL_ERR_TOOSMALL;
    std::memcpy(pipe, text.c_str(), text.size() + 1);
    return 0;
}

}  // namespace
}  // namespace keldflt

int32_t KELAPI KelAutoPipeInitEx(int32_t checkDriver) {
    return keldflt::Guarded([&]() -> int32_t {
        auto catalogue = std::make_shared<keldflt::Catalogue>();
        if (const int32_t code = keldflt::ReadCatalogue(checkDriver != 0, *catalogue); code < 0) return code;
        keldflt::SetCatalogue(std::move(catalogue));
        return 0;
    });
}

int32_t KELAPI KelAutoPipeVarn(const KelDrvHandle* source, const TAGLIST* outTags, char* pipe) {
    if (pipe == nullptr) return KEL_ERR_PARAM;
    pipe[0] = '\0';
    if (outTags == nullptr || outTags->count < 0 || outTags->count > KEL_AUTOPIPE_MAX_TAGS) return KEL_ERR_PARAM;
    if (source == nullptr) return KEL_ERR_HANDLE;
    return keldflt::Guarded([&] { return keldflt::ComputePipe(source, *outTags, pipe); });
}

void KELAPI KelAutoPipeDone(void) { keldflt::SetCatalogue(nullptr); }
