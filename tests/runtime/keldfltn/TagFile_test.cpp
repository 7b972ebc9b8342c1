// Saving the whole tag set of a driver through a caller's callback and restoring it into a fresh
// driver through the driver's own entry.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include <kelsdk/kel_driver_sdk.h>

namespace {

using keldflt::LoadedDriver;

// Checks that a driver's tags can be written out as text and read back, with two callbacks playing
// the part of the caller's settings file. A test opens a small driver whose entry declares the
// tags below; saving hands the tags' texts to Save, which files them in a Store, and restoring
// lets Load replace the text in a buffer. A text that Load changed reaches the driver as set
// messages through SettingsEntry, which logs them in g_SetMessages. That log is global, so it has
// to be cleared before the part of a test that measures it.
enum : int32_t {
    kByte = 1,    // BYTE 7
    kShort = 2,   // SHORT -5, range -100..100
    kLong = 3,    // LONG 300, list 100 300 600
    kMany = 4,    // LONG 1 2 3
    kText = 5,    // ASCII "abc"
    kRatio = 6,   // RATIONAL 1/2
    kRatios = 7,  // RATIONAL 1/2 3/4, range 0..4
    kHook = 8,    // LONG 0, never saved
    kNameless = 9,
    kEmpty = 10,  // LONG without values
};

// Global because the entry's parameters leave no room for a test's own state. Two drivers opened
// with the same entry write to the same log.
std::vector<std::pair<int32_t, int32_t>> g_SetMessages;  // the set messages that reached the entry: msg, tag

// Declares the tags first, because the choice calls refer to them by number, and returns the first
// negative code so that a failed declaration shows up as the driver's open result. The values are
// static, so their addresses stay valid after the return.
int32_t DeclareTags(intptr_t drv) {
    static const intptr_t byteDefault = 7, shortDefault = -5, longDefault = 300, zero = 0;
    static const intptr_t many[] = {1, 2, 3};
    static const intptr_t longChoices[] = {100, 300, 600};
    static const RAT half{1, 2};
    static const RAT ratios[] = {{1, 2}, {3, 4}};
    static const RAT low{0, 1}, high{4, 1}, step{1, 4};
    // The order matters: the save test expects its callbacks in exactly this order. Three rows are
    // edge cases: kHook carries the no-save flag, kNameless has no name to be saved under, and
    // kEmpty starts with no values at all.
    static const KelTagDeclaration tags[] = {
        {kByte, KELTAG_BYTE, 0, "Byte", 1, &byteDefault},   {kShort, KELTAG_SHORT, 0, "Short", 1, &shortDefault},
        {kLong, KELTAG_LONG, 0, "Long", 1, &longDefault},   {kMany, KELTAG_LONG, 0, "Many", 3, many},
        {kText, KELTAG_ASCII, 0, "Text", 0, "abc"},         {kRatio, KELTAG_RATIONAL, 0, "Ratio", 1, &half},
        {kRatios, KELTAG_RATIONAL, 0, "Ratios", 2, ratios}, {kHook, KELTAG_LONG, KELTAG_NOSAVE, "Hook", 1, &zero},
        {kNameless, KELTAG_LONG, 0, nullptr, 1, &zero},     {kEmpty, KELTAG_LONG, 0, "Empty", 0, nullptr},
    };
    if (const int32_t code = KelDrvDeclareTags(drv, tags, std::size(tags)); code < 0) return code;
    if (const int32_t code = KelDrvDeclareChoiceRange(drv, kShort, -100, 100, 1); code < 0) return code;
    if (const int32_t code = KelDrvDeclareChoiceList(drv, kLong, 3, longChoices); code < 0) return code;
    return KelDrvDeclareChoiceRangeRational(drv, kRatios, &low, &high, &step);
}

// The open message is answered by the declarations alone; the rest goes on to the default handler.
// A set message is logged before it is handled, so the log also holds messages that the handler
// then refuses.
int32_t SettingsEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    if (msg == KEL_DRV_OPEN) return DeclareTags(drv);
    if (KelIsTagSetMessage(msg)) g_SetMessages.emplace_back(msg, KelParamTag(param1));
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

// The caller's store: section -> tag name -> value text, and how each callback was called.
struct Store {
    // Tests fill this directly to play an existing settings file, or let Save fill it and compare
    // the whole map.
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::vector<std::string> asked;    // tag names in the order the callback saw them
    std::vector<std::string> offered;  // the default texts the load callback was offered
    std::vector<std::string> current;  // the buffer's text when the load callback was called
    std::vector<int32_t> bufferSizes;
    // With -1 no call fails, since the number of recorded calls is never negative. The count is
    // taken from `asked`, so a Store that is used for a save and then a restore keeps counting
    // unless `asked` is cleared.
    int32_t failAt = -1;  // the call (0-based) that answers `failure`
    int32_t failure = 0;
};

// The failure check comes before anything is recorded, so the failing call leaves no trace in
// `asked` or `sections`. With failAt = 2 the first two tags are stored and the third call answers
// `failure`.
int32_t Save(const char* section, const char* tag, const char* value, intptr_t params) {
    auto& store = *reinterpret_cast<Store*>(params);
    if (static_cast<int32_t>(store.asked.size()) == store.failAt) return store.failure;
    store.asked.emplace_back(tag);
    store.sections[section][tag] = value;
    return 0;
}

// On entry `value` already holds the tag's current text, and the answer is the length of the text
// left in it. Leaving the buffer alone and answering its length therefore means "no change".
int32_t Load(const char* section, const char* tag, const char* defaultValue, char* value, int32_t size,
             intptr_t params) {
    auto& store = *reinterpret_cast<Store*>(params);
    if (static_cast<int32_t>(store.asked.size()) == store.failAt) return store.failure;
    store.asked.emplace_back(tag);
    store.offered.emplace_back(defaultValue);
    // Copied before the buffer is overwritten below; afterwards the driver's own text would be
    // gone.
    store.current.emplace_back(value);
    store.bufferSizes.push_back(size);
    const auto& entries = store.sections[section];
    const auto found = entries.find(tag);
    if (found == entries.end()) return static_cast<int32_t>(std::strlen(value));  // keeps the value
    // One byte of the buffer is kept for the terminator, so a stored text longer than size - 1 is
    // cut instead of running past the end.
    const size_t length = std::min(found->second.size(), static_cast<size_t>(size) - 1);
    std::memcpy(value, found->second.data(), length);
    value[length] = '\0';
    return static_cast<int32_t>(length);
}

// Opens a new driver for each test, since the test library builds a fresh fixture every time. The
// static readers take the driver as a parameter so that they work on a second driver too.
class TagFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log outlives a fixture, so entries from an earlier test would otherwise count in
        // this one.
        g_SetMessages.clear();
        ASSERT_EQ(m_Driver.Code(), 0);
    }

    // Reads the length first and then one element at a time, so a comparison of two results covers
    // the number of values as well as the values.
    static std::vector<intptr_t> Longs(const KelDrvHandle* drv, int32_t tag) {
        int32_t length = 0;
        EXPECT_EQ(KelTagGetLength(drv, tag, &length), 0);
        std::vector<intptr_t> values(static_cast<size_t>(length));
        for (int32_t i = 0; i < length; ++i) EXPECT_EQ(KelTagGetLong(drv, tag, i, &values[static_cast<size_t>(i)]), 0);
        return values;
    }
    // Returns the parts as stored, without reducing them, so 2/4 and 1/2 would compare as
    // different.
    static std::vector<std::pair<int32_t, int32_t>> Rationals(const KelDrvHandle* drv, int32_t tag) {
        int32_t length = 0;
        EXPECT_EQ(KelTagGetLength(drv, tag, &length), 0);
        std::vector<std::pair<int32_t, int32_t>> values;
        for (int32_t i = 0; i < length; ++i) {
            RAT value{};
            EXPECT_EQ(KelTagGetRational(drv, tag, i, &value), 0);
            values.emplace_back(value.numerator, value.denominator);
        }
        return values;
    }
    // Stops at the first NUL and is meant for short texts: one stored with more than 64 bytes does
    // not fit the buffer. Tests of longer or NUL-holding texts read the tag in another way.
    static std::string Text(const KelDrvHandle* drv, int32_t tag) {
        char text[64] = {};
        EXPECT_EQ(KelTagGetAscii(drv, tag, sizeof text, text), 0);
        return text;
    }

    // Gives the driver values other than its defaults in every tag.
    void ChangeEverything() {
        // The values respect each tag's type and choices, such as 600 from the list of kLong and
        // the lower bound -100 of kShort, because a refused set would end the setup.
        const KelDrvHandle* drv = m_Driver.Get();
        const intptr_t many[] = {4, 5};
        const RAT ratio{3, 7};
        const RAT ratios[] = {{1, 3}, {2, 3}, {1, 1}};
        ASSERT_EQ(KelTagSetLong(drv, kByte, 0, 200), 0);
        ASSERT_EQ(KelTagSetLong(drv, kShort, 0, -100), 0);
        ASSERT_EQ(KelTagSetLong(drv, kLong, 0, 600), 0);
        // The count in the parameter becomes the new length, so the three default values turn into
        // the two values 4 and 5.
        ASSERT_EQ(KelDrvSend(drv, KEL_TAG_SET_LONG_MANY, KEL_TAG_PARAM(kMany, 2), reinterpret_cast<intptr_t>(many)), 0);
        ASSERT_EQ(KelTagSetAscii(drv, kText, "hello, world"), 0);
        ASSERT_EQ(KelTagSetRational(drv, kRatio, 0, &ratio), 0);
        // The tag starts with two values, and an index past the length is refused, so it has to
        // grow before element 2 can be written. The value 1/3 is accepted although the declared
        // step is 1/4: only the bounds 0 and 4 matter here.
        ASSERT_EQ(KelTagSetLength(drv, kRatios, 3), 0);
        for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(KelTagSetRational(drv, kRatios, i, &ratios[i]), 0);
        // A changed value that must not travel: the restored driver is later expected to show 0
        // here, not 99.
        ASSERT_EQ(KelTagSetLong(drv, kHook, 0, 99), 0);
        ASSERT_EQ(KelTagSetLong(drv, kNameless, 0, -77), 0);
        ASSERT_EQ(KelTagSetLength(drv, kEmpty, 2), 0);  // two zeros
    }

    LoadedDriver m_Driver{&SettingsEntry};
};

