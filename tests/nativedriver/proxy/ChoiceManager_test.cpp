// Choice lists and the choice tree of a native driver, through the recording fake of the seam.
#include "proxy/ChoiceManager.h"

#include "binding/KelDflt.h"
#include "binding/KelDriverHandle.h"
#include "core/ChoiceItem.h"
#include "core/Exceptions.h"
#include "core/KelvaneTracer.h"
#include "core/RangeChoiceItem.h"
#include "core/Tag.h"
#include "support/FakeKelDflt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>

namespace Kelvane::Drivers {
namespace {

using ::testing::_;
using ::testing::Eq;
using Testing::FakeKelDflt;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;

// ---- Flat choices -----------------------------------------------------------------------------

class FlatChoices : public ::testing::Test {
protected:
    static constexpr int32_t kTag = 0x101;

    NiceMock<FakeKelDflt> native;
    std::unique_ptr<KelDriverHandle> driver = KelDriverHandle::Create("scanner");
    ChoiceManager manager{*driver};

    // The tag's count, type and flags as the driver reports them.
    void Reports(int32_t count, int32_t type, int32_t flags) {
        // The answers are captured by value because the lambdas run long after this function has
        // returned. A second call to Reports in the same test replaces the first, as gmock uses
        // the newest matching ON_CALL.
        ON_CALL(native, KelChoiceGetCount(_, kTag, _)).WillByDefault([count](auto, auto, int32_t* out) {
            *out = count;
            return 0;
        });
        ON_CALL(native, KelTagGetType(_, kTag, _)).WillByDefault([type](auto, auto, int32_t* out) {
            *out = type;
            return 0;
        });
        ON_CALL(native, KelChoiceGetFlags(_, kTag, _)).WillByDefault([flags](auto, auto, int32_t* out) {
            *out = flags;
            return 0;
        });
    }

