// The tag store of a driver, through the tag and choice entries and a driver of this test that
// declares its tags in KEL_DRV_OPEN and answers everything with the default handler.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include <kelsdk/kel_driver_sdk.h>

namespace {

using keldflt::LoadedDriver;

// Exercises how a driver keeps its tags: declaration, typed reads and writes, lengths, defaults,
// saved values and choices. Each test opens a driver whose entry, TagEntry, declares the tags
// below and leaves the other messages to the default handler, so the tests observe that handler's
// rules. Most checks come in pairs: the answer of a call, then a read through Longs, Bytes or
// Rational to show what was stored or left alone. Announcing a text length and saving a value
// leave state behind for later calls, so the order of calls within those tests matters.
enum : int32_t {
    kByte = 0x10,       // BYTE 7
    kShort = 0x11,      // SHORT -5, range -100..100 step 5
    kLong = 0x12,       // LONG 300, list 100 300 600
    kMany = 0x13,       // LONG 1 2 3, any value
    kText = 0x14,       // ASCII "abc", list "abc" "hello"
    kFree = 0x15,       // ASCII without a value
    kRatio = 0x16,      // RATIONAL 1/2, range 0..4 step 1/4
    kRatioList = 0x17,  // RATIONAL 1/2, list 1/2 3/4
    kAny = 0x18,        // LONG 1, list 1 2, but any value allowed
    kUnknown = 0x999
};

// Declares the tags before their choices, which refer to them by number. A failed tag declaration
// returns at once; the choice declarations all run, and then the first negative code is returned.
int32_t DeclareTags(intptr_t drv) {
    static const intptr_t byteDefault = 7, shortDefault = -5, longDefault = 300, anyDefault = 1;
    static const intptr_t many[] = {1, 2, 3};
    static const intptr_t longChoices[] = {100, 300, 600};
    static const intptr_t anyChoices[] = {1, 2};
    static const char* const textChoices[] = {"abc", "hello"};
    static const RAT half{1, 2};
    static const RAT ratioChoices[] = {{1, 2}, {3, 4}};
    static const RAT ratioMin{0, 1}, ratioMax{4, 1}, ratioStep{1, 4};
    const KelTagDeclaration tags[] = {
        {kByte, KELTAG_BYTE, 0, "Byte", 1, &byteDefault},
        {kShort, KELTAG_SHORT, 0, "Short", 1, &shortDefault},
        {kLong, KELTAG_LONG, 0, "Long", 1, &longDefault},
        {kMany, KELTAG_LONG, KELTAG_ANYCHOICE, "Many", 3, many},
        {kText, KELTAG_ASCII, 0, "Text", 0, "abc"},
        {kFree, KELTAG_ASCII, 0, "Free", 0, nullptr},
        {kRatio, KELTAG_RATIONAL, 0, "Ratio", 1, &half},
        {kRatioList, KELTAG_RATIONAL, 0, "RatioList", 1, &half},
        {kAny, KELTAG_LONG, KELTAG_ANYCHOICE, "Any", 1, &anyDefault},
    };
    if (const int32_t code = KelDrvDeclareTags(drv, tags, std::size(tags)); code < 0) return code;
    const int32_t codes[] = {
        KelDrvDeclareChoiceRange(drv, kShort, -100, 100, 5),
        KelDrvDeclareChoiceList(drv, kLong, 3, longChoices),
        KelDrvDeclareChoiceList(drv, kText, 2, textChoices),
        KelDrvDeclareChoiceRangeRational(drv, kRatio, &ratioMin, &ratioMax, &ratioStep),
        KelDrvDeclareChoiceList(drv, kRatioList, 2, ratioChoices),
        KelDrvDeclareChoiceList(drv, kAny, 2, anyChoices),
    };
    for (const int32_t code : codes) {
        if (code < 0) return code;
    }
    return 0;
}

// Unlike a plain refusal, a successful declaration does not end the open message: it still goes on
// to the default handler, whose answer becomes the result.
int32_t TagEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    if (msg == KEL_DRV_OPEN) {
        if (const int32_t declared = DeclareTags(drv); declared < 0) return declared;
    }
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

// Gives each test its own open driver, so values, saved copies and announced lengths do not carry
// over from one test to the next.
class TagStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_Driver.Code(), 0); }

    const KelDrvHandle* Drv() const { return m_Driver.Get(); }

    // With `defaults` set, both the length and the elements come from the default getters. Mixing
    // the two would read the wrong number of elements once a tag has been resized.
    std::vector<intptr_t> Longs(int32_t tag, bool defaults = false) const {
        int32_t length = -1;
        EXPECT_EQ((defaults ? KelTagGetLengthDefault : KelTagGetLength)(Drv(), tag, &length), 0);
        // If the length call fails, `length` stays -1; the clamp to 0 then yields an empty vector
        // instead of a huge size.
        std::vector<intptr_t> values(static_cast<size_t>(std::max(length, 0)));
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(
                (defaults ? KelTagGetLongDefault : KelTagGetLong)(Drv(), tag, static_cast<int32_t>(i), &values[i]), 0);
        return values;
    }

    // The bytes of a text tag, exactly as long as its length says.
    std::string Bytes(int32_t tag, bool defaults = false) const {
        int32_t length = -1;
        EXPECT_EQ((defaults ? KelTagGetLengthDefault : KelTagGetLength)(Drv(), tag, &length), 0);
        std::string bytes(static_cast<size_t>(std::max(length, 0)), '?');
        // Passes the stored length as the buffer size, with no spare byte, so the getter must
        // accept an exact fit. The result keeps NULs, which is why callers compare it with strings
        // built from an explicit length.
        EXPECT_EQ((defaults ? KelTagGetAsciiDefault : KelTagGetAscii)(Drv(), tag, length, bytes.data()), 0);
        return bytes;
    }

    RAT Rational(int32_t tag, int32_t index = 0) const {
        // The starting -1/-1 stays visible if the getter writes nothing.
        RAT value{-1, -1};
        EXPECT_EQ(KelTagGetRational(Drv(), tag, index, &value), 0);
        return value;
    }

    LoadedDriver m_Driver{&TagEntry};
};