TEST_F(TagFileTest, SavesEveryTagButTheUnsavedOnesAsText) {
    ChangeEverything();
    Store store;
    ASSERT_EQ(KelTagSaveFileEx(m_Driver.Get(), &Save, reinterpret_cast<intptr_t>(&store)), 0);
    ASSERT_EQ(store.sections.size(), 1u);
    // Values are joined by commas and rationals written with a slash. The tag without a name is
    // saved as "Tag9", made from its number, and "Hook" is absent because of its flag.
    const std::map<std::string, std::string> expected = {
        {"Byte", "200"},  {"Short", "-100"},         {"Long", "600"}, {"Many", "4,5"}, {"Text", "hello, world"},
        {"Ratio", "3/7"}, {"Ratios", "1/3,2/3,1/1"}, {"Tag9", "-77"}, {"Empty", "0,0"}};
    EXPECT_EQ(store.sections["MiniDriver"], expected);  // a driver loaded by its entry point
    // The map above sorts by name and would hide the order of the calls, so that is checked
    // separately.
    EXPECT_EQ(store.asked,
              (std::vector<std::string>{"Byte", "Short", "Long", "Many", "Text", "Ratio", "Ratios", "Tag9", "Empty"}));
}

TEST_F(TagFileTest, ASavedSetRestoresIntoAFreshDriverWithEveryValueBack) {
    ChangeEverything();
    Store store;
    ASSERT_EQ(KelTagSaveFileEx(m_Driver.Get(), &Save, reinterpret_cast<intptr_t>(&store)), 0);

    // Opened with the same entry, so it has the same tags but still the default values; any match
    // with the first driver must come from the restore.
    LoadedDriver fresh(&SettingsEntry);
    ASSERT_EQ(fresh.Code(), 0);
    store.asked.clear();
    ASSERT_EQ(KelTagRestoreFileEx(fresh.Get(), &Load, reinterpret_cast<intptr_t>(&store)), 0);
    for (const int32_t tag : {kByte, kShort, kLong, kMany, kNameless, kEmpty})
        EXPECT_EQ(Longs(fresh.Get(), tag), Longs(m_Driver.Get(), tag)) << "tag " << tag;
    EXPECT_EQ(Text(fresh.Get(), kText), "hello, world");
    EXPECT_EQ(Rationals(fresh.Get(), kRatio), Rationals(m_Driver.Get(), kRatio));
    EXPECT_EQ(Rationals(fresh.Get(), kRatios), (std::vector<std::pair<int32_t, int32_t>>{{1, 3}, {2, 3}, {1, 1}}));
    EXPECT_EQ(Longs(fresh.Get(), kHook), std::vector<intptr_t>{0});  // not part of the set

    // Each load was offered the default and a buffer that held the fresh driver's current text.
    EXPECT_EQ(store.offered[0], "7");
    EXPECT_EQ(store.current[0], "7");
    // Index 6 is Ratios, the seventh tag in declaration order.
    EXPECT_EQ(store.offered[6], "1/2,3/4");
    for (const int32_t size : store.bufferSizes) EXPECT_GE(size, 1024);
}

