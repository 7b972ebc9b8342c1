/*
 * Declares the virtual scanner's tags with their defaults and choices, keeps dependent tags
 * consistent and turns the current values into image settings. DeclareTags comes first, since the
 * other functions that take drv read or write the tags it declares. CheckWrite judges a value
 * before it is stored; Normalise works after a change, going from the model to the colour mode and
 * then the page, because each page limit can depend on the model. The same constant groups feed
 * both the choice tree and the flat choice lists, so the two agree. ReadImageSettings then
 * collects the result, with page and area still in thousandths of an inch.
 */
#include "ScannerTags.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "TagIo.h"
#include <virtualscanner/virtualscanner_tags.h>
#include <kelsdk/kel_driver_sdk.h>

namespace virtualscanner {
namespace {

// Page sizes are in thousandths of an inch: 8268 x 11693 is 8.268 x 11.693 inch, or 210 x 297 mm.
constexpr PageExtent kA4{8268, 11693};
constexpr PageExtent kLetter{8500, 11000};
// Upper end of the range declared for both the jam and the double feed sheet.
constexpr int32_t kMaxFaultSheet = 0xFFFF;

// ---- Declarations ------------------------------------------------------------------------------

struct TagSpec {
    // The type decides which default counts: a KELTAG_ASCII entry uses text, another type uses
    // value. The field that is not used stays 0 or nullptr.
    int32_t tag;
    int32_t type;
    int32_t flags;
    const char* name;
    // Held as intptr_t because the declaration passes the address of this field rather than a copy
    // of the number.
    intptr_t value;    // the default of an integer tag
    const char* text;  // the default of a text tag
};

// In the order a saved tag set is restored: a tag comes after the tags whose values decide its
// choices (the model before the resolutions, the page before the scan area).
constexpr TagSpec kTags[] = {
    {VS_TAG_MODEL, KELTAG_ASCII, 0, "Model", 0, "VS-300 Simplex Sheetfed"},
    {VS_TAG_MODEL_NUMBER, KELTAG_BYTE, KELTAG_NOSAVE, "ModelNumber", 0, nullptr},
    {VS_TAG_SOURCE, KELTAG_BYTE, 0, "Source", VS_SOURCE_FEEDER, nullptr},
    {VS_TAG_DUPLEX, KELTAG_BYTE, 0, "Duplex", 0, nullptr},
    {VS_TAG_COLOR_MODE, KELTAG_BYTE, 0, "ColorMode", VS_COLOR_GRAY8, nullptr},
    {VS_TAG_BITS_PER_SAMPLE, KELTAG_SHORT, KELTAG_NOSAVE, "BitsPerSample", 8, nullptr},
    {VS_TAG_SAMPLES_PER_PIXEL, KELTAG_SHORT, KELTAG_NOSAVE, "SamplesPerPixel", 1, nullptr},
    {VS_TAG_PHOTOMETRIC, KELTAG_SHORT, KELTAG_NOSAVE, "Photometric", 1, nullptr},
    {VS_TAG_X_RESOLUTION, KELTAG_SHORT, 0, "XResolution", 200, nullptr},
    {VS_TAG_Y_RESOLUTION, KELTAG_SHORT, 0, "YResolution", 200, nullptr},
    {VS_TAG_PAGE_SIZE, KELTAG_BYTE, 0, "PageSize", VS_PAGE_A4, nullptr},
    {VS_TAG_CUSTOM_PAGE_WIDTH, KELTAG_LONG, 0, "CustomPageWidth", kA4.width, nullptr},
    {VS_TAG_CUSTOM_PAGE_HEIGHT, KELTAG_LONG, 0, "CustomPageHeight", kA4.height, nullptr},
    {VS_TAG_AREA_LEFT, KELTAG_LONG, 0, "AreaLeft", 0, nullptr},
    {VS_TAG_AREA_TOP, KELTAG_LONG, 0, "AreaTop", 0, nullptr},
    {VS_TAG_AREA_WIDTH, KELTAG_LONG, 0, "AreaWidth", kA4.width, nullptr},
    {VS_TAG_AREA_HEIGHT, KELTAG_LONG, 0, "AreaHeight", kA4.height, nullptr},
    {VS_TAG_BRIGHTNESS, KELTAG_SHORT, 0, "Brightness", 0, nullptr},
    {VS_TAG_CONTRAST, KELTAG_SHORT, 0, "Contrast", 0, nullptr},
    {VS_TAG_PAPER_TINT, KELTAG_SHORT, 0, "PaperTint", 0, nullptr},
    {VS_TAG_UNEVEN_LIGHT, KELTAG_SHORT, 0, "UnevenLight", 0, nullptr},
    {VS_TAG_SENSOR_NOISE, KELTAG_SHORT, 0, "SensorNoise", 0, nullptr},
    {VS_TAG_SKEW, KELTAG_SHORT, 0, "Skew", 0, nullptr},
    {VS_TAG_NOISE_SEED, KELTAG_LONG, 0, "NoiseSeed", 0, nullptr},
    {VS_TAG_SCANNER_CHOICE, KELTAG_ASCII, KELTAG_NOSAVE, "ScannerChoice", 0, VS_SCANNER_CHOICE_CONNECTED_DEVICE},
    // Any text is taken: a saved choice may name a device that is unplugged just now.
    {VS_TAG_CONNECTED_DEVICE, KELTAG_ASCII, KELTAG_ANYCHOICE, "ConnectedDevice", 0, ""},
    {VS_TAG_SHEET_COUNT, KELTAG_LONG, KELTAG_NOSAVE, "SheetCount", 10, nullptr},
    {VS_TAG_LOAD_SHEETS, KELTAG_BYTE, KELTAG_NOSAVE, "LoadSheets", 0, nullptr},
    {VS_TAG_JAM_AT_SHEET, KELTAG_LONG, KELTAG_NOSAVE, "JamAtSheet", 0, nullptr},
    {VS_TAG_DOUBLE_FEED_AT_SHEET, KELTAG_LONG, KELTAG_NOSAVE, "DoubleFeedAtSheet", 0, nullptr},
    {VS_TAG_FEEDER_EMPTY, KELTAG_BYTE, KELTAG_NOSAVE, "FeederEmpty", 0, nullptr},
    {VS_TAG_COVER_OPEN, KELTAG_BYTE, KELTAG_NOSAVE, "CoverOpen", 0, nullptr},
    {VS_TAG_DIALOG_ANSWER, KELTAG_BYTE, KELTAG_NOSAVE, "DialogAnswer", 0, nullptr},
    {VS_TAG_REPEAT_CONTENT, KELTAG_BYTE, KELTAG_NOSAVE, "RepeatContent", 0, nullptr},
};
// Model must stay the first row of kTags, and its text must name model 0, because ModelNumber
// defaults to 0. Reordering kModels or kTags without the other stops the build here.
static_assert(std::string_view(kTags[0].text) == kModels[0].name, "the first model is the default");

// The declarations of kTags: an integer default is the one value of its declaration, a text default its text.
constexpr std::array<KelTagDeclaration, std::size(kTags)> MakeDeclarations() {
    std::array<KelTagDeclaration, std::size(kTags)> declarations{};
    for (size_t i = 0; i < declarations.size(); ++i) {
        // This must be a reference. The declaration keeps the address of entry.value, which lies
        // in kTags and lives as long as the program; a copy would leave a pointer to a dead local.
        const TagSpec& entry = kTags[i];
        const bool text = entry.type == KELTAG_ASCII;
        const void* defaults = text ? static_cast<const void*>(entry.text) : static_cast<const void*>(&entry.value);
        declarations[i] = KelTagDeclaration{entry.tag, entry.type, entry.flags, entry.name, text ? 0 : 1, defaults};
    }
    return declarations;
}
constexpr std::array<KelTagDeclaration, std::size(kTags)> kDeclarations = MakeDeclarations();

// Linear search over kTags; nullptr means the tag is not one that this driver declares.
constexpr const TagSpec* FindSpec(int32_t tag) {
    for (const TagSpec& entry : kTags) {
        if (entry.tag == tag) return &entry;
    }
    return nullptr;
}

void DeclareList(intptr_t drv, int32_t tag, const std::vector<intptr_t>& values) {
    Checked(KelDrvDeclareChoiceList(drv, tag, static_cast<int32_t>(values.size()), values.data()));
}

// The last argument is the step, so every whole number from min to max, both included, is a
// choice.
void DeclareRange(intptr_t drv, int32_t tag, intptr_t min, intptr_t max) {
    Checked(KelDrvDeclareChoiceRange(drv, tag, min, max, 1));
}

// ---- The choice tree ---------------------------------------------------------------------------
// Seven groups, each a branch on the model or the colour mode (four values, 0 to 3) with one value
// node per branch: group g is node 5g + 1, its value nodes 5g + 2 .. 5g + 5.

static_assert(kModels.size() == 4, "the tree branches on four models");

// A view of constant values without their element type. The type of the owning Group tells how to
// read data: uint8_t for KELTAG_BYTE, otherwise int16_t. A mismatch would make Widened read wrong
// values.
struct ValueList {
    const void* data;
    int16_t count;
};
// One dependent tag: the value of tested is the index into lists, and the chosen list holds what
// tag may be. The tag numbers are 16 bits wide here, as in the tree nodes built from them.
struct Group {
    int16_t tested;  // a BYTE tag with the values 0 .. 3
    int16_t tag;
    int16_t type;
    std::array<ValueList, 4> lists;
};

// The data of a branch node: the four tested values, then the four child node numbers.
struct ByteBranch {
    uint8_t values[4];
    int16_t children[4];
};
// The node hands this struct over as an untyped pointer, so padding between the two arrays would
// shift the child numbers. Four bytes and four 16-bit numbers give 4 + 8 = 12.
static_assert(offsetof(ByteBranch, children) == 4 && sizeof(ByteBranch) == 12,
              "the child numbers follow the four byte values directly");

// Each element equals its own index, so a list can be cut from this array by start and count:
// start 0 with count 2 gives 0 and 1, start 1 with count 1 gives only 1.
constexpr uint8_t kZeroOne[2] = {0, 1};
// These three arrays are indexed by the colour mode. Mode 3, for example, gives 8 bits, 3 samples
// and photometric 2.
constexpr int16_t kBitsOfMode[4] = {1, 4, 8, 8};
constexpr int16_t kSamplesOfMode[4] = {1, 1, 1, 3};
constexpr int16_t kPhotometricOfMode[4] = {1, 1, 1, 2};

// A model offers the first resolutionCount entries of the shared table, so a resolution can only
// be withheld from the end of that table.
constexpr ValueList ResolutionsOf(size_t model) { return {kResolutions.data(), kModels[model].resolutionCount}; }
// Without duplex the list is just 0, so the tag stays declared but cannot be switched on.
constexpr ValueList DuplexOf(size_t model) { return {kZeroOne, static_cast<int16_t>(kModels[model].duplex ? 2 : 1)}; }
constexpr ValueList SourcesOf(size_t model) {
    const Model& m = kModels[model];
    // A model without a feeder gets a list of one value, the flatbed. Starting at that element
    // instead of at 0 is what leaves the feeder out.
    if (!m.feeder) return {&kZeroOne[VS_SOURCE_FLATBED], 1};
    return {kZeroOne, static_cast<int16_t>(m.flatbed ? 2 : 1)};
}

// The source of both the tree and the flat lists that ApplyGroup declares. The position of a group
// fixes its node numbers: the first is node 1 with values 2 to 5, the seventh is node 31 with
// values 32 to 35. A new group needs four lists, even where the values repeat.
constexpr std::array<Group, 7> kGroups = {{
    {VS_TAG_MODEL_NUMBER,
     VS_TAG_X_RESOLUTION,
     KELTAG_SHORT,
     {ResolutionsOf(0), ResolutionsOf(1), ResolutionsOf(2), ResolutionsOf(3)}},
    {VS_TAG_MODEL_NUMBER,
     VS_TAG_Y_RESOLUTION,
     KELTAG_SHORT,
     {ResolutionsOf(0), ResolutionsOf(1), ResolutionsOf(2), ResolutionsOf(3)}},
    {VS_TAG_COLOR_MODE,
     VS_TAG_BITS_PER_SAMPLE,
     KELTAG_SHORT,
     {{{&kBitsOfMode[0], 1}, {&kBitsOfMode[1], 1}, {&kBitsOfMode[2], 1}, {&kBitsOfMode[3], 1}}}},
    {VS_TAG_COLOR_MODE,
     VS_TAG_SAMPLES_PER_PIXEL,
     KELTAG_SHORT,
     {{{&kSamplesOfMode[0], 1}, {&kSamplesOfMode[1], 1}, {&kSamplesOfMode[2], 1}, {&kSamplesOfMode[3], 1}}}},
    {VS_TAG_COLOR_MODE,
     VS_TAG_PHOTOMETRIC,
     KELTAG_SHORT,
     {{{&kPhotometricOfMode[0], 1},
       {&kPhotometricOfMode[1], 1},
       {&kPhotometricOfMode[2], 1},
       {&kPhotometricOfMode[3], 1}}}},
    {VS_TAG_MODEL_NUMBER, VS_TAG_DUPLEX, KELTAG_BYTE, {DuplexOf(0), DuplexOf(1), DuplexOf(2), DuplexOf(3)}},
    {VS_TAG_MODEL_NUMBER, VS_TAG_SOURCE, KELTAG_BYTE, {SourcesOf(0), SourcesOf(1), SourcesOf(2), SourcesOf(3)}},
}};
constexpr size_t kNodeCount = kGroups.size() * 5;

// Node numbers start at 1, since 0 stands for no next node. Group 2 has its branch at 2 * 5 + 1 =
// 11, and offset 3 gives its third value node, 14.
constexpr int16_t NodeNumber(size_t group, size_t offset) { return static_cast<int16_t>(group * 5 + 1 + offset); }

constexpr std::array<ByteBranch, kGroups.size()> MakeBranches() {
    std::array<ByteBranch, kGroups.size()> branches{};
    for (size_t g = 0; g < kGroups.size(); ++g) {
        for (size_t j = 0; j < 4; ++j) {
            branches[g].values[j] = static_cast<uint8_t>(j);
            // The branch itself is offset 0, so tested value j leads to offset j + 1: in group 0,
            // value 0 goes to node 2 and value 3 to node 5.
            branches[g].children[j] = NodeNumber(g, j + 1);
        }
    }
    return branches;
}
constexpr std::array<ByteBranch, kGroups.size()> kBranches = MakeBranches();

constexpr std::array<KelChoiceNode, kNodeCount> MakeNodes() {
    std::array<KelChoiceNode, kNodeCount> nodes{};
    for (size_t g = 0; g < kGroups.size(); ++g) {
        const Group& group = kGroups[g];
        // Links the branches into one chain, 1 to 6 to 11 and on to 31, where 0 ends it. A group
        // left out of the chain would not be reached from node 1.
        const int16_t next = g + 1 < kGroups.size() ? NodeNumber(g + 1, 0) : 0;
        // The array counts from 0 and the node numbers from 1, so node 5g + 1 is stored at index
        // 5g. MakeTable makes up for the difference.
        nodes[g * 5] = KelChoiceNode{KELCHOICEFLAG_BRANCH, group.tested, KELTAG_BYTE, 4, 0, &kBranches[g], next};
        for (size_t j = 0; j < 4; ++j)
            nodes[g * 5 + 1 + j] = KelChoiceNode{KELCHOICEFLAG_LIST,  group.tag, group.type, group.lists[j].count, 0,
                                                 group.lists[j].data, 0};
    }
    return nodes;
}
constexpr std::array<KelChoiceNode, kNodeCount> kNodes = MakeNodes();

// Lets a node number be used directly as an index: entry n points to node n. The pointers go into
// kNodes, which has to be a static constant for them to stay valid.
constexpr std::array<const KelChoiceNode*, kNodeCount + 1> MakeTable() {
    std::array<const KelChoiceNode*, kNodeCount + 1> table{};  // entry 0 is unused
    for (size_t i = 0; i < kNodeCount; ++i) table[i + 1] = &kNodes[i];
    return table;
}
constexpr std::array<const KelChoiceNode*, kNodeCount + 1> kTreeTable = MakeTable();

// ---- Values that follow other tags -------------------------------------------------------------

std::vector<intptr_t> Widened(const ValueList& list, int32_t type) {
    std::vector<intptr_t> values(static_cast<size_t>(list.count));
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] =
            type == KELTAG_BYTE ? static_cast<const uint8_t*>(list.data)[i] : static_cast<const int16_t*>(list.data)[i];
    }
    return values;
}