// ---- Declarations ---------------------------------------------------------------------------

struct DeclaredCase {
    int32_t tag;
    int32_t type;
    const char* name;
    // The number of values, or for a text tag the number of bytes including the terminator.
    int32_t length;
};

class DeclaredTagTest : public TagStoreTest, public ::testing::WithParamInterface<DeclaredCase> {};

// Runs on a freshly opened driver, so the current and the default length must agree.
TEST_P(DeclaredTagTest, ReportsItsTypeNameAndLength) {
    const DeclaredCase& declared = GetParam();
    int32_t type = 0, length = -1, defaultLength = -1;
    EXPECT_EQ(KelTagGetType(Drv(), declared.tag, &type), 0);
    EXPECT_EQ(type, declared.type);
    EXPECT_EQ(KelTagGetLength(Drv(), declared.tag, &length), 0);
    EXPECT_EQ(length, declared.length);
    EXPECT_EQ(KelTagGetLengthDefault(Drv(), declared.tag, &defaultLength), 0);
    EXPECT_EQ(defaultLength, declared.length);

    std::array<char, 32> name{};
    // The name is returned through a buffer description that carries its size, which lets the
    // driver refuse a name that does not fit.
    KelTextBuffer buffer{name.data(), static_cast<int32_t>(name.size())};
    EXPECT_EQ(KelDrvSend(Drv(), KEL_TAG_GET_NAME, declared.tag, reinterpret_cast<intptr_t>(&buffer)), 0);
    EXPECT_STREQ(name.data(), declared.name);
}

INSTANTIATE_TEST_SUITE_P(Tags, DeclaredTagTest,
                         ::testing::Values(DeclaredCase{kByte, KELTAG_BYTE, "Byte", 1},
                                           DeclaredCase{kShort, KELTAG_SHORT, "Short", 1},
                                           DeclaredCase{kMany, KELTAG_LONG, "Many", 3},
                                           DeclaredCase{kText, KELTAG_ASCII, "Text", 4},  // "abc" + NUL
                                           DeclaredCase{kFree, KELTAG_ASCII, "Free", 0},
                                           DeclaredCase{kRatio, KELTAG_RATIONAL, "Ratio", 1}));

TEST_F(TagStoreTest, DefaultsAreTheFirstValues) {
    EXPECT_EQ(Longs(kByte), std::vector<intptr_t>{7});
    EXPECT_EQ(Longs(kShort), std::vector<intptr_t>{-5});
    EXPECT_EQ(Longs(kMany), (std::vector<intptr_t>{1, 2, 3}));
    // The explicit length 4 takes in the NUL of the literal; a plain "abc" would compare as three
    // bytes and fail.
    EXPECT_EQ(Bytes(kText), std::string("abc", 4));
    const RAT ratio = Rational(kRatio);
    EXPECT_EQ(ratio.numerator, 1);
    EXPECT_EQ(ratio.denominator, 2);
}