TEST_F(TagFileTest, ALoaderThatChangesNothingKeepsEveryValueAndSetsNothing) {
    ChangeEverything();
    // A text with NULs inside: only what precedes the first one is its text.
    ASSERT_EQ(KelTagSetLength(m_Driver.Get(), kText, 6), 0);
    // Six bytes were announced, so all six are stored; without that, the write would end at the
    // first NUL.
    ASSERT_EQ(KelTagSetAscii(m_Driver.Get(), kText, "ab\0cd\0"), 0);
    Store before;
    ASSERT_EQ(KelTagSaveFileEx(m_Driver.Get(), &Save, reinterpret_cast<intptr_t>(&before)), 0);
    EXPECT_EQ(before.sections["MiniDriver"]["Text"], "ab");

    g_SetMessages.clear();
    Store empty;
    // The store has no entries, so Load leaves each buffer as it found it. Writing "ab" back would
    // shorten the text to three bytes, which the length check below would show.
    ASSERT_EQ(KelTagRestoreFileEx(m_Driver.Get(), &Load, reinterpret_cast<intptr_t>(&empty)), 0);
    EXPECT_TRUE(g_SetMessages.empty());
    int32_t textLength = 0;
    EXPECT_EQ(KelTagGetLength(m_Driver.Get(), kText, &textLength), 0);
    EXPECT_EQ(textLength, 6);  // the bytes after the NUL are still there
    Store after;
    ASSERT_EQ(KelTagSaveFileEx(m_Driver.Get(), &Save, reinterpret_cast<intptr_t>(&after)), 0);
    EXPECT_EQ(after.sections, before.sections);
}