// Declares the flat list of a group for the tested value, and moves the tag's value into it: to
// the highest allowed value below it, else the lowest allowed.
void ApplyGroup(intptr_t drv, const Group& group, size_t testedValue) {
    const std::vector<intptr_t> allowed = Widened(group.lists[testedValue], group.type);
    // The new list is declared before the value is moved, so the write below names a value that is
    // already among the declared choices.
    DeclareList(drv, group.tag, allowed);
    const intptr_t current = ReadLong(drv, group.tag);
    if (std::find(allowed.begin(), allowed.end(), current) != allowed.end()) return;
    // The search relies on an ascending list with at least one value. With 100, 200, 300 allowed,
    // a current 250 becomes 200, the last value not above it, and 50 becomes 100, because no entry
    // replaces the first. A list with one value, as for the colour mode groups, simply sets the
    // tag.
    intptr_t replacement = allowed.front();
    for (intptr_t value : allowed) {
        if (value <= current) replacement = value;
    }
    WriteLong(drv, group.tag, replacement);
}

// Writes only when the value is out of range, so a value that fits is left untouched. Min must not
// be above max, as std::clamp requires.
void ClampLong(intptr_t drv, int32_t tag, intptr_t min, intptr_t max) {
    const intptr_t value = ReadLong(drv, tag);
    if (value < min || value > max) WriteLong(drv, tag, std::clamp(value, min, max));
}