    // Long choices by index.
    void Longs(std::map<int32_t, intptr_t> values) {
        // The map is copied into the action, so callers may pass a temporary. An index that is not
        // listed makes at() throw, so a test has to list each index it expects to be read.
        ON_CALL(native, KelChoiceGetLong(_, kTag, _, _))
            .WillByDefault([values](auto, auto, int32_t index, intptr_t* out) {
                *out = values.at(index);
                return 0;
            });
    }
};

TEST_F(FlatChoices, CountTypeAndFlagsAreReadInThisOrderFromTheDriver) {
    // The same record pointer must reach all three calls. The expectations below set no action, so
    // each call returns gmock's default or the fake's own, and the sequence fails if the order
    // changes.
    const KelDrvHandle* record = driver->Use();
    InSequence order;
    EXPECT_CALL(native, KelChoiceGetCount(Eq(record), kTag, _));
    EXPECT_CALL(native, KelTagGetType(Eq(record), kTag, _));
    EXPECT_CALL(native, KelChoiceGetFlags(Eq(record), kTag, _));
    EXPECT_EQ(manager.GetTagChoice(TagId(kTag)), nullptr);  // no flag: no choice
}

TEST_F(FlatChoices, AFailingCountEndsTheReadWithTheDriversTexts) {
    // The packed code must come back unchanged in the request for the error texts. The type is not
    // asked for after the failure, and this code surfaces as the exception for an unsupported tag
    // rather than as a general one.
    const int32_t failure = KEL_PACK_ERROR(KelDflt::KEL_ERR_BADTAG, 1);
    EXPECT_CALL(native, KelChoiceGetCount(_, kTag, _)).WillOnce(Return(failure));
    EXPECT_CALL(native, KelDrvGetErrorUnicode(_, Eq(static_cast<const KelDrvHandle*>(driver->Use())), failure, _, _));
    EXPECT_CALL(native, KelTagGetType(_, _, _)).Times(0);
    EXPECT_THROW(manager.GetTagChoice(TagId(kTag)), KelNotSupportedTagException);
}

TEST_F(FlatChoices, TheListFlagWinsOverTheRangeFlag) {
    // Both flags are set, so the outcome shows which one is tested first. With the list flag
    // winning, the count of 3 makes indices 0 to 2 be read, and the short values arrive as 32-bit
    // items with their sign kept, as -200 shows.
    Reports(3, KelDflt::KELTAG_SHORT, ChoiceManager::KELCHOICEFLAG_LIST | ChoiceManager::KELCHOICEFLAG_RANGE);
    Longs({{0, 100}, {1, -200}, {2, 300}});
    const auto item = manager.GetTagChoice(TagId(kTag));
    const auto* list = dynamic_cast<const ChoiceItem<int32_t>*>(item.get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->TypedValues(), (std::vector<int32_t>{100, -200, 300}));
}

TEST_F(FlatChoices, AnEmptyListIsNoChoice) {
    Reports(0, KelDflt::KELTAG_LONG, ChoiceManager::KELCHOICEFLAG_LIST);
    // With a count of 0 there is no index to read, and the caller gets a null item instead of a
    // list without values.
    EXPECT_CALL(native, KelChoiceGetLong(_, _, _, _)).Times(0);
    EXPECT_EQ(manager.GetTagChoice(TagId(kTag)), nullptr);
}

TEST_F(FlatChoices, TextListsAreReadByLengthAndLoseTheirTrailingZeros) {
    Reports(3, KelDflt::KELTAG_ASCII, ChoiceManager::KELCHOICEFLAG_LIST);
    // The lengths are given explicitly because a string built from a bare literal would stop at
    // its first zero. The stored sizes are therefore 3, 0 and 8, and the zeros at the end belong
    // to what the driver reports.
    const std::vector<std::string> stored{std::string("A4\0", 3), std::string(), std::string("Letter\0\0", 8)};
    ON_CALL(native, KelChoiceGetAsciiLen(_, kTag, _, _)).WillByDefault([&](auto, auto, int32_t index, int32_t* length) {
        *length = static_cast<int32_t>(stored[static_cast<size_t>(index)].size());
        return 0;
    });
    // Two reads for three entries: the entry of length 0 must become an empty string without its
    // text being fetched. The action copies exactly the announced number of bytes and adds no
    // terminator, so the reader has to rely on the length.
    EXPECT_CALL(native, KelChoiceGetAscii(_, kTag, _, _, _))
        .Times(2)
        .WillRepeatedly([&](auto, auto, int32_t index, char* text, int32_t size) {
            EXPECT_EQ(size, static_cast<int32_t>(stored[static_cast<size_t>(index)].size()));
            std::memcpy(text, stored[static_cast<size_t>(index)].data(), static_cast<size_t>(size));
            return 0;
        });
    const auto item = manager.GetTagChoice(TagId(kTag));
    const auto* list = dynamic_cast<const ChoiceItem<std::string>*>(item.get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->TypedValues(), (std::vector<std::string>{"A4", "", "Letter"}));
}

TEST_F(FlatChoices, RationalListsAreRead) {
    Reports(2, KelDflt::KELTAG_RATIONAL, ChoiceManager::KELCHOICEFLAG_LIST);
    // Index 0 gives 1/2 and index 1 gives 2/2.
    ON_CALL(native, KelChoiceGetRational(_, kTag, _, _)).WillByDefault([](auto, auto, int32_t index, RAT* value) {
        *value = RAT{index + 1, 2};
        return 0;
    });
    const auto item = manager.GetTagChoice(TagId(kTag));
    const auto* list = dynamic_cast<const ChoiceItem<Rational>*>(item.get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->TypedValues(), (std::vector<Rational>{Rational(1, 2), Rational(2, 2)}));
}

TEST_F(FlatChoices, ARangeIsReadMinimumMaximumStepAndBuiltMinimumStepMaximum) {
    Reports(0, KelDflt::KELTAG_LONG, ChoiceManager::KELCHOICEFLAG_RANGE);
    // A range is read through three special indices: 0xFFFF for the minimum, 0xFFFD for the
    // maximum and 0xFFFE for the step. The reported count is 0, which ends a list but must not end
    // a range.
    Longs({{0xFFFF, 100}, {0xFFFD, 600}, {0xFFFE, 50}});
    {
        InSequence order;
        // These expectations carry no action of their own, so the values still come from the
        // ON_CALL set by Longs. They only pin the order minimum, maximum, step, which differs from
        // the order in which the range item takes them.
        for (const int32_t index : {0xFFFF, 0xFFFD, 0xFFFE}) EXPECT_CALL(native, KelChoiceGetLong(_, kTag, index, _));
    }
    const auto item = manager.GetTagChoice(TagId(kTag));
    const auto* range = dynamic_cast<const IntRangeChoiceItem*>(item.get());
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->Minimum(), 100);
    EXPECT_EQ(range->Step(), 50);
    EXPECT_EQ(range->Maximum(), 600);
}

TEST_F(FlatChoices, RationalRangesAreBuiltInTheSameOrder) {
    Reports(0, KelDflt::KELTAG_RATIONAL, ChoiceManager::KELCHOICEFLAG_RANGE);
    ON_CALL(native, KelChoiceGetRational(_, kTag, _, _)).WillByDefault([](auto, auto, int32_t index, RAT* value) {
        *value = RAT{index == 0xFFFF ? 1 : index == 0xFFFE ? 2 : 40, 10};
        return 0;
    });
    const auto item = manager.GetTagChoice(TagId(kTag));
    const auto* range = dynamic_cast<const RationalRangeChoiceItem*>(item.get());
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->Minimum(), Rational(1, 10));
    EXPECT_EQ(range->Step(), Rational(2, 10));
    EXPECT_EQ(range->Maximum(), Rational(40, 10));
}

