// The proxy's tag access through the recording fake of the native seam.
#include "proxy/Proxy.h"

#include "binding/KelDflt.h"
#include "core/Exceptions.h"
#include "core/Tag.h"
#include "binding/TagMany.h"
#include "ProxyTestSupport.h"
#include "support/ResultCodes.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace Kelvane::Drivers {
namespace {

using Kelvane::Testing::Packed;
using Kelvane::Testing::Plain;
using ::testing::_;
using ::testing::AnyNumber;
using ::testing::Eq;
using ::testing::InSequence;
using ::testing::IsNull;
using ::testing::NotNull;
using Testing::ProxyOverFake;
using ::testing::Return;
using ::testing::StrEq;

// Runs the proxy against a mock of the native library and checks both directions: which native
// functions it calls, on which driver block and with which arguments, and what tags or exceptions
// it makes of the answers. ON_CALL lines script the driver's answers, while EXPECT_CALL lines
// state which calls must or must not happen, so both have to stand before the proxy call they
// concern. Calls to functions without an expectation pass silently, but once a function has one, a
// call that matches none fails the test. Where matchers overlap, the newest is tried first, which
// lets loops and later steps script the same function again.
constexpr int32_t kTag = 0x123;

// The answers match the root's block alone, so a read that went to another driver would not get
// the scripted type or length. RootHas may be called again within a test to replace the earlier
// answers.
class ProxyTagsTest : public ProxyOverFake {
protected:
    // The root driver reports `type` for kTag, and the length and values given.
    void RootHas(int32_t type, int32_t length) {
        // The value is captured by copy because the action runs long after this helper has
        // returned.
        ON_CALL(native, KelTagGetType(Eq(Root()), kTag, _)).WillByDefault([type](auto, auto, int32_t* out) {
            *out = type;
            return 0;
        });
        ON_CALL(native, KelTagGetLength(Eq(Root()), kTag, _)).WillByDefault([length](auto, auto, int32_t* out) {
            *out = length;
            return 0;
        });
        // The default length is the same as the current one, so a test that must tell the two
        // reads apart has to forbid one of them.
        ON_CALL(native, KelTagGetLengthDefault(Eq(Root()), kTag, _)).WillByDefault([length](auto, auto, int32_t* out) {
            *out = length;
            return 0;
        });
    }

    void RootText(const std::string& bytes) {
        // The length counts bytes, embedded and trailing NULs included: "abc" followed by three
        // NULs is reported as 6.
        RootHas(KelDflt::KELTAG_ASCII, static_cast<int32_t>(bytes.size()));
        ON_CALL(native, KelTagGetAscii(Eq(Root()), kTag, _, _))
            .WillByDefault([bytes](auto, auto, int32_t size, char* text) {
                // The proxy must pass on exactly the length it was told. No terminator is added by
                // the copy below, so the text cannot be found by searching for a NUL.
                EXPECT_EQ(size, static_cast<int32_t>(bytes.size()));
                std::memcpy(text, bytes.data(), bytes.size());
                return 0;
            });
    }
};

// ---- Reading ----------------------------------------------------------------------------------

TEST_F(ProxyTagsTest, IntegerTagsOfEveryWidthAreReadAs32BitValuesFromTheRoot) {
    for (const int32_t type : {KelDflt::KELTAG_BYTE, KelDflt::KELTAG_SHORT, KelDflt::KELTAG_LONG}) {
        RootHas(type, 3);
        // Each pass adds a newer expectation that takes precedence, so the three calls of one type
        // are not counted against the previous type.
        EXPECT_CALL(native, KelTagGetLong(Eq(Root()), kTag, _, NotNull()))
            .Times(3)
            .WillRepeatedly([](auto, auto, int32_t index, intptr_t* value) {
                *value = -1 + 100 * index;
                return 0;
            });
        // The cast yields null if the proxy built another tag class, so this checks the class of
        // the tag and not just its values.
        const auto tag = std::dynamic_pointer_cast<Tag<int32_t>>(proxy->GetTag(TagId(kTag)));
        ASSERT_NE(tag, nullptr) << type;
        // Index 0, 1 and 2 give -1 + 0, -1 + 100 and -1 + 200. The negative first value shows that
        // the sign survives the narrowing from intptr_t.
        EXPECT_EQ(tag->TypedValues(), (std::vector<int32_t>{-1, 99, 199}));
    }
}

TEST_F(ProxyTagsTest, DefaultReadsUseTheDefaultEntries) {
    RootHas(KelDflt::KELTAG_LONG, 1);
    // RootHas scripts the current length as well, so without these two bans a proxy that read the
    // current value by mistake could go unnoticed.
    EXPECT_CALL(native, KelTagGetLength(_, _, _)).Times(0);
    EXPECT_CALL(native, KelTagGetLong(_, _, _, _)).Times(0);
    // No action is given here, so the call falls back to the length of 1 scripted by RootHas.
    EXPECT_CALL(native, KelTagGetLengthDefault(Eq(Root()), kTag, _));
    EXPECT_CALL(native, KelTagGetLongDefault(Eq(Root()), kTag, 0, _)).WillOnce([](auto, auto, auto, intptr_t* value) {
        *value = 300;
        return 0;
    });
    const auto tag = std::dynamic_pointer_cast<Tag<int32_t>>(proxy->GetDefaultTag(TagId(kTag)));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->TypedValues(), std::vector<int32_t>{300});
}