// The model named by the text tag, or (after a write of the number) the number; both end equal.
size_t SyncModel(intptr_t drv, int32_t changed) {
    // Only a change of the number makes the number win; after any other change the text decides.
    if (changed == VS_TAG_MODEL_NUMBER) {
        // The cast turns a negative number into a very large one, so the min sends it to the last
        // model, just like a number that is too high.
        const auto index = std::min(static_cast<size_t>(ReadLong(drv, VS_TAG_MODEL_NUMBER)), kModels.size() - 1);
        WriteText(drv, VS_TAG_MODEL, std::string(kModels[index].name));
        return index;
    }
    // A text that names no model counts as model 0.
    const size_t index = FindModel(ReadText(drv, VS_TAG_MODEL)).value_or(0);
    if (static_cast<size_t>(ReadLong(drv, VS_TAG_MODEL_NUMBER)) != index)
        WriteLong(drv, VS_TAG_MODEL_NUMBER, static_cast<intptr_t>(index));
    return index;
}

// Fits everything that hangs on the model: resolutions, duplex, source, custom page limits and,
// for the root only, the sheet count. Returns true only when the sheet count had to be lowered to
// the feeder capacity.
bool ApplyModel(intptr_t drv, size_t index, bool isRoot) {
    const Model& model = kModels[index];
    for (const Group& group : kGroups) {
        if (group.tested == VS_TAG_MODEL_NUMBER) ApplyGroup(drv, group, index);
    }
    DeclareRange(drv, VS_TAG_CUSTOM_PAGE_WIDTH, kMinPageSide, model.maxPageWidth);
    DeclareRange(drv, VS_TAG_CUSTOM_PAGE_HEIGHT, kMinPageSide, model.maxPageHeight);
    // A custom page that is too large for the new model shrinks here. ApplyPage later sees this as
    // another page and resets the area.
    ClampLong(drv, VS_TAG_CUSTOM_PAGE_WIDTH, kMinPageSide, model.maxPageWidth);
    ClampLong(drv, VS_TAG_CUSTOM_PAGE_HEIGHT, kMinPageSide, model.maxPageHeight);
    // For a driver that is not the root, the sheet count and its range are left alone.
    if (!isRoot) return false;
    DeclareRange(drv, VS_TAG_SHEET_COUNT, 0, model.feederCapacity);
    const intptr_t sheets = ReadLong(drv, VS_TAG_SHEET_COUNT);
    if (sheets <= model.feederCapacity) return false;
    WriteLong(drv, VS_TAG_SHEET_COUNT, model.feederCapacity);
    return true;
}

