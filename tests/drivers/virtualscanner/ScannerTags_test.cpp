// The virtual scanner's tags through the real runtime: declarations, flat choices and the choice
// tree, values that follow other tags, refused values that change nothing, and a whole tag set
// saved and restored into a fresh driver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "virtualscanner/ScannerFixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The helpers that read and write single tags (Long, Text, SetLong, SetText, Choices) come from
// the base fixture; this class adds a view of the whole tag set on top of them.
class ScannerTagsTest : public virtualscanner::ScannerTest {
protected:
    // Every tag's current values as text, to see that a refused write changed nothing.
    std::map<int32_t, std::string> Snapshot() const {
        // The tags are found by asking the driver, not from a list kept here, so a tag added later
        // is compared too.
        std::map<int32_t, std::string> values;
        int32_t count = 0;
        // Tag 0 stands for the list of tags: its length is their number and its element i is the
        // id of the i-th one. These checks use EXPECT because ASSERT cannot be used in a function
        // that returns a value; after a failure here count stays 0 and the map is empty, but the
        // test has already failed.
        EXPECT_EQ(KelTagGetLength(Scanner(), 0, &count), 0);
        for (int32_t i = 0; i < count; ++i) {
            intptr_t tag = 0;
            int32_t type = 0;
            EXPECT_EQ(KelTagGetLong(Scanner(), 0, i, &tag), 0);
            EXPECT_EQ(KelTagGetType(Scanner(), static_cast<int32_t>(tag), &type), 0);
            // The type decides the reader: an ASCII tag is read as text, and the other types are
            // read as an integer and turned into digits, so one map can hold them all.
            values[static_cast<int32_t>(tag)] = type == KELTAG_ASCII ? Text(static_cast<int32_t>(tag))
                                                                     : std::to_string(Long(static_cast<int32_t>(tag)));
        }
        return values;
    }
};

TEST_F(ScannerTagsTest, DeclaresItsTagsWithNamesTypesAndDefaults) {
    const struct {
        int32_t tag;
        int32_t type;
        const char* name;
        intptr_t value;  // for the integer tags
    } expected[] = {{VS_TAG_MODEL_NUMBER, KELTAG_BYTE, "ModelNumber", 0},
                    {VS_TAG_COLOR_MODE, KELTAG_BYTE, "ColorMode", VS_COLOR_GRAY8},
                    {VS_TAG_BITS_PER_SAMPLE, KELTAG_SHORT, "BitsPerSample", 8},
                    {VS_TAG_X_RESOLUTION, KELTAG_SHORT, "XResolution", 200},
                    {VS_TAG_AREA_WIDTH, KELTAG_LONG, "AreaWidth", 8268},
                    {VS_TAG_BRIGHTNESS, KELTAG_SHORT, "Brightness", 0},
                    {VS_TAG_SHEET_COUNT, KELTAG_LONG, "SheetCount", 10},
                    {VS_TAG_JAM_AT_SHEET, KELTAG_LONG, "JamAtSheet", 0},
                    {VS_TAG_DIALOG_ANSWER, KELTAG_BYTE, "DialogAnswer", 0}};
    for (const auto& tag : expected) {
        int32_t type = 0;
        // The buffer carries its own size, and the zero filling leaves an empty string to compare
        // if the name request writes nothing.
        char name[64] = {};
        KelTextBuffer buffer{name, sizeof name};
        EXPECT_EQ(KelTagGetType(Scanner(), tag.tag, &type), 0);
        EXPECT_EQ(type, tag.type) << tag.name;
        EXPECT_EQ(KelDrvSend(Scanner(), KEL_TAG_GET_NAME, tag.tag, reinterpret_cast<intptr_t>(&buffer)), 0);
        EXPECT_STREQ(name, tag.name);
        EXPECT_EQ(Long(tag.tag), tag.value) << tag.name;
    }
    EXPECT_EQ(Text(VS_TAG_MODEL), "VS-300 Simplex Sheetfed");
    EXPECT_THAT(TextChoices(VS_TAG_MODEL), ElementsAre("VS-300 Simplex Sheetfed", "VS-600 Duplex Sheetfed",
                                                       "VS-1200 Duplex Production", "VS-F1 Flatbed"));
}