TEST_F(TagStoreTest, TagZeroListsTheTagsInDeclarationOrder) {
    // Tag 0 is not declared by the driver, yet it reads like an integer tag whose elements are the
    // declared tag numbers.
    EXPECT_EQ(Longs(0), (std::vector<intptr_t>{kByte, kShort, kLong, kMany, kText, kFree, kRatio, kRatioList, kAny}));
    intptr_t past = -1;
    // There are nine declared tags, so index 9 is the first one past the end.
    EXPECT_EQ(KelTagGetLong(Drv(), 0, 9, &past), KEL_PACKED(KEL_ERR_PARAM));
    int32_t type = 0;
    EXPECT_EQ(KelTagGetType(Drv(), 0, &type), KEL_PACKED(KEL_ERR_BADTAG));
}

TEST_F(TagStoreTest, AnUnknownTagAnswersAPackedBadTag) {
    int32_t type = 0;
    intptr_t value = 0;
    // `type` is the output of both the type call and the count call, so the later check for 0
    // shows that neither wrote to it.
    const int32_t answers[] = {
        KelTagGetType(Drv(), kUnknown, &type),     KelTagGetLong(Drv(), kUnknown, 0, &value),
        KelTagSetLong(Drv(), kUnknown, 0, 1),      KelTagSaveValue(Drv(), kUnknown),
        KelChoiceGetCount(Drv(), kUnknown, &type),
    };
    for (const int32_t answer : answers) {
        EXPECT_EQ(answer, KEL_PACKED(KEL_ERR_BADTAG));
        EXPECT_EQ(KelErrorNumber(answer), KEL_ERR_BADTAG);
    }
    EXPECT_EQ(type, 0);
    // A tag number that does not fit 16 bits cannot name a tag either.
    EXPECT_EQ(KelTagSetLong(Drv(), 0x10000 | kByte, 0, 1), KEL_PACKED(KEL_ERR_BADTAG));
    // The low 16 bits of 0x10010 are 0x10, which is kByte. Had the number been cut to 16 bits,
    // this value would now be 1.
    EXPECT_EQ(Longs(kByte), std::vector<intptr_t>{7});
}

TEST_F(TagStoreTest, AValueOfTheWrongTypeIsRefusedAndChangesNothing) {
    const RAT two{2, 1};
    intptr_t value = -1;
    RAT rational{-1, -1};
    char text[8] = "same";
    // The values are harmless in themselves, "600" even names an entry of the kLong list, so the
    // type is the reason for the refusals. They cover single sets, gets and a set of many.
    const int32_t answers[] = {
        KelTagSetLong(Drv(), kText, 0, 1),
        KelTagSetRational(Drv(), kLong, 0, &two),
        KelTagSetAscii(Drv(), kLong, "600"),
        KelTagGetLong(Drv(), kRatio, 0, &value),
        KelTagGetRational(Drv(), kLong, 0, &rational),
        KelTagGetAscii(Drv(), kLong, sizeof text, text),
        KelDrvSend(Drv(), KEL_TAG_SET_LONG_MANY, KEL_TAG_PARAM(kText, 1), reinterpret_cast<intptr_t>(&value)),
    };
    for (const int32_t answer : answers) EXPECT_EQ(answer, KEL_PACKED(KEL_ERR_BADTYPE));
    // The getters must leave their output alone on a refusal, so the marker values are still
    // there.
    EXPECT_EQ(value, -1);
    EXPECT_EQ(rational.numerator, -1);
    EXPECT_STREQ(text, "same");
    EXPECT_EQ(Bytes(kText), std::string("abc", 4));
    EXPECT_EQ(Longs(kLong), std::vector<intptr_t>{300});
}

// ---- Integer values -------------------------------------------------------------------------

struct IntegerSetCase {
    int32_t tag;
    intptr_t value;
    int32_t expected;
};

class IntegerSetTest : public TagStoreTest, public ::testing::WithParamInterface<IntegerSetCase> {};

TEST_P(IntegerSetTest, IsCheckedAgainstTheTypeAndTheChoices) {
    const IntegerSetCase& set = GetParam();
    // Read before the write, so that a refused value can be compared with what the tag really
    // held.
    const std::vector<intptr_t> before = Longs(set.tag);
    EXPECT_EQ(KelTagSetLong(Drv(), set.tag, 0, set.value), set.expected);
    EXPECT_EQ(Longs(set.tag), set.expected == 0 ? std::vector<intptr_t>{set.value} : before);
}