TEST_F(TagFileTest, ATextRestoredAfterALongerAnnouncementHoldsOnlyTheLoadersText) {
    // A caller announced a long text and never wrote it; the restore's write of a short text must
    // not read the announced length from the restore's own short string.
    ASSERT_EQ(KelTagSetLength(m_Driver.Get(), kText, 60000), 0);
    Store store;
    store.sections["MiniDriver"] = {{"Text", "Model A"}};
    ASSERT_EQ(KelTagRestoreFileEx(m_Driver.Get(), &Load, reinterpret_cast<intptr_t>(&store)), 0);
    Store saved;
    ASSERT_EQ(KelTagSaveFileEx(m_Driver.Get(), &Save, reinterpret_cast<intptr_t>(&saved)), 0);
    EXPECT_EQ(saved.sections["MiniDriver"]["Text"], "Model A");
    // The '?' filling exposes bytes the getter did not write. "Model A" has seven characters, so
    // everything from index 7 on must be NUL.
    std::vector<char> text(60000, '?');
    ASSERT_EQ(KelTagGetAscii(m_Driver.Get(), kText, static_cast<int32_t>(text.size()), text.data()), 0);
    EXPECT_TRUE(std::all_of(text.begin() + 7, text.end(), [](char c) { return c == '\0'; }));
}

TEST_F(TagFileTest, AChangedValueIsSetThroughTheDriversEntry) {
    Store store;
    store.sections["MiniDriver"] = {{"Many", "8,9"}, {"Text", "xyz"}};
    ASSERT_EQ(KelTagRestoreFileEx(m_Driver.Get(), &Load, reinterpret_cast<intptr_t>(&store)), 0);
    // A numeric tag is resized first and then set element by element, while a text needs one
    // message. Tags missing from the store send nothing.
    EXPECT_EQ(g_SetMessages, (std::vector<std::pair<int32_t, int32_t>>{{KEL_TAG_SET_LENGTH, kMany},
                                                                       {KEL_TAG_SET_LONG, kMany},
                                                                       {KEL_TAG_SET_LONG, kMany},
                                                                       {KEL_TAG_SET_ASCII, kText}}));
    EXPECT_EQ(Longs(m_Driver.Get(), kMany), (std::vector<intptr_t>{8, 9}));
}

TEST_F(TagFileTest, ANegativeCallbackAnswerStopsTheSaveOrRestoreAndIsItsResult) {
    Store save;
    save.failAt = 2;
    save.failure = KEL_PACK_ERROR(KEL_ERR_CANCEL, 1);
    EXPECT_EQ(KelTagSaveFileEx(m_Driver.Get(), &Save, reinterpret_cast<intptr_t>(&save)), save.failure);
    // "Long" was the call that failed, so it is not recorded and no later tag is asked for.
    EXPECT_EQ(save.asked, (std::vector<std::string>{"Byte", "Short"}));

    Store load;
    load.sections["MiniDriver"] = {{"Byte", "1"}, {"Long", "100"}};
    load.failAt = 2;
    load.failure = -1;
    EXPECT_EQ(KelTagRestoreFileEx(m_Driver.Get(), &Load, reinterpret_cast<intptr_t>(&load)), -1);
    // A stopped restore is not rolled back: Byte keeps its new value, while Long keeps 300
    // although the store offered the valid 100.
    EXPECT_EQ(Longs(m_Driver.Get(), kByte), std::vector<intptr_t>{1});  // restored before the stop
    EXPECT_EQ(Longs(m_Driver.Get(), kLong), std::vector<intptr_t>{300});
}

