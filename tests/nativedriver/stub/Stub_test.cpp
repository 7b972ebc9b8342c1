// The stub against the real stub driver: messages are sent into the native driver "stubdrv" and
// must come out as framework commands at the owner.
#include "stub/Stub.h"

#include "binding/KelDflt.h"
#include "core/BaseData.h"
#include "core/CustomCommand.h"
#include "core/Exceptions.h"
#include "core/KelvaneTracer.h"
#include "core/Rational.h"
#include "core/Tag.h"
#include "native/KelDfltNative.h"
#include "native/ScopedNative.h"
#include "binding/TagMany.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace Kelvane::Drivers {
namespace {

using Native::keldflt;

struct Sent {
    CommandId command;
    KelObject payload;
};

// Stands behind the stub in place of a framework driver. It records a call before it answers, so a
// call whose answer throws is still counted in sent.
class RecordingOwner : public IStubOwner {
public:
    KelObject SendToNextForStub(CommandId commandId, const KelObject& payload) override {
        sent.push_back({commandId, payload});
        return answer ? answer(commandId, payload) : KelObject{};
    }
    std::vector<Sent> sent;
    std::function<KelObject(CommandId, const KelObject&)> answer;
};

std::shared_ptr<ITag> TagOf(const Sent& sent) { return std::any_cast<std::shared_ptr<ITag>>(sent.payload); }

template <class T>
std::vector<T> ValuesOf(const Sent& sent) {
    auto typed = std::dynamic_pointer_cast<Tag<T>>(TagOf(sent));
    EXPECT_NE(typed, nullptr) << "the tag is not a Tag of the expected type";
    // The check above does not stop the test, so a wrong type gives an empty list here rather than
    // a null dereference.
    return typed ? typed->TypedValues() : std::vector<T>{};
}

class StubTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The final 1 replaces a value already in the environment, and the variable is in place
        // before Init runs.
        setenv("KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR, 1);
        KelDflt::Init();
    }

    // Sends through the native library with the stub's own handle, so a message goes through the
    // library and the native driver to the stub, and to the owner if it is passed on. The result
    // comes back as a status code.
    int32_t Send(int32_t msg, intptr_t p1 = 0, intptr_t p2 = 0) {
        return keldflt().KelDrvSend(stub.GetHandle().Use(), msg, p1, p2);
    }
    // Packs the tag id into the low 16 bits and the index above them: TagIndex(5, 2) is 5 + 131072
    // = 131077. An id above 65535 would spill into the index.
    static intptr_t TagIndex(int32_t tag, int32_t index = 0) { return tag | (index << 16); }

    // Declared before the stub, which takes a reference to it: members are built in this order and
    // destroyed in reverse, so the owner outlives the stub.
    RecordingOwner owner;
    Stub stub{owner};
};

TEST_F(StubTest, LinkMessagesPassNothingOn) {
    EXPECT_EQ(Send(KEL_DRV_SETNEXT), 0);
    EXPECT_EQ(Send(KEL_DRV_SETDUP), 0);
    EXPECT_TRUE(owner.sent.empty());
}

TEST_F(StubTest, UnansweredRequestsFailAndKeepTheException) {
    EXPECT_EQ(Send(KEL_DRV_GETNEXT), KelNotImplementedException().ErrCode());
    // rethrow_exception on an empty pointer is undefined, so this check has to stop the test.
    ASSERT_TRUE(stub.GetException());
    EXPECT_THROW(std::rethrow_exception(stub.GetException()), KelNotImplementedException);
    stub.ResetException();
    EXPECT_FALSE(stub.GetException());
}

TEST_F(StubTest, OtherMessagesPassOnUnderTheirNumberOrAsCustomCommands) {
    EXPECT_EQ(Send(KEL_DRV_END_STACK), 0);
    stub.StartCustomCommand();
    // Between the start and finish calls the number arrives reduced by 0x10000, 0x12345 as 0x2345,
    // and both parameters come through unchanged.
    EXPECT_EQ(Send(0x12345, 7, 8), 0);
    stub.FinishCustomCommand();
    ASSERT_EQ(owner.sent.size(), 2u);
    EXPECT_EQ(owner.sent[0].command, CommandId::EndStack);
    EXPECT_FALSE(owner.sent[0].payload.has_value());
    EXPECT_EQ(owner.sent[1].command, CommandId::CustomCommand);
    EXPECT_EQ(std::any_cast<CustomCommand>(owner.sent[1].payload), CustomCommand(0x2345, 7, 8));
}

