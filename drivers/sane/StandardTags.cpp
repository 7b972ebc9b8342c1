/*
 * Translates between a fixed set of driver tags and the SANE options found by their well-known
 * names. RefreshStandardTags carries the device's values and choices into the tag store, and
 * WriteStandardTag takes one value from the store and sets the matching options. Both rest on
 * small helpers that sort the device's free-form mode and source texts into kinds and convert
 * numbers between SANE words, millimetres and thousandths of an inch. Nothing is cached here: each
 * helper looks its option up again, because a write can replace the device's option list and leave
 * earlier pointers stale. DeclareStandardTags has to run before values are stored.
 */
#include "StandardTags.h"

#include "Failure.h"
#include "OptionTags.h"
#include "TagValues.h"

#include <sane/saneopts.h>
#include <sanedriver/sane_driver_tags.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>

namespace sanedriver {
namespace {

// The tags IsStandardTag accepts. They are the same ones DeclareStandardTags declares, so a tag
// added to one must be added to the other.
constexpr int32_t kMapped[] = {SANE_TAG_SOURCE,      SANE_TAG_DUPLEX,    SANE_TAG_COLOR_MODE,
                               SANE_TAG_X_RESOLUTION, SANE_TAG_Y_RESOLUTION, SANE_TAG_AREA_LEFT,
                               SANE_TAG_AREA_TOP,    SANE_TAG_AREA_WIDTH, SANE_TAG_AREA_HEIGHT};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can have.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}
// Only `text` is lowered, so `part` must be given in lower case or it never matches.
bool Holds(const std::string& text, const char* part) { return Lower(text).find(part) != std::string::npos; }

// ---- Reading options ----------------------------------------------------------------------------

// An active option of this name and one of the types, if the device has one.
Option* ActiveOption(ScannerDevice& device, const char* name) {
    // An option that exists but is inactive gives null too, so callers treat it like a missing
    // one. The pointer lasts until the next reload of the options.
    Option* option = device.Find(name);
    return option != nullptr && option->Active() ? option : nullptr;
}

// Empty when the option has no list of texts, which callers read as offering no choice.
std::vector<std::string> StringChoices(ScannerDevice& device, const Option& option) {
    std::vector<std::string> texts;
    const SANE_Option_Descriptor& descriptor = device.Descriptor(option);
    if (descriptor.constraint_type != SANE_CONSTRAINT_STRING_LIST) return texts;
    // SANE ends a string list with a null pointer and gives no count.
    for (const SANE_String_Const* text = descriptor.constraint.string_list; *text != nullptr; ++text)
        texts.emplace_back(*text);
    return texts;
}

// The number an INT or FIXED option holds, as a double (a FIXED value in its unit).
double NumberOf(ScannerDevice& device, const Option& option) {
    const SANE_Word word = device.GetWords(option).front();
    // A FIXED word has 16 fraction bits: 98304 stands for 1.5. An INT word is the number itself.
    return option.type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : word;
}

// The reverse of NumberOf. An INT option gets the nearest whole number, so 299.6 is sent as 300.
SANE_Word WordOf(const Option& option, double number) {
    return option.type == SANE_TYPE_FIXED ? SANE_FIX(number) : static_cast<SANE_Word>(std::lround(number));
}

// Gives a single word; SetWords fills any further words of the option with 0.
SANE_Int SetNumber(ScannerDevice& device, const Option& option, double number) {
    return device.SetWords(option, {WordOf(option, number)});
}

// ---- Colour mode ---------------------------------------------------------------------------------

enum class ModeKind { Bilevel, Gray, Color, Other };

// The first match wins, so the order counts: "Color Halftone" is Color although it also names a
// halftone. A text without a known word is Other and is never offered as a choice.
ModeKind KindOfMode(const std::string& mode) {
    if (Holds(mode, "color") || Holds(mode, "colour")) return ModeKind::Color;
    if (Holds(mode, "gray") || Holds(mode, "grey")) return ModeKind::Gray;
    if (Holds(mode, "lineart") || Holds(mode, "binary") || Holds(mode, "black") || Holds(mode, "halftone"))
        return ModeKind::Bilevel;
    return ModeKind::Other;
}

// The depths the depth option allows now; empty when it has no list.
std::vector<int> Depths(ScannerDevice& device) {
    std::vector<int> depths;
    Option* depth = ActiveOption(device, SANE_NAME_BIT_DEPTH);
    if (depth == nullptr) return depths;
    const SANE_Option_Descriptor& descriptor = device.Descriptor(*depth);
    // The first word of a SANE word list is the number of values after it: {3, 1, 8, 16} gives the
    // depths 1, 8 and 16.
    if (descriptor.constraint_type == SANE_CONSTRAINT_WORD_LIST)
        depths.assign(descriptor.constraint.word_list + 1, descriptor.constraint.word_list + 1 + descriptor.constraint.word_list[0]);
    return depths;
}

// An empty list allows nothing here; a caller that accepts a device without a depth list has to
// test for that itself.
bool Allows(const std::vector<int>& depths, int depth) {
    return std::find(depths.begin(), depths.end(), depth) != depths.end();
}

// The first mode of a kind, preferring SANE's own word for it.
std::optional<std::string> ModeOfKind(ScannerDevice& device, ModeKind kind) {
    Option* mode = ActiveOption(device, SANE_NAME_SCAN_MODE);
    if (mode == nullptr) return std::nullopt;
    const std::vector<std::string> modes = StringChoices(device, *mode);
    const char* own = kind == ModeKind::Bilevel ? SANE_VALUE_SCAN_MODE_LINEART
                      : kind == ModeKind::Gray  ? SANE_VALUE_SCAN_MODE_GRAY
                                                : SANE_VALUE_SCAN_MODE_COLOR;
    // The exact word is looked for through the whole list before any looser match, so {"Halftone",
    // "Lineart"} gives "Lineart" for Bilevel and not the first entry.
    if (std::find(modes.begin(), modes.end(), own) != modes.end()) return own;
    for (const std::string& text : modes)
        if (KindOfMode(text) == kind) return text;
    return std::nullopt;
}

// A device without an active depth option is taken to deliver 8 bits.
int CurrentDepth(ScannerDevice& device) {
    Option* depth = ActiveOption(device, SANE_NAME_BIT_DEPTH);
    return depth != nullptr ? device.GetWords(*depth).front() : 8;
}

// Colour is reported as RGB24 at any depth. Gray is split by depth: 1 is bilevel, 4 is GRAY4, and
// everything else, 16 included, is GRAY8. Without a mode option the device counts as gray.
intptr_t ColorModeValue(ScannerDevice& device) {
    Option* mode = ActiveOption(device, SANE_NAME_SCAN_MODE);
    const ModeKind kind = mode != nullptr ? KindOfMode(device.GetText(*mode)) : ModeKind::Gray;
    const int depth = CurrentDepth(device);
    if (kind == ModeKind::Color) return SANE_COLOR_RGB24;
    if (kind == ModeKind::Bilevel || depth == 1) return SANE_COLOR_BILEVEL;
    return depth == 4 ? SANE_COLOR_GRAY4 : SANE_COLOR_GRAY8;
}

// Bilevel can come from a mode of its own or from gray at depth 1. With the modes Lineart, Gray
// and Color and the depths 8 and 16 the result is bilevel, GRAY8 and RGB24. Without an active mode
// option no kind is found, so the result is empty and the tag is not offered.
std::vector<intptr_t> ColorModeChoices(ScannerDevice& device) {
    std::vector<intptr_t> choices;
    const std::vector<int> depths = Depths(device);
    const bool gray = ModeOfKind(device, ModeKind::Gray).has_value();
    if (ModeOfKind(device, ModeKind::Bilevel) || (gray && Allows(depths, 1))) choices.push_back(SANE_COLOR_BILEVEL);
    if (gray && Allows(depths, 4)) choices.push_back(SANE_COLOR_GRAY4);
    // A gray mode without a depth list counts as 8 bits, in line with CurrentDepth.
    if (gray && (depths.empty() || Allows(depths, 8))) choices.push_back(SANE_COLOR_GRAY8);
    if (ModeOfKind(device, ModeKind::Color)) choices.push_back(SANE_COLOR_RGB24);
    return choices;
}

// The mode is set before the depth, because a change of mode can alter which depths the device
// has.
SANE_Int WriteColorMode(ScannerDevice& device, intptr_t value) {
    const std::optional<std::string> bilevel = ModeOfKind(device, ModeKind::Bilevel);
    // Bilevel uses the device's own bilevel mode if there is one, and otherwise gray with depth 1.
    // A value that is neither RGB24 nor bilevel becomes gray.
    const ModeKind kind = value == SANE_COLOR_RGB24 ? ModeKind::Color
                          : value == SANE_COLOR_BILEVEL && bilevel ? ModeKind::Bilevel
                                                                   : ModeKind::Gray;
    const int depth = value == SANE_COLOR_BILEVEL ? 1 : value == SANE_COLOR_GRAY4 ? 4 : 8;
    SANE_Int info = 0;
    if (Option* mode = ActiveOption(device, SANE_NAME_SCAN_MODE)) {
        const std::optional<std::string> text = ModeOfKind(device, kind);
        if (!text) throw Failure(KEL_ERR_NOT_AVAILABLE, 0, "The scanner has no mode for this colour format");
        info |= device.SetText(*mode, *text);
    }
    if (kind == ModeKind::Bilevel) return info;  // a lineart mode has its own depth
    // The depth option is looked up only now, since setting the mode may have replaced the list or
    // made the option inactive. A depth that is not in the current list is not sent, and the
    // device keeps the one it has.
    if (Option* bits = ActiveOption(device, SANE_NAME_BIT_DEPTH); bits != nullptr && bits->Settable())
        if (Allows(Depths(device), depth)) info |= SetNumber(device, *bits, depth);
    return info;
}

// ---- Source and duplex -------------------------------------------------------------------------

enum class SourceKind { Flatbed, Feeder, FeederDuplex };

// Duplex is tested first, because "ADF Duplex" also holds "adf" and would pass for a one-sided
// feeder. Any text not recognised counts as the flatbed.
SourceKind KindOfSource(const std::string& source) {
    if (Holds(source, "duplex")) return SourceKind::FeederDuplex;
    if (Holds(source, "adf") || Holds(source, "feeder") || Holds(source, "automatic document"))
        return SourceKind::Feeder;
    return SourceKind::Flatbed;
}

// The first text of that kind in the device's own order, or nothing when there is no active source
// option.
std::optional<std::string> SourceOfKind(ScannerDevice& device, SourceKind kind) {
    Option* source = ActiveOption(device, SANE_NAME_SCAN_SOURCE);
    if (source == nullptr) return std::nullopt;
    for (const std::string& text : StringChoices(device, *source))
        if (KindOfSource(text) == kind) return text;
    return std::nullopt;
}

// No value means there is no active source option. That differs from Flatbed, and FeederSelected
// relies on the difference.
std::optional<SourceKind> CurrentSource(ScannerDevice& device) {
    Option* source = ActiveOption(device, SANE_NAME_SCAN_SOURCE);
    if (source == nullptr) return std::nullopt;
    return KindOfSource(device.GetText(*source));
}

// Both checks come before the write, so a source the device lacks fails without changing an
// option.
SANE_Int WriteSource(ScannerDevice& device, SourceKind kind) {
    Option* source = ActiveOption(device, SANE_NAME_SCAN_SOURCE);
    const std::optional<std::string> text = SourceOfKind(device, kind);
    if (source == nullptr || !text) throw Failure(KEL_ERR_NOT_AVAILABLE, 0, "The scanner has no such source");
    return device.SetText(*source, *text);
}

// ---- Resolution and area -------------------------------------------------------------------------

Option* ResolutionOption(ScannerDevice& device, bool y) {
    // Null here means that one option serves both directions; the callers then use the horizontal
    // one.
    if (y) return ActiveOption(device, SANE_NAME_SCAN_Y_RESOLUTION);
    Option* x = ActiveOption(device, SANE_NAME_SCAN_RESOLUTION);
    return x != nullptr ? x : ActiveOption(device, SANE_NAME_SCAN_X_RESOLUTION);
}

// `scale` turns the option's unit into the tag's: 1.0 for resolutions, kMilsPerMm for lengths. An
// option with neither a range nor a word list declares no choices.
void DeclareNumberChoices(intptr_t root, int32_t tag, ScannerDevice& device, const Option& option, double scale) {
    const SANE_Option_Descriptor& descriptor = device.Descriptor(option);
    const auto number = [&](SANE_Word word) {
        return std::lround((option.type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : word) * scale);
    };
    if (descriptor.constraint_type == SANE_CONSTRAINT_RANGE) {
        const SANE_Range& range = *descriptor.constraint.range;
        // The step is passed on only for unscaled numbers. A step of 0.1 mm would be 3.94
        // thousandths of an inch, and rounded to 4 it would describe a grid the device does not
        // have, so lengths pass 0.
        Checked(KelDrvDeclareChoiceRange(root, tag, number(range.min), number(range.max),
                                         std::max<long>(scale == 1.0 ? number(range.quant) : 0, 0)));
    } else if (descriptor.constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        std::vector<intptr_t> values;
        for (SANE_Int i = 1; i <= descriptor.constraint.word_list[0]; ++i)
            values.push_back(number(descriptor.constraint.word_list[i]));
        Checked(KelDrvDeclareChoiceList(root, tag, static_cast<int32_t>(values.size()), values.data()));
    }
}

// Lengths: SANE gives millimetres, the tags hold thousandths of an inch.
constexpr double kMilsPerMm = 1000.0 / 25.4;

// The four edges of the scan area. The pointers lead into the device's option list, so they are
// stale after a write that reloads it.
struct Area {
    Option* left;
    Option* top;
    Option* right;
    Option* bottom;
};
std::optional<Area> AreaOptions(ScannerDevice& device) {
    Area area{ActiveOption(device, SANE_NAME_SCAN_TL_X), ActiveOption(device, SANE_NAME_SCAN_TL_Y),
              ActiveOption(device, SANE_NAME_SCAN_BR_X), ActiveOption(device, SANE_NAME_SCAN_BR_Y)};
    // All four edges must be active and in millimetres. A device that measures its area in pixels,
    // or lacks one edge, gets no area tags.
    for (const Option* option : {area.left, area.top, area.right, area.bottom})
        if (option == nullptr || option->unit != SANE_UNIT_MM) return std::nullopt;
    return area;
}

// In the option's own unit. Without a range the result is so large that MoveEdge's limit has no
// effect.
double RangeMax(ScannerDevice& device, const Option& option) {
    const SANE_Option_Descriptor& descriptor = device.Descriptor(option);
    if (descriptor.constraint_type != SANE_CONSTRAINT_RANGE) return 1e9;
    const SANE_Word max = descriptor.constraint.range->max;
    return option.type == SANE_TYPE_FIXED ? SANE_UNFIX(max) : max;
}

// Moves the edge `start` of the area and keeps its size (as far as the device's range lets it).
// The options are found by name after each write, which may have read them all again.
SANE_Int MoveEdge(ScannerDevice& device, const char* start, const char* end, double mm) {
    // The size has to be read before the start moves. With edges at 10 and 110 mm it is 100 mm.
    const double size = NumberOf(device, *device.Find(end)) - NumberOf(device, *device.Find(start));
    SANE_Int info = SetNumber(device, *device.Find(start), mm);
    const Option* moved = device.Find(start);
    const Option* far = device.Find(end);
    if (moved == nullptr || far == nullptr) return info;  // the device no longer has an area
    // The far edge follows from the start as the device took it, which may differ from `mm` after
    // rounding. Moving a 100 mm area to 150 mm asks for 250 mm; with a maximum of 215 mm the edge
    // stops there and the area shrinks to 65 mm.
    info |= SetNumber(device, *far, std::min(RangeMax(device, *far), NumberOf(device, *moved) + size));
    return info;
}

}  // namespace