// The class of a long tag follows its declared type whatever its values; a value beyond 32 bits is
// refused, by the current and the default read and by the list alike.
TEST_F(ProxyTagsTest, ALongTagIsATagOfInt32WhateverItsValues) {
    RootHas(KelDflt::KELTAG_LONG, 2);
    // Captured by reference below, so assigning it changes the driver's answer for the following
    // reads without scripting them anew.
    intptr_t second = 0;
    const auto answer = [&](auto, auto, int32_t index, intptr_t* value) {
        *value = index == 0 ? 5 : second;
        return 0;
    };
    ON_CALL(native, KelTagGetLong(_, kTag, _, _)).WillByDefault(answer);
    ON_CALL(native, KelTagGetLongDefault(_, kTag, _, _)).WillByDefault(answer);
    // Tag 0 is where the proxy finds the list of tags: its length is the number of tags and its
    // values are their numbers. Here it names kTag alone.
    ON_CALL(native, KelTagGetLength(_, 0, _)).WillByDefault([](auto, auto, int32_t* count) {
        *count = 1;
        return 0;
    });
    ON_CALL(native, KelTagGetLong(_, 0, 0, _)).WillByDefault([](auto, auto, auto, intptr_t* tagNumber) {
        *tagNumber = kTag;
        return 0;
    });

    // Both ends of the 32-bit range are still accepted; the limits are inclusive.
    for (const intptr_t value : {intptr_t{INT32_MIN}, intptr_t{-1}, intptr_t{INT32_MAX}}) {
        second = value;
        // All three reads happen before the first pass of the inner loop. The braces copy the
        // pointers, so the listed tag outlives the temporary list it came from.
        for (const auto& read :
             {proxy->GetTag(TagId(kTag)), proxy->GetDefaultTag(TagId(kTag)), proxy->GetTagList().value().front()}) {
            const auto tag = std::dynamic_pointer_cast<Tag<int32_t>>(read);
            ASSERT_NE(tag, nullptr) << value;
            EXPECT_EQ(tag->TypedValues(), (std::vector<int32_t>{5, static_cast<int32_t>(value)}));
        }
    }
    // The last two values miss the range by one on either side. The first, if cut to 32 bits,
    // would become 0x34567890, a plausible positive number, which is why it has to raise.
    for (const intptr_t value : {intptr_t{0x7f12'3456'7890}, intptr_t{INT32_MAX} + 1, intptr_t{INT32_MIN} - 1}) {
        second = value;
        EXPECT_THROW(proxy->GetTag(TagId(kTag)), ConversionError) << value;
        EXPECT_THROW(proxy->GetDefaultTag(TagId(kTag)), ConversionError) << value;
        // One value out of range makes the whole list raise; the tag is not left out as one of an
        // unknown type is.
        EXPECT_THROW(proxy->GetTagList(), ConversionError) << value;
    }
}