TEST_F(FlatChoices, RangesOfTextAndListsOfUnknownTypesAreNoChoice) {
    Reports(2, KelDflt::KELTAG_ASCII, ChoiceManager::KELCHOICEFLAG_RANGE);
    EXPECT_EQ(manager.GetTagChoice(TagId(kTag)), nullptr);
    // The list flag is valid here, so it is the type 9 alone that leads to no choice. This call
    // overrides the answers of the first Reports.
    Reports(2, 9, ChoiceManager::KELCHOICEFLAG_LIST);
    EXPECT_EQ(manager.GetTagChoice(TagId(kTag)), nullptr);
}

TEST_F(FlatChoices, AnIntegerChoiceBeyond32BitsIsRefused) {
    Reports(1, KelDflt::KELTAG_LONG, ChoiceManager::KELCHOICEFLAG_LIST);
    // One bit above the 32-bit range, so a plain narrowing cast would turn the value into 0
    // without notice. The shift is done on intptr_t because shifting a 32-bit int by 40 is
    // undefined.
    Longs({{0, intptr_t{1} << 40}});
    EXPECT_THROW(manager.GetTagChoice(TagId(kTag)), ConversionError);
}

// ---- The choice tree --------------------------------------------------------------------------

// A driver's choice tree in memory, served through the fake's tree entries. Nodes are numbered in
// the order they are added, from 1.
class ChoiceTree : public ::testing::Test {
protected:
    NiceMock<FakeKelDflt> native;
    std::unique_ptr<KelDriverHandle> driver = KelDriverHandle::Create("scanner");
    ChoiceManager manager{*driver};

    // Nodes hold pointers into these byte vectors, and the table holds pointers to the nodes. Both
    // containers are deques because push_back on a deque leaves references to existing elements
    // valid, while a vector could move them.
    std::deque<std::vector<unsigned char>> data;
    std::deque<KelChoiceNode> nodes;
    // Entry 0 is a null filler, so that a node's number is also its index in the table. The number
    // 0 is thus free to mean that no node follows.
    std::vector<const KelChoiceNode*> table{nullptr};
    const KelChoiceNode* const* tableAddress = nullptr;
    int16_t count = 0;

    void SetUp() override {
        void* hData = FakeKelDflt::LoadedRecord().hData;
        // The fake hands out the addresses of the members, not their values. A test can therefore
        // change count, the table or a node between two requests and the manager sees the new
        // state without any new setup.
        ON_CALL(native, KelDrvDnChoiceSize(Eq(hData))).WillByDefault(Return(&count));
        ON_CALL(native, KelDrvDhChoiceList(Eq(hData))).WillByDefault(Return(&tableAddress));
    }