// The device judges every value (a value off its grid is rounded and read back), so the store takes
// any; the choices tell callers what the device allows.
void DeclareStandardTags(intptr_t root) {
    // All the declarations point at this one value; the device's own values arrive with
    // RefreshStandardTags.
    const intptr_t zero = 0;
    const std::vector<KelTagDeclaration> declarations = {
        {SANE_TAG_SOURCE, KELTAG_BYTE, KELTAG_ANYCHOICE, "Source", 1, &zero},
        {SANE_TAG_DUPLEX, KELTAG_BYTE, KELTAG_ANYCHOICE, "Duplex", 1, &zero},
        {SANE_TAG_COLOR_MODE, KELTAG_BYTE, KELTAG_ANYCHOICE, "ColorMode", 1, &zero},
        {SANE_TAG_X_RESOLUTION, KELTAG_SHORT, KELTAG_ANYCHOICE, "XResolution", 1, &zero},
        {SANE_TAG_Y_RESOLUTION, KELTAG_SHORT, KELTAG_ANYCHOICE, "YResolution", 1, &zero},
        {SANE_TAG_AREA_LEFT, KELTAG_LONG, KELTAG_ANYCHOICE, "AreaLeft", 1, &zero},
        {SANE_TAG_AREA_TOP, KELTAG_LONG, KELTAG_ANYCHOICE, "AreaTop", 1, &zero},
        {SANE_TAG_AREA_WIDTH, KELTAG_LONG, KELTAG_ANYCHOICE, "AreaWidth", 1, &zero},
        {SANE_TAG_AREA_HEIGHT, KELTAG_LONG, KELTAG_ANYCHOICE, "AreaHeight", 1, &zero}};
    Checked(KelDrvDeclareTags(root, declarations.data(), static_cast<int32_t>(declarations.size())));
}