TEST_F(ProxyTagsTest, ALongTagOfLengthZeroHasNoValues) {
    RootHas(KelDflt::KELTAG_SHORT, 0);
    // With a length of 0 there is no index to ask for, so the tag must come back empty without a
    // single value being read.
    EXPECT_CALL(native, KelTagGetLong(_, _, _, _)).Times(0);
    const auto tag = std::dynamic_pointer_cast<Tag<int32_t>>(proxy->GetTag(TagId(kTag)));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->Length(), 0u);
}

TEST_F(ProxyTagsTest, RationalsAreReadValueByValue) {
    RootHas(KelDflt::KELTAG_RATIONAL, 2);
    // Each index needs its own call with a record to fill; index 0 answers 300/1 and index 1
    // answers 301/1.
    EXPECT_CALL(native, KelTagGetRational(Eq(Root()), kTag, _, NotNull()))
        .Times(2)
        .WillRepeatedly([](auto, auto, int32_t index, RAT* value) {
            *value = RAT{300 + index, 1};
            return 0;
        });
    const auto tag = std::dynamic_pointer_cast<Tag<Rational>>(proxy->GetTag(TagId(kTag)));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->TypedValues(), (std::vector<Rational>{Rational(300, 1), Rational(301, 1)}));
}

// One row of the text table: the bytes the driver holds and what the tag must make of them.
struct TextCase {
    // Becomes the suffix of the test's name, so it must be unique and consist of letters, digits
    // or underscores.
    const char* name;
    std::string bytes;
    // Empty when the tag must hold no text at all, which is a different result from an empty
    // string.
    std::optional<std::string> text;
};

class ProxyTextRead : public ProxyTagsTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ProxyTextRead, ReadsExactlyTheLengthAndDropsOnlyTrailingNuls) {
    RootText(GetParam().bytes);
    // A length of 0 already settles the result, so the text function must not be called.
    if (GetParam().bytes.empty()) EXPECT_CALL(native, KelTagGetAscii(_, _, _, _)).Times(0);
    const auto tag = std::dynamic_pointer_cast<Tag<std::string>>(proxy->GetTag(TagId(kTag)));
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->TypedValue(), GetParam().text);
}