// The cases sit on both sides of each limit: 255 and 256 for a byte, 100 and 101 for the range of
// kShort. 200 lies between two entries of the kLong list, so it is neither too small nor too large
// but not available. For kAny, 5 is stored although its list holds only 1 and 2.
INSTANTIATE_TEST_SUITE_P(Values, IntegerSetTest,
                         ::testing::Values(IntegerSetCase{kByte, 255, 0}, IntegerSetCase{kByte, 0, 0},
                                           IntegerSetCase{kByte, 256, KEL_PACKED(KEL_ERR_VALUE_AT_MOST)},
                                           IntegerSetCase{kByte, -1, KEL_PACKED(KEL_ERR_VALUE_AT_LEAST)},
                                           IntegerSetCase{kShort, 100, 0}, IntegerSetCase{kShort, -100, 0},
                                           IntegerSetCase{kShort, 101, KEL_PACKED(KEL_ERR_VALUE_AT_MOST)},
                                           IntegerSetCase{kShort, -101, KEL_PACKED(KEL_ERR_VALUE_AT_LEAST)},
                                           IntegerSetCase{kShort, 40000, KEL_PACKED(KEL_ERR_VALUE_AT_MOST)},
                                           IntegerSetCase{kLong, 600, 0},
                                           IntegerSetCase{kLong, 200, KEL_PACKED(KEL_ERR_NOT_AVAILABLE)},
                                           IntegerSetCase{kAny, 5, 0},  // the list is advice only
                                           IntegerSetCase{kAny, INTPTR_MIN, 0}));

TEST_F(TagStoreTest, IndexesPastTheLengthAreRefused) {
    intptr_t value = -1;
    EXPECT_EQ(KelTagGetLong(Drv(), kMany, 3, &value), KEL_PACKED(KEL_ERR_PARAM));
    EXPECT_EQ(value, -1);
    EXPECT_EQ(KelTagSetLong(Drv(), kMany, 3, 9), KEL_PACKED(KEL_ERR_PARAM));
    // The low 16 bits of 0x10000 are 0, so an index cut to 16 bits would overwrite the first
    // element; the unchanged values below rule that out.
    EXPECT_EQ(KelTagSetLong(Drv(), kMany, 0x10000, 9), KEL_PACKED(KEL_ERR_PARAM));
    EXPECT_EQ(Longs(kMany), (std::vector<intptr_t>{1, 2, 3}));
    EXPECT_EQ(KelTagSetLong(Drv(), kMany, 2, 9), 0);
    EXPECT_EQ(Longs(kMany), (std::vector<intptr_t>{1, 2, 9}));
}

TEST_F(TagStoreTest, SetLengthResizesAndAnEmptyTagTakesItsFirstValueAtIndexZero) {
    // Growing keeps the old values and fills the new places with zeros.
    ASSERT_EQ(KelTagSetLength(Drv(), kMany, 5), 0);
    EXPECT_EQ(Longs(kMany), (std::vector<intptr_t>{1, 2, 3, 0, 0}));
    ASSERT_EQ(KelTagSetLength(Drv(), kMany, 0), 0);
    // An empty tag may grow by a write, but only at index 0; index 1 would leave a gap and is
    // refused.
    EXPECT_EQ(KelTagSetLong(Drv(), kMany, 1, 4), KEL_PACKED(KEL_ERR_PARAM));
    EXPECT_EQ(KelTagSetLong(Drv(), kMany, 0, 4), 0);
    EXPECT_EQ(Longs(kMany), std::vector<intptr_t>{4});

    // Lengths outside 0 to KEL_TAG_MAX_VALUES are refused, and the stored value stays as it was.
    EXPECT_EQ(KelTagSetLength(Drv(), kMany, KEL_TAG_MAX_VALUES + 1), KEL_PACKED(KEL_ERR_PARAM));
    EXPECT_EQ(KelTagSetLength(Drv(), kMany, -1), KEL_PACKED(KEL_ERR_PARAM));
    EXPECT_EQ(Longs(kMany), std::vector<intptr_t>{4});
}