bool IsStandardTag(int32_t tag) { return std::find(std::begin(kMapped), std::end(kMapped), tag) != std::end(kMapped); }

const char* StandardTagUnit(int32_t tag) {
    if (tag == SANE_TAG_X_RESOLUTION || tag == SANE_TAG_Y_RESOLUTION) return "dpi";
    // This test needs the four area tags to be numbered in a row from left to height, with no
    // other tag between them.
    if (tag >= SANE_TAG_AREA_LEFT && tag <= SANE_TAG_AREA_HEIGHT) return "1/1000 in";
    return "";
}

// Uses the same conditions as RefreshStandardTags, except that duplex is offered only when a
// duplex source exists, while the refresh stores 0 for it on any device with a source option.
std::vector<int32_t> OfferedStandardTags(ScannerDevice* device) {
    std::vector<int32_t> offered;
    if (device == nullptr) return offered;
    if (ActiveOption(*device, SANE_NAME_SCAN_SOURCE) != nullptr) offered.push_back(SANE_TAG_SOURCE);
    if (SourceOfKind(*device, SourceKind::FeederDuplex)) offered.push_back(SANE_TAG_DUPLEX);
    if (!ColorModeChoices(*device).empty()) offered.push_back(SANE_TAG_COLOR_MODE);
    // One resolution option is enough to offer both tags; the vertical one then shows the same
    // number.
    if (ResolutionOption(*device, false) != nullptr) {
        offered.push_back(SANE_TAG_X_RESOLUTION);
        offered.push_back(SANE_TAG_Y_RESOLUTION);
    }
    if (AreaOptions(*device))
        offered.insert(offered.end(), {SANE_TAG_AREA_LEFT, SANE_TAG_AREA_TOP, SANE_TAG_AREA_WIDTH, SANE_TAG_AREA_HEIGHT});
    return offered;
}