// The rows with NULs give the length 6 explicitly, as a string built from the bare literal would
// end at the first NUL. In "NulInside" the last NUL goes and the inner one stays, so 6 bytes
// become 5.
INSTANTIATE_TEST_SUITE_P(Texts, ProxyTextRead,
                         ::testing::Values(TextCase{"Empty", "", std::nullopt},
                                           TextCase{"TrailingNuls", std::string("abc\0\0\0", 6), "abc"},
                                           TextCase{"NulInside", std::string("ab\0cd\0", 6), std::string("ab\0cd", 5)},
                                           TextCase{"NoTerminator", "xyz", "xyz"}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ProxyTagsTest, AnUnknownNativeTypeRaisesUnknownTagType) {
    // Type 9 has no reader in the proxy, although the type query itself succeeds.
    RootHas(9, 1);
    // Caught by hand rather than with EXPECT_THROW because the message is checked too. FAIL covers
    // the case that nothing is thrown.
    try {
        proxy->GetTag(TagId(kTag));
        FAIL() << "nothing raised";
    } catch (const KelException& e) {
        EXPECT_EQ(e.Message(), "UnknownTagType");
    }
}

TEST_F(ProxyTagsTest, AFailedTypeQueryRaisesWithTheRootsTexts) {
    const int32_t failure = Packed(KelDflt::KEL_ERR_BADTAG, 1);
    // The query fails with a packed code. The proxy must hand that same code, still packed, to the
    // text query on the root, and choose the exception class from the bad-tag error in it.
    EXPECT_CALL(native, KelTagGetType(_, kTag, _)).WillOnce(Return(failure));
    EXPECT_CALL(native, KelDrvGetErrorUnicode(_, Eq(Root()), failure, _, _));
    EXPECT_THROW(proxy->GetTag(TagId(kTag)), KelNotSupportedTagException);
}

// ---- Writing ----------------------------------------------------------------------------------

TEST_F(ProxyTagsTest, ATagManyOfShortsIsAnnouncedThenSentAsOneArray) {
    // Puts the expectations below in a fixed order: the length must reach the driver before the
    // array does.
    InSequence order;
    EXPECT_CALL(native, KelTagSetLength(Eq(Root()), kTag, 3));
    EXPECT_CALL(native, KelDrvSend(Eq(Root()), 0x371, KEL_TAG_PARAM(kTag, 3), _))
        .WillOnce([](auto, auto, auto, intptr_t array) {
            // The message carries the array's address as an integer. The elements are checked
            // inside the action, since the test can count on the array only while the call runs.
            const auto* values = reinterpret_cast<const int16_t*>(array);
            EXPECT_EQ(values[0], -5);
            EXPECT_EQ(values[1], 0);
            EXPECT_EQ(values[2], 300);
            return 0;
        });
    // A TagMany goes out as one message, so writing its values singly as well would be an error.
    EXPECT_CALL(native, KelTagSetLong(_, _, _, _)).Times(0);
    proxy->SetTag(TagMany<int16_t>(TagId(kTag), std::vector<int16_t>{-5, 0, 300}));
}

// The array message of a TagMany<T>: its number and its elements as the message carries them.
template <class Element, class T>
void ExpectArrayOf(Kelvane::Testing::FakeKelDflt& native, const KelDrvHandle* driver, int32_t message,
                   const std::vector<T>& values) {
    EXPECT_CALL(native, KelTagSetLength(Eq(driver), kTag, static_cast<int32_t>(values.size())));
    // The count sits above the low 16 bits and the tag number in them: two values for tag 0x123
    // give (2 << 16) | 0x123 = 0x20123.
    EXPECT_CALL(native, KelDrvSend(Eq(driver), message, (static_cast<intptr_t>(values.size()) << 16) | kTag, _))
        .WillOnce([values](auto, auto, auto, intptr_t array) {
            // Element is the width the message must have in memory, which can differ from T. The
            // values are captured by copy because the caller passes a temporary that is gone when
            // the action runs.
            const auto* elements = reinterpret_cast<const Element*>(array);
            for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(elements[i], static_cast<Element>(values[i])) << i;
            return 0;
        });
}

TEST_F(ProxyTagsTest, EveryTagManySendsItsOwnArrayMessageWithNativeElements) {
    // 255 shows that bytes are unsigned on the way. Each expectation comes directly before its
    // write, since the messages share the same two native functions.
    ExpectArrayOf<uint8_t>(native, Root(), KEL_TAG_SET_BYTE_MANY, std::vector<uint8_t>{1, 255});
    proxy->SetTag(TagMany<uint8_t>(TagId(kTag), std::vector<uint8_t>{1, 255}));
    // Long arrays carry pointer-sized elements, also for 32-bit values.
    ExpectArrayOf<intptr_t>(native, Root(), KEL_TAG_SET_LONG_MANY, std::vector<int32_t>{-7, 70000});
    proxy->SetTag(TagMany<int32_t>(TagId(kTag), std::vector<int32_t>{-7, 70000}));
    // A single value that does not fit in 32 bits must arrive whole in its pointer-sized element.
    ExpectArrayOf<intptr_t>(native, Root(), KEL_TAG_SET_LONG_MANY, std::vector<intptr_t>{intptr_t{0x7f00'0000'1000}});
    proxy->SetTag(TagMany<intptr_t>(TagId(kTag), intptr_t{0x7f00'0000'1000}));
}

TEST_F(ProxyTagsTest, ACopyOfATagManyIsStillWrittenAsOneArray) {
    // Through ITag the static type is lost, so the proxy has to recognise the array tag by the
    // object itself. The clone must therefore keep the TagMany class and not become a plain tag.
    const std::unique_ptr<ITag> copy = TagMany<int16_t>(TagId(kTag), int16_t{1}).Clone();
    EXPECT_CALL(native, KelDrvSend(_, KEL_TAG_SET_SHORT_MANY, KEL_TAG_PARAM(kTag, 1), _));
    EXPECT_CALL(native, KelTagSetLong(_, _, _, _)).Times(0);
    proxy->SetTag(*copy);
}

TEST_F(ProxyTagsTest, ATagManyWithoutValuesFailsBeforeAnyNativeCall) {
    EXPECT_CALL(native, KelTagSetLength(_, _, _)).Times(0);
    EXPECT_CALL(native, KelDrvSend(_, _, _, _)).Times(0);
    // A tag without values is refused before its length is announced, so the driver sees nothing
    // of the failed write.
    EXPECT_THROW(proxy->SetTag(TagMany<int16_t>(TagId(kTag))), ArgumentError);
    // The other end of the range: 0x10000 is 65536 values, one more than a 16-bit count can hold,
    // and is refused just as early.
    EXPECT_THROW(proxy->SetTag(TagMany<int32_t>(TagId(kTag), std::vector<int32_t>(0x10000, 1))), ArgumentError);
}

TEST_F(ProxyTagsTest, APlainIntegerTagIsAnnouncedThenWrittenValueByValueInOrder) {
    // The order matters twice here: the length comes first, and then the indexes rise from 0.
    InSequence order;
    EXPECT_CALL(native, KelTagSetLength(Eq(Root()), kTag, 3));
    EXPECT_CALL(native, KelTagSetLong(Eq(Root()), kTag, 0, 10));
    EXPECT_CALL(native, KelTagSetLong(Eq(Root()), kTag, 1, -20));
    EXPECT_CALL(native, KelTagSetLong(Eq(Root()), kTag, 2, 30));
    EXPECT_CALL(native, KelDrvSend(_, _, _, _)).Times(0);
    proxy->SetTag(TagInt(TagId(kTag), std::vector<int32_t>{10, -20, 30}));
}

TEST_F(ProxyTagsTest, PointerSizedAndNarrowIntegerTagsAreWrittenValueByValue) {
    // Cut to 32 bits this would be 0x42, so a narrowing anywhere on the way would show.
    const intptr_t handle = intptr_t{0x7f12'0000'0042};
    EXPECT_CALL(native, KelTagSetLong(_, kTag, 0, handle));  // whole, not cut to 32 bits
    proxy->SetTag(Tag<intptr_t>(TagId(kTag), handle));

    // The negative short must be widened with its sign, and a plain Tag<int16_t> takes the
    // single-value path that a TagMany avoids.
    EXPECT_CALL(native, KelTagSetLength(_, kTag, 2));
    EXPECT_CALL(native, KelTagSetLong(_, kTag, 0, -3));
    EXPECT_CALL(native, KelTagSetLong(_, kTag, 1, 4));
    proxy->SetTag(Tag<int16_t>(TagId(kTag), std::vector<int16_t>{-3, 4}));  // not a TagMany
}

TEST_F(ProxyTagsTest, ValuesOfATypeWiderThanInt32AreRefusedAfterTheLengthIsAnnounced) {
    InSequence order;
    EXPECT_CALL(native, KelTagSetLength(_, kTag, 2));
    // The first value, 7, would fit, yet it is not written either: all values have to be converted
    // before the first one is sent. 0x80000000 is one above INT32_MAX. After the exception the
    // driver has received the length of 2 but no value.
    EXPECT_CALL(native, KelTagSetLong(_, _, _, _)).Times(0);
    EXPECT_THROW(proxy->SetTag(Tag<uint32_t>(TagId(kTag), std::vector<uint32_t>{7, 0x8000'0000u})), ConversionError);
}

TEST_F(ProxyTagsTest, TextIsWrittenWithoutALengthAndAnAbsentTextIsEmpty) {
    // Text carries its own end as a terminated string, so announcing a length would be wrong.
    EXPECT_CALL(native, KelTagSetLength(_, _, _)).Times(0);
    EXPECT_CALL(native, KelTagSetAscii(Eq(Root()), kTag, StrEq("Model A")));
    proxy->SetTag(TagString(TagId(kTag), std::string("Model A")));
    // StrEq does not match a null pointer, so an absent text must arrive as a real empty string.
    EXPECT_CALL(native, KelTagSetAscii(Eq(Root()), kTag, StrEq("")));
    proxy->SetTag(TagString(TagId(kTag)));
}

TEST_F(ProxyTagsTest, RationalsAreAnnouncedThenWrittenAsRecords) {
    InSequence order;
    EXPECT_CALL(native, KelTagSetLength(_, kTag, 2));
    for (int32_t i = 0; i < 2; ++i) {
        // The index is captured by copy because the loop variable has ended when the write
        // happens.
        EXPECT_CALL(native, KelTagSetRational(_, kTag, i, NotNull())).WillOnce([i](auto, auto, auto, const RAT* value) {
            // The numerators 22 and 23 keep the denominator 10, so 22/10 must not be reduced to
            // 11/5.
            EXPECT_EQ(value->numerator, 22 + i);
            EXPECT_EQ(value->denominator, 10);
            return 0;
        });
    }
    proxy->SetTag(Tag<Rational>(TagId(kTag), std::vector<Rational>{Rational(22, 10), Rational(23, 10)}));
}

TEST_F(ProxyTagsTest, WritesGoToTheLowestDriverWhileReadsComeFromTheRoot) {
    // With stack, page and zone open, the zone is the lowest driver and its block differs from the
    // root's.
    const KelDrvHandle* zone = OpenZone();
    EXPECT_CALL(native, KelTagSetLength(Eq(zone), kTag, 1));
    EXPECT_CALL(native, KelTagSetLong(Eq(zone), kTag, 0, 600));
    proxy->SetTag(TagInt(TagId(kTag), 600));

    // The zone is still open during the read, which shows that reading ignores the open levels.
    RootHas(KelDflt::KELTAG_LONG, 1);
    EXPECT_CALL(native, KelTagGetType(Eq(Root()), kTag, _));  // a call to any other driver is unexpected
    EXPECT_CALL(native, KelTagGetLong(Eq(Root()), kTag, 0, _));
    proxy->GetTag(TagId(kTag));
}

TEST_F(ProxyTagsTest, AFailedWriteIsExplainedByTheDriverItWentTo) {
    const KelDrvHandle* zone = OpenZone();
    const int32_t refused = Packed(KelDflt::KEL_ERR_VALUE_AT_MOST, 1);
    EXPECT_CALL(native, KelTagSetAscii(Eq(zone), _, _)).WillOnce(Return(refused));
    // The texts have to be asked of the zone, with the very code it returned, because the zone is
    // the driver that refused the write.
    EXPECT_CALL(native, KelDrvGetErrorUnicode(_, Eq(zone), refused, _, _));
    EXPECT_THROW(proxy->SetTag(TagString(TagId(kTag), std::string("x"))), KelException);
}

// ---- Existence, defaults, lists ---------------------------------------------------------------

TEST_F(ProxyTagsTest, OnlyAPackedBadTagAnswerMeansTheTagDoesNotExist) {
    // The same bad-tag error counts as "does not exist" when packed with a detail, but not as a
    // plain code. Other errors and success count as existing.
    for (const auto& [answer, exists] :
         std::vector<std::pair<int32_t, bool>>{{Packed(KelDflt::KEL_ERR_BADTAG, 9), false},
                                               {Plain(KelDflt::KEL_ERR_BADTAG), true},
                                               {Packed(KelDflt::KEL_ERR_HANDLE), true},
                                               {0, true}}) {
        EXPECT_CALL(native, KelTagGetType(Eq(Root()), kTag, _)).WillOnce(Return(answer));
        // TagExists answers with a bool, so no failure here may lead to a query for error texts.
        EXPECT_CALL(native, KelDrvGetErrorUnicode(_, _, _, _, _)).Times(0);
        EXPECT_EQ(proxy->TagExists(TagId(kTag)), exists) << answer;
    }
}

TEST_F(ProxyTagsTest, SettingTheDefaultSendsItsMessageToTheRootAndFailuresHaveNoDriver) {
    // The tag number travels as the first parameter and the second stays 0.
    EXPECT_CALL(native, KelDrvSend(Eq(Root()), 0x340, kTag, 0));
    proxy->TagSetDefault(TagId(kTag));

    EXPECT_CALL(native, KelDrvSend(Eq(Root()), 0x340, kTag, 0)).WillOnce(Return(Packed(KelDflt::KEL_ERR_NOCHANGE, 1)));
    // The message went to the root, but its failure is explained with a null driver, unlike a
    // failed read or write.
    EXPECT_CALL(native, KelDrvGetErrorUnicode(_, IsNull(), _, _, _));
    EXPECT_THROW(proxy->TagSetDefault(TagId(kTag)), KelException);
}

// Zero tags give no list at all, not an empty one, so callers have to test for a value before they
// use it.
TEST_F(ProxyTagsTest, ADriverWithoutTagsHasNoTagList) {
    EXPECT_CALL(native, KelTagGetLength(Eq(Root()), 0, _));  // the fake reports 0 tags
    EXPECT_EQ(proxy->GetTagList(), std::nullopt);
}

TEST_F(ProxyTagsTest, TheTagListHoldsTheReadableTagsInTheDriversOrder) {
    // Tag 0 reports three entries, while every listed tag has one value.
    ON_CALL(native, KelTagGetLength(Eq(Root()), _, _)).WillByDefault([](auto, int32_t tag, int32_t* length) {
        *length = tag == 0 ? 3 : 1;
        return 0;
    });
    ON_CALL(native, KelTagGetLong(Eq(Root()), _, _, _))
        .WillByDefault([](auto, int32_t tag, int32_t index, intptr_t* value) {
            *value = tag == 0 ? std::vector<intptr_t>{0x200, 0x300, 0x100}[static_cast<size_t>(index)] : 42;
            return 0;
        });
    ON_CALL(native, KelTagGetType(Eq(Root()), _, _)).WillByDefault([](auto, int32_t tag, int32_t* type) {
        *type = tag == 0x300 ? 77 : KelDflt::KELTAG_LONG;  // 0x300 has a type without a reader
        return 0;
    });
    const auto tags = proxy->GetTagList();
    ASSERT_TRUE(tags.has_value());
    // Three tags are listed but 0x300 is skipped without an exception, whereas asking for a tag of
    // an unknown type by itself raises UnknownTagType.
    ASSERT_EQ(tags->size(), 2u);
    // 0x200 stays ahead of 0x100: the list is not sorted by number.
    EXPECT_EQ((*tags)[0]->TagId(), TagId(0x200));
    EXPECT_EQ((*tags)[1]->TagId(), TagId(0x100));
    // A single value is held as a bare int32_t, not as a vector of one.
    EXPECT_EQ((*tags)[1]->Value().type(), typeid(int32_t));
}

// ---- The whole tag set ------------------------------------------------------------------------

struct CallerFailure : std::runtime_error {
    explicit CallerFailure(int failureId) : std::runtime_error("caller failure"), id(failureId) {}
    // Tells this exception from any other, so a test can see that its own data survived the trip.
    int id;
};

TEST_F(ProxyTagsTest, SavingPassesTheWrappersCallbackAndChecksTheAnswerWithoutADriver) {
    std::vector<std::string> saved;
    // The store object given as the second argument must come back in every callback, which is why
    // its text is appended to the saved entry.
    const SaveTagParameters parameters(
        [&](const std::string& section, const std::string& tag, const std::string& value, const KelObject& store) {
            saved.push_back(section + "/" + tag + "=" + value + " " + std::any_cast<std::string>(store));
        },
        KelObject{std::string("store")});
    // The action plays the native library: it calls the function it was handed and passes the
    // opaque parameter back unchanged.
    EXPECT_CALL(native, KelTagSaveFileEx(Eq(Root()), NotNull(), _))
        .WillOnce([](auto, KelTagSaveCallback save, intptr_t params) {
            return save("scanner", "XResolution", "300", params);
        });
    proxy->TagSaveFileEx(parameters);
    EXPECT_EQ(saved, std::vector<std::string>{"scanner/XResolution=300 store"});

    EXPECT_CALL(native, KelTagSaveFileEx(_, _, _)).WillOnce(Return(Packed(KelDflt::KEL_ERR_WRITE, 2)));
    // The detail 2 is dropped here: the texts are asked for with the plain code and without a
    // driver.
    EXPECT_CALL(native, KelDrvGetErrorUnicode(_, IsNull(), Plain(KelDflt::KEL_ERR_WRITE), _, _));
    EXPECT_THROW(proxy->TagSaveFileEx(parameters), KelException);
}

TEST_F(ProxyTagsTest, ACallersKelExceptionComesBackAsTheNativeAnswerOfTheRestore) {
    // The exception must not cross the native call. The wrapper's callback turns it into a result
    // code, and the proxy makes an exception of the same class from the answer.
    const LoadTagParameters parameters([](const std::string&, const std::string&, const std::string&,
                                          std::optional<std::string>&,
                                          const KelObject&) { throw KelPaperJamException("jam"); });
    // The native library answers with the callback's result, packed with the driver's detail.
    EXPECT_CALL(native, KelTagRestoreFileEx(Eq(Root()), NotNull(), _))
        .WillOnce([](auto, KelTagLoadCallback load, intptr_t params) {
            char value[16] = "old";
            return KEL_PACK_ERROR(load("s", "t", "d", value, sizeof value, params), 1);
        });
    EXPECT_CALL(native, KelDrvGetErrorUnicode(_, Eq(Root()), _, _, _));  // explained by the driver
    EXPECT_THROW(proxy->TagRestoreFileEx(parameters), KelPaperJamException);
}

TEST_F(ProxyTagsTest, AnyOtherCallerFailureIsRaisedAsTheVeryObjectAfterTheNativeCall) {
    const SaveTagParameters parameters(
        [](const std::string&, const std::string&, const std::string&, const KelObject&) { throw CallerFailure(17); });
    int32_t callbackAnswer = 0;
    bool returned = false;
    EXPECT_CALL(native, KelTagSaveFileEx(_, _, _)).WillOnce([&](auto, KelTagSaveCallback save, intptr_t params) {
        // This assignment completes only if the callback returns. Had the exception passed through
        // the native side, returned would stay false.
        callbackAnswer = save("s", "t", "v", params);
        returned = true;
        return 0;  // even a native side that ignores the failure does not hide it
    });
    // Checks the id as well as the type, since 17 can only come from the object the callback
    // threw.
    try {
        proxy->TagSaveFileEx(parameters);
        FAIL() << "nothing raised";
    } catch (const CallerFailure& e) {
        EXPECT_EQ(e.id, 17);
    }
    EXPECT_TRUE(returned);
    // An exception that is no KelException has no code of its own, so the native side is given the
    // general unknown error while the proxy keeps the exception itself.
    EXPECT_EQ(callbackAnswer, KelDflt::KEL_ERR_UNKNOWN);
}

}  // namespace
}  // namespace Kelvane::Drivers