void ApplyColorMode(intptr_t drv) {
    // The mode is used as an index into the four lists of a group, so it is held to 0..3 first.
    const auto mode = static_cast<size_t>(std::clamp<intptr_t>(ReadLong(drv, VS_TAG_COLOR_MODE), 0, 3));
    for (const Group& group : kGroups) {
        if (group.tested == VS_TAG_COLOR_MODE) ApplyGroup(drv, group, mode);
    }
}

// Fits the scan area to the page; before is the page as it was ahead of the change. Sizes are
// compared, not page names: going from A4 to a custom page of 8268 x 11693 keeps the area, going
// to Letter resets it to 8500 x 11000.
void ApplyPage(intptr_t drv, PageExtent before) {
    const PageExtent page = PageOf(drv);
    // The corner can go no further than leaves room for the smallest area, while width and height
    // may span the whole page. These ranges do not know the current corner; CheckWrite and the
    // clamps below cover that.
    DeclareRange(drv, VS_TAG_AREA_LEFT, 0, page.width - kMinAreaSide);
    DeclareRange(drv, VS_TAG_AREA_TOP, 0, page.height - kMinAreaSide);
    DeclareRange(drv, VS_TAG_AREA_WIDTH, kMinAreaSide, page.width);
    DeclareRange(drv, VS_TAG_AREA_HEIGHT, kMinAreaSide, page.height);
    if (page != before) {  // another page: the area is the whole new page, as after a new preview
        WriteLong(drv, VS_TAG_AREA_LEFT, 0);
        WriteLong(drv, VS_TAG_AREA_TOP, 0);
        WriteLong(drv, VS_TAG_AREA_WIDTH, page.width);
        WriteLong(drv, VS_TAG_AREA_HEIGHT, page.height);
        return;
    }
    // The same page: an area that was moved keeps its corner and gives up what would leave the page.
    ClampLong(drv, VS_TAG_AREA_LEFT, 0, page.width - kMinAreaSide);
    ClampLong(drv, VS_TAG_AREA_TOP, 0, page.height - kMinAreaSide);
    // Read after the corner has been clamped, so the room left is at least kMinAreaSide and the
    // bounds below stay in order. With a page width of 8268 and a left edge moved to 4000, a width
    // of 8268 becomes 4268.
    const AreaMils area = AreaOf(drv);
    ClampLong(drv, VS_TAG_AREA_WIDTH, kMinAreaSide, page.width - area.left);
    ClampLong(drv, VS_TAG_AREA_HEIGHT, kMinAreaSide, page.height - area.top);
}

