// The default message handler: its own answers, and links and forwarding along a chain.
#include <atomic>
#include <barrier>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include <kelsdk/kel_driver_sdk.h>

namespace {

using keldflt::LoadedDriver;

// Messages are sent into chains of loaded drivers, and the tests check who received them and which
// answer came back. Drivers with the default handler stand at the head or in the middle, and a
// recording driver usually ends the chain and notes its calls in shared globals. SetUp resets
// those globals, and the tests clear the recorded calls again after linking, so that only the
// message under test is counted. Later tests cover the nesting limit for long or self-sending
// chains and links made by two threads at once.
struct Call {
    intptr_t drv;
    int32_t msg;
    intptr_t param1;
    intptr_t param2;
};

// What the recording drivers of a test received, and what they answer.
std::vector<Call> g_Calls;
// A recording driver gives this answer to KEL_DRV_SETNEXT too, so it has to be 0 while such a
// driver is being linked to a next one.
int32_t g_Answer = 0;
bool g_RefuseLinks = false;

// Opening and closing are answered 0 and not recorded, so these drivers load and unload whatever
// g_Answer holds at that moment.
int32_t RecordingEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    if (msg == KEL_DRV_OPEN || msg == KEL_DRV_CLOSE) return 0;
    g_Calls.push_back({drv, msg, param1, param2});
    return g_Answer;
}

// Answers with the default handler, except that it can be told to refuse links.
int32_t DefaultEntry(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    if (msg == KEL_DRV_SETNEXT && g_RefuseLinks) return KEL_ERR_NOTNOW;
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

class DefaultProcTest : public ::testing::Test {
protected:
    // The globals outlive a single test, so leftovers from the previous one are cleared before
    // anything is checked.
    void SetUp() override {
        g_Calls.clear();
        g_Answer = 0;
        g_RefuseLinks = false;
        ASSERT_EQ(m_Driver.Code(), 0);
        ASSERT_EQ(m_Next.Code(), 0);
    }

    // The calls that reached the recording driver `to`.
    static std::vector<Call> CallsTo(const LoadedDriver& to) {
        std::vector<Call> calls;
        for (const Call& call : g_Calls) {
            // The drv value is the address of a handle record. Comparing hData identifies the
            // driver whichever record it was called with. Each recorded drv is read here, so the
            // drivers that were called must still be loaded.
            if (reinterpret_cast<const KelDrvHandle*>(call.drv)->hData == to.Get()->hData) calls.push_back(call);
        }
        return calls;
    }

    // Members are destroyed in reverse order, so m_Next is unloaded while m_Driver may still be
    // linked to it.
    LoadedDriver m_Driver{&DefaultEntry};
    LoadedDriver m_Next{&RecordingEntry};
};

class OwnAnswerTest : public DefaultProcTest, public ::testing::WithParamInterface<int32_t> {};

// The linked recorder would show any forwarding. 1 and 2 are no usable addresses, so the default
// handler must also answer without reading through its parameters.
TEST_P(OwnAnswerTest, IsZeroAndNotForwarded) {
    ASSERT_EQ(KelDrvLink(m_Driver.Get(), m_Next.Get()), 0);
    g_Calls.clear();
    EXPECT_EQ(KelDrvSend(m_Driver.Get(), GetParam(), 1, 2), 0);
    EXPECT_TRUE(g_Calls.empty());
}

INSTANTIATE_TEST_SUITE_P(LifeCycleLinksAndDialogs, OwnAnswerTest,
                         ::testing::Values(KEL_DRV_OPEN, KEL_DRV_CLOSE, KEL_DRV_INIT, KEL_DRV_SETNEXT,
                                           KEL_DRV_SET_DIALOG, KEL_DRV_ABOUT, KEL_DRV_CONFIGURE, KEL_DRV_SET_MORE,
                                           KEL_DRV_AREA_DIALOG, KEL_DRV_EXTENDED_DIALOG, KEL_DRV_WIA_DIALOG,
                                           KEL_DRV_SET_PAINT_CALLBACK));

TEST_F(DefaultProcTest, AnswersLevelPageAndStringQueries) {
    // Starting at -1 shows that the level of 0 was really written by the call.
    int32_t level = -1, pageResult = -1;
    EXPECT_EQ(KelDrvGetLevel(m_Driver.Get(), &level), 0);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(KelDrvPageLoaded(m_Driver.Get(), 1, &pageResult), 0);
    EXPECT_EQ(pageResult, KEL_PAGE_NOT_LOADED);
    char text[KEL_DRV_STRING_SIZE] = "unchanged";
    // A string that is not found gives a packed error and leaves the caller's buffer as it was.
    EXPECT_EQ(KelDrvGetString(m_Driver.Get(), 1, text), KEL_PACKED(KEL_ERR_NOTFOUND));
    EXPECT_STREQ(text, "unchanged");
}

class ForwardedMessageTest : public DefaultProcTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ForwardedMessageTest, GoesToTheNextDriverAndItsAnswerComesBack) {
    ASSERT_EQ(KelDrvLink(m_Driver.Get(), m_Next.Get()), 0);
    g_Calls.clear();
    // A packed error with a detail of 4 shows that the whole answer travels back, not just a bare
    // error code.
    g_Answer = KEL_PACK_ERROR(KEL_ERR_ENDZONE, 4);
    // The two parameters differ, so swapped or dropped ones would be noticed.
    EXPECT_EQ(KelDrvSend(m_Driver.Get(), GetParam(), 11, 22), g_Answer);
    const auto calls = CallsTo(m_Next);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].msg, GetParam());
    EXPECT_EQ(calls[0].param1, 11);
    EXPECT_EQ(calls[0].param2, 22);
}