// Only reads from the device, so it can run after any write to pick up what the device made of it.
// A group whose options are missing is skipped, and its tags keep what the store held before.
void RefreshStandardTags(intptr_t root, ScannerDevice& device) {
    if (ActiveOption(device, SANE_NAME_SCAN_SOURCE) != nullptr) {
        std::vector<intptr_t> sources;
        // A feeder that only scans both sides still counts as a feeder, and WriteStandardTag picks
        // it when there is no one-sided one.
        if (SourceOfKind(device, SourceKind::Feeder) || SourceOfKind(device, SourceKind::FeederDuplex))
            sources.push_back(SANE_SOURCE_FEEDER);
        if (SourceOfKind(device, SourceKind::Flatbed)) sources.push_back(SANE_SOURCE_FLATBED);
        Checked(KelDrvDeclareChoiceList(root, SANE_TAG_SOURCE, static_cast<int32_t>(sources.size()), sources.data()));
        WriteLong(root, SANE_TAG_SOURCE, FeederSelected(device) ? SANE_SOURCE_FEEDER : SANE_SOURCE_FLATBED);
        const intptr_t duplex[] = {0, 1};
        // The count cuts the array: without a duplex source only the 0 is declared.
        Checked(KelDrvDeclareChoiceList(root, SANE_TAG_DUPLEX, SourceOfKind(device, SourceKind::FeederDuplex) ? 2 : 1,
                                        duplex));
        WriteLong(root, SANE_TAG_DUPLEX, DuplexSelected(device) ? 1 : 0);
    }
    if (const std::vector<intptr_t> modes = ColorModeChoices(device); !modes.empty()) {
        Checked(KelDrvDeclareChoiceList(root, SANE_TAG_COLOR_MODE, static_cast<int32_t>(modes.size()), modes.data()));
        WriteLong(root, SANE_TAG_COLOR_MODE, ColorModeValue(device));
    }
    if (Option* x = ResolutionOption(device, false)) {
        // Null when the device has a single resolution option, in which case the vertical tag
        // takes its choices and value from `x`.
        Option* y = ResolutionOption(device, true);
        DeclareNumberChoices(root, SANE_TAG_X_RESOLUTION, device, *x, 1.0);
        DeclareNumberChoices(root, SANE_TAG_Y_RESOLUTION, device, y != nullptr ? *y : *x, 1.0);
        WriteLong(root, SANE_TAG_X_RESOLUTION, std::lround(NumberOf(device, *x)));
        WriteLong(root, SANE_TAG_Y_RESOLUTION, std::lround(NumberOf(device, y != nullptr ? *y : *x)));
    }
    if (const std::optional<Area> area = AreaOptions(device)) {
        const double left = NumberOf(device, *area->left), top = NumberOf(device, *area->top);
        DeclareNumberChoices(root, SANE_TAG_AREA_LEFT, device, *area->left, kMilsPerMm);
        DeclareNumberChoices(root, SANE_TAG_AREA_TOP, device, *area->top, kMilsPerMm);
        // The largest width is the right edge's maximum, that is the width with the left edge at
        // 0: 215.9 mm gives 8500. The actual limit is smaller when the area starts further in.
        Checked(KelDrvDeclareChoiceRange(root, SANE_TAG_AREA_WIDTH, 0, std::lround(RangeMax(device, *area->right) * kMilsPerMm), 0));
        Checked(KelDrvDeclareChoiceRange(root, SANE_TAG_AREA_HEIGHT, 0, std::lround(RangeMax(device, *area->bottom) * kMilsPerMm), 0));
        WriteLong(root, SANE_TAG_AREA_LEFT, std::lround(left * kMilsPerMm));
        WriteLong(root, SANE_TAG_AREA_TOP, std::lround(top * kMilsPerMm));
        // SANE holds edges and the tags hold sizes, so the left edge is taken off before scaling.
        // Edges at 10 and 110 mm give a left of 394 and a width of 3937.
        WriteLong(root, SANE_TAG_AREA_WIDTH, std::lround((NumberOf(device, *area->right) - left) * kMilsPerMm));
        WriteLong(root, SANE_TAG_AREA_HEIGHT, std::lround((NumberOf(device, *area->bottom) - top) * kMilsPerMm));
    }
}