TEST_F(TagFileTest, BadEntriesAreSkippedTheOthersRestoredAndTheResultSaysSo) {
    Store store;
    store.sections["MiniDriver"] = {
        {"Byte", "abc"},            // not a number
        {"Short", "42"},            // good
        {"Long", "250"},            // not in the list
        {"Many", "1,,2"},           // an empty value
        {"Text", "restored"},       // good
        {"Ratio", "5/8"},           // good
        {"Ratios", "1/2,9/1,1/4"},  // the second value is past the range: refused half-way
    };
    // The error is reported only after the whole set has been tried: Text, Ratio and Short are
    // restored although bad entries stand around them.
    EXPECT_EQ(KelTagRestoreFileEx(m_Driver.Get(), &Load, reinterpret_cast<intptr_t>(&store)),
              KEL_PACKED(KEL_ERR_BADSETUP));
    EXPECT_EQ(Longs(m_Driver.Get(), kShort), std::vector<intptr_t>{42});
    EXPECT_EQ(Text(m_Driver.Get(), kText), "restored");
    EXPECT_EQ(Rationals(m_Driver.Get(), kRatio), (std::vector<std::pair<int32_t, int32_t>>{{5, 8}}));
    EXPECT_EQ(Longs(m_Driver.Get(), kByte), std::vector<intptr_t>{7});
    EXPECT_EQ(Longs(m_Driver.Get(), kLong), std::vector<intptr_t>{300});
    EXPECT_EQ(Longs(m_Driver.Get(), kMany), (std::vector<intptr_t>{1, 2, 3}));
    // The stored text has three values and 1/2 alone would pass, but 9/1 is above 4. The tag must
    // return to its old two values, with its old length.
    EXPECT_EQ(Rationals(m_Driver.Get(), kRatios), (std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {3, 4}}));
}

struct TextCase {
    int32_t tag;
    const char* text;
    bool readable;
};

class ValueTextTest : public TagFileTest, public ::testing::WithParamInterface<TextCase> {};

// Puts one text in the store and checks only the restore's result; the other tags have no entry
// and so cannot cause an error.
TEST_P(ValueTextTest, IsReadOrSkipped) {
    const auto& [tag, text, readable] = GetParam();
    const char* name = tag == kMany ? "Many" : "Ratios";
    Store store;
    store.sections["MiniDriver"][name] = text;
    EXPECT_EQ(KelTagRestoreFileEx(m_Driver.Get(), &Load, reinterpret_cast<intptr_t>(&store)),
              readable ? 0 : KEL_PACKED(KEL_ERR_BADSETUP));
}

// Blanks around a number are accepted but do not separate two numbers, so "5 6" fails. A minus
// sign is read, a plus sign or hex prefix is not, and a number too large for the integer type is
// refused, not clamped. A rational needs exactly one slash with a number on both sides.
INSTANTIATE_TEST_SUITE_P(Texts, ValueTextTest,
                         ::testing::Values(TextCase{kMany, "", true}, TextCase{kMany, " 4 , -5 ", true},
                                           TextCase{kMany, "7", true}, TextCase{kMany, "5,", false},
                                           TextCase{kMany, ",5", false}, TextCase{kMany, "5 6", false},
                                           TextCase{kMany, "0x10", false}, TextCase{kMany, "+5", false},
                                           TextCase{kMany, "99999999999999999999999", false},
                                           TextCase{kRatios, "1/3, 2/5", true}, TextCase{kRatios, "1", false},
                                           TextCase{kRatios, "1/", false}, TextCase{kRatios, "/2", false},
                                           TextCase{kRatios, "1/2/3", false}, TextCase{kRatios, "a/b", false}));

TEST_F(TagFileTest, NullCallbacksAreRefused) {
    EXPECT_EQ(KelTagSaveFileEx(m_Driver.Get(), nullptr, 0), KEL_PACKED(KEL_ERR_PARAM));
    EXPECT_EQ(KelTagRestoreFileEx(m_Driver.Get(), nullptr, 0), KEL_PACKED(KEL_ERR_PARAM));
}

}  // namespace