TEST_P(ForwardedMessageTest, IsAnsweredZeroWithoutANextDriver) {
    // With no next driver the message simply ends here, and that is no error.
    EXPECT_EQ(KelDrvSend(m_Driver.Get(), GetParam(), 11, 22), 0);
}

// The end messages of a level sent to a root driver are only passed on.
INSTANTIATE_TEST_SUITE_P(PipelineAndUnknown, ForwardedMessageTest,
                         ::testing::Values(KEL_DRV_START_DATA, KEL_DRV_DATA, KEL_DRV_END_STACK, KEL_DRV_END_PAGE,
                                           KEL_DRV_END_ZONE, KEL_DRV_FORWARD_TAGS, KEL_DRV_GETNEXT, 0x42, 0x12345));

TEST_F(DefaultProcTest, LinkingTellsTheDriverTheRecordOfItsNext) {
    // KEL_DRV_SETNEXT goes to the driver that gets the new next, so that driver has to be the
    // recording one here.
    LoadedDriver recorder(&RecordingEntry);
    ASSERT_EQ(KelDrvLink(recorder.Get(), m_Next.Get()), 0);
    ASSERT_EQ(KelDrvLink(recorder.Get(), nullptr), 0);
    const auto calls = CallsTo(recorder);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].msg, KEL_DRV_SETNEXT);
    ASSERT_NE(calls[0].param2, 0);
    // The record is read only after both link calls, so it has to outlive the message that carried
    // its address.
    const auto* next = reinterpret_cast<const KelDrvHandle*>(calls[0].param2);
    EXPECT_EQ(next->hData, m_Next.Get()->hData);
    EXPECT_EQ(next->lpCode, m_Next.Get()->lpCode);
    EXPECT_EQ(calls[1].msg, KEL_DRV_SETNEXT);
    // Unlinking sends the same message with a null record.
    EXPECT_EQ(calls[1].param2, 0);
}

TEST_F(DefaultProcTest, UnlinkingEndsForwarding) {
    ASSERT_EQ(KelDrvLink(m_Driver.Get(), m_Next.Get()), 0);
    ASSERT_EQ(KelDrvLink(m_Driver.Get(), nullptr), 0);
    g_Calls.clear();
    // With 42 waiting in the recorder, the answer 0 can only come from the default handler of
    // m_Driver.
    g_Answer = 42;
    EXPECT_EQ(KelDrvSend(m_Driver.Get(), KEL_DRV_START_DATA, 0, 0), 0);
    EXPECT_TRUE(g_Calls.empty());
}