std::string Inches(int32_t mils) {
    // Adding 1000 and dropping the first digit keeps leading zeros: 11050 gives 11, then 1050 cut
    // to 050, so 11.050 inch. Meant for values of zero or more.
    return std::to_string(mils / 1000) + "." + std::to_string(1000 + mils % 1000).substr(1) + " inch";
}

}  // namespace

// Sets up a driver in a fixed order: the tags, then the choices that never change, then the tree.
// The closing Normalise reads and writes these tags, so it has to be last; it adds the flat lists
// and ranges that depend on other tags. As it gets the current page as the earlier one, the
// default area is kept.
void DeclareTags(intptr_t drv) {
    Checked(KelDrvDeclareTags(drv, kDeclarations.data(), static_cast<int32_t>(kDeclarations.size())));
    std::vector<const char*> names;
    for (const Model& model : kModels) names.push_back(model.name.data());  // each ends in the literal's NUL
    Checked(KelDrvDeclareChoiceList(drv, VS_TAG_MODEL, static_cast<int32_t>(names.size()), names.data()));
    DeclareList(drv, VS_TAG_MODEL_NUMBER, {0, 1, 2, 3});
    DeclareList(drv, VS_TAG_COLOR_MODE, {VS_COLOR_BILEVEL, VS_COLOR_GRAY4, VS_COLOR_GRAY8, VS_COLOR_RGB24});
    DeclareList(drv, VS_TAG_PAGE_SIZE, {VS_PAGE_A4, VS_PAGE_LETTER, VS_PAGE_CUSTOM});
    DeclareRange(drv, VS_TAG_BRIGHTNESS, -100, 100);
    DeclareRange(drv, VS_TAG_CONTRAST, -100, 100);
    for (int32_t tag : {VS_TAG_PAPER_TINT, VS_TAG_UNEVEN_LIGHT, VS_TAG_SENSOR_NOISE}) DeclareRange(drv, tag, 0, 100);
    DeclareRange(drv, VS_TAG_SKEW, -30, 30);
    const char* const scannerChoice[] = {VS_SCANNER_CHOICE_CONNECTED_DEVICE};
    Checked(KelDrvDeclareChoiceList(drv, VS_TAG_SCANNER_CHOICE, 1, scannerChoice));
    for (int32_t tag :
         {VS_TAG_LOAD_SHEETS, VS_TAG_FEEDER_EMPTY, VS_TAG_COVER_OPEN, VS_TAG_DIALOG_ANSWER, VS_TAG_REPEAT_CONTENT})
        DeclareList(drv, tag, {0, 1});
    DeclareRange(drv, VS_TAG_JAM_AT_SHEET, 0, kMaxFaultSheet);
    DeclareRange(drv, VS_TAG_DOUBLE_FEED_AT_SHEET, 0, kMaxFaultSheet);
    // The count is that of the nodes, 35, although the table has 36 entries with the empty one at
    // 0.
    Checked(KelDrvSetChoiceTree(drv, kTreeTable.data(), static_cast<int16_t>(kNodeCount)));
    // The dependent choices of the first model, colour mode and page.
    Normalise(drv, VS_TAG_MODEL, PageOf(drv), true);
}