// The new value must be in the store before the call. The result is 0 when the device already
// matches and nothing is set. The store is not corrected here, so a value the device rounded shows
// up only after RefreshStandardTags.
SANE_Int WriteStandardTag(intptr_t root, ScannerDevice& device, int32_t tag) {
    const intptr_t value = ReadLong(root, tag);
    switch (tag) {
        case SANE_TAG_COLOR_MODE: return WriteColorMode(device, value);
        case SANE_TAG_SOURCE:
            if (value == SANE_SOURCE_FLATBED) return WriteSource(device, SourceKind::Flatbed);
            // Any feeder source will do, so asking for the feeder again does not switch a duplex
            // source back to one side.
            if (FeederSelected(device)) return 0;
            // The one-sided feeder is preferred; the duplex source is used only when the device
            // has no other feeder.
            return WriteSource(device, SourceOfKind(device, SourceKind::Feeder) ? SourceKind::Feeder
                                                                                 : SourceKind::FeederDuplex);
        case SANE_TAG_DUPLEX:
            if ((value != 0) == DuplexSelected(device)) return 0;
            if (value == 0 && !FeederSelected(device)) return 0;  // a flatbed scans one side anyway
            // SANE has one source option for both tags, so turning duplex on also moves a flatbed
            // to the feeder. Turning it off on a device without a one-sided feeder ends in
            // WriteSource's Failure.
            return WriteSource(device, value != 0 ? SourceKind::FeederDuplex : SourceKind::Feeder);
        case SANE_TAG_X_RESOLUTION:
        case SANE_TAG_Y_RESOLUTION: {
            Option* y = ResolutionOption(device, true);
            // Without a vertical option of its own, writing the vertical tag sets the shared
            // option and so changes the horizontal resolution too.
            Option* option = tag == SANE_TAG_Y_RESOLUTION && y != nullptr ? y : ResolutionOption(device, false);
            if (option == nullptr) throw Failure(KEL_ERR_NOT_AVAILABLE, 0, "The scanner has no resolution option");
            return SetNumber(device, *option, static_cast<double>(value));
        }
        // Everything not handled above is taken as an area tag, and the inner default takes what
        // is left as the height, so `tag` must be one IsStandardTag accepts.
        default: {
            const std::optional<Area> area = AreaOptions(device);
            if (!area) throw Failure(KEL_ERR_NOT_AVAILABLE, 0, "The scanner has no scan area options");
            // From thousandths of an inch back to millimetres: 1000 becomes 25.4.
            const double mm = static_cast<double>(value) / kMilsPerMm;
            switch (tag) {
                case SANE_TAG_AREA_LEFT: return MoveEdge(device, SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_BR_X, mm);
                case SANE_TAG_AREA_TOP: return MoveEdge(device, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_Y, mm);
                // The device wants an edge, so the width is added to the left edge: 100 mm from a
                // left of 10 mm sets the right edge to 110 mm.
                case SANE_TAG_AREA_WIDTH: return SetNumber(device, *area->right, NumberOf(device, *area->left) + mm);
                default: return SetNumber(device, *area->bottom, NumberOf(device, *area->top) + mm);
            }
        }
    }
}