TEST_F(DefaultProcTest, ARefusedLinkKeepsThePreviousNext) {
    LoadedDriver other(&RecordingEntry);
    ASSERT_EQ(KelDrvLink(m_Driver.Get(), m_Next.Get()), 0);
    // Set after the first link, which DefaultEntry would otherwise refuse as well.
    g_RefuseLinks = true;
    EXPECT_EQ(KelDrvLink(m_Driver.Get(), other.Get()), KEL_ERR_NOTNOW);
    g_Calls.clear();
    EXPECT_EQ(KelDrvSend(m_Driver.Get(), KEL_DRV_START_DATA, 0, 0), 0);
    // The message still arrives at the first next driver, so the refused link changed nothing.
    EXPECT_EQ(CallsTo(m_Next).size(), 1u);
    EXPECT_TRUE(CallsTo(other).empty());
}

TEST_F(DefaultProcTest, ForwardingToAnUnloadedNextDriverAnswersBadHandle) {
    auto next = std::make_unique<LoadedDriver>(&RecordingEntry);
    ASSERT_EQ(KelDrvLink(m_Driver.Get(), next->Get()), 0);
    // Unloading the next driver does not remove the link to it. The following send finds the stale
    // link and answers KEL_ERR_HANDLE, not the 0 of a driver without a next.
    next.reset();
    EXPECT_EQ(KelDrvSend(m_Driver.Get(), KEL_DRV_START_DATA, 0, 0), KEL_ERR_HANDLE);
    EXPECT_EQ(KelDrvLink(m_Driver.Get(), m_Next.Get()), 0);  // a new link repairs the chain
    EXPECT_EQ(KelDrvSend(m_Driver.Get(), KEL_DRV_START_DATA, 0, 0), 0);
}

TEST_F(DefaultProcTest, AChainRunsThroughEveryDriverToItsEnd) {
    LoadedDriver middle(&DefaultEntry);
    ASSERT_EQ(KelDrvLink(m_Driver.Get(), middle.Get()), 0);
    ASSERT_EQ(KelDrvLink(middle.Get(), m_Next.Get()), 0);
    g_Calls.clear();
    g_Answer = 7;
    // The 7 comes from the recorder and passes back through both default handlers unchanged.
    EXPECT_EQ(KelDrvSend(m_Driver.Get(), KEL_DRV_DATA, 3, 4), 7);
    EXPECT_EQ(CallsTo(m_Next).size(), 1u);
}

TEST_F(DefaultProcTest, LinksThatWouldMakeACircleAreRefused) {
    LoadedDriver middle(&DefaultEntry);
    ASSERT_EQ(KelDrvLink(m_Driver.Get(), middle.Get()), 0);
    // The driver at the head already leads to `middle`, so this link would close a circle of two;
    // the next line tries a circle of one.
    EXPECT_EQ(KelDrvLink(middle.Get(), m_Driver.Get()), KEL_ERR_PARAM);
    EXPECT_EQ(KelDrvLink(m_Driver.Get(), m_Driver.Get()), KEL_ERR_PARAM);
    EXPECT_EQ(KelDrvSend(m_Driver.Get(), KEL_DRV_START_DATA, 0, 0), 0);  // the chain still ends
}

TEST_F(DefaultProcTest, SendNextReachesTheNextDriverOnly) {
    // Without a next driver the answer is 0, the same as the default handler gives at the end of a
    // chain.
    EXPECT_EQ(KelDrvSendNext(m_Driver.Drv(), KEL_DRV_START_PAGE, 1, 2), 0);
    ASSERT_EQ(KelDrvLink(m_Driver.Get(), m_Next.Get()), 0);
    g_Calls.clear();
    g_Answer = 5;
    EXPECT_EQ(KelDrvSendNext(m_Driver.Drv(), KEL_DRV_START_PAGE, 1, 2), 5);
    EXPECT_EQ(CallsTo(m_Next).size(), 1u);
}

// ---- Chains that would run away -------------------------------------------------------------

