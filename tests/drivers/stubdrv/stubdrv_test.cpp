// The stub driver: every message except its life cycle and its own callback tag reaches the
// callback stored in that tag, and the callback's answer goes back to the sender.
#include <vector>

#include <gtest/gtest.h>

#include "RuntimeTestSupport.h"
#include <kelsdk/kel_driver_sdk.h>

namespace {

using keldflt::DriverTest;
using keldflt::LoadedDriver;

// Installs a plain function as the stub driver's callback, sends messages to the driver and
// compares what the function received with what was sent. Being a free function, it shares its log
// and its answer with the tests through two globals, which SetUp resets before each test. A test
// writes the function's address into TAG_EDRIVER_CALLBACK first and sets the answer before it
// sends. Where the driver should deal with a message by itself, the test expects the log to stay
// empty.
struct Call {
    intptr_t drv;
    int32_t msg;
    intptr_t param1;
    intptr_t param2;
};

std::vector<Call> g_Calls;
int32_t g_Answer = 0;

int32_t FrameworkCallback(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    g_Calls.push_back({drv, msg, param1, param2});
    return g_Answer;
}

class StubDriverTest : public DriverTest {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on with a driver that
    // failed to load or initialize.
    void SetUp() override {
        g_Calls.clear();
        g_Answer = 0;
        ASSERT_EQ(m_Stub.Code(), 0);
        ASSERT_EQ(KelDrvInitialize(m_Stub.Get(), "stubdrv", 0), 0);
    }

    // The write that installs the callback must not be logged itself: tests that call this helper
    // then expect an empty log or exactly one call.
    void InstallCallback() {
        ASSERT_EQ(KelTagSetLong(m_Stub.Get(), TAG_EDRIVER_CALLBACK, 0, reinterpret_cast<intptr_t>(&FrameworkCallback)),
                  0);
    }