    template <class V>
    static void Append(std::vector<unsigned char>& bytes, V value) {
        const auto* raw = reinterpret_cast<const unsigned char*>(&value);
        bytes.insert(bytes.end(), raw, raw + sizeof value);
    }

    // Appends a node and returns a reference to it, which stays valid through later calls and lets
    // a test set next. Next starts at 0, so a node ends its chain unless the test links it.
    KelChoiceNode& Add(int32_t flags, int16_t tagId, int16_t type, int16_t valueCount,
                       std::vector<unsigned char> bytes) {
        data.push_back(std::move(bytes));
        nodes.push_back(KelChoiceNode{flags, tagId, type, valueCount, 0, data.back().data(), 0});
        table.push_back(&nodes.back());
        // Refreshed after each push_back, because the vector may have moved its storage and the
        // old address would dangle.
        tableAddress = table.data();
        count = static_cast<int16_t>(nodes.size());
        return nodes.back();
    }

    template <class V>
    KelChoiceNode& Values(int16_t tagId, int16_t type, std::vector<V> values) {
        std::vector<unsigned char> bytes;
        for (V value : values) Append(bytes, value);
        return Add(0, tagId, type, static_cast<int16_t>(values.size()), std::move(bytes));
    }

    // Lays out the values first and the child numbers directly behind them, without padding; value
    // i belongs to child i. For the 8-bit values 1 and 200 with children 2 and 3 that makes six
    // bytes, with the children starting at offset 2. Both lists must have the same length, since
    // only the number of values is stored.
    template <class V>
    KelChoiceNode& Branch(int16_t tagId, int16_t type, std::vector<V> values, std::vector<int16_t> children) {
        std::vector<unsigned char> bytes;
        for (V value : values) Append(bytes, value);
        for (int16_t child : children) Append(bytes, child);  // at an odd offset after 8-bit values
        return Add(ChoiceManager::KELCHOICEFLAG_BRANCH, tagId, type, static_cast<int16_t>(values.size()),
                   std::move(bytes));
    }

    // Null means either that the manager answered none or that it answered something other than a
    // collection.
    std::shared_ptr<ChoiceCollection> CollectionOf(int32_t tag) {
        return std::dynamic_pointer_cast<ChoiceCollection>(manager.GetTagChoiceConfiguration(TagId(tag)));
    }

    // The cast is to a reference, so an item that does not hold 32-bit integers throws
    // std::bad_cast and fails the test instead of yielding an empty list.
    static std::vector<int32_t> ValuesOf(const IChoiceItem& item) {
        return dynamic_cast<const ChoiceItem<int32_t>&>(item).TypedValues();
    }

    // The conditions of an item as "tag=value" in order.
    static std::vector<std::string> ConditionsOf(const IChoiceItem& item) {
        std::vector<std::string> texts;
        for (const ChoiceCondition& condition : item.Conditions()) {
            const auto& tag = dynamic_cast<const TagInt&>(*condition.Tag());
            texts.push_back(std::to_string(tag.TagId().Value()) + "=" + std::to_string(*tag.TypedValue()));
            EXPECT_FALSE(condition.Comparer());
        }
        return texts;
    }
};

TEST_F(ChoiceTree, ASingleValueNodeGivesOneUnconditionalItem) {
    Values<int16_t>(10, KelDflt::KELTAG_SHORT, {-1, 300});
    const auto collection = CollectionOf(10);
    ASSERT_NE(collection, nullptr);
    ASSERT_EQ(collection->Choices().size(), 1u);
    EXPECT_EQ(ValuesOf(*collection->Choices()[0]), (std::vector<int32_t>{-1, 300}));
    EXPECT_TRUE(collection->Choices()[0]->Conditions().empty());
    // No node carries tag 11, so there is no collection for it, not even an empty one.
    EXPECT_EQ(CollectionOf(11), nullptr);
}