struct ModelCase {
    const char* model;
    intptr_t number;
    // Has to be one of the values in the test's list `all`, because the expected choices are cut
    // off right after it.
    intptr_t highest;
    std::vector<intptr_t> duplex;
    std::vector<intptr_t> sources;
};

class ModelChoicesTest : public ScannerTagsTest, public ::testing::WithParamInterface<ModelCase> {};

// Each case starts from a newly set up scanner and first selects its model, so what is offered
// afterwards follows from that one write.
TEST_P(ModelChoicesTest, TheModelDecidesResolutionsDuplexAndSources) {
    const ModelCase& model = GetParam();
    ASSERT_EQ(SetText(VS_TAG_MODEL, model.model), 0);
    EXPECT_EQ(Long(VS_TAG_MODEL_NUMBER), model.number);

    const std::vector<intptr_t> all = {75, 100, 150, 200, 300, 400, 600, 1200};
    // The end of the range is exclusive, hence the + 1: for a highest value of 300, find stops at
    // index 4 and the first five values, 75 to 300, are expected.
    const std::vector<intptr_t> offered(all.begin(), std::find(all.begin(), all.end(), model.highest) + 1);
    EXPECT_EQ(Choices(VS_TAG_X_RESOLUTION), offered);
    EXPECT_EQ(Choices(VS_TAG_Y_RESOLUTION), offered);
    EXPECT_EQ(Choices(VS_TAG_DUPLEX), model.duplex);
    EXPECT_EQ(Choices(VS_TAG_SOURCE), model.sources);

    EXPECT_EQ(SetLong(VS_TAG_X_RESOLUTION, model.highest), 0);
    // 250 lies below the highest resolution of all four models but is in none of their lists, so
    // it gets the "not available" code and not the "at most" code.
    EXPECT_EQ(SetLong(VS_TAG_Y_RESOLUTION, 250), KEL_PACKED(KEL_ERR_NOT_AVAILABLE));
    // For the two models that reach 1200 this value is a valid choice, so there is nothing to
    // refuse.
    if (model.highest < 1200) {
        const int32_t above = SetLong(VS_TAG_Y_RESOLUTION, 1200);
        EXPECT_EQ(above, KEL_PACK_ERROR(KEL_ERR_VALUE_AT_MOST, VS_DETAIL_RESOLUTION));
        // The detail packed into the code selects a driver text that names the current model and
        // its limit, so Description has to be asked while this model is still set.
        EXPECT_EQ(Description(above),
                  "The " + std::string(model.model) + " scans at most " + std::to_string(model.highest) + " dpi");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelChoicesTest,
    ::testing::Values(ModelCase{"VS-300 Simplex Sheetfed", 0, 300, {0}, {VS_SOURCE_FEEDER}},
                      ModelCase{"VS-600 Duplex Sheetfed", 1, 600, {0, 1}, {VS_SOURCE_FEEDER, VS_SOURCE_FLATBED}},
                      ModelCase{"VS-1200 Duplex Production", 2, 1200, {0, 1}, {VS_SOURCE_FEEDER}},
                      ModelCase{"VS-F1 Flatbed", 3, 1200, {0}, {VS_SOURCE_FLATBED}}));

TEST_F(ScannerTagsTest, ChangingTheModelMovesTheSettingsIntoItsChoices) {
    // Name and number are two views of one setting, and writing either one updates the other;
    // below, the name is written and the number is read.
    ASSERT_EQ(SetLong(VS_TAG_MODEL_NUMBER, 2), 0);  // by number: the name follows
    EXPECT_EQ(Text(VS_TAG_MODEL), "VS-1200 Duplex Production");
    ASSERT_EQ(SetLong(VS_TAG_X_RESOLUTION, 1200), 0);
    ASSERT_EQ(SetLong(VS_TAG_Y_RESOLUTION, 400), 0);
    ASSERT_EQ(SetLong(VS_TAG_DUPLEX, 1), 0);
    // The values set up to here fit the large model but not the next one: 1200 and 400 dpi,
    // duplex, and 300 sheets all lie outside what the VS-300 offers.
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 300), 0);

    // A model change succeeds even though current settings no longer fit; they are moved to
    // allowed values instead of making the write fail. Both resolutions drop to 300, although they
    // started from different values.
    ASSERT_EQ(SetText(VS_TAG_MODEL, "VS-300 Simplex Sheetfed"), 0);
    EXPECT_EQ(Long(VS_TAG_MODEL_NUMBER), 0);
    EXPECT_EQ(Long(VS_TAG_X_RESOLUTION), 300);  // the highest it has
    EXPECT_EQ(Long(VS_TAG_Y_RESOLUTION), 300);
    EXPECT_EQ(Long(VS_TAG_DUPLEX), 0);
    EXPECT_EQ(Long(VS_TAG_SHEET_COUNT), 50);  // its feeder's capacity

    ASSERT_EQ(SetText(VS_TAG_MODEL, "VS-F1 Flatbed"), 0);
    // The previous model offered just the feeder, so the source has to switch to the single one
    // this model has, and without a feeder there are no sheets to count.
    EXPECT_EQ(Long(VS_TAG_SOURCE), VS_SOURCE_FLATBED);
    EXPECT_EQ(Long(VS_TAG_SHEET_COUNT), 0);
}