// Each message replaces the whole value, and its count becomes the new length: kMany goes from
// three values to four and then to two. The element type of the message may differ from that of
// the tag, as with the shorts stored in a LONG tag.
TEST_F(TagStoreTest, ManyMessagesStoreTheirCountOfElements) {
    const intptr_t longs[] = {10, -20, 30, 40};
    const int16_t shorts[] = {-7, 8};
    const uint8_t bytes[] = {0, 200, 255};
    EXPECT_EQ(KelDrvSend(Drv(), KEL_TAG_SET_LONG_MANY, KEL_TAG_PARAM(kMany, 4), reinterpret_cast<intptr_t>(longs)), 0);
    EXPECT_EQ(Longs(kMany), (std::vector<intptr_t>{10, -20, 30, 40}));
    EXPECT_EQ(KelDrvSend(Drv(), KEL_TAG_SET_SHORT_MANY, KEL_TAG_PARAM(kMany, 2), reinterpret_cast<intptr_t>(shorts)),
              0);
    EXPECT_EQ(Longs(kMany), (std::vector<intptr_t>{-7, 8}));
    EXPECT_EQ(KelDrvSend(Drv(), KEL_TAG_SET_BYTE_MANY, KEL_TAG_PARAM(kByte, 3), reinterpret_cast<intptr_t>(bytes)), 0);
    EXPECT_EQ(Longs(kByte), (std::vector<intptr_t>{0, 200, 255}));
}

// In both arrays the first element alone would be valid, so an unchanged tag shows that nothing is
// stored until all the elements have passed.
TEST_F(TagStoreTest, AManyMessageWithOneBadElementChangesNothing) {
    const int16_t shorts[] = {1, 300};  // 300 does not fit a byte tag
    EXPECT_EQ(KelDrvSend(Drv(), KEL_TAG_SET_SHORT_MANY, KEL_TAG_PARAM(kByte, 2), reinterpret_cast<intptr_t>(shorts)),
              KEL_PACKED(KEL_ERR_VALUE_AT_MOST));
    const intptr_t longs[] = {300, 200};  // 200 is not in the list
    EXPECT_EQ(KelDrvSend(Drv(), KEL_TAG_SET_LONG_MANY, KEL_TAG_PARAM(kLong, 2), reinterpret_cast<intptr_t>(longs)),
              KEL_PACKED(KEL_ERR_NOT_AVAILABLE));
    EXPECT_EQ(KelDrvSend(Drv(), KEL_TAG_SET_LONG_MANY, KEL_TAG_PARAM(kLong, 2), 0), KEL_PACKED(KEL_ERR_PARAM));
    EXPECT_EQ(Longs(kByte), std::vector<intptr_t>{7});
    EXPECT_EQ(Longs(kLong), std::vector<intptr_t>{300});
}

// ---- Text values ----------------------------------------------------------------------------

TEST_F(TagStoreTest, ATextIsStoredWithItsTerminator) {
    // No length was announced, so the text ends at its NUL, which is counted and stored: three
    // characters give a length of 4.
    ASSERT_EQ(KelTagSetAscii(Drv(), kFree, "abc"), 0);
    EXPECT_EQ(Bytes(kFree), std::string("abc", 4));
    int32_t length = -1;
    EXPECT_EQ(KelDrvSend(Drv(), KEL_TAG_GET_ASCIILEN, kFree, reinterpret_cast<intptr_t>(&length)), 0);
    EXPECT_EQ(length, 4);
    ASSERT_EQ(KelTagSetAscii(Drv(), kFree, ""), 0);
    EXPECT_EQ(Bytes(kFree), std::string("", 1));
}

TEST_F(TagStoreTest, AnAnnouncedLengthStoresExactlyThatManyBytes) {
    // This array has no terminator at its end, so only the announced length of 6 can stop the copy
    // before 'X'. The NULs inside belong to the value.
    const char bytes[] = {'a', 'b', 'c', '\0', '\0', '\0', 'X'};
    ASSERT_EQ(KelTagSetLength(Drv(), kFree, 6), 0);
    ASSERT_EQ(KelTagSetAscii(Drv(), kFree, bytes), 0);
    EXPECT_EQ(Bytes(kFree), std::string(bytes, 6));
    // The announcement is used once: the next text is stored with its terminator again.
    ASSERT_EQ(KelTagSetAscii(Drv(), kFree, "de"), 0);
    // Three bytes, not six: the first write used up the announcement.
    EXPECT_EQ(Bytes(kFree), std::string("de", 3));
}

// An announced length longer than the text that follows: the store must read no byte past the
// text's terminator, whatever lies behind it (a literal's neighbours, the caller's stack).
struct OverlongAnnouncementCase {
    const char* what;
    // Longer than the six bytes of the text in the test, terminator included.
    int32_t announced;
};

class OverlongAnnouncementTest : public TagStoreTest, public ::testing::WithParamInterface<OverlongAnnouncementCase> {};