TEST_F(StubTest, DataInPlaceKeepsTheObjectAndOtherDataIsCopied) {
    auto data = std::make_shared<BaseData>(16);
    data->SetPassedIndex(4);
    stub.SetIData(data);
    EXPECT_EQ(Send(KEL_DRV_DATA, 10, reinterpret_cast<intptr_t>(data->Buffer().data())), 0);
    // Points one byte into the buffer, so it does not match the start of the known data object and
    // has to arrive as another object.
    EXPECT_EQ(Send(KEL_DRV_DATA, 3, reinterpret_cast<intptr_t>(data->Buffer().data() + 1)), 0);
    ASSERT_EQ(owner.sent.size(), 2u);

    auto inPlace = std::any_cast<std::shared_ptr<IData>>(owner.sent[0].payload);
    EXPECT_EQ(inPlace, data);
    EXPECT_EQ(inPlace->PassedDataSize(), 10u);
    EXPECT_EQ(inPlace->PassedIndex(), 0u);

    auto copied = std::any_cast<std::shared_ptr<IData>>(owner.sent[1].payload);
    EXPECT_NE(copied, data);
    EXPECT_EQ(copied->PassedDataSize(), 3u);
}

TEST_F(StubTest, AFailureBehindTheStubBecomesItsErrCodeAndIsKept) {
    // The sender sees only the number; the exception object, with its own text, waits in the stub.
    owner.answer = [](CommandId, const KelObject&) -> KelObject { throw KelPaperJamException("jam behind"); };
    EXPECT_EQ(Send(KEL_DRV_END_PAGE), -4426);
    try {
        std::rethrow_exception(stub.GetException());
    } catch (const KelPaperJamException& e) {
        EXPECT_EQ(e.Message(), "jam behind");
    }
    owner.answer = [](CommandId, const KelObject&) -> KelObject { throw std::runtime_error("not a KelException"); };
    // A std::runtime_error has no error code, so the general one is returned. It also replaces the
    // jam kept before, without a ResetException in between.
    EXPECT_EQ(Send(KEL_DRV_END_PAGE), KelDflt::KEL_ERR_UNKNOWN);
    EXPECT_THROW(std::rethrow_exception(stub.GetException()), std::runtime_error);
}

TEST_F(StubTest, SingleLongTagPassesOnAtOnce) {
    EXPECT_EQ(Send(KEL_TAG_SET_LONG, TagIndex(5), 7), 0);
    ASSERT_EQ(owner.sent.size(), 1u);
    EXPECT_EQ(owner.sent[0].command, CommandId::SetTag);
    EXPECT_EQ(ValuesOf<int32_t>(owner.sent[0]), std::vector<int32_t>{7});
}

TEST_F(StubTest, AnnouncedLongTagIsCollectedInArrivalOrder) {
    Send(KEL_TAG_SET_LENGTH, 5, 3);
    // Indexes 2, 0, 1 arrive with 30, 10, 20. The index does not sort the values: they come out as
    // sent.
    Send(KEL_TAG_SET_LONG, TagIndex(5, 2), 30);
    Send(KEL_TAG_SET_LONG, TagIndex(5, 0), 10);
    EXPECT_TRUE(owner.sent.empty());
    Send(KEL_TAG_SET_LONG, TagIndex(5, 1), 20);
    ASSERT_EQ(owner.sent.size(), 1u);
    EXPECT_EQ(ValuesOf<int32_t>(owner.sent[0]), (std::vector<int32_t>{30, 10, 20}));
}

TEST_F(StubTest, AnotherLongTagCompletesThePendingOneWithZeros) {
    Send(KEL_TAG_SET_LENGTH, 5, 3);
    Send(KEL_TAG_SET_LONG, TagIndex(5), 9);
    // Tag 5 has one of its three values when tag 6 arrives. It is filled up to 9, 0, 0 and goes
    // out first; then tag 6, unannounced, follows at once.
    Send(KEL_TAG_SET_LONG, TagIndex(6), 1);
    ASSERT_EQ(owner.sent.size(), 2u);
    EXPECT_EQ(TagOf(owner.sent[0])->TagId(), Kelvane::TagId(5));
    EXPECT_EQ(ValuesOf<int32_t>(owner.sent[0]), (std::vector<int32_t>{9, 0, 0}));
    EXPECT_EQ(ValuesOf<int32_t>(owner.sent[1]), std::vector<int32_t>{1});
}