// The three format tags follow the mode without being written. RGB24, for example, gives 3 samples
// of 8 bits, which makes its 24 bits per pixel, and it is the one mode whose photometric value is
// 2.
TEST_F(ScannerTagsTest, TheColorModeDecidesTheSampleFormat) {
    const struct {
        intptr_t mode, bits, samples, photometric;
    } modes[] = {
        {VS_COLOR_BILEVEL, 1, 1, 1}, {VS_COLOR_GRAY4, 4, 1, 1}, {VS_COLOR_GRAY8, 8, 1, 1}, {VS_COLOR_RGB24, 8, 3, 2}};
    for (const auto& mode : modes) {
        ASSERT_EQ(SetLong(VS_TAG_COLOR_MODE, mode.mode), 0);
        EXPECT_EQ(Long(VS_TAG_BITS_PER_SAMPLE), mode.bits) << "mode " << mode.mode;
        EXPECT_EQ(Long(VS_TAG_SAMPLES_PER_PIXEL), mode.samples) << "mode " << mode.mode;
        EXPECT_EQ(Long(VS_TAG_PHOTOMETRIC), mode.photometric) << "mode " << mode.mode;
        // The choice list shrinks to the one value that fits the mode, which is why writing
        // another bit depth is refused.
        EXPECT_THAT(Choices(VS_TAG_BITS_PER_SAMPLE), ElementsAre(mode.bits));
    }
}

struct RefusalCase {
    // Becomes the name of the test instance, so it must be unique and made of letters, digits and
    // underscores.
    const char* what;
    int32_t tag;
    intptr_t value;
    int32_t code;
};

class RefusedValueTest : public ScannerTagsTest, public ::testing::WithParamInterface<RefusalCase> {};

// The cases run against the defaults: the VS-300 model, 8-bit gray and the full page as scan area.
// The limits in the table hold for that state; a changed default can turn a refusal into a valid
// write.
TEST_P(RefusedValueTest, IsRefusedWithItsCodeAndChangesNothing) {
    // Comparing all tags, and not just the written one, also catches a refused write that had
    // already adjusted a dependent tag such as the other resolution or the scan area.
    const auto before = Snapshot();
    EXPECT_EQ(SetLong(GetParam().tag, GetParam().value), GetParam().code);
    EXPECT_EQ(Snapshot(), before);
}