    LoadedDriver m_Stub{"stubdrv"};
};

TEST_F(StubDriverTest, DeclaresItsCallbackTagOnly) {
    // count and callback start at -1, a value neither may keep, so a call that returns 0 without
    // writing its result still fails the test.
    int32_t count = -1, type = 0;
    intptr_t tag = 0, callback = -1;
    EXPECT_EQ(KelTagGetLength(m_Stub.Get(), 0, &count), 0);
    EXPECT_EQ(count, 1);
    // Tag 0 stands for the list of tags: its length is their number and its element 0 is the first
    // tag.
    EXPECT_EQ(KelTagGetLong(m_Stub.Get(), 0, 0, &tag), 0);
    EXPECT_EQ(tag, TAG_EDRIVER_CALLBACK);
    EXPECT_EQ(KelTagGetType(m_Stub.Get(), TAG_EDRIVER_CALLBACK, &type), 0);
    EXPECT_EQ(type, KELTAG_LONG);
    EXPECT_EQ(KelTagGetLong(m_Stub.Get(), TAG_EDRIVER_CALLBACK, 0, &callback), 0);
    EXPECT_EQ(callback, 0);
}

TEST_F(StubDriverTest, WithoutCallbackMessagesGetTheDefaultAnswers) {
    EXPECT_EQ(KelDrvSend(m_Stub.Get(), KEL_DRV_START_DATA, 0, 0), 0);
    char text[KEL_DRV_STRING_SIZE] = {};
    EXPECT_EQ(KelDrvGetString(m_Stub.Get(), 1, text), KEL_PACKED(KEL_ERR_NOTFOUND));
}

class StubMessageTest : public StubDriverTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(StubMessageTest, ReachesTheCallbackWhoseAnswerComesBack) {
    InstallCallback();
    // A packed error differs from the 0 that the driver answers without a callback, so the two
    // cannot be confused.
    g_Answer = KEL_PACK_ERROR(KEL_ERR_JAM, 2);
    const intptr_t param1 = GetParam() == KEL_TAG_SET_LONG ? 5 : 0x12345678;
    EXPECT_EQ(KelDrvSend(m_Stub.Get(), GetParam(), param1, -9), g_Answer);
    ASSERT_EQ(g_Calls.size(), 1u);
    // Only hData is compared, so the callback may be handed another block that stands for the same
    // driver.
    EXPECT_EQ(reinterpret_cast<const KelDrvHandle*>(g_Calls[0].drv)->hData, m_Stub.Get()->hData);
    EXPECT_EQ(g_Calls[0].msg, GetParam());
    EXPECT_EQ(g_Calls[0].param1, param1);
    EXPECT_EQ(g_Calls[0].param2, -9);
}

// The last three are bare numbers, which checks that messages are passed on without the driver
// having to know them.
INSTANTIATE_TEST_SUITE_P(Messages, StubMessageTest,
                         ::testing::Values(KEL_DRV_SETNEXT, KEL_DRV_SETDUP, KEL_DRV_GETNEXT, KEL_DRV_GETDUP,
                                           KEL_DRV_GETSTRING, KEL_DRV_CONFIGURE, KEL_TAG_GET_LONG, KEL_TAG_GET_RATIONAL,
                                           KEL_TAG_GET_ASCII, KEL_TAG_SET_ASCII, KEL_TAG_SET_LONG, KEL_TAG_SET_LENGTH,
                                           KEL_TAG_SET_LONG_MANY, KEL_DRV_START_STACK, KEL_DRV_START_PAGE,
                                           KEL_DRV_START_DATA, KEL_DRV_DATA, KEL_DRV_END_STACK, 0x670, 0x42, 0x12345));

TEST_F(StubDriverTest, ItsOwnCallbackTagIsAnsweredByTheDriver) {
    InstallCallback();
    intptr_t callback = 0;
    int32_t type = 0, length = 0;
    EXPECT_EQ(KelTagGetLong(m_Stub.Get(), TAG_EDRIVER_CALLBACK, 0, &callback), 0);
    EXPECT_EQ(callback, reinterpret_cast<intptr_t>(&FrameworkCallback));
    EXPECT_EQ(KelTagGetType(m_Stub.Get(), TAG_EDRIVER_CALLBACK, &type), 0);
    EXPECT_EQ(KelTagGetLength(m_Stub.Get(), TAG_EDRIVER_CALLBACK, &length), 0);
    EXPECT_EQ(length, 1);
    EXPECT_TRUE(g_Calls.empty());
}

TEST_F(StubDriverTest, ClearingTheCallbackEndsTheCalls) {
    InstallCallback();
    // The old callback is still installed when this write arrives, yet the write is not logged
    // either.
    ASSERT_EQ(KelTagSetLong(m_Stub.Get(), TAG_EDRIVER_CALLBACK, 0, 0), 0);
    EXPECT_EQ(KelDrvSend(m_Stub.Get(), KEL_DRV_START_DATA, 0, 0), 0);
    EXPECT_TRUE(g_Calls.empty());
}

TEST_F(StubDriverTest, ItsLifeCycleStaysWithTheDriver) {
    // A second driver is loaded because SetUp has already initialized m_Stub. Its callback is set
    // before the initialization, so both ends of the life cycle run with a callback in place.
    LoadedDriver stub("stubdrv");
    ASSERT_EQ(KelTagSetLong(stub.Get(), TAG_EDRIVER_CALLBACK, 0, reinterpret_cast<intptr_t>(&FrameworkCallback)), 0);
    EXPECT_EQ(KelDrvInitialize(stub.Get(), "stubdrv", 0), 0);
    KelDrvUnload(stub.Block());
    EXPECT_TRUE(g_Calls.empty());
}

TEST_F(StubDriverTest, TheOutputOfANativeChainReachesTheCallback) {
    InstallCallback();
    LoadedDriver sample("sampledrv");
    ASSERT_EQ(sample.Code(), 0);
    ASSERT_EQ(KelDrvLink(sample.Get(), m_Stub.Get()), 0);
    ASSERT_EQ(g_Calls.size(), 0u);  // the link told the sample driver, not the stub
    const unsigned char bytes[] = {1, 2, 3};
    EXPECT_EQ(KelDrvSend(sample.Get(), KEL_DRV_DATA, sizeof bytes, reinterpret_cast<intptr_t>(bytes)), 0);
    ASSERT_EQ(g_Calls.size(), 1u);
    EXPECT_EQ(g_Calls[0].msg, KEL_DRV_DATA);
    EXPECT_EQ(g_Calls[0].param1, 3);
    // The same address must come out, so the bytes are handed along the chain in place and not as
    // a copy.
    EXPECT_EQ(g_Calls[0].param2, reinterpret_cast<intptr_t>(bytes));
}

}  // namespace