// Drivers with the default handler, each linked to the one after it.
std::vector<std::unique_ptr<LoadedDriver>> Chain(size_t length) {
    // Held through unique_ptr so that each driver keeps its address while the vector grows.
    std::vector<std::unique_ptr<LoadedDriver>> chain;
    for (size_t i = 0; i < length; ++i) {
        chain.push_back(std::make_unique<LoadedDriver>(&DefaultEntry));
        // EXPECT is used because the fatal ASSERT macros need a function that returns void.
        EXPECT_EQ(chain.back()->Code(), 0);
        if (i > 0) {
            EXPECT_EQ(KelDrvLink(chain[i - 1]->Get(), chain[i]->Get()), 0);
        }
    }
    return chain;
}

struct ChainLengthCase {
    size_t length;
    int32_t answer;
};

class ChainLengthTest : public DefaultProcTest, public ::testing::WithParamInterface<ChainLengthCase> {};

TEST_P(ChainLengthTest, AMessageTravelsAsFarAsTheNestingLimitAndNoFurther) {
    // With 257 drivers the last call is refused, and KEL_ERR_TOOMANY comes back through the 256
    // handlers before it. With 256 the last driver has no next and answers 0.
    const auto chain = Chain(GetParam().length);
    EXPECT_EQ(KelDrvSend(chain.front()->Get(), KEL_DRV_DATA, 0, 0), GetParam().answer);
}

// 256 messages may run inside one another: the entry of the head and 255 drivers after it.
INSTANTIATE_TEST_SUITE_P(Lengths, ChainLengthTest,
                         ::testing::Values(ChainLengthCase{10, 0}, ChainLengthCase{256, 0},
                                           ChainLengthCase{257, KEL_ERR_TOOMANY},
                                           ChainLengthCase{5000, KEL_ERR_TOOMANY}),
                         [](const auto& param) { return std::to_string(param.param.length); });

int32_t EntryThatSendsToItself(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    // Only this message recurses, so opening, closing and other messages still behave normally.
    if (msg == KEL_DRV_DATA) return KelDrvSend(reinterpret_cast<const KelDrvHandle*>(drv), msg, param1, param2);
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

TEST_F(DefaultProcTest, AModuleThatSendsToItselfIsStoppedAndStillClosesNormally) {
    auto looping = std::make_unique<LoadedDriver>(&EntryThatSendsToItself);
    ASSERT_EQ(looping->Code(), 0);
    // The innermost send is refused at the limit and each level returns that answer, so the
    // recursion unwinds by itself.
    EXPECT_EQ(KelDrvSend(looping->Get(), KEL_DRV_DATA, 1, 2), KEL_ERR_TOOMANY);
    EXPECT_EQ(KelDrvSend(looping->Get(), KEL_DRV_START_DATA, 0, 0), 0);  // the limit was for that message only
    looping.reset();
}

// ---- Links made at once -----------------------------------------------------------------------

TEST_F(DefaultProcTest, TwoLinksMadeAtOnceNeverCloseACircle) {
    // Each link alone is fine; made together, both would close a circle. One of them must lose.
    constexpr int kRounds = 300;
    LoadedDriver other(&DefaultEntry);
    // Each round passes the barrier twice: the first time to start both links together, the second
    // to make sure both have finished.
    std::barrier start(2);
    std::atomic<int> circles{0};
    // Plain integers are enough: the linker writes `backward` before the second barrier, and the
    // main thread reads it after that.
    int32_t forward = 0, backward = 0;
    std::thread linker([&] {
        for (int round = 0; round < kRounds; ++round) {
            start.arrive_and_wait();
            backward = KelDrvLink(other.Get(), m_Driver.Get());
            start.arrive_and_wait();
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        start.arrive_and_wait();
        forward = KelDrvLink(m_Driver.Get(), other.Get());
        start.arrive_and_wait();
        // Both links succeeding is the one forbidden outcome, as each driver would then lead to
        // the other.
        if (forward == 0 && backward == 0) ++circles;
        // The linker is waiting at the start of the next round by now, or has finished, so both
        // links can be removed without racing it.
        ASSERT_EQ(KelDrvLink(m_Driver.Get(), nullptr), 0);
        ASSERT_EQ(KelDrvLink(other.Get(), nullptr), 0);
    }
    // Both loops run the same number of rounds; if one stopped early, the other would wait at the
    // barrier forever.
    linker.join();
    EXPECT_EQ(circles.load(), 0);
}

}  // namespace