// Several values sit one step past a limit: 8269 against a page width of 8268, 51 sheets against
// 50, and 4 where models and color modes are numbered 0 to 3. An area top of 11500 is still on the
// 11693 high page, but it leaves 193, less than the 250 (1/4 inch) an area needs. Values missing
// from a choice list give "not available", values outside a range give "at most" or "at least",
// and the resolution and area limits also carry a detail.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusedValueTest,
    ::testing::Values(
        RefusalCase{"DuplexOnASimplexModel", VS_TAG_DUPLEX, 1, KEL_PACKED(KEL_ERR_NOT_AVAILABLE)},
        RefusalCase{"FlatbedOnAFeederOnlyModel", VS_TAG_SOURCE, VS_SOURCE_FLATBED, KEL_PACKED(KEL_ERR_NOT_AVAILABLE)},
        RefusalCase{"ResolutionAboveTheModel", VS_TAG_X_RESOLUTION, 600,
                    KEL_PACK_ERROR(KEL_ERR_VALUE_AT_MOST, VS_DETAIL_RESOLUTION)},
        RefusalCase{"BitsThatTheModeDoesNotHave", VS_TAG_BITS_PER_SAMPLE, 4, KEL_PACKED(KEL_ERR_NOT_AVAILABLE)},
        RefusalCase{"UnknownColorMode", VS_TAG_COLOR_MODE, 4, KEL_PACKED(KEL_ERR_NOT_AVAILABLE)},
        RefusalCase{"UnknownModelNumber", VS_TAG_MODEL_NUMBER, 4, KEL_PACKED(KEL_ERR_NOT_AVAILABLE)},
        RefusalCase{"BrightnessAboveItsRange", VS_TAG_BRIGHTNESS, 101, KEL_PACKED(KEL_ERR_VALUE_AT_MOST)},
        RefusalCase{"ContrastBelowItsRange", VS_TAG_CONTRAST, -101, KEL_PACKED(KEL_ERR_VALUE_AT_LEAST)},
        RefusalCase{"PaperTintAboveItsRange", VS_TAG_PAPER_TINT, 101, KEL_PACKED(KEL_ERR_VALUE_AT_MOST)},
        RefusalCase{"NegativeUnevenLight", VS_TAG_UNEVEN_LIGHT, -1, KEL_PACKED(KEL_ERR_VALUE_AT_LEAST)},
        RefusalCase{"SensorNoiseAboveItsRange", VS_TAG_SENSOR_NOISE, 101, KEL_PACKED(KEL_ERR_VALUE_AT_MOST)},
        RefusalCase{"SkewPastThreeDegrees", VS_TAG_SKEW, 31, KEL_PACKED(KEL_ERR_VALUE_AT_MOST)},
        RefusalCase{"CustomPageWiderThanTheModel", VS_TAG_CUSTOM_PAGE_WIDTH, 8501, KEL_PACKED(KEL_ERR_VALUE_AT_MOST)},
        RefusalCase{"AreaWiderThanThePage", VS_TAG_AREA_WIDTH, 8269,
                    KEL_PACK_ERROR(KEL_ERR_VALUE_AT_MOST, VS_DETAIL_AREA)},
        RefusalCase{"AreaStartingPastThePage", VS_TAG_AREA_TOP, 11500, KEL_PACKED(KEL_ERR_VALUE_AT_MOST)},
        RefusalCase{"MoreSheetsThanTheFeederHolds", VS_TAG_SHEET_COUNT, 51, KEL_PACKED(KEL_ERR_VALUE_AT_MOST)},
        RefusalCase{"NegativeJamSheet", VS_TAG_JAM_AT_SHEET, -1, KEL_PACKED(KEL_ERR_VALUE_AT_LEAST)}),
    [](const ::testing::TestParamInfo<RefusalCase>& tested) { return std::string(tested.param.what); });