TEST_P(OverlongAnnouncementTest, StoresTheTextAndZerosButNothingBehindIt) {
    const int32_t announced = GetParam().announced;
    char text[] = "hello";  // on the stack, as a caller's short text would be
    ASSERT_EQ(KelTagSetLength(Drv(), kFree, announced), 0);
    ASSERT_EQ(KelTagSetAscii(Drv(), kFree, text), 0);
    std::string expected(static_cast<size_t>(announced), '\0');
    // Replaces five NULs by five characters, so the size stays at the announced length. With 200
    // announced, that is "hello" followed by 195 NULs.
    expected.replace(0, 5, "hello");
    EXPECT_EQ(Bytes(kFree), expected);
}

// The cases are named by their number because a test name may not contain the blanks of their
// descriptions.
INSTANTIATE_TEST_SUITE_P(Lengths, OverlongAnnouncementTest,
                         ::testing::Values(OverlongAnnouncementCase{"a few bytes more", 200},
                                           OverlongAnnouncementCase{"the largest length", 0xFFFF}),
                         [](const auto& param) { return std::to_string(param.param.announced); });

// If the refused write left the announcement in force, "hello" would be stored with 200 bytes
// instead of 6.
TEST_F(TagStoreTest, AnAnnouncementAppliesToTheNextWriteEvenWhenThatWriteIsRefused) {
    ASSERT_EQ(KelTagSetLength(Drv(), kText, 200), 0);
    EXPECT_EQ(KelTagSetAscii(Drv(), kText, "nope"), KEL_PACKED(KEL_ERR_NOT_AVAILABLE));
    ASSERT_EQ(KelTagSetAscii(Drv(), kText, "hello"), 0);
    EXPECT_EQ(Bytes(kText), std::string("hello", 6));
}

// "abc" takes four bytes with its terminator and the buffer has three. The text is not cut to fit:
// the call fails before it writes anything.
TEST_F(TagStoreTest, ABufferSmallerThanTheTextIsLeftUntouched) {
    char small[3] = {'x', 'y', 'z'};
    EXPECT_EQ(KelTagGetAscii(Drv(), kText, sizeof small, small), KEL_PACKED(KEL_ERR_TOOSMALL));
    EXPECT_EQ(std::string(small, 3), "xyz");
    char name[4] = {'x', 'y', 'z', 'w'};  // "Text" needs five bytes with its terminator
    KelTextBuffer buffer{name, sizeof name};
    EXPECT_EQ(KelDrvSend(Drv(), KEL_TAG_GET_NAME, kText, reinterpret_cast<intptr_t>(&buffer)),
              KEL_PACKED(KEL_ERR_TOOSMALL));
    EXPECT_EQ(std::string(name, 4), "xyzw");
}

TEST_F(TagStoreTest, ALargerBufferGetsTheTextTerminated) {
    const char bytes[] = {'a', 'b'};
    // Announcing two bytes stores 'a' and 'b' without a terminator, so the NUL in the result has
    // to come from the getter.
    ASSERT_EQ(KelTagSetLength(Drv(), kFree, 2), 0);
    ASSERT_EQ(KelTagSetAscii(Drv(), kFree, bytes), 0);
    char text[8];
    // Without this filling, a NUL that happened to be in the buffer could hide a missing
    // terminator.
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(KelTagGetAscii(Drv(), kFree, sizeof text, text), 0);
    EXPECT_STREQ(text, "ab");
}

TEST_F(TagStoreTest, ATextOutsideItsListIsRefused) {
    EXPECT_EQ(KelTagSetAscii(Drv(), kText, "hello"), 0);
    EXPECT_EQ(KelTagSetAscii(Drv(), kText, "nope"), KEL_PACKED(KEL_ERR_NOT_AVAILABLE));
    EXPECT_EQ(Bytes(kText), std::string("hello", 6));
    // A null text answers the plain error number, while the refusal above answers a packed one, so
    // callers cannot compare both with the same constant.
    EXPECT_EQ(KelTagSetAscii(Drv(), kText, nullptr), KEL_ERR_PARAM);
}

// ---- Rational values ------------------------------------------------------------------------

struct RationalSetCase {
    int32_t tag;
    RAT value;
    int32_t expected;
};

class RationalSetTest : public TagStoreTest, public ::testing::WithParamInterface<RationalSetCase> {};

// Choices are compared by value but the fraction is stored as given: 6/8 matches the entry 3/4 and
// reads back as 6/8, not reduced.
TEST_P(RationalSetTest, IsComparedByValue) {
    const RationalSetCase& set = GetParam();
    EXPECT_EQ(KelTagSetRational(Drv(), set.tag, 0, &set.value), set.expected);
    const RAT stored = Rational(set.tag);
    // Both tags in the cases have the default 1/2, so that is what a refused set must leave.
    const RAT expected = set.expected == 0 ? set.value : RAT{1, 2};
    EXPECT_EQ(stored.numerator, expected.numerator);
    EXPECT_EQ(stored.denominator, expected.denominator);
}