// A failing pass-on loses nothing: the pending tag is still there for the next message.
TEST_F(StubTest, AFailedPassOnKeepsThePendingTag) {
    int failures = 1;
    owner.answer = [&](CommandId, const KelObject&) -> KelObject {
        if (failures-- > 0) throw KelPaperJamException("jam behind");
        return {};
    };
    Send(KEL_TAG_SET_LENGTH, 5, 3);
    Send(KEL_TAG_SET_LONG, TagIndex(5), 9);
    EXPECT_EQ(Send(KEL_TAG_SET_LONG, TagIndex(6), 1), KelPaperJamException().ErrCode());  // interrupts tag 5
    EXPECT_EQ(Send(KEL_TAG_SET_LONG, TagIndex(6), 1), 0);
    // Three calls: tag 5 failed, tag 5 again, then tag 6. The value of tag 6 goes out once
    // although it was sent twice.
    ASSERT_EQ(owner.sent.size(), 3u);
    EXPECT_EQ(ValuesOf<int32_t>(owner.sent[1]), (std::vector<int32_t>{9, 0, 0}));
    EXPECT_EQ(ValuesOf<int32_t>(owner.sent[2]), std::vector<int32_t>{1});

    // The completing value of a tag whose pass-on fails: it completes again with the next try.
    owner.sent.clear();
    failures = 1;
    Send(KEL_TAG_SET_LENGTH, 7, 2);
    Send(KEL_TAG_SET_LONG, TagIndex(7), 1);
    EXPECT_EQ(Send(KEL_TAG_SET_LONG, TagIndex(7), 2), KelPaperJamException().ErrCode());
    EXPECT_EQ(Send(KEL_TAG_SET_LONG, TagIndex(7), 2), 0);
    ASSERT_EQ(owner.sent.size(), 2u);
    // The repeated last value is not added twice: 1, 2 and not 1, 2, 2.
    EXPECT_EQ(ValuesOf<int32_t>(owner.sent[1]), (std::vector<int32_t>{1, 2}));
}

TEST_F(StubTest, AnotherTextTagWhileOneIsPendingFailsAndKeepsItPending) {
    Send(KEL_TAG_SET_LENGTH, 5, 3);
    Send(KEL_TAG_SET_LONG, TagIndex(5), 9);
    // Text cannot complete a pending long tag the way another long tag does. It is refused, and
    // tag 5 still waits for two values, which 8 and 7 supply.
    EXPECT_EQ(Send(KEL_TAG_SET_ASCII, 6, reinterpret_cast<intptr_t>("x")), KelInvalidTypeException().ErrCode());
    Send(KEL_TAG_SET_LONG, TagIndex(5), 8);
    Send(KEL_TAG_SET_LONG, TagIndex(5), 7);
    ASSERT_EQ(owner.sent.size(), 1u);
    EXPECT_EQ(ValuesOf<int32_t>(owner.sent[0]), (std::vector<int32_t>{9, 8, 7}));
}

TEST_F(StubTest, TextTagsUpToTheTerminatorOrExactlyTheAnnouncedLength) {
    Send(KEL_TAG_SET_ASCII, 9, reinterpret_cast<intptr_t>("plain"));
    const char announced[] = {'a', 'b', 'c', 0, 0, 0};
    Send(KEL_TAG_SET_LENGTH, 9, 6);
    Send(KEL_TAG_SET_ASCII, 9, reinterpret_cast<intptr_t>(announced));
    ASSERT_EQ(owner.sent.size(), 2u);
    EXPECT_EQ(ValuesOf<std::string>(owner.sent[0]), std::vector<std::string>{"plain"});
    // The explicit 6 is needed: from the literal alone std::string would stop after "abc".
    EXPECT_EQ(ValuesOf<std::string>(owner.sent[1]), std::vector<std::string>{std::string("abc\0\0\0", 6)});
}

TEST_F(StubTest, RationalsAreCollectedAndAZeroDenominatorIsIgnoredAndTraced) {
    // Opened before the messages so that the trace of the ignored value falls inside it.
    ScopedTraceCapture capture("NativeDriver");
    const RAT first{3, 4}, zero{1, 0}, second{5, 6};
    Send(KEL_TAG_SET_LENGTH, 8, 2);
    Send(KEL_TAG_SET_RATIONAL, TagIndex(8), reinterpret_cast<intptr_t>(&first));
    // 1/0 does not count towards the two announced values; the tag completes only with 5/6.
    Send(KEL_TAG_SET_RATIONAL, TagIndex(8), reinterpret_cast<intptr_t>(&zero));
    EXPECT_TRUE(owner.sent.empty());
    Send(KEL_TAG_SET_RATIONAL, TagIndex(8), reinterpret_cast<intptr_t>(&second));
    ASSERT_EQ(owner.sent.size(), 1u);
    EXPECT_EQ(ValuesOf<Rational>(owner.sent[0]), (std::vector<Rational>{Rational(3, 4), Rational(5, 6)}));
    bool traced = false;
    for (const TraceEntry& entry : capture.Entries()) {
        traced |= entry.level == TraceLevel::Error && entry.text == "Rational tag ignored: TagId = 8 Value: 1/0 !";
    }
    EXPECT_TRUE(traced);
}