TEST_F(ScannerTagsTest, RefusesOtherLengthsAndManyValuesForItsSingleValuedTags) {
    const auto before = Snapshot();
    EXPECT_EQ(KelTagSetLength(Scanner(), VS_TAG_BRIGHTNESS, 2), KEL_PACKED(KEL_ERR_PARAM));
    const int16_t two[] = {1, 2};
    // The parameter packs the tag together with the number of values, so the driver sees a count
    // of 2 and refuses the call as a whole; neither 1 nor 2 may be stored.
    EXPECT_EQ(KelDrvSend(Scanner(), KEL_TAG_SET_SHORT_MANY, KEL_TAG_PARAM(VS_TAG_BRIGHTNESS, 2),
                         reinterpret_cast<intptr_t>(two)),
              KEL_PACKED(KEL_ERR_PARAM));
    EXPECT_EQ(SetText(VS_TAG_MODEL, "VS-9000"), KEL_PACKED(KEL_ERR_NOT_AVAILABLE));
    EXPECT_EQ(Snapshot(), before);

    // One value written as an array passes the same checks as a single write.
    const int16_t one[] = {1200};
    // 1200 is above the 300 dpi of the default model, and the code has to match the single write
    // including its detail, so the array form is no way around the model's limit.
    EXPECT_EQ(KelDrvSend(Scanner(), KEL_TAG_SET_SHORT_MANY, KEL_TAG_PARAM(VS_TAG_X_RESOLUTION, 1),
                         reinterpret_cast<intptr_t>(one)),
              KEL_PACK_ERROR(KEL_ERR_VALUE_AT_MOST, VS_DETAIL_RESOLUTION));
    // Setting the length the tag already has is accepted, and the write after it shows that the
    // earlier refusals left the tag usable.
    EXPECT_EQ(KelTagSetLength(Scanner(), VS_TAG_BRIGHTNESS, 1), 0);
    EXPECT_EQ(SetLong(VS_TAG_BRIGHTNESS, 40), 0);
}

TEST_F(ScannerTagsTest, AnotherPageMakesTheWholePageTheScanArea) {
    // Moves the area off the corner first; otherwise the zero expected for the left edge below
    // would prove nothing.
    ASSERT_EQ(SetLong(VS_TAG_AREA_LEFT, 1000), 0);
    ASSERT_EQ(SetLong(VS_TAG_PAGE_SIZE, VS_PAGE_LETTER), 0);
    EXPECT_THAT(std::vector<intptr_t>(
                    {Long(VS_TAG_AREA_LEFT), Long(VS_TAG_AREA_TOP), Long(VS_TAG_AREA_WIDTH), Long(VS_TAG_AREA_HEIGHT)}),
                ElementsAre(0, 0, 8500, 11000));

    ASSERT_EQ(SetLong(VS_TAG_CUSTOM_PAGE_WIDTH, 5000), 0);  // not the page until the page size says so
    // The Letter width is still in force, since the custom width is only stored while another page
    // size is selected.
    EXPECT_EQ(Long(VS_TAG_AREA_WIDTH), 8500);
    ASSERT_EQ(SetLong(VS_TAG_PAGE_SIZE, VS_PAGE_CUSTOM), 0);
    EXPECT_EQ(Long(VS_TAG_AREA_WIDTH), 5000);
    // The custom height was never written here, so this is its default, used together with the new
    // width of 5000.
    EXPECT_EQ(Long(VS_TAG_AREA_HEIGHT), 11693);
    // Lengths are in thousandths of an inch: 5000 less the 250 an area needs leaves 4750 as the
    // furthest left edge, and 4751 is one past it.
    EXPECT_EQ(SetLong(VS_TAG_AREA_LEFT, 4751), KEL_PACKED(KEL_ERR_VALUE_AT_MOST));  // the area needs 1/4 inch
}