TEST_F(ChoiceTree, ABranchConditionsTheItemsOfEachChildOnItsValue) {
    // Node 1 branches on tag 20: value 1 leads to node 2 and value 200 to node 3. Both children
    // describe tag 10, so its collection gets two items, each conditioned on the value that leads
    // to it.
    Branch<uint8_t>(20, KelDflt::KELTAG_BYTE, {1, 200}, {2, 3});
    Values<int32_t>(10, KelDflt::KELTAG_LONG, {100, 200});
    Values<int32_t>(10, KelDflt::KELTAG_LONG, {-300});
    const auto collection = CollectionOf(10);
    ASSERT_NE(collection, nullptr);
    ASSERT_EQ(collection->Choices().size(), 2u);
    EXPECT_EQ(ValuesOf(*collection->Choices()[0]), (std::vector<int32_t>{100, 200}));
    EXPECT_EQ(ConditionsOf(*collection->Choices()[0]), std::vector<std::string>{"20=1"});
    EXPECT_EQ(ValuesOf(*collection->Choices()[1]), std::vector<int32_t>{-300});
    EXPECT_EQ(ConditionsOf(*collection->Choices()[1]), std::vector<std::string>{"20=200"});  // 8-bit: unsigned
}

TEST_F(ChoiceTree, NestedBranchesPutTheInnermostConditionFirst) {
    // The walk goes from node 1 (30=7) to node 2 (20=-2) to node 3, which holds the value. The
    // conditions are listed from the value node outwards, so 20=-2 comes before 30=7.
    Branch<int32_t>(30, KelDflt::KELTAG_LONG, {7}, {2});
    Branch<int16_t>(20, KelDflt::KELTAG_SHORT, {-2}, {3});
    Values<uint8_t>(10, KelDflt::KELTAG_BYTE, {255});
    const auto collection = CollectionOf(10);
    ASSERT_NE(collection, nullptr);
    ASSERT_EQ(collection->Choices().size(), 1u);
    EXPECT_EQ(ValuesOf(*collection->Choices()[0]), std::vector<int32_t>{255});
    EXPECT_EQ(ConditionsOf(*collection->Choices()[0]), (std::vector<std::string>{"20=-2", "30=7"}));
}

TEST_F(ChoiceTree, TopLevelNodesOfOneTagAddToOneCollection) {
    // Links the top level as 1, 2, 3. The node of tag 12 stands between the two of tag 10, so
    // collecting by tag must work when the nodes are not adjacent, and the items keep chain order.
    Values<int16_t>(10, KelDflt::KELTAG_SHORT, {1}).next = 2;
    Values<int16_t>(12, KelDflt::KELTAG_SHORT, {5}).next = 3;
    Values<int16_t>(10, KelDflt::KELTAG_SHORT, {2});
    const auto collection = CollectionOf(10);
    ASSERT_NE(collection, nullptr);
    ASSERT_EQ(collection->Choices().size(), 2u);
    EXPECT_EQ(ValuesOf(*collection->Choices()[1]), std::vector<int32_t>{2});
    ASSERT_NE(CollectionOf(12), nullptr);
}

TEST_F(ChoiceTree, TextAndRationalValueNodesGiveEmptyItems) {
    // The element type only serves to build an empty byte block; the node's type is what the
    // manager looks at. The items for both types exist but hold no values, and the rational one is
    // still an item of 32-bit integers, as ValuesOf requires.
    Values<int32_t>(10, KelDflt::KELTAG_ASCII, {}).next = 2;
    Values<int32_t>(11, KelDflt::KELTAG_RATIONAL, {});
    ASSERT_NE(CollectionOf(10), nullptr);
    EXPECT_TRUE(ValuesOf(*CollectionOf(11)->Choices()[0]).empty());
}