bool IsOwnTag(int32_t tag) { return FindSpec(tag) != nullptr; }

// Decided by tag number, not by kTags: everything from VS_TAG_SHEET_COUNT upwards counts, plus the
// two tags that choose a scanner. A new image tag therefore needs a number below it.
bool IsDeviceTag(int32_t tag) {
    return tag >= VS_TAG_SHEET_COUNT || tag == VS_TAG_SCANNER_CHOICE || tag == VS_TAG_CONNECTED_DEVICE;
}

// False for text tags and also for tags that are not in kTags.
bool IsScalarTag(int32_t tag) {
    const TagSpec* entry = FindSpec(tag);
    return entry != nullptr && entry->type != KELTAG_ASCII;
}

size_t ModelIndexOf(intptr_t drv) {
    // Keeps the index inside kModels for any stored number; a negative one wraps to a large value
    // and ends at the last model.
    return std::min(static_cast<size_t>(ReadLong(drv, VS_TAG_MODEL_NUMBER)), kModels.size() - 1);
}

// Only a custom page reads the two size tags. Any value other than Letter or custom gives A4.
PageExtent PageOf(intptr_t drv) {
    switch (ReadLong(drv, VS_TAG_PAGE_SIZE)) {
        case VS_PAGE_LETTER: return kLetter;
        case VS_PAGE_CUSTOM:
            return {static_cast<int32_t>(ReadLong(drv, VS_TAG_CUSTOM_PAGE_WIDTH)),
                    static_cast<int32_t>(ReadLong(drv, VS_TAG_CUSTOM_PAGE_HEIGHT))};
        default: return kA4;
    }
}