TEST_F(ScannerTagsTest, MovingTheScanAreaKeepsItOnThePage) {
    // In the order a restore writes them: the corner first, then the size.
    ASSERT_EQ(SetLong(VS_TAG_AREA_LEFT, 1000), 0);
    // The left edge takes its shift out of the width, 8268 - 1000 = 7268, so the right edge stays
    // at the page border. The top does the same to the height: 11693 - 2000 = 9693.
    EXPECT_EQ(Long(VS_TAG_AREA_WIDTH), 7268);
    ASSERT_EQ(SetLong(VS_TAG_AREA_TOP, 2000), 0);
    EXPECT_EQ(Long(VS_TAG_AREA_HEIGHT), 9693);
    // Sizes come after the corner because moving the corner can itself change them; a size written
    // first could be cut by the later move.
    ASSERT_EQ(SetLong(VS_TAG_AREA_WIDTH, 3000), 0);
    ASSERT_EQ(SetLong(VS_TAG_AREA_HEIGHT, 4000), 0);

    // 1000 + 7269 = 8269 is one more than the page width of 8268. The limit depends on the current
    // left edge, which is why the message quotes both numbers.
    const int32_t refused = SetLong(VS_TAG_AREA_WIDTH, 7269);
    EXPECT_EQ(refused, KEL_PACK_ERROR(KEL_ERR_VALUE_AT_MOST, VS_DETAIL_AREA));
    EXPECT_EQ(Description(refused),
              "The scan area would leave the page: from the left 1.000 inch its width can be at most 7.268 inch");
    EXPECT_EQ(Long(VS_TAG_AREA_WIDTH), 3000);
}

// The tree read the way the bridge reads it: from the driver's data through the runtime's two
// entries, node by node.
class ChoiceTreeTest : public ScannerTagsTest {
protected:
    void SetUp() override {
        // The base has to run first: it provides the driver whose data is read in the next lines.
        ScannerTagsTest::SetUp();
        const int16_t* count = KelDrvDnChoiceSize(Scanner()->hData);
        const KelChoiceNode* const* const* list = KelDrvDhChoiceList(Scanner()->hData);
        // A fatal failure in SetUp makes the framework skip the test body, so no test walks the
        // tree through a null pointer.
        ASSERT_NE(count, nullptr);
        ASSERT_NE(list, nullptr);
        // Both entries return the address of a value held elsewhere, so one dereference gives the
        // node count and the array of node pointers. The array is borrowed; nothing here frees it.
        m_Count = *count;
        m_Nodes = *list;
    }

    // For the top-level chain's branch on `tested` whose value nodes list `tag`: the values listed
    // for each tested value.
    std::map<int, std::vector<int>> ListsOf(int16_t tested, int16_t tag) const {
        std::map<int, std::vector<int>> lists;
        // Nodes are linked by their index in the array, starting at 1. Index 0 ends the chain and
        // therefore is never visited as a node.
        for (int16_t number = 1; number != 0; number = m_Nodes[number]->next) {
            const KelChoiceNode& branch = *m_Nodes[number];
            // Several branches can test the same tag, one for each dependent tag, so the walk goes
            // on after a match instead of stopping at the first.
            if ((branch.flags & KELCHOICEFLAG_BRANCH) == 0 || branch.tagId != tested) continue;
            EXPECT_EQ(branch.type, KELTAG_BYTE);
            // A branch packs its data without padding: first `count` tested values of one byte
            // each, then `count` child indexes of two bytes each. With 4 values the indexes start
            // at byte 4.
            const auto* values = static_cast<const uint8_t*>(branch.data);
            int16_t children[16] = {};
            // Copied rather than read through an int16_t pointer, because an odd count would put
            // the indexes at an odd address. The target has room for 16, so a branch may have no
            // more values than that.
            std::memcpy(children, values + branch.count, sizeof(int16_t) * static_cast<size_t>(branch.count));
            for (int16_t j = 0; j < branch.count; ++j) {
                const KelChoiceNode& leaf = *m_Nodes[children[j]];
                // The first child tells which tag the branch lists; if it is another one, the
                // branch is left before an entry is made in the result.
                if (leaf.tagId != tag) break;
                std::vector<int>& list = lists[values[j]];
                // The leaf's type gives the width of its elements: bytes for BYTE, otherwise
                // 16-bit values. Reading with the wrong width would yield wrong numbers and could
                // run past the data.
                for (int16_t k = 0; k < leaf.count; ++k)
                    list.push_back(leaf.type == KELTAG_BYTE ? static_cast<const uint8_t*>(leaf.data)[k]
                                                            : static_cast<const int16_t*>(leaf.data)[k]);
            }
        }
        return lists;
    }