// 8/4 is 2 and lies inside 0 to 4. 1/-2 counts as minus one half, so the sign of the denominator
// is taken into account, and it falls below the minimum.
INSTANTIATE_TEST_SUITE_P(Values, RationalSetTest,
                         ::testing::Values(RationalSetCase{kRatio, {8, 4}, 0}, RationalSetCase{kRatio, {4, 1}, 0},
                                           RationalSetCase{kRatio, {5, 1}, KEL_PACKED(KEL_ERR_VALUE_AT_MOST)},
                                           RationalSetCase{kRatio, {1, -2}, KEL_PACKED(KEL_ERR_VALUE_AT_LEAST)},
                                           RationalSetCase{kRatioList, {6, 8}, 0},  // 3/4 in other terms
                                           RationalSetCase{kRatioList, {1, 3}, KEL_PACKED(KEL_ERR_NOT_AVAILABLE)}));

// ---- Defaults, saving and restoring ---------------------------------------------------------

TEST_F(TagStoreTest, DefaultsStayWhileTheValueChangesAndSetDefaultReturnsToThem) {
    // The new values have to differ from the defaults, or the checks below could not tell the two
    // apart.
    ASSERT_EQ(KelTagSetLong(Drv(), kLong, 0, 600), 0);
    ASSERT_EQ(KelTagSetAscii(Drv(), kText, "hello"), 0);
    EXPECT_EQ(Longs(kLong, true), std::vector<intptr_t>{300});
    EXPECT_EQ(Bytes(kText, true), std::string("abc", 4));
    RAT ratio{};
    EXPECT_EQ(KelTagGetRationalDefault(Drv(), kRatio, 0, &ratio), 0);
    EXPECT_EQ(ratio.denominator, 2);

    // Copies the default back into the current value; the default getters above never changed.
    EXPECT_EQ(KelDrvSend(Drv(), KEL_TAG_SET_DEFAULT, kLong, 0), 0);
    EXPECT_EQ(KelDrvSend(Drv(), KEL_TAG_SET_DEFAULT, kText, 0), 0);
    EXPECT_EQ(Longs(kLong), std::vector<intptr_t>{300});
    EXPECT_EQ(Bytes(kText), std::string("abc", 4));
}

// Saved values form a stack for each tag. The restore also brings back the length: the tag is cut
// to one value, yet returns to 10 2 3 and then to 1 2 3.
TEST_F(TagStoreTest, SavedValuesComeBackNewestFirst) {
    ASSERT_EQ(KelTagSaveValue(Drv(), kMany), 0);  // 1 2 3
    ASSERT_EQ(KelTagSetLong(Drv(), kMany, 0, 10), 0);
    ASSERT_EQ(KelTagSaveValue(Drv(), kMany), 0);  // 10 2 3
    ASSERT_EQ(KelTagSetLength(Drv(), kMany, 1), 0);
    ASSERT_EQ(KelTagRestoreValue(Drv(), kMany), 0);
    EXPECT_EQ(Longs(kMany), (std::vector<intptr_t>{10, 2, 3}));
    ASSERT_EQ(KelTagRestoreValue(Drv(), kMany), 0);
    EXPECT_EQ(Longs(kMany), (std::vector<intptr_t>{1, 2, 3}));
    // Nothing is left to restore, so the call reports that and the current value stays.
    EXPECT_EQ(KelTagRestoreValue(Drv(), kMany), KEL_PACKED(KEL_ERR_NOCHANGE));
    EXPECT_EQ(Longs(kMany), (std::vector<intptr_t>{1, 2, 3}));
}

// A flush discards the newest saved value without touching the current one. That removes "hello",
// so the following restore finds "abc" and leaves the stack empty.
TEST_F(TagStoreTest, FlushDropsTheNewestSavedValues) {
    ASSERT_EQ(KelTagSaveValue(Drv(), kText), 0);  // "abc"
    ASSERT_EQ(KelTagSetAscii(Drv(), kText, "hello"), 0);
    ASSERT_EQ(KelTagSaveValue(Drv(), kText), 0);  // "hello"
    EXPECT_EQ(KelTagFlushValue(Drv(), kText), 0);
    ASSERT_EQ(KelTagRestoreValue(Drv(), kText), 0);
    EXPECT_EQ(Bytes(kText), std::string("abc", 4));
    EXPECT_EQ(KelTagFlushValue(Drv(), kText), KEL_PACKED(KEL_ERR_NOCHANGE));
}