AreaMils AreaOf(intptr_t drv) {
    return {static_cast<int32_t>(ReadLong(drv, VS_TAG_AREA_LEFT)), static_cast<int32_t>(ReadLong(drv, VS_TAG_AREA_TOP)),
            static_cast<int32_t>(ReadLong(drv, VS_TAG_AREA_WIDTH)),
            static_cast<int32_t>(ReadLong(drv, VS_TAG_AREA_HEIGHT))};
}

// Tests a value that is not stored yet against upper limits that depend on other tags; nullopt
// means no objection. Other tags pass unchecked. Moving the left or top edge is not refused
// either, since ApplyPage then shrinks the area instead.
std::optional<Failure> CheckWrite(intptr_t drv, int32_t tag, intptr_t value) {
    if (tag == VS_TAG_X_RESOLUTION || tag == VS_TAG_Y_RESOLUTION) {
        const Model& model = kModels[ModelIndexOf(drv)];
        if (value > MaxResolution(model))
            return Failure{
                KEL_ERR_VALUE_AT_MOST, VS_DETAIL_RESOLUTION,
                "The " + std::string(model.name) + " scans at most " + std::to_string(MaxResolution(model)) + " dpi"};
    }
    if (tag == VS_TAG_AREA_WIDTH || tag == VS_TAG_AREA_HEIGHT) {
        const bool across = tag == VS_TAG_AREA_WIDTH;
        const PageExtent page = PageOf(drv);
        const AreaMils area = AreaOf(drv);
        // The room is measured from the stored corner. On A4 with the left edge at 1000 it is 8268
        // - 1000 = 7268, so a width of 7300 is refused although the declared range goes up to
        // 8268.
        const int32_t room = across ? page.width - area.left : page.height - area.top;
        if (value > room)
            return Failure{KEL_ERR_VALUE_AT_MOST, VS_DETAIL_AREA,
                           std::string("The scan area would leave the page: from ") +
                               (across ? "the left " : "the top ") + Inches(across ? area.left : area.top) + " its " +
                               (across ? "width" : "height") + " can be at most " + Inches(room)};
    }
    return std::nullopt;
}