    int16_t m_Count = 0;
    const KelChoiceNode* const* m_Nodes = nullptr;
};

TEST_F(ChoiceTreeTest, TheHighestResolutionDependsOnTheModel) {
    // Counts the nodes of the whole tree, so adding or removing a choice anywhere changes this
    // number.
    EXPECT_EQ(m_Count, 35);
    const auto lists = ListsOf(VS_TAG_MODEL_NUMBER, VS_TAG_X_RESOLUTION);
    // Fatal, because the at() calls below would throw for a missing model.
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_EQ(lists.at(0), (std::vector<int>{75, 100, 150, 200, 300}));
    EXPECT_EQ(lists.at(1).back(), 600);
    EXPECT_EQ(lists.at(2).back(), 1200);
    EXPECT_EQ(ListsOf(VS_TAG_MODEL_NUMBER, VS_TAG_Y_RESOLUTION), lists);
    // The same lists the flat choices give for each model, here keyed by model number: duplex is
    // offered by models 1 and 2 alone.
    EXPECT_EQ(ListsOf(VS_TAG_MODEL_NUMBER, VS_TAG_DUPLEX),
              (std::map<int, std::vector<int>>{{0, {0}}, {1, {0, 1}}, {2, {0, 1}}, {3, {0}}}));
}

TEST_F(ChoiceTreeTest, TheSampleFormatDependsOnTheColorMode) {
    using Lists = std::map<int, std::vector<int>>;
    // The keys are the color modes 0 to 3 and the lists hold one value each, so tree and flat
    // choices have to agree; mode 1, for instance, allows just 4 bits.
    EXPECT_EQ(ListsOf(VS_TAG_COLOR_MODE, VS_TAG_BITS_PER_SAMPLE), (Lists{{0, {1}}, {1, {4}}, {2, {8}}, {3, {8}}}));
    EXPECT_EQ(ListsOf(VS_TAG_COLOR_MODE, VS_TAG_SAMPLES_PER_PIXEL), (Lists{{0, {1}}, {1, {1}}, {2, {1}}, {3, {3}}}));
    EXPECT_EQ(ListsOf(VS_TAG_COLOR_MODE, VS_TAG_PHOTOMETRIC), (Lists{{0, {1}}, {1, {1}}, {2, {1}}, {3, {2}}}));
}

// ---- Whole tag set ----------------------------------------------------------------------------------

struct SavedSet {
    // Keyed by tag name, as the runtime hands the names to the callback.
    std::map<std::string, std::string> values;
    std::string section;
};

// The runtime passes params through untouched, so it carries the address of the SavedSet, which
// must outlive the save call. Being noexcept, the function ends the process rather than let an
// exception travel through the runtime's C frames.
int32_t KELAPI SaveSetting(const char* section, const char* tag, const char* value, intptr_t params) noexcept {
    auto& saved = *reinterpret_cast<SavedSet*>(params);
    saved.section = section;
    saved.values[tag] = value;
    return 0;
}