bool FeederSelected(ScannerDevice& device) {
    // The selected source decides when there is one. Otherwise only the device's type text can
    // tell, and a sheet-fed scanner counts as a feeder.
    if (const std::optional<SourceKind> source = CurrentSource(device)) return *source != SourceKind::Flatbed;
    return Holds(device.Info().type, "sheetfed");
}

// An empty optional equals no kind, so a device without a source option is never duplex.
bool DuplexSelected(ScannerDevice& device) { return CurrentSource(device) == SourceKind::FeederDuplex; }

// 0/1 stands for no resolution option. An INT of 300 gives 300/1, while a FIXED word goes through
// RationalOfFixed and not through a rounded whole number.
RAT XResolution(ScannerDevice& device) {
    Option* x = ResolutionOption(device, false);
    if (x == nullptr) return RAT{0, 1};
    const SANE_Word word = device.GetWords(*x).front();
    return x->type == SANE_TYPE_FIXED ? RationalOfFixed(word) : RAT{word, 1};
}

RAT YResolution(ScannerDevice& device) {
    Option* y = ResolutionOption(device, true);
    // With a single resolution option both directions have the same resolution.
    if (y == nullptr) return XResolution(device);
    const SANE_Word word = device.GetWords(*y).front();
    return y->type == SANE_TYPE_FIXED ? RationalOfFixed(word) : RAT{word, 1};
}

}  // namespace sanedriver