// ---- Choices --------------------------------------------------------------------------------

TEST_F(TagStoreTest, AListChoiceGivesItsValuesInOrder) {
    int32_t count = -1, flags = -1;
    EXPECT_EQ(KelChoiceGetCount(Drv(), kLong, &count), 0);
    EXPECT_EQ(KelChoiceGetFlags(Drv(), kLong, &flags), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(flags, KELCHOICEFLAG_LIST);
    std::vector<intptr_t> values(3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(KelChoiceGetLong(Drv(), kLong, i, &values[static_cast<size_t>(i)]), 0);
    EXPECT_EQ(values, (std::vector<intptr_t>{100, 300, 600}));
    intptr_t past = -1;
    // A list is read with indexes from 0 to count - 1; the range indexes are refused for it, and
    // the output keeps its marker.
    EXPECT_EQ(KelChoiceGetLong(Drv(), kLong, 3, &past), KEL_PACKED(KEL_ERR_PARAM));
    EXPECT_EQ(KelChoiceGetLong(Drv(), kLong, KELCHOICE_RANGE_MIN, &past), KEL_PACKED(KEL_ERR_PARAM));
    EXPECT_EQ(past, -1);
}

// The special indexes give the minimum, maximum and step of a range. An ordinary index such as 0
// is refused, so a caller has to look at the flags before choosing how to read.
TEST_F(TagStoreTest, ARangeChoiceGivesItsBoundsAtTheRangeIndexes) {
    int32_t flags = 0;
    EXPECT_EQ(KelChoiceGetFlags(Drv(), kShort, &flags), 0);
    EXPECT_EQ(flags, KELCHOICEFLAG_RANGE);
    intptr_t min = 0, max = 0, step = 0;
    EXPECT_EQ(KelChoiceGetLong(Drv(), kShort, KELCHOICE_RANGE_MIN, &min), 0);
    EXPECT_EQ(KelChoiceGetLong(Drv(), kShort, KELCHOICE_RANGE_MAX, &max), 0);
    EXPECT_EQ(KelChoiceGetLong(Drv(), kShort, KELCHOICE_RANGE_STEP, &step), 0);
    EXPECT_EQ(min, -100);
    EXPECT_EQ(max, 100);
    EXPECT_EQ(step, 5);
    EXPECT_EQ(KelChoiceGetLong(Drv(), kShort, 0, &min), KEL_PACKED(KEL_ERR_PARAM));

    RAT ratioMax{};
    EXPECT_EQ(KelChoiceGetRational(Drv(), kRatio, KELCHOICE_RANGE_MAX, &ratioMax), 0);
    EXPECT_EQ(ratioMax.numerator, 4);
    EXPECT_EQ(ratioMax.denominator, 1);
}

TEST_F(TagStoreTest, ATextChoiceGivesItsLengthWithTerminatorAndItsText) {
    int32_t length = 0;
    EXPECT_EQ(KelChoiceGetAsciiLen(Drv(), kText, 1, &length), 0);
    EXPECT_EQ(length, 6);
    std::string text(static_cast<size_t>(length), '?');
    EXPECT_EQ(KelChoiceGetAscii(Drv(), kText, 1, text.data(), length), 0);
    EXPECT_EQ(text, std::string("hello", 6));
    // Five bytes hold the letters of "hello" but not its terminator, so the call is refused and
    // the buffer keeps its text.
    char small[5] = "same";
    EXPECT_EQ(KelChoiceGetAscii(Drv(), kText, 1, small, sizeof small), KEL_PACKED(KEL_ERR_TOOSMALL));
    EXPECT_STREQ(small, "same");
    intptr_t value = 0;
    EXPECT_EQ(KelChoiceGetLong(Drv(), kText, 0, &value), KEL_PACKED(KEL_ERR_BADTYPE));
}

// A missing choice is not an error for the count and the flags, which both answer 0; only reading
// an element fails.
TEST_F(TagStoreTest, ATagWithoutChoicesHasNone) {
    int32_t count = -1, flags = -1;
    EXPECT_EQ(KelChoiceGetCount(Drv(), kByte, &count), 0);
    EXPECT_EQ(KelChoiceGetFlags(Drv(), kByte, &flags), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(flags, 0);
    intptr_t value = -1;
    EXPECT_EQ(KelChoiceGetLong(Drv(), kByte, 0, &value), KEL_PACKED(KEL_ERR_PARAM));
}

}  // namespace