// The order matters: the model can shrink a custom page, so ApplyPage must see the size after
// that. The caller has to take before ahead of its write, or a page change would go unnoticed and
// the old area would be kept. The result tells whether the sheet count was lowered.
bool Normalise(intptr_t drv, int32_t changed, PageExtent before, bool isRoot) {
    const bool sheetsChanged = ApplyModel(drv, SyncModel(drv, changed), isRoot);
    ApplyColorMode(drv);
    ApplyPage(drv, before);
    return sheetsChanged;
}

ImageSettings ReadImageSettings(intptr_t drv) {
    ImageSettings settings;
    settings.mode = static_cast<ColorMode>(std::clamp<intptr_t>(ReadLong(drv, VS_TAG_COLOR_MODE), 0, 3));
    // A sub-driver's copy may name a resolution that its model has since lost: scan at the highest.
    const intptr_t highest = MaxResolution(kModels[ModelIndexOf(drv)]);
    // The lower bound of 1 keeps the dpi positive. This limits the value without moving it to a
    // listed resolution.
    settings.resolution = {static_cast<int32_t>(std::clamp<intptr_t>(ReadLong(drv, VS_TAG_X_RESOLUTION), 1, highest)),
                           static_cast<int32_t>(std::clamp<intptr_t>(ReadLong(drv, VS_TAG_Y_RESOLUTION), 1, highest))};
    settings.page = PageOf(drv);
    settings.area = AreaOf(drv);
    settings.brightness = static_cast<int32_t>(ReadLong(drv, VS_TAG_BRIGHTNESS));
    settings.contrast = static_cast<int32_t>(ReadLong(drv, VS_TAG_CONTRAST));
    settings.realism.paperTint = static_cast<int32_t>(ReadLong(drv, VS_TAG_PAPER_TINT));
    settings.realism.unevenLight = static_cast<int32_t>(ReadLong(drv, VS_TAG_UNEVEN_LIGHT));
    settings.realism.sensorNoise = static_cast<int32_t>(ReadLong(drv, VS_TAG_SENSOR_NOISE));
    settings.realism.skew = static_cast<int32_t>(ReadLong(drv, VS_TAG_SKEW));
    // The seed has no declared range. The cast keeps the low 32 bits, so -1 becomes 4294967295.
    settings.realism.seed = static_cast<uint32_t>(ReadLong(drv, VS_TAG_NOISE_SEED));
    return settings;
}

int32_t MilsToPixels(int32_t mils, int32_t dpi) {
    // Adding 500 rounds to the nearest pixel for sizes of zero or more: 11693 at 200 dpi is 2338.6
    // and gives 2339. The product is formed in 64 bits so that a large size at a high resolution
    // cannot overflow.
    return static_cast<int32_t>((static_cast<int64_t>(mils) * dpi + 500) / 1000);
}

}  // namespace virtualscanner