TEST_F(StubTest, ArraysNeedAnAnnouncementAndBecomeTagMany) {
    const uint8_t bytes[] = {1, 2, 3, 250};
    // Carries the tag in the low 16 bits and the element count above: 3 | (4 << 16) is 262147.
    // Without an announcement it still returns 0, yet nothing goes out.
    EXPECT_EQ(Send(KEL_TAG_SET_BYTE_MANY, 3 | (4 << 16), reinterpret_cast<intptr_t>(bytes)), 0);
    EXPECT_TRUE(owner.sent.empty());
    Send(KEL_TAG_SET_LENGTH, 3, 4);
    Send(KEL_TAG_SET_BYTE_MANY, 3 | (4 << 16), reinterpret_cast<intptr_t>(bytes));
    ASSERT_EQ(owner.sent.size(), 1u);
    auto many = std::dynamic_pointer_cast<TagMany<uint8_t>>(TagOf(owner.sent[0]));
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(many->TypedValues(), (std::vector<uint8_t>{1, 2, 3, 250}));
    // The pending tag is gone: the same array again passes nothing on.
    Send(KEL_TAG_SET_BYTE_MANY, 3 | (4 << 16), reinterpret_cast<intptr_t>(bytes));
    EXPECT_EQ(owner.sent.size(), 1u);
}

TEST_F(StubTest, AnArrayShorterThanItsAnnouncementIsRefusedNotOverread) {
    const int16_t shorts[] = {1, 2};
    Send(KEL_TAG_SET_LENGTH, 3, 4);
    // Four elements were announced but the message counts two, as many as the buffer holds.
    // Filling the announced four would read past shorts.
    EXPECT_LT(Send(KEL_TAG_SET_SHORT_MANY, 3 | (2 << 16), reinterpret_cast<intptr_t>(shorts)), 0);
    EXPECT_TRUE(owner.sent.empty());
}

TEST_F(StubTest, LongTagRequestIsAnsweredFromTheFrameworkSide) {
    owner.answer = [](CommandId command, const KelObject& payload) -> KelObject {
        EXPECT_EQ(command, CommandId::GetTag);
        return KelObject{
            std::shared_ptr<ITag>(std::make_shared<Tag<int32_t>>(std::any_cast<Kelvane::TagId>(payload), 42))};
    };
    intptr_t value = 0;
    EXPECT_EQ(Send(KEL_TAG_GET_LONG, 11, reinterpret_cast<intptr_t>(&value)), 0);
    EXPECT_EQ(value, 42);

    owner.answer = [](CommandId, const KelObject&) -> KelObject {
        return KelObject{std::shared_ptr<ITag>(std::make_shared<Tag<std::string>>(Kelvane::TagId(11), "x"))};
    };
    value = 5;
    EXPECT_EQ(Send(KEL_TAG_GET_LONG, 11, reinterpret_cast<intptr_t>(&value)), KelInvalidTypeException().ErrCode());
    EXPECT_EQ(value, 5);
}

// Global because the native table takes plain function pointers: the lambdas below cannot capture
// anything.
std::vector<std::string> g_ReleaseCalls;

TEST_F(StubTest, ReleaseClearsTheCallbackTagBeforeTheHandleGoes) {
    // Static for the same reason. It keeps the real functions, so the replacements can record a
    // call and still carry it out.
    static Native::KelDfltNative original;
    Native::ScopedNative<Native::KelDfltNative> native(keldflt());
    original = native.Original();
    g_ReleaseCalls.clear();
    native->KelTagSetLong = [](const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t value) {
        if (tag == TAG_EDRIVER_CALLBACK) g_ReleaseCalls.push_back(value == 0 ? "callback cleared" : "callback set");
        return original.KelTagSetLong(drv, tag, index, value);
    };
    native->KelDrvUnload = [](void* block) {
        g_ReleaseCalls.push_back("unload");
        original.KelDrvUnload(block);
    };
    stub.Release();
    // The second call adds nothing to the record, so releasing twice unloads once.
    stub.Release();
    // The callback tag is set through the handle, so it has to be cleared while the handle still
    // exists.
    EXPECT_EQ(g_ReleaseCalls, (std::vector<std::string>{"callback cleared", "unload"}));
    EXPECT_FALSE(stub.GetHandle().IsValid());
}

}  // namespace
}  // namespace Kelvane::Drivers