// Mirrors SaveSetting: a tag that was not saved answers the default offered by the caller, and
// success is reported as the text's length without its terminator.
int32_t KELAPI LoadSetting(const char* section, const char* tag, const char* defaultValue, char* value,
                           int32_t valueSize, intptr_t params) noexcept {
    static_cast<void>(section);
    const auto& saved = *reinterpret_cast<const SavedSet*>(params);
    const auto found = saved.values.find(tag);
    const std::string text = found != saved.values.end() ? found->second : defaultValue;
    // Equal sizes are refused too, since the terminator needs one more byte: a text of 10
    // characters fits a buffer of 11 but not one of 10.
    if (text.size() >= static_cast<size_t>(valueSize)) return KEL_ERR_TOOSMALL;
    std::memcpy(value, text.c_str(), text.size() + 1);
    return static_cast<int32_t>(text.size());
}

TEST_F(ScannerTagsTest, AWholeTagSetComesBackInAFreshDriverButNotTheStateOfThePaper) {
    // The model goes first because duplex and 600 dpi are not available on the default model;
    // likewise the page size precedes the area, which it would reset.
    ASSERT_EQ(SetText(VS_TAG_MODEL, "VS-600 Duplex Sheetfed"), 0);
    ASSERT_EQ(SetLong(VS_TAG_DUPLEX, 1), 0);
    ASSERT_EQ(SetLong(VS_TAG_COLOR_MODE, VS_COLOR_RGB24), 0);
    ASSERT_EQ(SetLong(VS_TAG_X_RESOLUTION, 600), 0);
    ASSERT_EQ(SetLong(VS_TAG_PAGE_SIZE, VS_PAGE_LETTER), 0);
    ASSERT_EQ(SetLong(VS_TAG_AREA_LEFT, 500), 0);
    ASSERT_EQ(SetLong(VS_TAG_AREA_WIDTH, 4000), 0);
    ASSERT_EQ(SetLong(VS_TAG_BRIGHTNESS, 20), 0);
    ASSERT_EQ(SetText(VS_TAG_CONNECTED_DEVICE, "Kelvane VS Test SN-0001"), 0);
    ASSERT_EQ(SetLong(VS_TAG_JAM_AT_SHEET, 4), 0);
    ASSERT_EQ(SetLong(VS_TAG_SHEET_COUNT, 7), 0);
    // Taken before saving, while the sheet count and jam position still hold the values that are
    // not supposed to come back.
    const auto configured = Snapshot();

    SavedSet saved;
    ASSERT_EQ(KelTagSaveFileEx(Scanner(), &SaveSetting, reinterpret_cast<intptr_t>(&saved)), 0);
    EXPECT_EQ(saved.section, "virtualscanner");
    EXPECT_EQ(saved.values.at("Model"), "VS-600 Duplex Sheetfed");
    // Two kinds of tags stay out of the file: the state of paper and device, and values that
    // follow from others. BitsPerSample returns through ColorMode and ModelNumber through Model.
    for (const char* state : {"SheetCount", "JamAtSheet", "CoverOpen", "DialogAnswer", "BitsPerSample", "ModelNumber"})
        EXPECT_EQ(saved.values.count(state), 0u) << state;

    LoadScanner();
    ASSERT_EQ(KelTagRestoreFileEx(Scanner(), &LoadSetting, reinterpret_cast<intptr_t>(&saved)), 0);
    auto restored = Snapshot();
    EXPECT_EQ(restored[VS_TAG_JAM_AT_SHEET], "0");
    EXPECT_EQ(restored[VS_TAG_SHEET_COUNT], "10");
    // The two intended differences, 0 against 4 and 10 against 7, are checked above and then
    // evened out, so that the comparison of the maps covers all remaining tags, derived ones
    // included.
    restored[VS_TAG_JAM_AT_SHEET] = configured.at(VS_TAG_JAM_AT_SHEET);
    restored[VS_TAG_SHEET_COUNT] = configured.at(VS_TAG_SHEET_COUNT);
    EXPECT_EQ(restored, configured);
}

}  // namespace