TEST_F(ChoiceTree, ACountOfZeroAnswersNoneForEveryTag) {
    Values<int16_t>(10, KelDflt::KELTAG_SHORT, {1});
    const auto before = CollectionOf(10);
    ASSERT_NE(before, nullptr);
    // Writing the member is enough, as the fake returned its address. The second request has to
    // consult the count again and not answer from the first walk.
    count = 0;
    EXPECT_EQ(CollectionOf(10), nullptr);
    EXPECT_EQ(before->Choices().size(), 1u);  // what was handed out stays as it was
}

TEST_F(ChoiceTree, AMissingFirstNodeAnswersNone) {
    Values<int16_t>(10, KelDflt::KELTAG_SHORT, {1});
    ASSERT_NE(CollectionOf(10), nullptr);
    // Overwrites the entry of node 1 in place while the count stays 1, so the null entry itself
    // has to be noticed.
    table[1] = nullptr;
    EXPECT_EQ(CollectionOf(10), nullptr);
}

TEST_F(ChoiceTree, AValueNodeOfAnUnknownTypeFailsWithItsText) {
    Values<int16_t>(10, 9, {1});
    try {
        CollectionOf(10);
        FAIL() << "nothing raised";
    } catch (const KelException& e) {
        EXPECT_EQ(e.Message(), "Unknown value type.");
    }
}

TEST_F(ChoiceTree, BranchesOnTextOrRationalTagsAreNotImplementedAndUnknownTypesFail) {
    Branch<uint8_t>(20, KelDflt::KELTAG_ASCII, {1}, {2});
    Values<int16_t>(10, KelDflt::KELTAG_SHORT, {1});
    EXPECT_THROW(CollectionOf(10), KelNotImplementedException);
    // The node is changed in place, which also shows that a failed walk leaves nothing behind:
    // each request reads the tree anew and fails for its own reason. Text and rational branches
    // give the not-implemented exception, while type 0 gives the general one.
    nodes[0].type = KelDflt::KELTAG_RATIONAL;
    EXPECT_THROW(CollectionOf(10), KelNotImplementedException);
    nodes[0].type = 0;
    EXPECT_THROW(CollectionOf(10), KelException);
}

TEST_F(ChoiceTree, NumbersOutsideTheTableAndCirclesAreRefusedInsteadOfRead) {
    // The table has only node 1, so 5 lies beyond its end and must be refused before it is used as
    // an index.
    Values<int16_t>(10, KelDflt::KELTAG_SHORT, {1}).next = 5;
    EXPECT_THROW(CollectionOf(10), KelException);
    nodes[0].next = 1;  // a chain that never ends
    EXPECT_THROW(CollectionOf(10), KelException);
    nodes[0].next = 0;
    Branch<uint8_t>(20, KelDflt::KELTAG_BYTE, {1}, {2});  // a branch that is its own child
    // Node 1 now leads to node 2, the branch whose only child is again node 2. Without this link
    // the walk would end at node 1 and never meet the circle.
    nodes[0].next = 2;
    EXPECT_THROW(CollectionOf(10), KelException);
}

TEST_F(ChoiceTree, TheWalkIsTracedOnTheChoiceChannel) {
    Branch<uint8_t>(20, KelDflt::KELTAG_BYTE, {1}, {2});
    Values<int16_t>(10, KelDflt::KELTAG_SHORT, {-1, 300});
    // Must exist before the walk, because it collects only what is traced during its lifetime.
    const ScopedTraceCapture capture("NativeChoice");
    CollectionOf(10);
    std::vector<std::string> lines;
    for (const TraceEntry& entry : capture.Entries()) lines.push_back(entry.text);
    // One line for the branch, one for the value node, one data heading, one for each of the two
    // values, and one for the new choice. The last is compared by its beginning only, so the rest
    // of its text may change.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "KELCHOICEFLAG_BRANCH TagId=20");
    EXPECT_EQ(lines[1], "List Or Range TagId=10");
    EXPECT_EQ(lines[2], "Data: ");
    EXPECT_EQ(lines[3], "-1 ");
    EXPECT_EQ(lines[4], "300 ");
    EXPECT_EQ(lines[5].rfind("newChoice:\n", 0), 0u) << lines[5];
}

}  // namespace
}  // namespace Kelvane::Drivers
